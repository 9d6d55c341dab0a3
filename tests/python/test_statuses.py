"""Every status of the library as its exception, and the library found, or refused, at load."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap

import pytest

import ibs
from conftest import IDENTITY, KEYS, VECTORS, known

PASSPHRASE = "correct horse"  # tests/keys/openssl.pass


@pytest.fixture(scope="module")
def encrypted_user_key(user_key) -> bytes:
    return user_key.write(PASSPHRASE)


# name, the call (given the fixtures), the exception, or None for a call that succeeds
ROWS = [
    ("bad_signature", lambda f: f.public_key.verify("Zoe", known("fox.txt"), known("fox.txt.sig")),
     ibs.BadSignature),
    ("a_public_key_malformed", lambda f: ibs.PublicKey.read(known("fox.txt")), ibs.Malformed),
    ("a_key_of_another_kind", lambda f: ibs.PublicKey.read((KEYS / "rsa-2048.pub").read_bytes()),
     ibs.Malformed),
    ("a_signature_malformed", lambda f: ibs.Signature.read(known("authority.pub")), ibs.Malformed),
    ("a_user_key_malformed", lambda f: ibs.UserKey.read(known("authority.key")), ibs.Malformed),
    ("an_identity_with_white_space", lambda f: f.authority.extract(" dave "), ibs.InvalidArgument),
    ("an_identity_checked", lambda f: ibs.check_identity("dave\n"), ibs.InvalidArgument),
    ("a_namespace_with_a_space", lambda f: f.user_key.sign(b"", "two words"),
     ibs.InvalidArgument),
    ("a_namespace_checked", lambda f: ibs.check_namespace(""), ibs.InvalidArgument),
    ("an_empty_passphrase", lambda f: f.user_key.write(b""), ibs.InvalidArgument),
    ("a_digest_too_short", lambda f: f.user_key.sign_digest(bytes(63)), ibs.InvalidArgument),
    ("an_authority_without_passphrase",
     lambda f: ibs.Authority.read((KEYS / "authority-openssl.key").read_bytes()),
     ibs.PassphraseNeeded),
    ("an_authority_with_the_wrong_passphrase",
     lambda f: ibs.Authority.read((KEYS / "authority-openssl.key").read_bytes(), "correct horse!"),
     ibs.WrongPassphrase),
    ("an_authority_with_its_passphrase",
     lambda f: ibs.Authority.read((KEYS / "authority-openssl.key").read_bytes(),
                                  bytearray(PASSPHRASE.encode())), None),
    ("a_user_key_without_passphrase", lambda f: ibs.UserKey.read(f.encrypted_user_key),
     ibs.PassphraseNeeded),
    ("a_user_key_with_the_wrong_passphrase",
     lambda f: ibs.UserKey.read(f.encrypted_user_key, "Correct horse"), ibs.WrongPassphrase),
    ("a_user_key_with_its_passphrase",
     lambda f: ibs.UserKey.read(f.encrypted_user_key, PASSPHRASE.encode()), None),
]


class Fixtures:
    def __init__(self, **objects):
        self.__dict__.update(objects)


@pytest.mark.parametrize("row", ROWS, ids=[row[0] for row in ROWS])
def test_each_status_is_its_exception(row, public_key, user_key, authority, encrypted_user_key):
    _, call, expected = row
    fixtures = Fixtures(public_key=public_key, user_key=user_key, authority=authority,
                        encrypted_user_key=encrypted_user_key)
    if expected is None:
        made = call(fixtures)
        with made:
            assert made.write() in (known("authority.key"), known("user.key"))
        return
    with pytest.raises(expected) as raised:
        call(fixtures)
    error = raised.value
    assert isinstance(error, ibs.Error)
    assert error.status is not None and error.status.name.replace("_", "").lower() \
        == expected.__name__.lower()
    assert error.reason and str(error) == error.reason
    if expected is ibs.InvalidArgument:
        assert isinstance(error, ValueError)


def run_python(code: str, **environment: str) -> subprocess.CompletedProcess:
    """Python code in a process of its own, under the environment given as well."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                          env={**os.environ, **environment}, capture_output=True, text=True,
                          check=False)


# A libcrypto whose random generator cannot be made: signing and setup fail as the system's
# failures do, with IBS_FAILURE.
NO_RANDOM = """\
openssl_conf = openssl_init
[openssl_init]
random = random_section
[random_section]
random = NO-SUCH-DRBG
"""


def test_a_failure_of_the_crypto_library_is_failure(tmp_path):
    configuration = tmp_path / "no-random.cnf"
    configuration.write_text(NO_RANDOM)
    done = run_python(f"""
        import ibs
        with ibs.UserKey.read(open({str(VECTORS / 'user.key')!r}, "rb").read()) as key:
            for call in (lambda: key.sign(b"x"), ibs.Authority.setup):
                try:
                    call()
                except ibs.Failure as error:
                    print(error.status.name, error.reason)
        """, OPENSSL_CONF=str(configuration))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 2 and all(line.startswith("FAILURE ") for line in lines), done.stdout


# A library that IBS_LIBRARY names: its C source (None: no file there), and what loading it
# says, of its path.
LIBRARIES = [
    ("too_old", 'const char *ibs_version(void) { return "1.0.0"; }',
     "{} is libibs 1.0.0: this package needs interface 1.1 or a later 1.x"),
    ("of_another_major_version", 'const char *ibs_version(void) { return "2.0.0"; }',
     "{} is libibs 2.0.0: this package needs interface 1.1 or a later 1.x"),
    ("of_no_version", 'const char *ibs_version(void) { return "one"; }',
     "{} is libibs one: this package needs interface 1.1 or a later 1.x"),
    ("not_libibs", "int other(void) { return 0; }",
     "{} (IBS_LIBRARY) is not libibs: it has no ibs_version"),
    ("not_there", None,
     "libibs cannot be loaded; tried {0} (IBS_LIBRARY): {0}: cannot open shared object file: "
     "No such file or directory. Install libibs1, or set IBS_LIBRARY to the library's path."),
]


@pytest.mark.parametrize("row", LIBRARIES, ids=[row[0] for row in LIBRARIES])
def test_a_library_that_is_not_libibs_1_1_is_refused_saying_what_was_tried(tmp_path, row):
    _, source, said = row
    library = tmp_path / "libibs.so.1"
    if source is not None:
        (tmp_path / "library.c").write_text(source + "\n")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", str(library), str(tmp_path / "library.c")],
                       check=True)
    done = run_python("""
        import ibs  # works without the library
        try:
            ibs.PublicKey.read(b"")
        except ibs.LibraryError as error:
            print(error)
        """, IBS_LIBRARY=str(library))
    assert done.returncode == 0, done.stderr
    assert done.stdout == said.format(library) + "\n"


def test_the_library_is_the_one_that_ibs_LIBRARY_names():
    assert ibs.library_version() == "1.1.0"


def test_a_closed_object_is_refused_not_used(user_key):
    key = ibs.UserKey.read(known("user.key"))
    with key:
        assert key.identity == IDENTITY
    assert key.closed
    key.close()  # a second close does nothing
    with pytest.raises(ValueError, match="the user key is closed"):
        key.sign(b"")
    with pytest.raises(TypeError):
        ibs.PublicKey(None)  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="a message must be bytes-like, not str"):
        user_key.sign("text")  # type: ignore[arg-type]
