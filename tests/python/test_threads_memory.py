"""Threads that share a public key and a user key, and memory that does not grow over many
calls: what a long-running verifier does."""

from __future__ import annotations

import os
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import ibs
from conftest import IDENTITY, known

FOX, FOX_SIG = known("fox.txt"), known("fox.txt.sig")


def test_threads_share_a_public_key_and_a_user_key(public_key, user_key):
    def work(k: int) -> list[str]:
        verdicts = []
        for _ in range(25):
            message = b"message %d" % k
            signature = user_key.sign(message)
            public_key.verify(IDENTITY, message, signature)
            public_key.verify(IDENTITY, FOX, FOX_SIG)
            for wrong in (message + b"!", FOX):
                try:
                    public_key.verify(IDENTITY, wrong, signature)
                except ibs.BadSignature as error:
                    verdicts.append(error.reason)
        return verdicts

    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(work, range(8)))
    assert [len(verdicts) for verdicts in results] == [50] * 8
    assert {reason for verdicts in results for reason in verdicts} \
        == {"the signature does not match the file"}


def resident_bytes() -> int:
    with Path("/proc/self/statm").open() as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def expect(error: type[ibs.Error], call) -> None:
    try:
        call()
    except error:
        return
    raise AssertionError(f"no {error.__name__}")


# Each of the package's kinds of call, the good and the failing, its objects left to their
# deletion as often as closed by with: in two rows, so that one kind is a fifth of its row's
# calls or more, and a call that leaks an object of the library shows past the MiB.
USER_FILE, OTHER_SIG = known("user.key"), known("empty.sig")
ROWS = {
    "signatures": [
        lambda f: f.public_key.verify(IDENTITY, FOX, FOX_SIG),
        lambda f: expect(ibs.BadSignature, lambda: f.public_key.verify(IDENTITY, FOX, OTHER_SIG)),
        lambda f: expect(ibs.Malformed, lambda: f.public_key.verify(IDENTITY, FOX, USER_FILE)),
        lambda f: f.user_key.sign(FOX),
    ],
    "objects": [
        lambda f: ibs.PublicKey.read(known("authority.pub")).write(),
        lambda f: ibs.Signature.read(FOX_SIG).identity,
        lambda f: expect(ibs.Malformed, lambda: ibs.Signature.read(FOX)),
        lambda f: ibs.UserKey.read(USER_FILE).write(),
        lambda f: expect(ibs.InvalidArgument, lambda: f.user_key.sign(FOX, " ")),
        lambda f: f.public_key.extract_begin(IDENTITY),
    ],
}


class Fixtures:
    def __init__(self, public_key: ibs.PublicKey, user_key: ibs.UserKey) -> None:
        self.public_key, self.user_key = public_key, user_key


@pytest.mark.skipif(not Path("/proc/self/statm").exists(), reason="no /proc/self/statm here")
@pytest.mark.parametrize("row", ROWS)
def test_memory_does_not_grow_over_ten_thousand_calls(public_key, user_key, row):
    calls, fixtures = ROWS[row], Fixtures(public_key, user_key)

    def run(first: int, end: int) -> None:
        for k in range(first, end):
            calls[k % len(calls)](fixtures)

    # In two threads, as a server would call: the same two for the count and the measure, so
    # that their arenas are there before the first measure.
    with ThreadPoolExecutor(max_workers=2) as pool:
        list(pool.map(run, (0, 500), (500, 1000)))
        after_1000 = resident_bytes()
        list(pool.map(run, (1000, 5500), (5500, 10000)))
        after_10000 = resident_bytes()
    assert after_10000 - after_1000 <= 1 << 20, (after_1000, after_10000)
