"""The known answers of tests/vectors through the package: keys read and written byte for byte,
the extraction's key in one call and in two halves, and the signatures accepted, and refused for
anything else (the rows of tests/library/known_answer_test.cpp that the shared library can
give: it has no call that signs with a chosen rho)."""

from __future__ import annotations

import base64
import hashlib

import pytest

import ibs
from conftest import IDENTITY, known, values

A = bytes.fromhex(values("fox.values.txt")["A"])


def test_the_authority_and_its_public_key_are_written_byte_for_byte(authority, public_key):
    assert authority.write() == known("authority.key")
    assert public_key.write() == known("authority.pub")
    with authority.public_key() as own:
        assert own.write() == known("authority.pub")
        assert own.fingerprint == A
    assert public_key.fingerprint == A
    assert authority.fingerprint == A


def test_the_user_key_is_extracted_and_read_byte_for_byte(authority, user_key):
    with authority.extract(IDENTITY) as key:
        assert key.write() == known("user.key")
    assert user_key.identity == IDENTITY
    assert user_key.authority == A
    assert user_key.write() == known("user.key")
    with user_key.public_key() as own:
        assert own.write() == known("authority.pub")


@pytest.mark.parametrize("flip", [None, 200], ids=["known_g", "flipped_bit"])
def test_extraction_in_two_halves_finishes_only_the_identity_s_root(public_key, flip):
    fox = values("fox.values.txt")
    assert public_key.extract_begin(IDENTITY) == bytes.fromhex(fox["I"])
    root = bytearray.fromhex(fox["g"])
    if flip is None:
        with public_key.extract_finish(IDENTITY, root) as key:
            assert key.write() == known("user.key")
    else:
        root[flip] ^= 0x10
        with pytest.raises(ibs.BadSignature):
            public_key.extract_finish(IDENTITY, root)
    with pytest.raises(ibs.BadSignature):
        public_key.extract_finish("mallory", bytes.fromhex(fox["g"]))


@pytest.mark.parametrize("message,signature", [("fox.txt", "fox.txt.sig"), ("empty", "empty.sig")])
def test_known_signatures_are_read_with_their_fields(message, signature):
    with ibs.Signature.read(known(signature)) as read:
        assert (read.identity, read.namespace, read.authority) == (IDENTITY, "file", A)
        assert bytes(read) == known(signature)
    assert ibs.file_kind(known(signature)) is ibs.Kind.SIGNATURE


def flipped(name: str, from_end: int) -> bytes:
    """The signature with one byte of its DER changed, at an offset from its end."""
    lines = known(name).decode("ascii").splitlines()
    der = bytearray(base64.b64decode("".join(lines[1:-1])))
    der[len(der) - from_end] ^= 0x01
    body = base64.b64encode(bytes(der)).decode("ascii")
    return "\n".join([lines[0], *(body[k:k + 64] for k in range(0, len(body), 64)),
                      lines[-1], ""]).encode("ascii")


# name, signature, message, identity, namespace, byte flipped from the DER's end, verdict
VERIFICATIONS = [
    ("fox", "fox.txt.sig", "fox.txt", IDENTITY, "file", 0, None),
    ("empty", "empty.sig", "empty", IDENTITY, "file", 0, None),
    ("another_identity", "fox.txt.sig", "fox.txt", "Zoe 2027", "file", 0, ibs.BadSignature),
    ("another_namespace", "fox.txt.sig", "fox.txt", IDENTITY, "mail", 0, ibs.BadSignature),
    ("another_message", "fox.txt.sig", "empty", IDENTITY, "file", 0, ibs.BadSignature),
    ("a_byte_of_s_flipped", "fox.txt.sig", "fox.txt", IDENTITY, "file", 1, ibs.BadSignature),
    ("a_byte_of_t_flipped", "empty.sig", "empty", IDENTITY, "file", 390, ibs.BadSignature),
    ("the_version_flipped", "fox.txt.sig", "fox.txt", IDENTITY, "file", 835, ibs.Malformed),
]


def signature_of(row) -> bytes:
    _, signature, _, _, _, from_end, _ = row
    return known(signature) if from_end == 0 else flipped(signature, from_end)


@pytest.mark.parametrize("row", VERIFICATIONS, ids=[row[0] for row in VERIFICATIONS])
def test_verifications_give_their_verdict(public_key, row):
    _, _, message, identity, namespace, _, verdict = row
    file = signature_of(row)
    digest = hashlib.sha512(known(message)).digest()
    calls = [lambda: public_key.verify(identity, known(message), file, namespace),
             lambda: public_key.verify(identity, bytearray(known(message)), memoryview(file),
                                       namespace.encode()),
             lambda: public_key.verify_digest(identity, digest, file, namespace)]
    for call in calls:
        if verdict is None:
            assert call() is None
        else:
            with pytest.raises(verdict) as raised:
                call()
            assert raised.value.reason


def test_a_batch_gives_each_signature_the_verdict_of_its_own_call(public_key):
    rows = [row for row in VERIFICATIONS if row[3] == IDENTITY and row[4] == "file"]
    files = [signature_of(row) for row in rows] + [known("authority.pub")]
    digests = [hashlib.sha512(known(row[2])).digest() for row in rows] + [bytes(64)]
    verdicts = public_key.verify_digests(IDENTITY, digests, files)
    expected = [row[6] for row in rows] + [ibs.Malformed]
    assert [None if v is None else type(v) for v in verdicts] == expected
    for verdict, digest, file in zip(verdicts, digests, files):
        if verdict is not None:
            with pytest.raises(type(verdict)) as alone:
                public_key.verify_digest(IDENTITY, digest, file)
            assert verdict.reason == alone.value.reason
    assert public_key.verify_digests(IDENTITY, [], []) == []
    with pytest.raises(ibs.InvalidArgument):
        public_key.verify_digests(" zoe", digests, files)


@pytest.mark.parametrize("namespace", ["file", "mail"])
def test_a_new_signature_verifies_as_the_known_ones_do(public_key, user_key, namespace):
    message = known("fox.txt")
    signature = user_key.sign(message, namespace)
    assert signature != known("fox.txt.sig")  # a fresh rho
    public_key.verify(IDENTITY, message, signature, namespace)
    by_digest = user_key.sign_digest(hashlib.sha512(message).digest(), namespace)
    public_key.verify(IDENTITY, message, by_digest, namespace)
    with pytest.raises(ibs.BadSignature):
        public_key.verify(IDENTITY, message + b".", signature, namespace)


def test_files_are_named_by_their_kind():
    rows = [("authority.key", ibs.Kind.AUTHORITY), ("authority.pub", ibs.Kind.PUBLIC),
            ("user.key", ibs.Kind.USER_KEY), ("fox.txt.sig", ibs.Kind.SIGNATURE),
            ("fox.txt", ibs.Kind.UNKNOWN)]
    for name, kind in rows:
        assert ibs.file_kind(known(name)) is kind
        if kind is not ibs.Kind.UNKNOWN:
            assert ibs.check_file(known(name)) is kind
    with pytest.raises(ibs.Malformed):
        ibs.check_file(known("fox.txt"))
