"""Finds libibs, checks its version and declares the C calls that the package makes.

Private: the package's classes are the interface. The library is loaded once, at the first call
that needs it, so that ``import ibs`` works (and its exceptions can be caught) on a machine
without it.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import threading
from typing import Optional

from ._errors import LibraryError

# The interface this package is written against: ibs_extract_begin and ibs_file_check are 1.1's.
MINIMUM_VERSION = (1, 1)
SONAME = "libibs.so.1"


class ErrorBuffer(ctypes.Structure):
    """ibs_error: one line of reason, NUL-terminated."""

    _fields_ = [("reason", ctypes.c_char * 256)]


class Buffer(ctypes.Structure):
    """ibs_buffer: bytes that the library made, given back with ibs_buffer_free."""

    _fields_ = [("data", ctypes.POINTER(ctypes.c_uint8)), ("size", ctypes.c_size_t)]


_status = ctypes.c_int
_kind = ctypes.c_int
_p = ctypes.c_void_p  # an object, or bytes passed as (pointer, size)
_size = ctypes.c_size_t
_out = ctypes.POINTER(ctypes.c_void_p)
_err = ctypes.POINTER(ErrorBuffer)
_buf = ctypes.POINTER(Buffer)
_sizep = ctypes.POINTER(ctypes.c_size_t)

# name: (result, arguments), as ibs.h declares them.
_CALLS = {
    "ibs_status_text": (ctypes.c_char_p, [_status]),
    "ibs_setup": (_status, [_out, _err]),
    "ibs_authority_read": (_status, [_p, _size, _p, _size, _out, _err]),
    "ibs_authority_write": (_status, [_p, _p, _size, _buf, _err]),
    "ibs_authority_public": (_status, [_p, _out, _err]),
    "ibs_public_read": (_status, [_p, _size, _out, _err]),
    "ibs_public_write": (_status, [_p, _buf, _err]),
    "ibs_public_fingerprint": (None, [_p, _p]),
    "ibs_extract": (_status, [_p, _p, _size, _out, _err]),
    "ibs_user_key_read": (_status, [_p, _size, _p, _size, _out, _err]),
    "ibs_user_key_write": (_status, [_p, _p, _size, _buf, _err]),
    "ibs_user_key_identity": (ctypes.c_void_p, [_p, _sizep]),
    "ibs_user_key_authority": (None, [_p, _p]),
    "ibs_user_key_public": (_status, [_p, _out, _err]),
    "ibs_extract_begin": (_status, [_p, _p, _size, _p, _err]),
    "ibs_extract_finish": (_status, [_p, _p, _size, _p, _out, _err]),
    "ibs_identity_check": (_status, [_p, _size, _err]),
    "ibs_namespace_check": (_status, [_p, _size, _err]),
    "ibs_file_kind": (_kind, [_p, _size]),
    "ibs_file_check": (_status, [_p, _size, ctypes.POINTER(_kind), _err]),
    "ibs_signature_read": (_status, [_p, _size, _out, _err]),
    "ibs_signature_authority": (None, [_p, _p]),
    "ibs_signature_identity": (ctypes.c_void_p, [_p, _sizep]),
    "ibs_signature_namespace": (ctypes.c_void_p, [_p, _sizep]),
    "ibs_sign": (_status, [_p, _p, _size, _p, _size, _buf, _err]),
    "ibs_sign_digest": (_status, [_p, _p, _size, _p, _buf, _err]),
    "ibs_verify": (_status, [_p, _p, _size, _p, _size, _p, _size, _p, _size, _err]),
    "ibs_verify_digest": (_status, [_p, _p, _size, _p, _size, _p, _p, _size, _err]),
    "ibs_verify_digests": (
        _status,
        [_p, _p, _size, _p, _size, _size, _p, ctypes.POINTER(ctypes.c_char_p), _sizep,
         ctypes.POINTER(_status), _err],
    ),
    "ibs_authority_free": (None, [_p]),
    "ibs_public_free": (None, [_p]),
    "ibs_user_key_free": (None, [_p]),
    "ibs_signature_free": (None, [_p]),
    "ibs_buffer_free": (None, [_buf]),
}

_loaded: Optional[ctypes.CDLL] = None
_lock = threading.Lock()


def _candidates() -> list[tuple[str, str]]:
    """Where to look, each with how it was chosen: IBS_LIBRARY alone when it is set."""
    path = os.environ.get("IBS_LIBRARY")
    if path:
        return [(path, "IBS_LIBRARY")]
    tried = [(SONAME, "the system's loader")]
    found = ctypes.util.find_library("ibs")
    if found is not None and found != SONAME:
        tried.append((found, "ctypes.util.find_library('ibs')"))
    return tried


def _parse_version(text: str) -> tuple[int, ...]:
    try:
        return tuple(int(part) for part in text.split("."))
    except ValueError:
        return ()


def _open() -> ctypes.CDLL:
    failures = []
    for name, how in _candidates():
        try:
            library = ctypes.CDLL(name)
        except OSError as error:
            failures.append(f"{name} ({how}): {error}")
            continue
        try:
            version_call = library.ibs_version
        except AttributeError:
            raise LibraryError(f"{name} ({how}) is not libibs: it has no ibs_version") from None
        version_call.restype, version_call.argtypes = ctypes.c_char_p, []
        version = version_call().decode("ascii", errors="replace")
        parsed = _parse_version(version)
        if len(parsed) < 2 or parsed[0] != MINIMUM_VERSION[0] or parsed[:2] < MINIMUM_VERSION:
            raise LibraryError(
                f"{name} is libibs {version}: this package needs interface "
                f"{MINIMUM_VERSION[0]}.{MINIMUM_VERSION[1]} or a later {MINIMUM_VERSION[0]}.x"
            )
        for call, (result, arguments) in _CALLS.items():
            function = getattr(library, call)
            function.restype, function.argtypes = result, arguments
        return library
    raise LibraryError(
        "libibs cannot be loaded; tried " + "; ".join(failures)
        + ". Install libibs1, or set IBS_LIBRARY to the library's path."
    )


def library() -> ctypes.CDLL:
    """The loaded library: found, checked and declared at the first call."""
    global _loaded
    if _loaded is None:
        with _lock:
            if _loaded is None:
                _loaded = _open()
    return _loaded
