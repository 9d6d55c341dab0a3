#ifndef IBS_DEMO_DIGEST_DIGEST_H
#define IBS_DEMO_DIGEST_DIGEST_H

// Digest type codes for compute_digest. Any code other than these two selects MD5.
constexpr int DIGEST_MD5 = 0;
constexpr int DIGEST_SHA1 = 1;
constexpr int DIGEST_SHA256 = 2;

// Hashes the len bytes at data in one shot with the algorithm that type selects.
// md must hold the algorithm's digest (16, 20 or 32 bytes); the length also goes to *md_len.
// Returns the digest length, or -1 on failure (a negative len included).
int compute_digest(unsigned char *md, unsigned int *md_len, const void *data, int len, int type);

#endif
