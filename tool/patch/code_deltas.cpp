// make-patch's deltas of programs (code_deltas.h): the address map found
// from matching windows, the transform tried and checked.
#include "tool/patch/code_deltas.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

#include "archive/format/format.h"
#include "tool/errors.h"
#include "tool/pe/pe_headers.h"

namespace {

enum {
    MachineI386 = 0x14c,
    MachineAmd64 = 0x8664,
    SectionCode = 0x00000020,
    SectionExecute = 0x20000000,
    Window = 16,          // bytes of a matching window
    SampleMask = 15,      // windows whose hash has these bits clear are sampled
    PieceAnchorsLeast = 3  // windows of a run of one shift that makes a piece, at least
};

struct Image {
    uint32_t Kind = 0;
    uint64_t Base = 0;
    // Each section's name and addresses, those without bytes in the file
    // (uninitialized data) too.
    struct Section {
        std::string Name;
        uint32_t Address, Size;
    };
    std::vector<Section> Sections;
    struct Part {
        uint32_t Address;             // RVA
        const unsigned char* Bytes;
        uint32_t Length;
        uint64_t Offset;              // in the file
        uint32_t Kind;                // of its range (code_transform.h)
    };
    std::vector<Part> Parts;
};

bool ReadImage(const unsigned char* file, uint64_t size, Image* image)
{
    if (size > (uint64_t)SIZE_MAX)
        return false;
    PeHeaders h;
    try {
        h = ReadPeHeaders(file, (size_t)size, "");
    } catch (const ToolError&) {
        return false;
    }
    uint32_t machine = file[h.Coff] | (uint32_t)file[h.Coff + 1] << 8;
    if (machine == MachineI386 && !h.Plus) {
        image->Kind = CodeTransformX86;
        image->Base = ReadLE32(file + h.Optional + 28);
    } else if (machine == MachineAmd64 && h.Plus) {
        image->Kind = CodeTransformX64;
        image->Base = ReadLE32(file + h.Optional + 24) | (uint64_t)ReadLE32(file + h.Optional + 28) << 32;
    } else {
        return false;
    }
    for (const PeSection& s : h.Sections) {
        image->Sections.push_back({ s.Name, s.VirtualAddress, std::max(s.VirtualSize, s.RawSize) });
        if (s.RawPointer >= size || s.RawSize == 0)
            continue;
        uint64_t length = std::min<uint64_t>(s.RawSize, size - s.RawPointer);
        if (s.VirtualSize && s.VirtualSize < length)
            length = s.VirtualSize;
        if (length == 0)
            continue;
        // Code; the function table of x86-64 images; the frame records that
        // GCC's runtime unwinds with (.eh_frame, whose long name images keep
        // elsewhere: known by its first record, a CIE of version 1); the base
        // relocations; other data.
        const unsigned char* bytes = file + s.RawPointer;
        bool frames = length >= 12 && ReadLE32(bytes) >= 8 && ReadLE32(bytes) < length && ReadLE32(bytes + 4) == 0 &&
                      bytes[8] == 1;
        uint32_t kind = (s.Characteristics & (SectionCode | SectionExecute)) ? CodeRangeCode
                      : !strcmp(s.Name, ".pdata") || !strcmp(s.Name, ".idata") ? CodeRangeAddresses
                      : frames                                                ? CodeRangeFrames
                      : !strcmp(s.Name, ".reloc")                             ? CodeRangeMappedRelocations
                                                                              : CodeRangeData;
        Image::Part p = { s.VirtualAddress, file + s.RawPointer, (uint32_t)length, s.RawPointer, kind };
        image->Parts.push_back(p);
    }
    return true;
}

uint64_t WindowHash(const unsigned char* p)
{
    uint64_t a, b;
    memcpy(&a, p, 8);
    memcpy(&b, p + 8, 8);
    uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xC2B2AE3D27D4EB4Full;
    return h ^ (h >> 29);
}

// Sampled windows of an image: hash -> address, or ~0 when seen twice.
typedef std::unordered_map<uint64_t, uint64_t> Windows;

Windows SampleWindows(const Image& image)
{
    Windows w;
    for (const Image::Part& p : image.Parts) {
        for (uint32_t i = 0; i + Window <= p.Length; i++) {
            uint64_t h = WindowHash(p.Bytes + i);
            if (h & SampleMask)
                continue;
            auto found = w.emplace(h, (uint64_t)p.Address + i);
            if (!found.second)
                found.first->second = ~0ull;
        }
    }
    return w;
}

struct Anchor {
    uint64_t New, Old;
};

// The byte at an address of the image, or -1 outside its parts.
int ByteAt(const Image& image, uint64_t address)
{
    for (const Image::Part& p : image.Parts)
        if (address >= p.Address && address - p.Address < p.Length)
            return p.Bytes[address - p.Address];
    return -1;
}

// How far from the new address from (down when back, else up) a run of the
// new image that moved by shift still matches the old image: bytes compared
// while at least Alike of the last Span agree (fields that point elsewhere
// differ). The farthest address where a byte agreed with enough agreeing
// before it, not beyond bound: the lowest one reached going back, the end
// of the highest one going up.
uint64_t MatchAlong(const Image& old, const Image& now, uint64_t from, int64_t shift, uint64_t bound, bool back)
{
    enum { Span = 32, Alike = 24 };
    unsigned char agreed[Span] = {};
    int count = Span;
    memset(agreed, 1, sizeof agreed);
    uint64_t best = from;
    for (uint64_t a = from, step = 0; back ? a > bound : a < bound; step++) {
        uint64_t at = back ? a - 1 : a;
        int64_t o = (int64_t)at + shift;
        int n = ByteAt(now, at), ob = o < 0 ? -1 : ByteAt(old, (uint64_t)o);
        int same = n >= 0 && n == ob;
        count += same - agreed[step % Span];
        agreed[step % Span] = (unsigned char)same;
        if (count < Alike)
            break;
        if (same)
            best = back ? at : at + 1;
        a = back ? at : at + 1;
    }
    return best;
}

// The pieces apart in old addresses too (a piece that overlaps the one
// before it there loses its overlapping start), sorted by new address.
std::vector<AddressPiece> ApartInOld(std::vector<AddressPiece> pieces)
{
    std::sort(pieces.begin(), pieces.end(), [](const AddressPiece& a, const AddressPiece& b) { return a.Old < b.Old; });
    std::vector<AddressPiece> apart;
    uint64_t oldEnd = 0;
    for (AddressPiece p : pieces) {
        if (p.Old < oldEnd) {
            uint64_t cut = oldEnd - p.Old;
            if (cut >= p.Length)
                continue;
            p.New += (uint32_t)cut;
            p.Old += (uint32_t)cut;
            p.Length -= (uint32_t)cut;
        }
        oldEnd = (uint64_t)p.Old + p.Length;
        apart.push_back(p);
    }
    std::sort(apart.begin(), apart.end(), [](const AddressPiece& a, const AddressPiece& b) { return a.New < b.New; });
    return apart;
}

// Pieces of the address map from the anchors (sorted by new address):
// runs of anchors that moved alike, each begun where the images stop
// matching going back from its first anchor, and stretched to the next.
std::vector<AddressPiece> PiecesOf(const Image& old, const Image& now, const std::vector<Anchor>& anchors)
{
    struct Run {
        uint64_t First, Last;
        int64_t Shift;
        size_t Count;
    };
    std::vector<Run> runs;
    for (const Anchor& a : anchors) {
        int64_t shift = (int64_t)(a.Old - a.New);
        if (!runs.empty() && runs.back().Shift == shift) {
            runs.back().Last = a.New;
            runs.back().Count++;
        } else {
            runs.push_back({ a.New, a.New, shift, 1 });
        }
    }
    // Runs of one or two windows are mostly chance (or a piece that costs
    // the record more than it saves); the ones around them join when they
    // moved alike. Fewer pieces than the record holds.
    size_t least = PieceAnchorsLeast;
    std::vector<Run> kept;
    for (;;) {
        kept.clear();
        for (const Run& r : runs) {
            if (r.Count < least)
                continue;
            if (!kept.empty() && kept.back().Shift == r.Shift) {
                kept.back().Last = r.Last;
                kept.back().Count += r.Count;
            } else {
                kept.push_back(r);
            }
        }
        if (kept.size() <= AddressPiecesMost)
            break;
        least *= 2;
    }
    // Each run's end where the images stop matching going up from its last
    // window, and its start going down from its first (not into the run
    // before).
    std::vector<uint64_t> ends(kept.size());
    for (size_t i = 0; i < kept.size(); i++) {
        // Runs may lie closer than a window apart: neither passes the other.
        uint64_t ceiling = i + 1 < kept.size() ? kept[i + 1].First : 0xffffffffull;
        uint64_t from = std::min<uint64_t>(kept[i].Last + Window, ceiling);
        ends[i] = MatchAlong(old, now, from, kept[i].Shift, ceiling, false);
    }
    for (size_t i = 0; i < kept.size(); i++) {
        uint64_t floor = i == 0 ? 0 : ends[i - 1];
        if (kept[i].First > floor)
            kept[i].First = MatchAlong(old, now, kept[i].First, kept[i].Shift, floor, true);
    }
    std::vector<AddressPiece> pieces;
    for (size_t i = 0; i < kept.size(); i++) {
        const Run& r = kept[i];
        uint64_t start = r.First, end = ends[i];
        if (i == 0) {
            uint64_t old = start + r.Shift;
            start -= std::min(start, old);      // back to address 0 on the nearer side
        }
        int64_t oldStart = (int64_t)start + r.Shift;
        if (oldStart < 0 || end <= start || (uint64_t)oldStart + (end - start) > 0xffffffffull || end > 0xffffffffull)
            continue;
        pieces.push_back({ (uint32_t)start, (uint32_t)oldStart, (uint32_t)(end - start) });
    }
    return ApartInOld(pieces);
}

// The 4 bytes of an image at an address into *value; false outside its parts.
bool WordAt(const Image& image, uint64_t address, uint32_t* value)
{
    *value = 0;
    for (int i = 0; i < 4; i++) {
        int b = ByteAt(image, address + i);
        if (b < 0)
            return false;
        *value |= (uint32_t)b << (8 * i);
    }
    return true;
}

// Whether an address lies in one of the image's sections (uninitialized
// data too).
bool InSections(const Image& image, uint64_t address)
{
    for (const Image::Section& s : image.Sections)
        if (address >= s.Address && address - s.Address < s.Size)
            return true;
    return false;
}

// The piece of pieces (sorted by new address) that holds a new address, or 0.
const AddressPiece* PieceAt(const std::vector<AddressPiece>& pieces, uint64_t address)
{
    auto after = std::upper_bound(pieces.begin(), pieces.end(), address,
                                  [](uint64_t a, const AddressPiece& p) { return a < p.New; });
    if (after == pieces.begin())
        return 0;
    const AddressPiece& p = *(after - 1);
    return address - p.New < p.Length ? &p : 0;
}

// Where no window matched (data without bytes, above all, whose variables
// move each its own way), the code that did match says where its fields
// point in each build: each field of the new build's code in a piece, and
// the same field of the old build (the byte before it alike), name a place
// in each. Places outside every piece, each taken where most of its fields
// say, in order while they moved alike, become pieces (from the first
// place to the last one's word) where two fields or more name them: the
// longest stretch of each that meets no piece on either side.
void AddReferencePieces(const Image& old, const Image& now, std::vector<AddressPiece>* pieces)
{
    struct Vote {
        uint64_t New, Old;
    };
    struct Context {
        const Image* old;
        const Image* now;
        const std::vector<AddressPiece>* pieces;
        std::vector<Vote> votes;
    } c = { &old, &now, pieces, {} };
    CodeFieldVisitor visit = [](void* context, uint32_t address, int relative, uint32_t value) {
        Context& c = *static_cast<Context*>(context);
        const AddressPiece* p = PieceAt(*c.pieces, address);
        if (!p || address < 1 || address - p->New < 1)
            return;
        const uint64_t oldAddress = p->Old + (address - p->New);
        uint32_t oldValue;
        if (ByteAt(*c.now, address - 1) != ByteAt(*c.old, oldAddress - 1) || !WordAt(*c.old, oldAddress, &oldValue))
            return;
        const uint32_t newTarget = relative ? address + 4 + value : value - (uint32_t)c.now->Base;
        const uint32_t oldTarget = relative ? (uint32_t)oldAddress + 4 + oldValue : oldValue - (uint32_t)c.old->Base;
        if (InSections(*c.now, newTarget) && InSections(*c.old, oldTarget) && !PieceAt(*c.pieces, newTarget))
            c.votes.push_back({ newTarget, oldTarget });
    };
    for (const Image::Part& p : now.Parts)
        if (p.Kind == CodeRangeCode)
            VisitCodeFields(now.Kind, p.Address, p.Bytes, p.Length, visit, &c);
    std::sort(c.votes.begin(), c.votes.end(),
              [](const Vote& a, const Vote& b) { return a.New != b.New ? a.New < b.New : a.Old < b.Old; });
    // Each place's most named old place.
    std::vector<Vote> places;
    std::vector<size_t> counts;
    for (size_t i = 0; i < c.votes.size();) {
        size_t best = i, bestCount = 0, j = i;
        while (j < c.votes.size() && c.votes[j].New == c.votes[i].New) {
            size_t k = j;
            while (k < c.votes.size() && c.votes[k].New == c.votes[j].New && c.votes[k].Old == c.votes[j].Old)
                k++;
            if (k - j > bestCount) {
                best = j;
                bestCount = k - j;
            }
            j = k;
        }
        places.push_back(c.votes[best]);
        counts.push_back(bestCount);
        i = j;
    }
    // Runs of places that moved alike, each a piece.
    std::vector<AddressPiece> added;
    for (size_t i = 0; i < places.size();) {
        size_t j = i + 1, votes = counts[i];
        while (j < places.size() && places[j].Old - places[j].New == places[i].Old - places[i].New) {
            votes += counts[j];
            j++;
        }
        uint64_t end = places[j - 1].New + 4;
        if (j < places.size())
            end = std::min<uint64_t>(end, places[j].New);
        if (votes >= 2 && end <= 0xffffffffull && places[i].Old + (end - places[i].New) <= 0x100000000ull)
            added.push_back({ (uint32_t)places[i].New, (uint32_t)places[i].Old, (uint32_t)(end - places[i].New) });
        i = j;
    }
    // Apart from the pieces on both sides (their edges may reach a little
    // into a run).
    typedef std::pair<uint64_t, uint64_t> Span;    // [first, second)
    std::vector<Span> byNew, byOld;                 // apart, so sorted by their ends too
    for (const AddressPiece& p : *pieces) {
        byNew.push_back({ p.New, (uint64_t)p.New + p.Length });
        byOld.push_back({ p.Old, (uint64_t)p.Old + p.Length });
    }
    std::sort(byNew.begin(), byNew.end());
    std::sort(byOld.begin(), byOld.end());
    std::vector<AddressPiece> kept;
    for (const AddressPiece& a : added) {
        const uint64_t shift = (uint64_t)a.Old - a.New;    // modulo 2^64
        std::vector<Span> blocked;                           // in new addresses
        for (int side = 0; side < 2; side++) {
            const std::vector<Span>& spans = side ? byOld : byNew;
            const uint64_t from = side ? a.Old : a.New, to = from + a.Length, back = side ? shift : 0;
            auto i = std::upper_bound(spans.begin(), spans.end(), from,
                                      [](uint64_t x, const Span& s) { return x < s.second; });
            for (; i != spans.end() && i->first < to; ++i)
                blocked.push_back({ std::max(i->first, from) - back, std::min(i->second, to) - back });
        }
        std::sort(blocked.begin(), blocked.end());
        uint64_t at = a.New, bestStart = 0, bestLength = 0;
        const uint64_t end = (uint64_t)a.New + a.Length;
        for (const Span& b : blocked) {
            if (b.first > at && b.first - at > bestLength) {
                bestStart = at;
                bestLength = b.first - at;
            }
            at = std::max(at, b.second);
        }
        if (end > at && end - at > bestLength) {
            bestStart = at;
            bestLength = end - at;
        }
        if (bestLength > 0)
            kept.push_back({ (uint32_t)bestStart, (uint32_t)(bestStart + shift), (uint32_t)bestLength });
    }
    // Apart from each other in old addresses too.
    kept = ApartInOld(kept);
    pieces->insert(pieces->end(), kept.begin(), kept.end());
    std::sort(pieces->begin(), pieces->end(), [](const AddressPiece& a, const AddressPiece& b) { return a.New < b.New; });
}

// Where no window matched (uninitialized data, above all), the sections of
// one name moved as a whole: pieces for the stretches of each new section
// outside every piece, moved as the section did, where they overlap no
// piece in old addresses either.
void AddSectionPieces(const Image& old, const Image& now, std::vector<AddressPiece>* pieces)
{
    struct Stretch {
        uint64_t Start, End;
    };
    std::vector<AddressPiece> added;
    for (const Image::Section& s : now.Sections) {
        const Image::Section* o = 0;
        for (const Image::Section& c : old.Sections)
            if (c.Name == s.Name) {
                o = &c;
                break;
            }
        if (!o)
            continue;
        const int64_t shift = (int64_t)o->Address - (int64_t)s.Address;
        const uint64_t size = std::min(s.Size, o->Size);
        // The section's stretches outside the pieces, in new addresses...
        std::vector<Stretch> free(1, Stretch{ s.Address, (uint64_t)s.Address + size });
        auto cut = [&free](uint64_t from, uint64_t to) {
            std::vector<Stretch> left;
            for (const Stretch& f : free) {
                if (to <= f.Start || from >= f.End) {
                    left.push_back(f);
                    continue;
                }
                if (f.Start < from)
                    left.push_back({ f.Start, from });
                if (to < f.End)
                    left.push_back({ to, f.End });
            }
            free.swap(left);
        };
        for (const AddressPiece& p : *pieces)
            cut(p.New, (uint64_t)p.New + p.Length);
        // ...and outside them in old addresses.
        for (const AddressPiece& p : *pieces)
            cut((uint64_t)((int64_t)p.Old - shift), (uint64_t)((int64_t)p.Old - shift) + p.Length);
        for (const Stretch& f : free)
            if (f.End > f.Start && (int64_t)f.Start + shift >= 0)
                added.push_back({ (uint32_t)f.Start, (uint32_t)((int64_t)f.Start + shift), (uint32_t)(f.End - f.Start) });
    }
    pieces->insert(pieces->end(), added.begin(), added.end());
    std::sort(pieces->begin(), pieces->end(), [](const AddressPiece& a, const AddressPiece& b) { return a.New < b.New; });
}

} // namespace

