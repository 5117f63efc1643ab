// SHA-256 of byte runs, through the platform's own implementation: CNG
// (bcrypt.dll) on Windows, OpenSSL's libcrypto on the host. The archive's
// digests use it; the archive code itself holds no hash function.
// Every operation returns 1 on success and 0 on failure.
#ifndef ARCHIVE_SHA256_H
#define ARCHIVE_SHA256_H

#include <stddef.h>
#include <stdint.h>

enum { Sha256Size = 32 };

// One hash under way. Fixed size, no allocation on Windows: the CNG hash
// object lives in Object.
struct Sha256Context {
#ifdef _WIN32
    void* Algorithm;                       // BCRYPT_ALG_HANDLE
    void* Hash;                            // BCRYPT_HASH_HANDLE
    alignas(8) unsigned char Object[1024];
#else
    void* State;                           // EVP_MD_CTX
#endif
};

// Begin makes a context ready; End writes the digest and releases what
// Begin took. After a failed Add, call End all the same (its result is 0
// then). Abandon releases a context without a result.
int Sha256Begin(Sha256Context* context);
int Sha256Add(Sha256Context* context, const void* data, size_t length);
int Sha256End(Sha256Context* context, unsigned char digest[Sha256Size]);
void Sha256Abandon(Sha256Context* context);

// The digest of one run of bytes.
int Sha256Of(const void* data, size_t length, unsigned char digest[Sha256Size]);

#endif
