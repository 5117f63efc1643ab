// SHA-256 on the host: OpenSSL's libcrypto (EVP interface).
#include "archive/format/sha256.h"

#include <openssl/evp.h>

// State is overwritten without a look at its old value, so a hash under way must be ended or
// abandoned before its context is begun again. After a failure State is null, which the other
// calls recognise.
int Sha256Begin(Sha256Context* context)
{
    EVP_MD_CTX* state = EVP_MD_CTX_new();
    context->State = state;
    if (!state)
        return 0;
    if (EVP_DigestInit_ex(state, EVP_sha256(), 0) != 1) {
        EVP_MD_CTX_free(state);
        context->State = 0;
        return 0;
    }
    return 1;
}

int Sha256Add(Sha256Context* context, const void* data, size_t length)
{
    if (!context->State)
        return 0;
    // An empty run leaves the digest as it is and returns before data is used, so data may be null
    // here.
    if (length == 0)
        return 1;
    return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context->State), data, length) == 1;
}

int Sha256End(Sha256Context* context, unsigned char digest[Sha256Size])
{
    EVP_MD_CTX* state = static_cast<EVP_MD_CTX*>(context->State);
    if (!state)
        return 0;
    unsigned int length = 0;
    int ok = EVP_DigestFinal_ex(state, digest, &length) == 1 && length == Sha256Size;
    EVP_MD_CTX_free(state);
    context->State = 0;
    return ok;
}

void Sha256Abandon(Sha256Context* context)
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context->State));
    context->State = 0;
}
