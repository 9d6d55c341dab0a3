"""Identity-based signatures (Shamir's scheme, under the ibs profile) through libibs.

An authority makes user keys for identities; a user signs with theirs; anyone verifies with the
authority's public key and the signer's identity alone::

    import ibs

    with ibs.Authority.setup() as authority, authority.public_key() as public_key:
        with authority.extract("alice@example.org 2027") as key:
            signature = key.sign(b"The figures for 2027.")
        public_key.verify("alice@example.org 2027", b"The figures for 2027.", signature)

Files are the profile's files as bytes, exactly those that the ``ibs`` program reads and writes.
A good verification returns; anything else raises a subclass of ``ibs.Error``, one for each of the
library's statuses. Each object owns its library object: ``close()`` (or leaving its ``with``
block, or the object's deletion) frees it, clearing the secrets that it held. Objects may be
shared by threads, as the library's calls may run in many at once; closing one that another
thread still uses is the program's mistake.

The library is ``libibs.so.1`` as the system installed it, or the file that the environment
variable ``IBS_LIBRARY`` names; it is loaded at the first call that needs it.
"""

from __future__ import annotations

import ctypes
import enum
from typing import Any, ClassVar, Optional, Sequence, TypeVar, Union

from . import _library
from ._errors import (
    BadSignature,
    Error,
    Failure,
    InvalidArgument,
    LibraryError,
    Malformed,
    PassphraseNeeded,
    Status,
    WrongPassphrase,
    error_for,
)

__all__ = [
    "Authority",
    "BadSignature",
    "DEFAULT_NAMESPACE",
    "DIGEST_BYTES",
    "Error",
    "FINGERPRINT_BYTES",
    "Failure",
    "InvalidArgument",
    "Kind",
    "LibraryError",
    "MAX_FILE_BYTES",
    "MODULUS_BYTES",
    "Malformed",
    "PassphraseNeeded",
    "PublicKey",
    "Signature",
    "Status",
    "UserKey",
    "WrongPassphrase",
    "check_file",
    "check_identity",
    "check_namespace",
    "file_kind",
    "library_version",
]

__version__ = "1.1.0"

DIGEST_BYTES = 64  # M, the SHA-512 of a message, as the *_digest calls take it
FINGERPRINT_BYTES = 32  # A, the SHA-256 of an authority's public key
MODULUS_BYTES = 384  # n's size, and that of I and g in an extraction in two halves
MAX_FILE_BYTES = 65536  # the largest key or signature file that a reader takes
DEFAULT_NAMESPACE = "file"  # the namespace of signatures of files

Bytes = Union[bytes, bytearray, memoryview]
Text = Union[str, bytes, bytearray, memoryview]


class Kind(enum.IntEnum):
    """ibs_kind: what a file is."""

    UNKNOWN = 0  # not a file of the profile
    AUTHORITY = 1  # an authority key in the clear
    PUBLIC = 2  # an authority public key
    USER_KEY = 3  # a user key in the clear
    SIGNATURE = 4  # a signature
    ENCRYPTED = 5  # an encrypted secret file: an authority's or a user's key


def _bytes(value: Any, what: str) -> tuple[Any, int]:
    """bytes-like as (pointer, size) for a call; a writable buffer is passed without a copy, so
    that a caller can clear a secret (a passphrase, a root) in its own bytearray."""
    if isinstance(value, bytes):
        return value, len(value)
    try:
        view = memoryview(value)
    except TypeError:
        raise TypeError(f"{what} must be bytes-like, not {type(value).__name__}") from None
    view = view.cast("B")
    if view.readonly:
        copy = view.tobytes()
        return copy, len(copy)
    return (ctypes.c_char * view.nbytes).from_buffer(view), view.nbytes


def _text(value: Text, what: str) -> tuple[Any, int]:
    """An identity or namespace: a str as UTF-8, or its bytes."""
    if isinstance(value, str):
        value = value.encode("utf-8")
    return _bytes(value, what)


def _passphrase(value: Optional[Text]) -> tuple[Any, int]:
    """None for none: the file in the clear."""
    if value is None:
        return None, 0
    return _text(value, "a passphrase")


def _fixed(value: Bytes, size: int, what: str) -> tuple[Any, int]:
    pointer, got = _bytes(value, what)
    if got != size:
        raise InvalidArgument(f"{what} is {size} bytes, not {got}")
    return pointer, got


def _check(status: int, error: _library.ErrorBuffer) -> None:
    if status != Status.OK:
        raise error_for(status, error.reason.decode("utf-8", errors="replace"))


