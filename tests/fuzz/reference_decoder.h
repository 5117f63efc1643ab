// A plain decoder of the compression format for the fuzz tests: byte by
// byte, straight from the stream format's description, with no fast path,
// to hold ExpandBlock against.
#ifndef TESTS_FUZZ_REFERENCE_DECODER_H
#define TESTS_FUZZ_REFERENCE_DECODER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct ReferenceResult {
    bool Valid = false;                 // reached the end marker within the stream and the limit
    std::vector<unsigned char> Output;
    size_t Consumed = 0;                // stream bytes read up to and including the end marker
};

class ReferenceDecoder {
public:
    ReferenceDecoder(const unsigned char* stream, size_t length, size_t limit)
        : stream_(stream), length_(length), limit_(limit)
    {
    }

    ReferenceResult Run()
    {
        ReferenceResult r;
        try {
            // The stream begins with a control word.
            word_ = Word();
            bitsLeft_ = 32;
            for (;;) {
                if (Bit()) {                        // 1, byte: a literal
                    Append(Byte());
                    continue;
                }
                if (Bit()) {                        // 0 1: a short match or the end
                    unsigned wide = Bit();          // read before the byte
                    unsigned b = Byte();
                    unsigned v = b;
                    if (wide) {
                        v = 256 + b * 8 + Bits(3);
                        if (v == 2303)
                            break;
                    }
                    Copy(v + 1, 2);
                    continue;
                }
                unsigned v;                         // 0 0: a long match
                if (Bit()) {
                    unsigned b = Byte();
                    v = b * 2 + Bits(1);
                } else if (Bit()) {
                    unsigned b = Byte();
                    v = 512 + b * 2 + Bits(1);
                } else if (Bit()) {
                    unsigned b = Byte();
                    v = 1024 + b * 4 + Bits(2);
                } else if (Bit()) {
                    unsigned b = Byte();
                    v = 2048 + b * 8 + Bits(3);
                } else {
                    unsigned b = Byte();
                    v = 4096 + b * 16 + Bits(4);
                }
                unsigned n;
                if (Bit())
                    n = 3;
                else if (Bit())
                    n = 4;
                else if (Bit())
                    n = 5 + Bits(1);
                else if (Bit())
                    n = 7 + Bits(2);
                else if (Bit())
                    n = 11 + Bits(4);
                else
                    n = 27 + Byte();
                Copy(v + 1, n);
            }
            r.Valid = true;
        } catch (const Invalid&) {
            r.Valid = false;
        }
        r.Output = output_;
        r.Consumed = position_;
        return r;
    }

private:
    struct Invalid {};

    uint32_t Word()
    {
        if (length_ - position_ < 4)
            throw Invalid();
        const unsigned char* p = stream_ + position_;
        position_ += 4;
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    }
    // The most significant bit not yet used; a new control word from the
    // current position when all 32 are used.
    unsigned Bit()
    {
        if (bitsLeft_ == 0) {
            word_ = Word();
            bitsLeft_ = 32;
        }
        bitsLeft_--;
        return (word_ >> bitsLeft_) & 1;
    }
    unsigned Bits(unsigned n)
    {
        unsigned v = 0;
        for (unsigned i = 0; i < n; i++)
            v = v * 2 + Bit();
        return v;
    }
    unsigned Byte()
    {
        if (position_ >= length_)
            throw Invalid();
        return stream_[position_++];
    }
    void Append(unsigned char b)
    {
        if (output_.size() >= limit_)
            throw Invalid();
        output_.push_back(b);
    }
    // Forward, one byte at a time: a distance below the length repeats.
    void Copy(size_t distance, size_t n)
    {
        if (distance > output_.size())
            throw Invalid();
        for (size_t i = 0; i < n; i++)
            Append(output_[output_.size() - distance]);
    }

    const unsigned char* stream_;
    size_t length_;
    size_t limit_;
    size_t position_ = 0;
    uint32_t word_ = 0;
    unsigned bitsLeft_ = 0;
    std::vector<unsigned char> output_;
};

#endif
