// The codec on a game-like set of files (bench/corpus.h), in one run:
// each level's stream size against the smallest (the maximum level's), each
// level's compression speed, and ExpandBlock's speed on the default level's
// streams against zlib's inflate of zlib-6 streams of the same files,
// timed in turn on the same files. Figures are medians over the rounds.
// Usage: codec_bench [ROUNDS [MAX_ROUNDS]]   (defaults 5 and 1)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <zlib.h>

#include "archive/codec/compress.h"
#include "archive/codec/expand.h"
#include "bench/corpus.h"

namespace {

typedef std::vector<unsigned char> Bytes;

const CompressLevel Levels[] = { CompressFast, CompressDefault, CompressMax };
const char* const LevelNames[] = { "fast", "default", "max" };
const int LevelCount = 3;

// Rows of the table: each kind, then all but noise, then everything.
const int RowCount = CorpusKindCount + 1;      // kinds but mixed, compressible, total
const int Compressible = CorpusKindCount - 1;
const int Total = CorpusKindCount;

struct File {
    CorpusKind kind;
    Bytes data;
    Bytes stream[LevelCount];
    Bytes zlib;
    unsigned repeats;             // expansions per timing, so each covers a few MiB
};

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool InRow(CorpusKind kind, int row)
{
    return row == Total || (row == Compressible && kind != CorpusNoise) || row == (int)kind;
}

void Fail(const char* what)
{
    fprintf(stderr, "codec_bench: %s\n", what);
    exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    int maxRounds = argc > 2 ? atoi(argv[2]) : 1;
    if (rounds < 1 || maxRounds < 1)
        Fail("usage: codec_bench [ROUNDS [MAX_ROUNDS]]");

    std::vector<File> files;
    for (const CorpusFile& f : GameCorpusFiles()) {
        File file;
        file.kind = f.kind;
        file.data = MakeCorpus(f.kind, f.size, f.seed);
        file.repeats = (unsigned)std::max<size_t>(1, (4u << 20) / f.size);
        files.push_back(file);
    }

    // Compression: seconds per level, row and round.
    std::vector<double> compressTime[LevelCount][RowCount];
    for (int l = 0; l < LevelCount; l++) {
        int n = Levels[l] == CompressMax ? maxRounds : rounds;
        for (int r = 0; r < n; r++) {
            double seconds[RowCount] = {};
            for (File& f : files) {
                double t0 = Now();
                f.stream[l] = CompressBlock(f.data.data(), f.data.size(), Levels[l]);
                double t = Now() - t0;
                for (int row = 0; row < RowCount; row++)
                    if (InRow(f.kind, row))
                        seconds[row] += t;
            }
            for (int row = 0; row < RowCount; row++)
                compressTime[l][row].push_back(seconds[row]);
        }
    }

    // Every stream expands to its file; zlib-6 streams of the same files.
    for (File& f : files) {
        Bytes out(f.data.size());
        for (int l = 0; l < LevelCount; l++) {
            if (!ExpandBlock(out.data(), (uint32_t)out.size(), f.stream[l].data(), (uint32_t)f.stream[l].size()) ||
                out != f.data)
                Fail("a stream does not expand to its file");
        }
        uLongf length = compressBound(f.data.size());
        f.zlib.resize(length);
        if (compress2(f.zlib.data(), &length, f.data.data(), f.data.size(), 6) != Z_OK)
            Fail("zlib compress2 failed");
        f.zlib.resize(length);
    }

    // Expansion against inflate, file by file in turn.
    std::vector<double> expandTime[RowCount], inflateTime[RowCount], speedRatio[RowCount];
    const int defaultLevel = 1;
    Bytes out(4u << 20);              // touched once, so that no timing pays for new pages
    for (int r = 0; r < rounds; r++) {
        double ours[RowCount] = {}, theirs[RowCount] = {};
        for (File& f : files) {
            if (out.size() < f.data.size())
                out.resize(f.data.size());
            double t0 = Now();
            for (unsigned k = 0; k < f.repeats; k++)
                if (!ExpandBlock(out.data(), (uint32_t)f.data.size(), f.stream[defaultLevel].data(),
                                 (uint32_t)f.stream[defaultLevel].size()))
                    Fail("ExpandBlock failed");
            double t1 = Now();
            for (unsigned k = 0; k < f.repeats; k++) {
                uLongf length = f.data.size();
                if (uncompress(out.data(), &length, f.zlib.data(), f.zlib.size()) != Z_OK)
                    Fail("zlib uncompress failed");
            }
            double t2 = Now();
            for (int row = 0; row < RowCount; row++) {
                if (InRow(f.kind, row)) {
                    ours[row] += (t1 - t0) / f.repeats;
                    theirs[row] += (t2 - t1) / f.repeats;
                }
            }
        }
        for (int row = 0; row < RowCount; row++) {
            expandTime[row].push_back(ours[row]);
            inflateTime[row].push_back(theirs[row]);
            speedRatio[row].push_back(theirs[row] / ours[row]);
        }
    }

    printf("%d rounds (max level: %d); sizes against the max level's, speeds in MB/s (10^6 bytes of input)\n",
           rounds, maxRounds);
    printf("| data | MiB | fast/max | default/max | max/input | zlib-6/input | fast MB/s | default MB/s | max MB/s "
           "| expand MB/s | inflate MB/s | expand/inflate |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (int row = 0; row < RowCount; row++) {
        double bytes = 0, stored[LevelCount] = {}, zlibBytes = 0;
        for (const File& f : files) {
            if (!InRow(f.kind, row))
                continue;
            bytes += f.data.size();
            zlibBytes += f.zlib.size();
            for (int l = 0; l < LevelCount; l++)
                stored[l] += f.stream[l].size();
        }
        std::string name = row == Total ? "total" : row == Compressible ? "all but noise" : CorpusName((CorpusKind)row);
        double mb = bytes / 1e6;
        printf("| %s | %.1f | %.4f | %.4f | %.4f | %.4f | %.0f | %.1f | %.2f | %.0f | %.0f | %.2f |\n", name.c_str(),
               bytes / 1048576.0, stored[0] / stored[2], stored[1] / stored[2], stored[2] / bytes, zlibBytes / bytes,
               mb / Median(compressTime[0][row]), mb / Median(compressTime[1][row]),
               mb / Median(compressTime[2][row]), mb / Median(expandTime[row]), mb / Median(inflateTime[row]),
               Median(speedRatio[row]));
    }
    return 0;
}
