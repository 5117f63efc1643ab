// SHA-256 on Windows: the system's CNG provider (bcrypt.dll). The hash
// object lives in the context's own buffer, as Windows Vista requires.
#include "archive/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#ifndef NT_SUCCESS
#define NT_SUCCESS(status) ((NTSTATUS)(status) >= 0)
#endif

int Sha256Begin(Sha256Context* context)
{
    context->Algorithm = 0;
    context->Hash = 0;
    BCRYPT_ALG_HANDLE algorithm = 0;
    if (!NT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, 0, 0)))
        return 0;
    DWORD objectSize = 0, got = 0;
    BCRYPT_HASH_HANDLE hash = 0;
    if (!NT_SUCCESS(BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH, (PUCHAR)&objectSize, sizeof objectSize, &got,
                                      0)) ||
        got != sizeof objectSize || objectSize > sizeof context->Object ||
        !NT_SUCCESS(BCryptCreateHash(algorithm, &hash, context->Object, objectSize, 0, 0, 0))) {
        BCryptCloseAlgorithmProvider(algorithm, 0);
        return 0;
    }
    context->Algorithm = algorithm;
    context->Hash = hash;
    return 1;
}

int Sha256Add(Sha256Context* context, const void* data, size_t length)
{
    if (!context->Hash)
        return 0;
    // BCryptHashData takes a 32-bit length: large runs go in parts.
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        ULONG part = length > 0x40000000u ? 0x40000000u : (ULONG)length;
        if (!NT_SUCCESS(BCryptHashData(context->Hash, (PUCHAR)p, part, 0)))
            return 0;
        p += part;
        length -= part;
    }
    return 1;
}

int Sha256End(Sha256Context* context, unsigned char digest[Sha256Size])
{
    if (!context->Hash) {
        Sha256Abandon(context);
        return 0;
    }
    int ok = NT_SUCCESS(BCryptFinishHash(context->Hash, digest, Sha256Size, 0));
    Sha256Abandon(context);
    return ok;
}

void Sha256Abandon(Sha256Context* context)
{
    if (context->Hash)
        BCryptDestroyHash(context->Hash);
    if (context->Algorithm)
        BCryptCloseAlgorithmProvider(context->Algorithm, 0);
    context->Hash = 0;
    context->Algorithm = 0;
}
