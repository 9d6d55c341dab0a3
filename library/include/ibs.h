/* libibs, interface version 1.1: Shamir's identity-based signature under the ibs profile, as a C
   library. Files are the profile's files as bytes in memory; the library touches no file,
   terminal or environment variable. Every exported name begins with ibs_.

   Any call may run in any number of threads at once, and an object that a call takes as const
   may be shared by threads: no call keeps state between calls. A call that fails leaks nothing
   and leaves its outputs NULL or empty. */

#ifndef IBS_H
#define IBS_H

/* C's own headers and typedefs: this header is C as well as C++. */
/* NOLINTBEGIN(modernize-deprecated-headers,modernize-use-using) */
#include <stddef.h>
#include <stdint.h>

/* IBS_STATIC: the static library, whose calls need no import or export. */
#if defined(IBS_STATIC)
#define IBS_EXPORT
#elif defined(_WIN32) || defined(__CYGWIN__)
#if defined(IBS_BUILDING)
#define IBS_EXPORT __declspec(dllexport)
#else
#define IBS_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__) && defined(IBS_BUILDING)
#define IBS_EXPORT __attribute__((visibility("default")))
#else
#define IBS_EXPORT
#endif

/* M, the SHA-512 of a message, as the _digest calls take it. */
#define IBS_DIGEST_BYTES 64
/* A, the fingerprint of an authority: the SHA-256 of its public key. */
#define IBS_FINGERPRINT_BYTES 32
/* n's size in bytes, and that of I and g as the two halves of an extraction pass them. */
#define IBS_MODULUS_BYTES 384
/* The largest key or signature file that a reader takes; the message signed has no limit. */
#define IBS_MAX_FILE_BYTES 65536
/* The namespace of signatures of files, which ibs signs in unless told another. */
#define IBS_DEFAULT_NAMESPACE "file"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ibs_status {
    IBS_OK = 0,                /* done; for a verification: the signature is good */
    IBS_BAD_SIGNATURE = 1,     /* a well-formed signature that does not hold here */
    IBS_MALFORMED = 2,         /* bytes that are not a file of the profile of the kind asked */
    IBS_INVALID_ARGUMENT = 3,  /* a null pointer, an identity or namespace that breaks the
                                  rules, an empty passphrase */
    IBS_PASSPHRASE_NEEDED = 4, /* an encrypted file, and no passphrase given */
    IBS_WRONG_PASSPHRASE = 5,
    IBS_FAILURE = 6 /* the crypto library or the system failed (memory, randomness) */
} ibs_status;

/* Every call that takes an ibs_error * (which may be NULL) fills reason with one printable
   line, NUL-terminated, whenever it returns anything but IBS_OK, and leaves it alone
   otherwise. A reason longer than the array is cut at a character and ends in "...". */
typedef struct ibs_error {
    char reason[256];
} ibs_error;

/* Bytes that the library made; the caller gives them back with ibs_buffer_free. A call that
   writes one empties it first without freeing what it held. */
typedef struct ibs_buffer {
    uint8_t *data;
    size_t size;
} ibs_buffer;

typedef struct ibs_authority ibs_authority; /* the authority's RSA key (secret) */
typedef struct ibs_public ibs_public;       /* the authority's public key */
typedef struct ibs_user_key ibs_user_key;   /* one identity's user key (secret) */
typedef struct ibs_signature ibs_signature; /* a signature file, read */

typedef enum ibs_kind {
    IBS_KIND_UNKNOWN = 0, /* not a file of the profile */
    IBS_KIND_AUTHORITY,   /* an authority key in the clear */
    IBS_KIND_PUBLIC,      /* an authority public key */
    IBS_KIND_USER_KEY,    /* a user key in the clear */
    IBS_KIND_SIGNATURE,   /* a signature */
    IBS_KIND_ENCRYPTED    /* an encrypted secret file: an authority's or a user's key */
} ibs_kind;

/* Identities and namespaces are passed as (pointer, size): UTF-8 bytes, no terminator needed.
   A passphrase is (pointer, size) too; a null pointer means none: the file is written in the
   clear, or must be in the clear to be read. A message of size 0 may be a null pointer. */

