"""The exceptions: one for each status of ibs.h but IBS_OK, under ibs.Error."""

from __future__ import annotations

import enum
from typing import ClassVar, Optional


class Status(enum.IntEnum):
    """ibs_status: what a call of the library returned."""

    OK = 0
    BAD_SIGNATURE = 1
    MALFORMED = 2
    INVALID_ARGUMENT = 3
    PASSPHRASE_NEEDED = 4
    WRONG_PASSPHRASE = 5
    FAILURE = 6


class Error(Exception):
    """Everything that this package raises for the library: ``reason`` is the library's line."""

    status: ClassVar[Optional[Status]] = None

    def __init__(self, reason: str) -> None:
        super().__init__(reason)
        self.reason = reason


class BadSignature(Error):
    """A well-formed signature that does not hold for this authority, identity, namespace and
    message."""

    status = Status.BAD_SIGNATURE


class Malformed(Error):
    """Bytes that are not a file of the profile of the kind asked."""

    status = Status.MALFORMED


class InvalidArgument(Error, ValueError):
    """An identity or namespace that breaks the rules, an empty passphrase, a digest or root of
    the wrong size."""

    status = Status.INVALID_ARGUMENT


class PassphraseNeeded(Error):
    """An encrypted file, and no passphrase given."""

    status = Status.PASSPHRASE_NEEDED


class WrongPassphrase(Error):
    """An encrypted file, and a passphrase that does not open it."""

    status = Status.WRONG_PASSPHRASE


class Failure(Error):
    """The crypto library or the system failed (memory, randomness)."""

    status = Status.FAILURE


class LibraryError(Error):
    """libibs cannot be loaded (the message says every place tried), or it is too old."""


_BY_STATUS = {cls.status: cls for cls in (BadSignature, Malformed, InvalidArgument,
                                           PassphraseNeeded, WrongPassphrase, Failure)}


def error_for(status: int, reason: str) -> Error:
    """The exception of a status; a status that this package does not know is an Error."""
    cls = _BY_STATUS.get(status)  # type: ignore[call-overload]
    if cls is None:
        return Error(f"status {status}: {reason}")
    return cls(reason)

# Shown as ibs.BadSignature, where a program catches them.
for _cls in (Error, LibraryError, *_BY_STATUS.values()):
    _cls.__module__ = "ibs"