def _call(name: str, *arguments: Any) -> None:
    """A call whose last argument is its ibs_error; raises for anything but IBS_OK."""
    error = _library.ErrorBuffer()
    _check(getattr(_library.library(), name)(*arguments, ctypes.byref(error)), error)


def _written(name: str, *arguments: Any) -> bytes:
    """The bytes of a call that writes an ibs_buffer, which is then cleared and freed."""
    out = _library.Buffer()
    try:
        _call(name, *arguments, ctypes.byref(out))
        return ctypes.string_at(out.data, out.size)
    finally:
        _library.library().ibs_buffer_free(ctypes.byref(out))


def _made(name: str, *arguments: Any) -> ctypes.c_void_p:
    """The object that a call makes through its pointer to a pointer."""
    handle = ctypes.c_void_p()
    _call(name, *arguments, ctypes.byref(handle))
    return handle


def _fingerprint(name: str, handle: ctypes.c_void_p) -> bytes:
    out = (ctypes.c_uint8 * FINGERPRINT_BYTES)()
    getattr(_library.library(), name)(handle, out)
    return bytes(out)


def _field(name: str, handle: ctypes.c_void_p) -> str:
    size = ctypes.c_size_t()
    pointer = getattr(_library.library(), name)(handle, ctypes.byref(size))
    return ctypes.string_at(pointer, size.value).decode("utf-8")


_Owned_T = TypeVar("_Owned_T", bound="_Owned")


class _Owned:
    """One library object, freed (and its secrets cleared) by close(), with or at deletion."""

    _free: ClassVar[str]
    _what: ClassVar[str]
    __slots__ = ("_handle", "__weakref__")

    def __init__(self, handle: ctypes.c_void_p) -> None:
        """Not for callers: the classes' read, setup and extract methods make their objects."""
        if not isinstance(handle, ctypes.c_void_p) or not handle.value:
            raise TypeError(f"ibs.{type(self).__name__} objects are made by its read method or "
                            "by another object's")
        self._handle: Optional[ctypes.c_void_p] = handle

    def close(self) -> None:
        """Frees the library's object, clearing what it held; a second close does nothing."""
        handle, self._handle = self._handle, None
        if handle is not None:
            getattr(_library.library(), self._free)(handle)

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self: _Owned_T) -> _Owned_T:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __del__(self) -> None:
        # Late in the interpreter's exit the modules may be gone; the process's end frees all.
        try:
            if getattr(self, "_handle", None) is not None:
                self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        what = "closed" if self._handle is None else self._describe()
        return f"<ibs.{type(self).__name__} {what}>"

    def _describe(self) -> str:
        raise NotImplementedError

    def _use(self) -> ctypes.c_void_p:
        if self._handle is None:
            raise ValueError(f"the {self._what} is closed")
        return self._handle


