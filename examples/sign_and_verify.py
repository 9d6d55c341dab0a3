#!/usr/bin/env python3
"""Signs a file with a fresh authority's user key and verifies the signature, through the
ibs library's C interface from Python's ctypes: writes authority.pub and FILE.sig, as the C
example does.
"""

import argparse
import ctypes
import ctypes.util
import sys

ID = "alice@example.org 2027".encode()
NS = b"file"


class Error(ctypes.Structure):
    _fields_ = [("reason", ctypes.c_char * 256)]


class Buffer(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_uint8)), ("size", ctypes.c_size_t)]

    def bytes(self):
        return ctypes.string_at(self.data, self.size)


def load(path):
    lib = ctypes.CDLL(path)
    p, size, status = ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int
    err, buf = ctypes.POINTER(Error), ctypes.POINTER(Buffer)
    calls = {
        "ibs_status_text": (ctypes.c_char_p, [status]),
        "ibs_setup": (status, [ctypes.POINTER(p), err]),
        "ibs_authority_public": (status, [p, ctypes.POINTER(p), err]),
        "ibs_public_write": (status, [p, buf, err]),
        "ibs_extract": (status, [p, ctypes.c_char_p, size, ctypes.POINTER(p), err]),
        "ibs_sign": (status, [p, ctypes.c_char_p, size, ctypes.c_char_p, size, buf, err]),
        "ibs_verify": (status, [p, ctypes.c_char_p, size, ctypes.c_char_p, size,
                                ctypes.c_char_p, size, ctypes.c_void_p, size, err]),
        "ibs_authority_free": (None, [p]),
        "ibs_public_free": (None, [p]),
        "ibs_user_key_free": (None, [p]),
        "ibs_buffer_free": (None, [buf]),
    }
    for name, (result, arguments) in calls.items():
        function = getattr(lib, name)
        function.restype, function.argtypes = result, arguments
    return lib


def main():
    parser = argparse.ArgumentParser(description="Sign FILE and verify its signature.")
    parser.add_argument("--library", default=ctypes.util.find_library("ibs"),
                        help="the shared library (default: the system's libibs)")
    parser.add_argument("file")
    arguments = parser.parse_args()
    if arguments.library is None:
        parser.error("no libibs found here: give --library PATH")
    name = arguments.file
    with open(name, "rb") as f:
        message = f.read()

    lib = load(arguments.library)
    error = Error()
    authority, public_key, key = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_void_p()
    pub_file, sig_file = Buffer(), Buffer()
    try:
        steps = [
            lambda: lib.ibs_setup(ctypes.byref(authority), error),
            lambda: lib.ibs_authority_public(authority, ctypes.byref(public_key), error),
            lambda: lib.ibs_public_write(public_key, ctypes.byref(pub_file), error),
            lambda: lib.ibs_extract(authority, ID, len(ID), ctypes.byref(key), error),
            lambda: lib.ibs_sign(key, NS, len(NS), message, len(message),
                                 ctypes.byref(sig_file), error),
            lambda: lib.ibs_verify(public_key, ID, len(ID), NS, len(NS), message, len(message),
                                   sig_file.data, sig_file.size, error),
        ]
        for step in steps:
            status = step()
            if status != 0:
                print(f"{name}: {lib.ibs_status_text(status).decode()}: "
                      f"{error.reason.decode(errors='replace')}", file=sys.stderr)
                return 1 if status == 1 else 2
        with open("authority.pub", "wb") as f:
            f.write(pub_file.bytes())
        with open(name + ".sig", "wb") as f:
            f.write(sig_file.bytes())
        print(f"{name}: Good signature from {ID.decode()}")
        return 0
    finally:
        lib.ibs_buffer_free(ctypes.byref(sig_file))
        lib.ibs_buffer_free(ctypes.byref(pub_file))
        lib.ibs_user_key_free(key)
        lib.ibs_public_free(public_key)
        lib.ibs_authority_free(authority)


if __name__ == "__main__":
    sys.exit(main())
