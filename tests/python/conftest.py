"""What the tests of the Python package share: the known answers of tests/vectors and the ibs
program. scripts/python.sh runs them against the package installed in a virtual environment,
with IBS_LIBRARY naming the build's libibs and IBS_PROGRAM its ibs."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path
from typing import Callable, Iterator

import pytest

import ibs

VECTORS = Path(__file__).resolve().parents[1] / "vectors"
KEYS = Path(__file__).resolve().parents[1] / "keys"
IDENTITY = "Zoë 张伟 2027"  # the vectors' identity


def known(name: str) -> bytes:
    """A file of tests/vectors."""
    return (VECTORS / name).read_bytes()


def values(name: str) -> dict[str, str]:
    """A .values.txt of tests/vectors: each line `key: hex`."""
    lines = (VECTORS / name).read_text(encoding="utf-8").splitlines()
    return dict(line.split(": ", 1) for line in lines if ": " in line)


@pytest.fixture(scope="session")
def public_key() -> Iterator[ibs.PublicKey]:
    with ibs.PublicKey.read(known("authority.pub")) as key:
        yield key


@pytest.fixture(scope="session")
def user_key() -> Iterator[ibs.UserKey]:
    with ibs.UserKey.read(known("user.key")) as key:
        yield key


@pytest.fixture(scope="session")
def authority() -> Iterator[ibs.Authority]:
    with ibs.Authority.read(known("authority.key")) as key:
        yield key


@pytest.fixture(scope="session")
def program() -> Callable[..., subprocess.CompletedProcess]:
    """Runs ibs (IBS_PROGRAM, or the one on PATH) with no terminal, its output as text."""
    path = os.environ.get("IBS_PROGRAM") or shutil.which("ibs")
    if path is None:
        pytest.fail("no ibs program: set IBS_PROGRAM to its path")

    def run(*arguments: str, cwd: Path) -> subprocess.CompletedProcess:
        return subprocess.run([path, *arguments], cwd=cwd, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, check=False)

    return run
