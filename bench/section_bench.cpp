// The section model's speed: the three sections of delta blocks of the
// sizes that matter (the 256 KiB that a modelled block holds at most, and a
// whole 1 MiB block), of text-like literals, small diff bytes and control
// numbers, coded by the section model and decoded again, against zlib's
// inflate of the same bytes (level 6) in the same run. Figures are medians
// over the rounds; natively, on this machine.
// Usage: section_bench [ROUNDS]   (default 5)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include <zlib.h>

#include "archive/delta/section_coder.h"
#include "archive/delta/section_decoder.h"
#include "archive/delta/section_model.h"

namespace {

typedef std::vector<unsigned char> Bytes;

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Sections of size bytes in all: half literals of words, a third diff
// bytes (mostly 0, some small), the rest control numbers.
void MakeSections(size_t size, Bytes sections[SectionKinds])
{
    std::mt19937 rng(5);
    const char* words[] = { "stage", "castle", "dragon", "gate", "tower", "hero", "dawn", "north", "the", "of" };
    while (sections[2].size() < size / 2) {
        const char* w = words[rng() % 10];
        sections[2].insert(sections[2].end(), w, w + strlen(w));
        sections[2].push_back(rng() % 8 ? ' ' : '\n');
    }
    for (size_t i = 0; i < size / 3; i++)
        sections[1].push_back(rng() % 4 ? 0 : (unsigned char)(rng() % 5));
    while (sections[0].size() < size - size / 2 - size / 3)
        sections[0].push_back((unsigned char)((rng() % 60) << 2 | rng() % 3));
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    std::unique_ptr<SectionModel> model(new SectionModel);
    printf("%10s %10s %12s %12s %12s %10s\n", "block", "coded", "decode ms", "model MB/s", "inflate MB/s", "ratio");
    for (size_t size : { (size_t)256 << 10, (size_t)1 << 20 }) {
        Bytes sections[SectionKinds];
        MakeSections(size, sections);
        const unsigned char* starts[SectionKinds];
        uint32_t sizes[SectionKinds];
        Bytes all;
        for (int k = 0; k < SectionKinds; k++) {
            starts[k] = sections[k].data();
            sizes[k] = (uint32_t)sections[k].size();
            all.insert(all.end(), sections[k].begin(), sections[k].end());
        }
        ResetSectionModel(model.get());
        Bytes coded;
        EncodeSections(model.get(), starts, sizes, &coded);
        uLongf zippedSize = compressBound(all.size());
        Bytes zipped(zippedSize);
        compress2(zipped.data(), &zippedSize, all.data(), all.size(), 6);
        Bytes out[SectionKinds];
        unsigned char* rooms[SectionKinds];
        for (int k = 0; k < SectionKinds; k++) {
            out[k].resize(sizes[k]);
            rooms[k] = out[k].data();
        }
        std::vector<double> modelTimes, inflateTimes;
        for (int r = 0; r < rounds; r++) {
            ResetSectionModel(model.get());
            auto start = std::chrono::steady_clock::now();
            if (!DecodeSections(model.get(), coded.data(), (uint32_t)coded.size(), rooms, sizes)) {
                fprintf(stderr, "section_bench: the sections do not decode\n");
                return 1;
            }
            modelTimes.push_back(Since(start));
            Bytes back(all.size());
            uLongf backSize = back.size();
            start = std::chrono::steady_clock::now();
            uncompress(back.data(), &backSize, zipped.data(), zippedSize);
            inflateTimes.push_back(Since(start));
        }
        for (int k = 0; k < SectionKinds; k++)
            if (out[k] != sections[k]) {
                fprintf(stderr, "section_bench: the sections decode to other bytes\n");
                return 1;
            }
        double m = Median(modelTimes), z = Median(inflateTimes);
        printf("%10zu %10zu %12.1f %12.2f %12.1f %10.1f\n", size, coded.size(), 1000 * m, size / m / 1e6,
               size / z / 1e6, m / z);
    }
    return 0;
}