class PublicKey(_Owned):
    """An authority's public key (``*.pub``): what verifies the signatures of its identities."""

    _free = "ibs_public_free"
    _what = "public key"
    __slots__ = ()

    @classmethod
    def read(cls, file: Bytes) -> PublicKey:
        """Reads an authority public key file; Malformed when it is not one."""
        return cls(_made("ibs_public_read", *_bytes(file, "a public key file")))

    def write(self) -> bytes:
        """The public key's file, as ``ibs setup`` writes it."""
        return _written("ibs_public_write", self._use())

    @property
    def fingerprint(self) -> bytes:
        """A: the SHA-256 of the key, 32 bytes (``.hex()`` gives what ``ibs setup`` prints)."""
        return _fingerprint("ibs_public_fingerprint", self._use())

    def verify(self, identity: Text, message: Bytes, signature: Union[Bytes, Signature],
               namespace: Text = DEFAULT_NAMESPACE) -> None:
        """Returns when ``signature`` (a file, or a Signature) is a good signature of
        ``message`` by ``identity`` in ``namespace``; raises BadSignature when it is not,
        Malformed when the file is not a signature."""
        _call("ibs_verify", self._use(), *_text(identity, "an identity"),
              *_text(namespace, "a namespace"), *_bytes(message, "a message"),
              *_signature_file(signature))

    def verify_digest(self, identity: Text, digest: Bytes,
                      signature: Union[Bytes, Signature],
                      namespace: Text = DEFAULT_NAMESPACE) -> None:
        """verify() for a message given by its SHA-512 digest (``hashlib.sha512``), for
        messages that the caller streams."""
        _call("ibs_verify_digest", self._use(), *_text(identity, "an identity"),
              *_text(namespace, "a namespace"), _fixed(digest, DIGEST_BYTES, "a digest")[0],
              *_signature_file(signature))

    def verify_digests(self, identity: Text, digests: Sequence[Bytes],
                       signatures: Sequence[Union[Bytes, Signature]],
                       namespace: Text = DEFAULT_NAMESPACE) -> list[Optional[Error]]:
        """Verifies many signatures by one identity at once, faster than one by one: for each,
        None when it is good, or the exception that verify_digest() would raise, not raised.
        An identity or namespace that breaks the rules raises InvalidArgument."""
        if len(digests) != len(signatures):
            raise InvalidArgument(f"{len(digests)} digests for {len(signatures)} signatures")
        count = len(digests)
        flat = b"".join(bytes(_fixed(digest, DIGEST_BYTES, "a digest")[0]) for digest in digests)
        held = [_signature_bytes(signature) for signature in signatures]
        files = (ctypes.c_char_p * count)(*held)
        sizes = (ctypes.c_size_t * count)(*[len(file) for file in held])
        verdicts = (ctypes.c_int * count)()
        errors = (_library.ErrorBuffer * count)()
        _library.library().ibs_verify_digests(
            self._use(), *_text(identity, "an identity"), *_text(namespace, "a namespace"),
            count, flat, files, sizes, verdicts, errors)
        # An identity or namespace that breaks the rules is every verdict's: the call's own.
        for verdict, error in zip(verdicts, errors):
            if verdict == Status.INVALID_ARGUMENT:
                _check(verdict, error)
        return [None if verdict == Status.OK
                else error_for(verdict, error.reason.decode("utf-8", errors="replace"))
                for verdict, error in zip(verdicts, errors)]

    def extract_begin(self, identity: Text) -> bytes:
        """The first half of an extraction by a private operation done elsewhere (a token):
        I for the identity, MODULUS_BYTES bytes, to be raised to the authority's d."""
        out = (ctypes.c_uint8 * MODULUS_BYTES)()
        _call("ibs_extract_begin", self._use(), *_text(identity, "an identity"), out)
        return bytes(out)

    def extract_finish(self, identity: Text, root: Bytes) -> UserKey:
        """The second half: the identity's user key from g = I^d mod n (MODULUS_BYTES bytes),
        BadSignature for any other root. Give the root as a bytearray to clear it after."""
        return UserKey(_made("ibs_extract_finish", self._use(), *_text(identity, "an identity"),
                             _fixed(root, MODULUS_BYTES, "a root")[0]))

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, PublicKey):
            return NotImplemented
        return self.fingerprint == other.fingerprint

    def __hash__(self) -> int:
        return hash(self.fingerprint)

    def _describe(self) -> str:
        return self.fingerprint.hex()


class Authority(_Owned):
    """An authority's RSA key (``*.key``, secret): what makes user keys for identities."""

    _free = "ibs_authority_free"
    _what = "authority"
    __slots__ = ()

    @classmethod
    def setup(cls) -> Authority:
        """A new authority (3072-bit RSA: about a second)."""
        return cls(_made("ibs_setup"))

    @classmethod
    def read(cls, file: Bytes, passphrase: Optional[Text] = None) -> Authority:
        """Reads an authority key file; an encrypted one needs its passphrase
        (PassphraseNeeded, WrongPassphrase)."""
        return cls(_made("ibs_authority_read", *_bytes(file, "an authority key file"),
                         *_passphrase(passphrase)))

    def write(self, passphrase: Optional[Text] = None) -> bytes:
        """The key's file, encrypted with the passphrase, or in the clear without one. The bytes
        are secret, and Python cannot clear them: write them where they belong and drop them."""
        return _written("ibs_authority_write", self._use(), *_passphrase(passphrase))

    def public_key(self) -> PublicKey:
        """The authority's public key, an object of its own."""
        return PublicKey(_made("ibs_authority_public", self._use()))

    @property
    def fingerprint(self) -> bytes:
        """A, its public key's fingerprint."""
        with self.public_key() as public_key:
            return public_key.fingerprint

    def extract(self, identity: Text) -> UserKey:
        """The user key of an identity (InvalidArgument for one that breaks the rules)."""
        return UserKey(_made("ibs_extract", self._use(), *_text(identity, "an identity")))

    def _describe(self) -> str:
        return self.fingerprint.hex()


