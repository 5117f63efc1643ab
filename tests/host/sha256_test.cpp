// SHA-256 through the platform's implementation (OpenSSL on the host, CNG
// under Windows): the published test vectors (FIPS 180-2 examples and the
// NIST vectors), whole and in parts.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "archive/format/sha256.h"

namespace {

// Checks SHA-256 digests against one shared table of messages and their hex digests. Each digest
// is turned into lower-case hex first, so a mismatch prints as readable text. One test hashes a
// message with a single call; the other drives a context through begin, add and end in that order,
// with several part sizes, and expects the same digests.
std::string Hex(const unsigned char* digest)
{
    std::string text;
    // Two hex digits and the terminating zero that snprintf writes.
    char two[3];
    for (int i = 0; i < Sha256Size; i++) {
        snprintf(two, sizeof two, "%02x", digest[i]);
        text += two;
    }
    return text;
}

struct Vector {
    const char* label;
    std::string message;
    const char* digest;
};

std::vector<Vector> Vectors()
{
    return {
        { "empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "896 bits",
          "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
          "nopqrstu",
          "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1" },
        { "a million a", std::string(1000000, 'a'),
          "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
}

TEST(Sha256, PublishedVectorsInOneRun)
{
    for (const Vector& v : Vectors()) {
        unsigned char digest[Sha256Size];
        ASSERT_EQ(1, Sha256Of(v.message.data(), v.message.size(), digest)) << v.label;
        EXPECT_EQ(v.digest, Hex(digest)) << v.label;
    }
}

// The same digests when the message comes in parts of every kind of size,
// empty parts included.
TEST(Sha256, PublishedVectorsInParts)
{
    for (const Vector& v : Vectors()) {
        // SHA-256 works on 64-byte blocks: 64 keeps parts on block boundaries, 65 makes them drift
        // across, and 1 and 3 fill a block over many calls.
        for (size_t part : { (size_t)1, (size_t)3, (size_t)64, (size_t)65, (size_t)4096 }) {
            Sha256Context context;
            ASSERT_EQ(1, Sha256Begin(&context)) << v.label;
            ASSERT_EQ(1, Sha256Add(&context, v.message.data(), 0));
            for (size_t at = 0; at < v.message.size(); at += part) {
                // The last part is what remains: 56 bytes in parts of 3 end with one of 2. The
                // empty message never enters this loop.
                size_t n = v.message.size() - at < part ? v.message.size() - at : part;
                ASSERT_EQ(1, Sha256Add(&context, v.message.data() + at, n)) << v.label;
            }
            unsigned char digest[Sha256Size];
            ASSERT_EQ(1, Sha256End(&context, digest)) << v.label;
            EXPECT_EQ(v.digest, Hex(digest)) << v.label << " in parts of " << part;
        }
    }
}

} // namespace