IBS_EXPORT const char *ibs_version(void);                  /* "1.1.0": the library's version */
IBS_EXPORT const char *ibs_status_text(ibs_status status); /* "good", "bad signature", ... (never
                                                       NULL) */

IBS_EXPORT ibs_status ibs_setup(ibs_authority **authority, ibs_error *error);
IBS_EXPORT ibs_status ibs_authority_read(const uint8_t *file, size_t file_size,
                                         const uint8_t *passphrase, size_t passphrase_size,
                                         ibs_authority **authority, ibs_error *error);
IBS_EXPORT ibs_status ibs_authority_write(const ibs_authority *authority, const uint8_t *passphrase,
                                          size_t passphrase_size, ibs_buffer *file,
                                          ibs_error *error);
IBS_EXPORT ibs_status ibs_authority_public(const ibs_authority *authority, ibs_public **public_key,
                                           ibs_error *error);

IBS_EXPORT ibs_status ibs_public_read(const uint8_t *file, size_t file_size,
                                      ibs_public **public_key, ibs_error *error);
IBS_EXPORT ibs_status ibs_public_write(const ibs_public *public_key, ibs_buffer *file,
                                       ibs_error *error);
/* A = SHA-256 of the key's SubjectPublicKeyInfo; 32 zero bytes for a NULL key. */
IBS_EXPORT void ibs_public_fingerprint(const ibs_public *public_key,
                                       uint8_t fingerprint[IBS_FINGERPRINT_BYTES]);

IBS_EXPORT ibs_status ibs_extract(const ibs_authority *authority, const char *id, size_t id_size,
                                  ibs_user_key **key, ibs_error *error);
/* Also checks the key (g^e = I for its identity), as a signer must once. */
IBS_EXPORT ibs_status ibs_user_key_read(const uint8_t *file, size_t file_size,
                                        const uint8_t *passphrase, size_t passphrase_size,
                                        ibs_user_key **key, ibs_error *error);
IBS_EXPORT ibs_status ibs_user_key_write(const ibs_user_key *key, const uint8_t *passphrase,
                                         size_t passphrase_size, ibs_buffer *file,
                                         ibs_error *error);
/* The identity's bytes, also NUL-terminated, which live as long as the key; *id_size (where
   id_size is not NULL) their count. NULL and 0 for a NULL key. */
IBS_EXPORT const char *ibs_user_key_identity(const ibs_user_key *key, size_t *id_size);
/* The fingerprint A of the key's authority; 32 zero bytes for a NULL key. */
IBS_EXPORT void ibs_user_key_authority(const ibs_user_key *key,
                                       uint8_t fingerprint[IBS_FINGERPRINT_BYTES]);
/* The authority's public key as the user key holds it, a key of its own that outlives the user
   key: what verifies the key's own signatures (whether a file still matches its .sig). */
IBS_EXPORT ibs_status ibs_user_key_public(const ibs_user_key *key, ibs_public **public_key,
                                          ibs_error *error);

/* Interface 1.1: extraction in two halves around RSA's private operation without padding done
   elsewhere (a hardware token): begin gives I for the identity, as I2OSP(I, 384), refused as
   ibs_extract refuses an identity (its rules; gcd(I, n) != 1); finish makes the user key from
   g = I^d mod n, as I2OSP(g, 384), after checking 0 < g < n and g^e = I (mod n): a wrong or
   faulty g is IBS_BAD_SIGNATURE and makes no key. The key is byte for byte ibs_extract's.
   Neither touches a secret beyond root, whose copies finish clears; the caller clears root. */
IBS_EXPORT ibs_status ibs_extract_begin(const ibs_public *authority, const char *id, size_t id_size,
                                        uint8_t representative[IBS_MODULUS_BYTES],
                                        ibs_error *error);
IBS_EXPORT ibs_status ibs_extract_finish(const ibs_public *authority, const char *id,
                                         size_t id_size, const uint8_t root[IBS_MODULUS_BYTES],
                                         ibs_user_key **key, ibs_error *error);

/* Whether a text keeps the profile's rules: an identity is 1 to 1024 bytes of UTF-8 without
   the characters that could forge a line or hide a name, and without white space at either
   end (' dave ' is no second dave); a namespace is 1 to 64 bytes of
   graphic ASCII. IBS_OK, or IBS_INVALID_ARGUMENT with the rule that it breaks: what a program
   checks of what it was given before it asks for a passphrase or reads a key. */
