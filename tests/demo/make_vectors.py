#!/usr/bin/env python3
"""Computes the known answers in scheme_vectors.h with Python's own integers and hashlib,
independently of the program. Run it from anywhere: python3 tests/demo/make_vectors.py"""

import hashlib
import pathlib
import random

MESSAGE_FIELD = 30
rng = random.Random(20261222)


def is_probable_prime(n):
    if n < 2:
        return False
    for small in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % small == 0:
            return n == small
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for _ in range(40):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def prime(bits, e):
    while True:
        p = rng.getrandbits(bits) | (1 << (bits - 1)) | (1 << (bits - 2)) | 1
        if (p - 1) % e != 0 and is_probable_prime(p):
            return p


def nbytes(x):
    return (x.bit_length() + 7) // 8


def hashed_bytes(t, m):
    buf = t.to_bytes(nbytes(t), "big") + m
    return buf + bytes(nbytes(t) + MESSAGE_FIELD - len(buf))


def digest(buf):
    return int.from_bytes(hashlib.md5(buf).digest(), "big")


def hexs(x):
    return format(x, "X")


e = 3
p, q = prime(256, e), prime(256, e)
n = p * q
assert n.bit_length() == 512
d = pow(e, -1, (p - 1) * (q - 1))
i = 0x23
g = pow(i, d, n)
r = rng.getrandbits(512) | (1 << 511)
t = pow(r, e, n)
m = b"hello"
h = digest(hashed_bytes(t, m))
s = g * pow(r, h, n) % n
assert pow(s, e, n) == i * pow(t, h, n) % n

hash_cases = [
    ("the signature's commitment", t, m),
    ("a commitment of no bytes", 0, m),
    ("a one-byte commitment", 0xFF, m),
    ("zero bytes inside the commitment", 0x0100FF0000, m),
    ("an empty message", 0x0100FF0000, b""),
    ("a message that fills its field", 0xABCDEF, b"x" * MESSAGE_FIELD),
]

lines = [
    "// Known answers computed by make_vectors.py with Python's integers and hashlib.",
    "// Regenerate with: python3 tests/demo/make_vectors.py",
    "#ifndef IBS_DEMO_TESTS_SCHEME_VECTORS_H",
    "#define IBS_DEMO_TESTS_SCHEME_VECTORS_H",
    "",
    "namespace vectors {",
    "",
    "// clang-format off",
    "// (each value stays on one line, as generated)",
    "",
    "// A 512-bit RSA key with e = 3, the user key of identity 0x23 and a signature on \"hello\".",
]
for name, value in [("n", n), ("e", e), ("d", d), ("i", i), ("g", g), ("r", r), ("t", t),
                    ("h", h), ("s", s)]:
    lines.append(f'constexpr const char *{name} = "{hexs(value)}";')
lines += [
    "",
    "struct HashCase {",
    "    const char *name;",
    "    const char *t;       // hexadecimal",
    "    const char *m;",
    "    const char *hashed;  // hexadecimal, every byte that is hashed",
    "    const char *h;       // hexadecimal",
    "};",
    "",
    "constexpr HashCase hash_cases[] = {",
]
for name, tv, mv in hash_cases:
    bufv = hashed_bytes(tv, mv)
    lines.append(f'    {{"{name}", "{hexs(tv)}", "{mv.decode()}",')
    lines.append(f'     "{bufv.hex().upper()}",')
    lines.append(f'     "{hexs(digest(bufv))}"}},')
lines += ["};", "", "// clang-format on", "", "}  // namespace vectors", "", "#endif", ""]

out = pathlib.Path(__file__).with_name("scheme_vectors.h")
out.write_text("\n".join(lines))
