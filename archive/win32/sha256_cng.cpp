// SHA-256 on Windows: the system's CNG provider (bcrypt.dll). The hash
// object lives in the context's own buffer, as Windows Vista requires.
//
// bcrypt.dll is not one of the libraries that the system always takes from
// its own folder, and the updater is often started from a downloads folder:
// it is loaded here by its full path in the system folder, and its functions
// are looked up, never imported.
#include "archive/format/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#ifndef NT_SUCCESS
#define NT_SUCCESS(status) ((NTSTATUS)(status) >= 0)
#endif

namespace {

struct CngFunctions {
    NTSTATUS(WINAPI* OpenAlgorithmProvider)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
    NTSTATUS(WINAPI* GetProperty)(BCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG*, ULONG);
    NTSTATUS(WINAPI* CreateHash)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
    NTSTATUS(WINAPI* HashData)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
    NTSTATUS(WINAPI* FinishHash)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
    NTSTATUS(WINAPI* DestroyHash)(BCRYPT_HASH_HANDLE);
    NTSTATUS(WINAPI* CloseAlgorithmProvider)(BCRYPT_ALG_HANDLE, ULONG);
};

CngFunctions Cng;
int CngBound;            // set once, by BindCngOnce: 1 bound, 0 not available
INIT_ONCE CngOnce = INIT_ONCE_STATIC_INIT;

template <typename F> int Bind(HMODULE library, const char* name, F* slot)
{
    *slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return *slot != 0;
}

// Runs once in the process, whichever thread hashes first (the digest
// threads as well as the updater's own): the others wait for it.
BOOL CALLBACK BindCngOnce(PINIT_ONCE, PVOID, PVOID*)
{
    char path[MAX_PATH];
    const char name[] = "\\bcrypt.dll";
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n + sizeof name > MAX_PATH)
        return TRUE;
    lstrcpyA(path + n, name);
    HMODULE library = LoadLibraryA(path);
    if (!library)
        return TRUE;
    if (Bind(library, "BCryptOpenAlgorithmProvider", &Cng.OpenAlgorithmProvider) &&
        Bind(library, "BCryptGetProperty", &Cng.GetProperty) && Bind(library, "BCryptCreateHash", &Cng.CreateHash) &&
        Bind(library, "BCryptHashData", &Cng.HashData) && Bind(library, "BCryptFinishHash", &Cng.FinishHash) &&
        Bind(library, "BCryptDestroyHash", &Cng.DestroyHash) &&
        Bind(library, "BCryptCloseAlgorithmProvider", &Cng.CloseAlgorithmProvider))
        CngBound = 1;
    return TRUE;
}

int BindCng(void)
{
    InitOnceExecuteOnce(&CngOnce, BindCngOnce, 0, 0);
    return CngBound;
}

} // namespace

int Sha256Begin(Sha256Context* context)
{
    context->Algorithm = 0;
    context->Hash = 0;
    if (!BindCng())
        return 0;
    BCRYPT_ALG_HANDLE algorithm = 0;
    if (!NT_SUCCESS(Cng.OpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, 0, 0)))
        return 0;
    DWORD objectSize = 0, got = 0;
    BCRYPT_HASH_HANDLE hash = 0;
    if (!NT_SUCCESS(Cng.GetProperty(algorithm, BCRYPT_OBJECT_LENGTH, (PUCHAR)&objectSize, sizeof objectSize, &got,
                                      0)) ||
        got != sizeof objectSize || objectSize > sizeof context->Object ||
        !NT_SUCCESS(Cng.CreateHash(algorithm, &hash, context->Object, objectSize, 0, 0, 0))) {
        Cng.CloseAlgorithmProvider(algorithm, 0);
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
        if (!NT_SUCCESS(Cng.HashData(context->Hash, (PUCHAR)p, part, 0)))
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
    int ok = NT_SUCCESS(Cng.FinishHash(context->Hash, digest, Sha256Size, 0));
    Sha256Abandon(context);
    return ok;
}

void Sha256Abandon(Sha256Context* context)
{
    if (context->Hash)
        Cng.DestroyHash(context->Hash);
    if (context->Algorithm)
        Cng.CloseAlgorithmProvider(context->Algorithm, 0);
    context->Hash = 0;
    context->Algorithm = 0;
}
