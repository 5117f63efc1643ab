#include "archive/delta/delta_writer.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "archive/delta/section_coder.h"
#include "archive/format/format.h"

namespace {

const uint32_t KeyLength = 8;             // bytes hashed per indexed position
const uint64_t MostSamples = 8u << 20;    // indexed old positions at most
const unsigned MostSlotBits = 23;         // 8 Mi hash slots at most
const unsigned Tries = 16;                // indexed positions tried per key at most, the nearest first
const uint64_t MatchMin = 16;             // shortest exact match taken
const uint64_t RepeatMatchMin = 32;       // shortest taken elsewhere than the alignment, for a frequent key
const uint64_t CopyRunMin = 32;           // agreeing runs from this long are copies, not diffs
const uint64_t DiffGiveUp = 128;          // a diff stops after this many bytes without gain
const uint64_t KeepAlignment = 8;         // bytes a match that leaves the alignment must gain over one that keeps it
const uint64_t LookAhead = 32;            // new bytes after a match's start searched for the alignment to go on
// Program code under a code transform (code_transform.h): what only moved
// reads as the old build holds it, and what changed lies between in short
// pieces. Exact matches elsewhere pay from fewer bytes there, and a diff
// over changed code (instructions that differ throughout) is a poor form
// of new bytes: it gives up sooner.
const uint64_t CodeMatchMin = 13;
const uint64_t CodeDiffGiveUp = 64;

inline uint64_t MatchMinOf(const DeltaInput& in)
{
    return in.Transform ? CodeMatchMin : MatchMin;
}

inline uint64_t KeyAt(const unsigned char* p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t HashOf(uint64_t key)
{
    return key * 0x9E3779B97F4A7C15ull;
}

inline uint64_t Distance(uint64_t a, uint64_t b)
{
    return a > b ? a - b : b - a;
}

// Old positions by the hash of their first KeyLength bytes: every step-th
// position, step chosen so that at most MostSamples are kept. The hash's
// top Bits bits pick a slot, at least twice as many slots as samples up to
// 8 Mi; a slot's entries lie together in Entries in ascending order of
// position, so that those nearest to any old position are found by a
// binary search: a key that recurs all over the file (repetitive data)
// still yields the places where the old file is expected to be read. An
// entry is its sample number (position / Step) above TagBits more bits of
// the hash, which tell most keys that share a slot apart without reading
// the old file there; an entry's value orders it by position, as the
// sample number is its high bits. 4 bytes per sample and 4 per slot: 12
// to 20 bytes per old byte up to 4 MiB, and 64 MiB at most, whatever the
// old file's size.
const unsigned TagBits = 9;
const uint32_t TagMask = (1u << TagBits) - 1;
static_assert((MostSamples << TagBits) - 1 <= UINT32_MAX, "an entry holds any sample number and a tag");

struct OldIndex {
    std::vector<uint32_t> Starts;  // slot i's entries are Entries[Starts[i]] to Entries[Starts[i + 1]]
    std::vector<uint32_t> Entries;
    unsigned Bits;                 // 0 when the old file is shorter than a key
    uint64_t Step;
    uint32_t SlotOf(uint64_t hash) const { return (uint32_t)(hash >> (64 - Bits)); }
    uint32_t TagOf(uint64_t hash) const { return (uint32_t)(hash >> (64 - Bits - TagBits)) & TagMask; }
    uint64_t PositionOf(uint32_t entry) const { return (uint64_t)(entry >> TagBits) * Step; }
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
    while (bits < MostSlotBits && (1ull << bits) < 2 * samples)
        bits++;
    index.Bits = bits;
    size_t slots = (size_t)1 << bits;
    // A counting sort: the slots' sizes, their starts, then the samples in
    // ascending order, each at its slot's next place (Starts[i] moves on
    // to slot i + 1's start, and is moved back after).
    index.Starts.assign(slots + 1, 0);
    for (uint64_t s = 0; s < samples; s++)
        index.Starts[index.SlotOf(HashOf(KeyAt(in.Old + s * index.Step))) + 1]++;
    for (size_t i = 1; i <= slots; i++)
        index.Starts[i] += index.Starts[i - 1];
    index.Entries.resize((size_t)samples);
    for (uint64_t s = 0; s < samples; s++) {
        uint64_t hash = HashOf(KeyAt(in.Old + s * index.Step));
        index.Entries[index.Starts[index.SlotOf(hash)]++] = (uint32_t)(s << TagBits) | index.TagOf(hash);
    }
    memmove(&index.Starts[1], &index.Starts[0], (slots - 1) * sizeof index.Starts[0]);
    index.Starts[0] = 0;
}

// Up to Tries old positions into to whose key hashes as the new bytes at p
// do, those nearest to the old position near first; their number. Entries
// of another tag are passed over (a key has one hash, so they hold another
// key), 4 * Tries entries looked at in all at most, however many other
// keys share the slot. *frequent when the slot holds more than Tries
// entries: the key alone says little about where the old file is.
unsigned Nearest(const OldIndex& index, const unsigned char* p, uint64_t near, uint64_t* to, bool* frequent)
{
    uint64_t hash = HashOf(KeyAt(p));
    uint32_t slot = index.SlotOf(hash), tag = index.TagOf(hash);
    const uint32_t* first = index.Entries.data() + index.Starts[slot];
    const uint32_t* last = index.Entries.data() + index.Starts[slot + 1];
    *frequent = index.Starts[slot + 1] - index.Starts[slot] > Tries;
    uint64_t target = near / index.Step;
    const uint32_t* hi = std::lower_bound(first, last, target < MostSamples ? (uint32_t)(target << TagBits) : UINT32_MAX);
    const uint32_t* lo = hi;
    unsigned count = 0;
    for (unsigned looked = 0; count < Tries && looked < 4 * Tries && (lo > first || hi < last); looked++) {
        uint32_t e;
        if (hi == last || (lo > first && Distance(near, index.PositionOf(lo[-1])) <= Distance(near, index.PositionOf(*hi))))
            e = *--lo;
        else
            e = *hi++;
        if ((e & TagMask) == tag)
            to[count++] = index.PositionOf(e);
    }
    return count;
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

// The length of the exact match of the new bytes from n with the old ones
// from o.
uint64_t MatchLength(const DeltaInput& in, uint64_t n, uint64_t o)
{
    if (o >= in.OldSize)
        return 0;
    uint64_t most = in.OldSize - o < in.NewSize - n ? in.OldSize - o : in.NewSize - n;
    return CommonLength(in.Old + o, in.New + n, most);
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
    uint64_t candidates[Tries];
    bool frequent;
    unsigned count = Nearest(index, in.New + n, along, candidates, &frequent);
    for (unsigned c = 0; c < count; c++)
        if (candidates[c] != along && MatchLength(in, n, candidates[c]) >= CopyRunMin)
            return true;
    return false;
}

// Where the old file is expected to go on at a new position, from the
// last match: the alignment. After an insertion of k new bytes the old file
// resumes at the last match's end; after bytes replaced one for one it
// goes on along the last match's diagonal.
struct Alignment {
    uint64_t OldEnd, NewEnd;       // the last match's ends
    uint64_t Resume() const { return OldEnd; }
    uint64_t Along(uint64_t n) const { return OldEnd + (n - NewEnd); }
};

struct Match {
    uint64_t Length, Old;
    bool Keeps;                    // reads on at the alignment
};

// The longer of the matches at n that keep the alignment.
Match KeepingMatch(const DeltaInput& in, const Alignment& a, uint64_t n)
{
    Match m = { MatchLength(in, n, a.Resume()), a.Resume(), true };
    if (a.Along(n) != a.Resume()) {
        uint64_t length = MatchLength(in, n, a.Along(n));
        if (length > m.Length)
            m = { length, a.Along(n), true };
    }
    return m;
}

// The best match at n: the longest, where a match that leaves the
// alignment must be KeepAlignment bytes longer than one that keeps it, and
// RepeatMatchMin long where its key recurs more than Tries times; among
// equals the first of the alignment and then the indexed positions nearest
// to it.
Match BestMatch(const DeltaInput& in, const OldIndex& index, const Alignment& a, uint64_t n)
{
    const uint64_t matchMin = MatchMinOf(in);
    Match best = KeepingMatch(in, a, n);
    if (best.Length < matchMin)
        best.Length = 0;
    uint64_t candidates[Tries];
    bool frequent;
    unsigned count = Nearest(index, in.New + n, a.Along(n), candidates, &frequent);
    uint64_t least = frequent ? RepeatMatchMin : matchMin;
    if (best.Length && best.Length + KeepAlignment >= least)
        least = best.Length + KeepAlignment + 1;
    // No match is longer than the new bytes left: past that, none can win.
    for (unsigned c = 0; c < count && least <= in.NewSize - n; c++) {
        uint64_t o = candidates[c];
        if (o == a.Resume() || o == a.Along(n))
            continue;
        uint64_t length = MatchLength(in, n, o);
        if (length >= least) {
            best = { length, o, false };
            least = length + 1;
        }
    }
    return best;
}

void FindRegions(const DeltaInput& in, const OldIndex& index, std::vector<Region>& regions)
{
    const uint64_t matchMin = MatchMinOf(in), diffGiveUp = in.Transform ? CodeDiffGiveUp : DiffGiveUp;
    uint64_t n = 0, literalStart = 0;
    Alignment a = { 0, 0 };
    while (index.Bits && n + KeyLength <= in.NewSize) {
        Match m = BestMatch(in, index, a, n);
        if (m.Length < matchMin) {
            n++;
            continue;
        }
        // A match that leaves the alignment gives way to one a few bytes on
        // that keeps it and reaches further (new bytes inserted, which may
        // match anywhere in repetitive data, before the old ones go on).
        for (uint64_t j = 1; !m.Keeps && j <= LookAhead && j < m.Length; j++) {
            Match k = KeepingMatch(in, a, n + j);
            if (k.Length >= matchMin && j + k.Length > m.Length) {
                n += j;
                m = k;
            }
        }
        uint64_t best = m.Length, bestOld = m.Old;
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
        for (uint64_t i = best; i < most && i - end < diffGiveUp; i++) {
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
        a = { bestOld + end, n };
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

// MakeDelta with its two models: the one the modelled blocks so far left
// (fresh until the first is kept), and the one that tries the next block.
// trialZero: the trial model holds zero bytes already.
bool WriteDelta(const DeltaInput& input, uint64_t limit, CompressLevel level, SectionModel* model,
                SectionModel* trial, bool trialZero, std::vector<unsigned char>* delta)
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

    // The trial is a copy of the model, or fresh while no block has been
    // kept; it becomes the model when its block is kept.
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
                if (!fresh)
                    memcpy(trial, model, sizeof *trial);
                else if (!trialZero)
                    ResetSectionModel(trial);
                StoreModelled(b, (uint32_t)length, trial, &modelled);
                trialZero = false;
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

} // namespace

bool MakeDelta(const DeltaInput& input, uint64_t limit, CompressLevel level, std::vector<unsigned char>* delta)
{
    ModelPointer model = FreshModel(), trial = FreshModel();
    return WriteDelta(input, limit, level, model.get(), trial.get(), true, delta);
}

bool MakeDelta(const DeltaInput& input, uint64_t limit, CompressLevel level, SectionModel* models,
               std::vector<unsigned char>* delta)
{
    return WriteDelta(input, limit, level, &models[0], &models[1], false, delta);
}
