// The system's SHA-256 (CNG, as the updater uses it) over whole files, for
// the delta-apply measurement: the time that the hashing of a run costs
// under Wine, whose SHA-256 is several times slower than Windows'. Reads
// each file a megabyte at a time, first without hashing (the read alone),
// then hashing what it reads.
// Usage: hash_file FILE...
// Prints "read S hashed S" (seconds, summed over the files).
#include <windows.h>
#include <stdio.h>

#include <vector>

#include "archive/format/sha256.h"

namespace {

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER frequency)
{
    return (double)(b.QuadPart - a.QuadPart) / (double)frequency.QuadPart;
}

// Reads path through, hashing it when hash is set. 1, or 0 on an error.
int ReadThrough(const char* path, bool hash, std::vector<unsigned char>& buffer)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, 0);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    Sha256Context context;
    int ok = !hash || Sha256Begin(&context);
    DWORD got = 0;
    while (ok && ReadFile(file, buffer.data(), (DWORD)buffer.size(), &got, 0) && got > 0)
        ok = !hash || Sha256Add(&context, buffer.data(), got);
    unsigned char digest[Sha256Size];
    if (hash)
        ok = Sha256End(&context, digest) && ok;
    CloseHandle(file);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: hash_file FILE...\n");
        return 2;
    }
    std::vector<unsigned char> buffer(1 << 20);
    LARGE_INTEGER frequency, a, b, c;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&a);
    for (int i = 1; i < argc; i++)
        if (!ReadThrough(argv[i], false, buffer)) {
            fprintf(stderr, "hash_file: cannot read %s\n", argv[i]);
            return 1;
        }
    QueryPerformanceCounter(&b);
    for (int i = 1; i < argc; i++)
        if (!ReadThrough(argv[i], true, buffer)) {
            fprintf(stderr, "hash_file: cannot hash %s\n", argv[i]);
            return 1;
        }
    QueryPerformanceCounter(&c);
    printf("read %.3f hashed %.3f\n", Seconds(a, b, frequency), Seconds(b, c, frequency));
    return 0;
}
