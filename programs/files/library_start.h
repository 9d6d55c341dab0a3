#ifndef IBS_FILES_LIBRARY_START_H
#define IBS_FILES_LIBRARY_START_H

// libcrypto as ibs and ibs-git need it, set up before their first call to it. No configuration
// file: both run on the default provider, whatever the machine's configuration would load
// (other providers, the FIPS one, which refuses the profile's e, or none that computes), so
// that a signature means the same on every machine. None of the legacy tables of cipher and
// digest names, nor the error strings: the programs fetch their algorithms and say their own
// reasons. Together they were a fifth of what a one-file ibs verify computed.
//
// Random numbers from the library's Hash_DRBG on SHA-512 instead of its CTR_DRBG on
// AES-256: both are SP 800-90A generators of 256-bit strength, but the CTR_DRBG's first
// fetch of AES builds every cipher of the provider, a tenth of a one-file ibs sign, where
// SHA-512 is fetched anyway. ibs explain then chooses its own seeded generator. A process
// that has drawn random numbers before (a test that runs ibs in it) keeps its generator:
// the library then refuses the choice, and the refusal leaves no error behind.
//
// False when libcrypto could not start.
bool start_library();

#endif
