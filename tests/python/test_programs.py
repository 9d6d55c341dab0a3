"""Files read both ways with the ibs program: its keys used here, the signatures made here
verified by it, and the reverse, in the clear and encrypted."""

from __future__ import annotations

import pytest

import ibs
from conftest import IDENTITY

MESSAGE = b"The figures for 2027.\n"
PASSPHRASE = "Zoë's passphrase"


@pytest.fixture(scope="module")
def by_the_program(tmp_path_factory, program):
    """An authority and a user key made by ibs setup and ibs extract, the key encrypted."""
    folder = tmp_path_factory.mktemp("program")
    (folder / "pass").write_text(PASSPHRASE + "\n", encoding="utf-8")
    setup = program("setup", "--out", "ca", "--no-passphrase", cwd=folder)
    assert setup.returncode == 0, setup.stderr
    extract = program("extract", "--authority", "ca.key", "--id", IDENTITY, "--out", "zoe.key",
                      "--new-passphrase-file", "pass", cwd=folder)
    assert extract.returncode == 0, extract.stderr
    return folder, setup.stdout.strip()


def test_the_program_s_keys_sign_here_and_it_verifies(by_the_program, program):
    folder, fingerprint = by_the_program
    with ibs.Authority.read((folder / "ca.key").read_bytes()) as authority:
        assert authority.fingerprint.hex() == fingerprint
        assert authority.write() == (folder / "ca.key").read_bytes()
    with ibs.PublicKey.read((folder / "ca.pub").read_bytes()) as public_key:
        assert public_key.fingerprint.hex() == fingerprint
        assert public_key.write() == (folder / "ca.pub").read_bytes()
    with ibs.UserKey.read((folder / "zoe.key").read_bytes(), PASSPHRASE) as key:
        assert key.identity == IDENTITY
        assert key.authority.hex() == fingerprint
        (folder / "report.txt").write_bytes(MESSAGE)
        (folder / "report.txt.sig").write_bytes(key.sign(MESSAGE))
    verify = program("verify", "--authority", "ca.pub", "--id", IDENTITY, "--fingerprint",
                     fingerprint, "report.txt", cwd=folder)
    assert (verify.returncode, verify.stdout) == (0, f"report.txt: Good signature from {IDENTITY}\n")
    (folder / "report.txt").write_bytes(MESSAGE + b"More.\n")
    verify = program("verify", "--authority", "ca.pub", "--id", IDENTITY, "report.txt",
                     cwd=folder)
    assert verify.returncode == 1, verify.stderr


def test_keys_made_here_sign_in_the_program_and_verify_here(tmp_path, program):
    (tmp_path / "pass").write_text(PASSPHRASE + "\n", encoding="utf-8")
    with ibs.Authority.setup() as authority, authority.public_key() as public_key:
        (tmp_path / "ca.key").write_bytes(authority.write(PASSPHRASE))
        (tmp_path / "ca.pub").write_bytes(public_key.write())
        with authority.extract(IDENTITY) as key:
            (tmp_path / "zoe.key").write_bytes(key.write(PASSPHRASE))
        # The program's own extraction from the authority key written here.
        extract = program("extract", "--authority", "ca.key", "--passphrase-file", "pass",
                          "--id", "dave", "--out", "dave.key", "--no-passphrase", cwd=tmp_path)
        assert extract.returncode == 0, extract.stderr
        (tmp_path / "report.txt").write_bytes(MESSAGE)
        for key_file in ("zoe.key", "dave.key"):
            sign = program("sign", "--key", key_file, "--passphrase-file", "pass", "--force",
                           "report.txt", cwd=tmp_path)
            assert sign.returncode == 0, sign.stderr
            signature = (tmp_path / "report.txt.sig").read_bytes()
            signer = "dave" if key_file == "dave.key" else IDENTITY
            public_key.verify(signer, MESSAGE, signature)
            with ibs.Signature.read(signature) as read:
                assert (read.identity, read.authority) == (signer, public_key.fingerprint)
            with pytest.raises(ibs.BadSignature):
                public_key.verify(signer, MESSAGE + b"More.\n", signature)
