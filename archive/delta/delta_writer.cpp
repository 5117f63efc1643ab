#include "archive/delta/delta_writer.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <utility>

#include "archive/delta/section_coder.h"
#include "archive/format/format.h"

namespace {

const uint32_t KeyLength = 8;             // bytes hashed per indexed position
const uint64_t MostSamples = 8u << 20;    // indexed old positions at most
const unsigned Ways = 4;                  // positions kept per hash slot, the latest
const unsigned MostSlotBits = 22;         // 4 Mi slots of 4 ways: 64 MiB
const uint64_t MatchMin = 16;             // shortest exact match taken
const uint64_t CopyRunMin = 32;           // agreeing runs from this long are copies, not diffs
const uint64_t DiffGiveUp = 128;          // a diff stops after this many bytes without gain

inline uint64_t KeyAt(const unsigned char* p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t SlotOf(uint64_t key, unsigned bits)
{
    return (uint32_t)((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// Old positions by the hash of their first KeyLength bytes: every step-th
// position, step chosen so that at most MostSamples are kept.
struct OldIndex {
    std::vector<uint32_t> Slots;   // Ways per slot: sample number + 1, 0 for none
    unsigned Bits;
    uint64_t Step;
};

void BuildIndex(const DeltaInput& in, OldIndex& index)
{
    index.Bits = 0;
    index.Step = 1;
    if (in.OldSize < KeyLength)
        return;
    uint64_t positions = in.OldSize - KeyLength + 1;
    index.Step = (positions + MostSamples - 1) / MostSamples;
    uint64_t samples = (positions + index.Step - 1) / index.Step;
    unsigned bits = 4;
    while (bits < MostSlotBits && ((uint64_t)Ways << bits) < samples * 2)
        bits++;
    index.Bits = bits;
    index.Slots.assign((size_t)Ways << bits, 0);
    for (uint64_t s = 0; s < samples; s++) {
        uint32_t* slot = &index.Slots[(size_t)SlotOf(KeyAt(in.Old + s * index.Step), bits) * Ways];
        memmove(slot + 1, slot, (Ways - 1) * sizeof *slot);
        slot[0] = (uint32_t)(s + 1);
    }
}

// A stretch of the new file: copied from the old file, old plus a diff, or
// new bytes.
struct Region {
    DeltaOperation Kind;
    uint64_t NewStart;
    uint64_t Length;
    uint64_t OldStart;             // copy and diff
};

uint64_t CommonLength(const unsigned char* a, const unsigned char* b, uint64_t most)
{
    uint64_t n = 0;
    while (n + 8 <= most && KeyAt(a + n) == KeyAt(b + n))
        n += 8;
    while (n < most && a[n] == b[n])
        n++;
    return n;
}

// The stretch [n, n + length) read against old from o: runs that agree
// for CopyRunMin bytes and more become copies, the rest diffs.
void AddMatched(const DeltaInput& in, uint64_t n, uint64_t o, uint64_t length, std::vector<Region>& regions)
{
    uint64_t diffStart = 0, i = 0;
    while (i < length) {
        if (in.Old[o + i] != in.New[n + i]) {
            i++;
            continue;
        }
        uint64_t j = i + CommonLength(in.Old + o + i, in.New + n + i, length - i);
        if (j - i >= CopyRunMin) {
            if (i > diffStart)
                regions.push_back({ DeltaDiff, n + diffStart, i - diffStart, o + diffStart });
            regions.push_back({ DeltaCopy, n + i, j - i, o + i });
            diffStart = j;
        }
        i = j;
    }
    if (length > diffStart)
        regions.push_back({ DeltaDiff, n + diffStart, length - diffStart, o + diffStart });
}

// 1 when the old file holds the new bytes from n for at least
// CopyRunMin bytes at a place other than along (which the diff reads).
bool MatchesElsewhere(const DeltaInput& in, const OldIndex& index, uint64_t n, uint64_t along)
{
    if (n + KeyLength > in.NewSize)
        return false;
    const uint32_t* slot = &index.Slots[(size_t)SlotOf(KeyAt(in.New + n), index.Bits) * Ways];
    for (unsigned w = 0; w < Ways && slot[w]; w++) {
        uint64_t o = (uint64_t)(slot[w] - 1) * index.Step;
        if (o == along)
            continue;
        uint64_t most = in.OldSize - o < in.NewSize - n ? in.OldSize - o : in.NewSize - n;
        if (most >= CopyRunMin && CommonLength(in.Old + o, in.New + n, CopyRunMin) == CopyRunMin)
            return true;
    }
    return false;
}

void FindRegions(const DeltaInput& in, const OldIndex& index, std::vector<Region>& regions)
{
    uint64_t n = 0, literalStart = 0;
    uint64_t lastOldEnd = 0, lastNewEnd = 0;
    while (index.Bits && n + KeyLength <= in.NewSize) {
        uint64_t best = 0, bestOld = 0;
        uint64_t candidates[Ways + 1];
        unsigned count = 0;
        // The old file read on from where the last match ended, then the index.
        uint64_t along = lastOldEnd + (n - lastNewEnd);
        if (along + KeyLength <= in.OldSize)
            candidates[count++] = along;
        const uint32_t* slot = &index.Slots[(size_t)SlotOf(KeyAt(in.New + n), index.Bits) * Ways];
        for (unsigned w = 0; w < Ways && slot[w]; w++)
            candidates[count++] = (uint64_t)(slot[w] - 1) * index.Step;
        for (unsigned c = 0; c < count; c++) {
            uint64_t o = candidates[c];
            uint64_t most = in.OldSize - o < in.NewSize - n ? in.OldSize - o : in.NewSize - n;
            if (best >= most)
                continue;
            uint64_t length = CommonLength(in.Old + o, in.New + n, most);
            if (length > best) {
                best = length;
                bestOld = o;
            }
        }
        if (best < MatchMin) {
            n++;
            continue;
        }
        while (n > literalStart && bestOld > 0 && in.Old[bestOld - 1] == in.New[n - 1]) {
            n--;
            bestOld--;
            best++;
        }
        if (n > literalStart)
            regions.push_back({ DeltaLiteral, literalStart, n - literalStart, 0 });
        // On past the exact match while the bytes agree more often than not,
        // up to where the old file holds the new bytes at another place (a
        // moved, inserted or removed stretch before it).
        uint64_t most = in.OldSize - bestOld < in.NewSize - n ? in.OldSize - bestOld : in.NewSize - n;
        uint64_t end = best;
        int64_t score = 0, bestScore = 0;
        for (uint64_t i = best; i < most && i - end < DiffGiveUp; i++) {
            if (in.Old[bestOld + i] == in.New[n + i]) {
                if (++score > bestScore) {
                    bestScore = score;
                    end = i + 1;
                }
                continue;
            }
            score--;
            if (MatchesElsewhere(in, index, n + i, bestOld + i))
                break;
        }
        AddMatched(in, n, bestOld, end, regions);
        n += end;
        literalStart = n;
        lastOldEnd = bestOld + end;
        lastNewEnd = n;
    }
    if (in.NewSize > literalStart)
        regions.push_back({ DeltaLiteral, literalStart, in.NewSize - literalStart, 0 });
}

void PutNumber(std::vector<unsigned char>& to, uint64_t v)
{
    unsigned char bytes[10];
    to.insert(to.end(), bytes, bytes + WriteDeltaNumber(bytes, v));
}

// The section's stored bytes: compressed when that is smaller. 1 when compressed.
int StoreSection(const std::vector<unsigned char>& section, CompressLevel level, std::vector<unsigned char>& out)
{
    if (section.size() > 64) {
        std::vector<unsigned char> packed = CompressBlock(section.data(), section.size(), level);
        if (packed.size() < section.size()) {
            out.insert(out.end(), packed.begin(), packed.end());
            return 1;
        }
    }
    out.insert(out.end(), section.begin(), section.end());
    return 0;
}

// The diff of n new bytes from position at against the old ones: whole
// 32-bit little-endian words where they begin on a multiple of 4 of the new
// file, so that a number moved by a constant (an offset in an index) gives
// the same diff every time; single bytes elsewhere.
void AppendDiff(const unsigned char* old, const unsigned char* now, uint64_t at, uint64_t n,
                std::vector<unsigned char>& diff)
{
    uint64_t i = 0;
    while (i < n) {
        if (((at + i) & 3) == 0 && n - i >= 4) {
            unsigned char word[4];
            WriteLE32(word, ReadLE32(now + i) - ReadLE32(old + i));
            diff.insert(diff.end(), word, word + 4);
            i += 4;
        } else {
            diff.push_back((unsigned char)(now[i] - old[i]));
            i++;
        }
    }
}

struct BlockSections {
    std::vector<unsigned char> Control, Diff, Literal;
};

// The block's header and stored bytes with each section plain or
// compressed by the codec.
void StoreCompressed(const BlockSections& b, uint32_t length, CompressLevel level, std::vector<unsigned char>* out)
{
    DeltaBlockHeader h = {};
    h.NewLength = length;
    std::vector<unsigned char> stored;
    h.Flags |= StoreSection(b.Control, level, stored) ? DeltaControlCompressed : 0;
    h.ControlExpanded = (uint32_t)b.Control.size();
    h.ControlStored = (uint32_t)stored.size();
    h.Flags |= StoreSection(b.Diff, level, stored) ? DeltaDiffCompressed : 0;
    h.DiffExpanded = (uint32_t)b.Diff.size();
    h.DiffStored = (uint32_t)(stored.size() - h.ControlStored);
    h.Flags |= StoreSection(b.Literal, level, stored) ? DeltaLiteralCompressed : 0;
    h.LiteralExpanded = (uint32_t)b.Literal.size();
    h.LiteralStored = (uint32_t)(stored.size() - h.ControlStored - h.DiffStored);
    unsigned char bytes[DeltaBlockHeaderMost];
    out->assign(bytes, bytes + WriteDeltaBlockHeader(bytes, &h));
    out->insert(out->end(), stored.begin(), stored.end());
}

// The block's header and stored bytes coded by the section model m
// (which learns from them).
void StoreModelled(const BlockSections& b, uint32_t length, SectionModel* m, std::vector<unsigned char>* out)
{
    const unsigned char* const sections[SectionKinds] = { b.Control.data(), b.Diff.data(), b.Literal.data() };
    const uint32_t sizes[SectionKinds] = { (uint32_t)b.Control.size(), (uint32_t)b.Diff.size(),
                                           (uint32_t)b.Literal.size() };
    std::vector<unsigned char> coded;
    EncodeSections(m, sections, sizes, &coded);
    DeltaBlockHeader h = {};
    h.NewLength = length;
    h.Flags = DeltaBlockModelled;
    h.ControlExpanded = sizes[0];
    h.DiffExpanded = sizes[1];
    h.LiteralExpanded = sizes[2];
    h.ModelledStored = (uint32_t)coded.size();
    unsigned char bytes[DeltaBlockHeaderMost];
    out->assign(bytes, bytes + WriteDeltaBlockHeader(bytes, &h));
    out->insert(out->end(), coded.begin(), coded.end());
}

// The operations of the new bytes [start, start + length) from the regions
// (from *next on), with seeks from *oldPosition.
void MakeBlock(const DeltaInput& in, const std::vector<Region>& regions, size_t* next, uint64_t start,
               uint64_t length, uint64_t* oldPosition, BlockSections& b)
{
    uint64_t end = start + length;
    while (*next < regions.size() && regions[*next].NewStart < end) {
        const Region& r = regions[*next];
        uint64_t from = r.NewStart > start ? r.NewStart : start;
        uint64_t to = r.NewStart + r.Length < end ? r.NewStart + r.Length : end;
        uint64_t n = to - from;
        if (r.Kind == DeltaLiteral) {
            b.Literal.insert(b.Literal.end(), in.New + from, in.New + to);
        } else {
            uint64_t o = r.OldStart + (from - r.NewStart);
            if (o != *oldPosition) {
                int64_t move = (int64_t)(o - *oldPosition);
                PutNumber(b.Control, ((((uint64_t)move << 1) ^ (uint64_t)(move >> 63)) << 2) | DeltaSeek);
            }
            if (r.Kind == DeltaDiff)
                AppendDiff(in.Old + o, in.New + from, from, n, b.Diff);
            *oldPosition = o + n;
        }
        PutNumber(b.Control, (n << 2) | r.Kind);
        if (r.NewStart + r.Length > end)
            break;                   // goes on in the next block
        ++*next;
    }
}

// A fresh section model in fresh zeroed memory (calloc), so that only the
// pages a small delta touches are ever filled.
struct FreeModel {
    void operator()(SectionModel* m) const { free(m); }
};
typedef std::unique_ptr<SectionModel, FreeModel> ModelPointer;

ModelPointer FreshModel()
{
    SectionModel* m = static_cast<SectionModel*>(calloc(1, sizeof(SectionModel)));
    if (!m)
        throw std::bad_alloc();
    return ModelPointer(m);
}

} // namespace

bool MakeDelta(const DeltaInput& input, uint64_t limit, CompressLevel level, std::vector<unsigned char>* delta)
{
    std::vector<Region> regions;
    {
        OldIndex index;
        BuildIndex(input, index);
        FindRegions(input, index, regions);
    }
    uint64_t blocks = (input.NewSize + DeltaBlockSize - 1) / DeltaBlockSize;
    DeltaHeader header;
    header.OldSize = input.OldSize;
    memcpy(header.OldDigest, input.OldDigest, DeltaDigestSize);
    header.NewSize = input.NewSize;
    memcpy(header.NewDigest, input.NewDigest, DeltaDigestSize);
    std::vector<unsigned char> record;
    if (input.Transform) {
        record.resize(CodeTransformRecordMost);
        record.resize(WriteCodeTransform(input.Transform, record.data()));
    }
    header.TransformSize = (uint32_t)record.size();
    delta->resize(DeltaHeaderMost);
    delta->resize(WriteDeltaHeader(delta->data(), &header));
    delta->insert(delta->end(), record.begin(), record.end());
    if (delta->size() > limit)
        return false;

    // The model as the modelled blocks so far left it (fresh until the
    // first), and a copy that tries the next block; the copy is kept when
    // that block takes it.
    ModelPointer model = FreshModel(), trial;
    bool fresh = true;
    size_t next = 0;
    uint64_t oldPosition = 0;
    for (uint64_t i = 0; i < blocks; i++) {
        uint64_t start = i * DeltaBlockSize;
        uint64_t length = input.NewSize - start < (uint64_t)DeltaBlockSize ? input.NewSize - start : (uint64_t)DeltaBlockSize;
        BlockSections b;
        uint64_t blockOld = oldPosition;
        size_t blockNext = next;
        MakeBlock(input, regions, &next, start, length, &oldPosition, b);
        if (b.Control.size() > DeltaControlMost) {
            // Too many small operations: the block's bytes as one literal.
            b = BlockSections();
            b.Literal.assign(input.New + start, input.New + start + length);
            PutNumber(b.Control, (length << 2) | DeltaLiteral);
            oldPosition = blockOld;
            next = blockNext;
            while (next < regions.size() && regions[next].NewStart + regions[next].Length <= start + length)
                next++;
        }
        unsigned char wholeCopy[10];
        if (b.Diff.empty() && b.Literal.empty() &&
            b.Control.size() == WriteDeltaNumber(wholeCopy, (length << 2) | DeltaCopy) &&
            !memcmp(b.Control.data(), wholeCopy, b.Control.size())) {
            delta->push_back(DeltaBlockCopy);   // the flags byte is the whole header
        } else {
            std::vector<unsigned char> compressed, modelled;
            StoreCompressed(b, (uint32_t)length, level, &compressed);
            // A block of mostly new bytes keeps the codec's form (delta_format.h).
            if (b.Control.size() + b.Diff.size() + b.Literal.size() <= DeltaModelledMost) {
                if (fresh) {
                    trial = FreshModel();
                } else {
                    if (!trial)
                        trial = FreshModel();
                    memcpy(trial.get(), model.get(), sizeof *trial);
                }
                StoreModelled(b, (uint32_t)length, trial.get(), &modelled);
            }
            if (!modelled.empty() && modelled.size() < compressed.size()) {
                std::swap(model, trial);
                fresh = false;
                delta->insert(delta->end(), modelled.begin(), modelled.end());
            } else {
                delta->insert(delta->end(), compressed.begin(), compressed.end());
            }
        }
        if (delta->size() > limit)
            return false;
    }
    return true;
}