IBS_EXPORT ibs_status ibs_identity_check(const char *id, size_t id_size, ibs_error *error);
IBS_EXPORT ibs_status ibs_namespace_check(const char *ns, size_t ns_size, ibs_error *error);

/* What a file is, by reading it as each reader would (never decrypting): what `ibs show`
   tells. */
IBS_EXPORT ibs_kind ibs_file_kind(const uint8_t *file, size_t file_size);
/* The same, with the reason a file is not of the profile: IBS_OK and its kind, or
   IBS_MALFORMED and IBS_KIND_UNKNOWN. */
IBS_EXPORT ibs_status ibs_file_check(const uint8_t *file, size_t file_size, ibs_kind *kind,
                                     ibs_error *error);
IBS_EXPORT ibs_status ibs_signature_read(const uint8_t *file, size_t file_size,
                                         ibs_signature **signature, ibs_error *error);
IBS_EXPORT void ibs_signature_authority(const ibs_signature *signature,
                                        uint8_t fingerprint[IBS_FINGERPRINT_BYTES]);
/* The texts of a signature, as ibs_user_key_identity gives its key's. */
IBS_EXPORT const char *ibs_signature_identity(const ibs_signature *signature, size_t *id_size);
IBS_EXPORT const char *ibs_signature_namespace(const ibs_signature *signature, size_t *ns_size);

/* digest: the SHA-512 of the message (M), for messages that the caller streams */
IBS_EXPORT ibs_status ibs_sign(const ibs_user_key *key, const char *ns, size_t ns_size,
                               const uint8_t *message, size_t message_size,
                               ibs_buffer *signature_file, ibs_error *error);
IBS_EXPORT ibs_status ibs_sign_digest(const ibs_user_key *key, const char *ns, size_t ns_size,
                                      const uint8_t digest[IBS_DIGEST_BYTES],
                                      ibs_buffer *signature_file, ibs_error *error);
IBS_EXPORT ibs_status ibs_verify(const ibs_public *authority, const char *id, size_t id_size,
                                 const char *ns, size_t ns_size, const uint8_t *message,
                                 size_t message_size, const uint8_t *signature_file,
                                 size_t signature_size, ibs_error *error);
IBS_EXPORT ibs_status ibs_verify_digest(const ibs_public *authority, const char *id, size_t id_size,
                                        const char *ns, size_t ns_size,
                                        const uint8_t digest[IBS_DIGEST_BYTES],
                                        const uint8_t *signature_file, size_t signature_size,
                                        ibs_error *error);
/* count signatures at once, sharing what they can (the one inversion): verdicts[k] (and
   errors[k], where errors is not NULL) as ibs_verify_digest would give for the k-th; returns
   the highest of the verdicts' values, so IBS_OK only when every signature is good. An
   argument that is wrong for the whole call (a null pointer, verdicts included, or one of
   signature_files; an identity or namespace that breaks the rules) makes every verdict
   IBS_INVALID_ARGUMENT, with its reason in each of errors. A count of 0 needs no arrays; a
   count whose digests could not fit in memory is IBS_INVALID_ARGUMENT at once, no array
   touched. */
IBS_EXPORT ibs_status ibs_verify_digests(const ibs_public *authority, const char *id,
                                         size_t id_size, const char *ns, size_t ns_size,
                                         size_t count, const uint8_t (*digests)[IBS_DIGEST_BYTES],
                                         const uint8_t *const *signature_files,
                                         const size_t *signature_sizes, ibs_status *verdicts,
                                         ibs_error *errors);

IBS_EXPORT void ibs_authority_free(ibs_authority *authority); /* each takes NULL, and clears
                                                                 secrets */
IBS_EXPORT void ibs_public_free(ibs_public *public_key);
IBS_EXPORT void ibs_user_key_free(ibs_user_key *key);
IBS_EXPORT void ibs_signature_free(ibs_signature *signature);
IBS_EXPORT void ibs_buffer_free(ibs_buffer *buffer); /* clears the bytes; sets data NULL, size
                                                        0 */

#ifdef __cplusplus
}
#endif
/* NOLINTEND(modernize-deprecated-headers,modernize-use-using) */

#endif