class UserKey(_Owned):
    """One identity's user key (secret): what signs as that identity."""

    _free = "ibs_user_key_free"
    _what = "user key"
    __slots__ = ()

    @classmethod
    def read(cls, file: Bytes, passphrase: Optional[Text] = None) -> UserKey:
        """Reads a user key file and checks the key; an encrypted one needs its passphrase."""
        return cls(_made("ibs_user_key_read", *_bytes(file, "a user key file"),
                         *_passphrase(passphrase)))

    def write(self, passphrase: Optional[Text] = None) -> bytes:
        """The key's file, encrypted with the passphrase, or in the clear without one (secret
        bytes, as Authority.write's)."""
        return _written("ibs_user_key_write", self._use(), *_passphrase(passphrase))

    @property
    def identity(self) -> str:
        return _field("ibs_user_key_identity", self._use())

    @property
    def authority(self) -> bytes:
        """The fingerprint A of the key's authority."""
        return _fingerprint("ibs_user_key_authority", self._use())

    def public_key(self) -> PublicKey:
        """The authority's public key as the user key holds it: what verifies its own
        signatures."""
        return PublicKey(_made("ibs_user_key_public", self._use()))

    def sign(self, message: Bytes, namespace: Text = DEFAULT_NAMESPACE) -> bytes:
        """The signature file of a message, as ``ibs sign`` writes it."""
        return _written("ibs_sign", self._use(), *_text(namespace, "a namespace"),
                        *_bytes(message, "a message"))

    def sign_digest(self, digest: Bytes, namespace: Text = DEFAULT_NAMESPACE) -> bytes:
        """sign() for a message given by its SHA-512 digest."""
        return _written("ibs_sign_digest", self._use(), *_text(namespace, "a namespace"),
                        _fixed(digest, DIGEST_BYTES, "a digest")[0])

    def _describe(self) -> str:
        return f"{self.identity!r} of {self.authority.hex()}"


class Signature(_Owned):
    """A signature file, read: who signed, in which namespace, under which authority."""

    _free = "ibs_signature_free"
    _what = "signature"
    __slots__ = ("_file",)

    def __init__(self, handle: ctypes.c_void_p, file: bytes = b"") -> None:
        super().__init__(handle)
        self._file = file

    @classmethod
    def read(cls, file: Bytes) -> Signature:
        """Reads a signature file; Malformed when it is not one."""
        pointer, size = _bytes(file, "a signature file")
        return cls(_made("ibs_signature_read", pointer, size), bytes(file))

    @property
    def identity(self) -> str:
        return _field("ibs_signature_identity", self._use())

    @property
    def namespace(self) -> str:
        return _field("ibs_signature_namespace", self._use())

    @property
    def authority(self) -> bytes:
        """The fingerprint A of the authority that the signer's key came from."""
        return _fingerprint("ibs_signature_authority", self._use())

    def __bytes__(self) -> bytes:
        """The file, as read."""
        return self._file

    def _describe(self) -> str:
        return f"by {self.identity!r} in {self.namespace!r}"


def _signature_bytes(signature: Union[Bytes, Signature]) -> bytes:
    if isinstance(signature, Signature):
        return bytes(signature)
    if isinstance(signature, bytes):
        return signature
    pointer, _ = _bytes(signature, "a signature file")
    return bytes(pointer)


def _signature_file(signature: Union[Bytes, Signature]) -> tuple[bytes, int]:
    file = _signature_bytes(signature)
    return file, len(file)


def library_version() -> str:
    """The loaded library's version, such as "1.1.0"."""
    version: bytes = _library.library().ibs_version()
    return version.decode("ascii")


def file_kind(file: Bytes) -> Kind:
    """What a file is, by reading it as each reader would (never decrypting): what ``ibs show``
    tells."""
    return Kind(_library.library().ibs_file_kind(*_bytes(file, "a file")))


def check_file(file: Bytes) -> Kind:
    """file_kind(), raising Malformed, with the reason, for a file that is not of the profile."""
    kind = ctypes.c_int()
    _call("ibs_file_check", *_bytes(file, "a file"), ctypes.byref(kind))
    return Kind(kind.value)


def check_identity(identity: Text) -> None:
    """Returns when an identity keeps the profile's rules; InvalidArgument, with the rule it
    breaks, when not."""
    _call("ibs_identity_check", *_text(identity, "an identity"))


def check_namespace(namespace: Text) -> None:
    """Returns when a namespace keeps the profile's rules; InvalidArgument when not."""
    _call("ibs_namespace_check", *_text(namespace, "a namespace"))