bool FindCodeTransform(const unsigned char* old, uint64_t oldSize, const unsigned char* now, uint64_t newSize,
                       CodeTransform* t)
{
    Image o, n;
    if (!ReadImage(old, oldSize, &o) || !ReadImage(now, newSize, &n) || o.Kind != n.Kind)
        return false;
    t->Kind = n.Kind;
    t->NewBase = n.Base;
    t->OldBase = o.Base;
    t->RangeCount = 0;
    std::vector<CodeRange> ranges;
    bool code = false;
    for (const Image::Part& p : n.Parts) {
        ranges.push_back({ p.Offset, p.Length, p.Address, p.Kind });
        code = code || p.Kind == CodeRangeCode;
    }
    std::sort(ranges.begin(), ranges.end(), [](const CodeRange& a, const CodeRange& b) { return a.Offset < b.Offset; });
    uint64_t end = 0;
    for (const CodeRange& r : ranges) {
        if (r.Offset < end || t->RangeCount == CodeRangesMost)
            continue;
        t->Ranges[t->RangeCount++] = r;
        end = r.Offset + r.Length;
    }
    if (!code)
        return false;

    std::vector<Anchor> anchors;
    {
        Windows oldWindows = SampleWindows(o), newWindows = SampleWindows(n);
        for (const auto& w : newWindows) {
            if (w.second == ~0ull)
                continue;
            auto found = oldWindows.find(w.first);
            if (found != oldWindows.end() && found->second != ~0ull)
                anchors.push_back({ w.second, found->second });
        }
    }
    std::sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) { return a.New < b.New; });
    std::vector<AddressPiece> pieces = PiecesOf(o, n, anchors);
    AddReferencePieces(o, n, &pieces);
    AddSectionPieces(o, n, &pieces);
    if (pieces.size() > AddressPiecesMost)
        pieces.resize(AddressPiecesMost);
    t->PieceCount = (uint32_t)pieces.size();
    std::copy(pieces.begin(), pieces.end(), t->ByNew);
    return PrepareCodeTransform(t, newSize) != 0;
}

