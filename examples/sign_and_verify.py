#!/usr/bin/env python3
"""Signs a file with a fresh authority's user key and verifies the signature, through the
ibs package (python/): writes authority.pub and FILE.sig, as the C example does. The package
finds libibs.so.1 as the system installed it, or the file that IBS_LIBRARY names.
"""

import argparse
import sys

import ibs

ID = "alice@example.org 2027"


def main() -> int:
    parser = argparse.ArgumentParser(description="Sign FILE and verify its signature.")
    parser.add_argument("file")
    name = parser.parse_args().file
    try:
        with open(name, "rb") as f:
            message = f.read()
        # The authority makes a user key for the identity; the user signs; anyone verifies
        # with the authority's public key and the identity alone.
        with ibs.Authority.setup() as authority, authority.public_key() as public_key:
            with authority.extract(ID) as key:
                signature = key.sign(message)
            public_key.verify(ID, message, signature)
            with open("authority.pub", "wb") as f:
                f.write(public_key.write())
        with open(name + ".sig", "wb") as f:
            f.write(signature)
    except ibs.Error as error:
        print(f"{name}: {error}", file=sys.stderr)
        return 1 if isinstance(error, ibs.BadSignature) else 2
    except OSError as error:
        print(f"{error.filename}: {error.strerror}", file=sys.stderr)
        return 2
    print(f"{name}: Good signature from {ID}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