bool MakeFileDelta(const DeltaInput& input, uint64_t limit, CompressLevel level, std::vector<unsigned char>* delta,
                   bool* transformed)
{
    *transformed = false;
    bool made = MakeDelta(input, limit, level, delta);
    std::unique_ptr<CodeTransform> t(new CodeTransform);
    if (!FindCodeTransform(input.Old, input.OldSize, input.New, input.NewSize, t.get()))
        return made;
    std::vector<unsigned char> rewritten(input.New, input.New + input.NewSize);
    for (uint64_t at = 0; at < input.NewSize; at += DeltaBlockSize) {
        uint32_t length = (uint32_t)std::min<uint64_t>(DeltaBlockSize, input.NewSize - at);
        TransformCode(t.get(), at, rewritten.data() + at, length, 0);
    }
    DeltaInput in = input;
    in.New = rewritten.data();
    in.Transform = t.get();
    std::vector<unsigned char> other;
    uint64_t room = made ? std::min<uint64_t>(limit, delta->size() - 1) : limit;
    if (!MakeDelta(in, room, level, &other))
        return made;
    // The applier turns it back block by block: it must come back whole.
    for (uint64_t at = 0; at < input.NewSize; at += DeltaBlockSize) {
        uint32_t length = (uint32_t)std::min<uint64_t>(DeltaBlockSize, input.NewSize - at);
        TransformCode(t.get(), at, rewritten.data() + at, length, 1);
    }
    if (input.NewSize && memcmp(rewritten.data(), input.New, (size_t)input.NewSize) != 0)
        throw ToolError("the code transform does not give the new file back");
    delta->swap(other);
    *transformed = true;
    return true;
}
