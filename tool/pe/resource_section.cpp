/*
 * Builds the bytes of a resource section in two passes over one sorted list without duplicates.
 * The first pass groups the list into runs by type and name and works out where directories,
 * strings, data entries and data lie; the second fills a zeroed buffer of that size. The filling
 * lambdas share two cursors, so together they must not take more room than the first pass
 * measured. Bytes left to the caller to stream get an address and count towards the size, but are
 * not copied.
 */
#include "tool/pe/resource_section.h"

#include <algorithm>

#include "archive/format/format.h"
#include "tool/errors.h"

namespace {

enum {
    DirectoryHeaderSize = 16,
    DirectoryEntrySize = 8,
    DataEntrySize = 16,
    DataAlignment = 8,
    // Same value as NamedBit but used in the other field: this one marks an entry's target as a
    // directory, NamedBit marks its name field as a string offset.
    SubdirectoryBit = 0x80000000u,
    NamedBit = 0x80000000u
};

char16_t Upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? (char16_t)(c - 32) : c;
}

// -1, 0 or 1: the order of two keys in a directory.
int CompareKeys(const PeResourceKey& a, const PeResourceKey& b)
{
    // An empty Name means a number, so Id is ignored once a name is present.
    bool namedA = !a.Name.empty(), namedB = !b.Name.empty();
    if (namedA != namedB)
        return namedA ? -1 : 1;
    if (!namedA)
        return a.Id < b.Id ? -1 : a.Id > b.Id ? 1 : 0;
    size_t n = std::min(a.Name.size(), b.Name.size());
    for (size_t i = 0; i < n; i++) {
        // Folding to upper rather than lower case matters for characters between the two
        // alphabets: '_' (0x5F) sorts behind 'B' (0x42), so "AB" comes before "A_".
        char16_t x = Upper(a.Name[i]), y = Upper(b.Name[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // With a common prefix the shorter name comes first: "AB" before "ABC".
    return a.Name.size() < b.Name.size() ? -1 : a.Name.size() > b.Name.size() ? 1 : 0;
}

int CompareResources(const SectionResource& a, const SectionResource& b)
{
    int c = CompareKeys(a.Type, b.Type);
    if (c == 0)
        c = CompareKeys(a.Name, b.Name);
    if (c == 0)
        c = a.Language < b.Language ? -1 : a.Language > b.Language ? 1 : 0;
    return c;
}

uint64_t AlignUp(uint64_t v, uint64_t alignment)
{
    // Rounds up by integer division, so 109 with alignment 8 gives 116 / 8 = 14, times 8 = 112; a
    // multiple stays as it is.
    return (v + alignment - 1) / alignment * alignment;
}

void Put16(std::vector<unsigned char>& b, size_t at, uint16_t v)
{
    b[at] = (unsigned char)v;
    b[at + 1] = (unsigned char)(v >> 8);
}

// Runs of equal keys in the sorted list: [first, end) of each.
struct Run {
    size_t first, end;
};

// Compares each element only with the first of its run, so equal keys must already be neighbours.
// An empty range gives no runs.
std::vector<Run> Runs(const std::vector<SectionResource>& list, size_t first, size_t end,
                      bool (*same)(const SectionResource&, const SectionResource&))
{
    std::vector<Run> runs;
    for (size_t i = first; i < end;) {
        size_t j = i + 1;
        while (j < end && same(list[i], list[j]))
            j++;
        runs.push_back({ i, j });
        i = j;
    }
    return runs;
}

bool SameType(const SectionResource& a, const SectionResource& b)
{
    return CompareKeys(a.Type, b.Type) == 0;
}

// Ignores the type, so it may only group resources inside one type's run.
bool SameName(const SectionResource& a, const SectionResource& b)
{
    return CompareKeys(a.Name, b.Name) == 0;
}

} // namespace

// An empty list still gives a root directory: 16 bytes with no entries. The working list copies
// the Data pointers, not the bytes, so these must stay valid until the call returns.
ResourceSectionHead BuildResourceSection(const std::vector<SectionResource>& resources, uint32_t sectionRva)
{
    // Sorted, the first of equal keys kept.
    std::vector<SectionResource> list = resources;
    // The sort must be stable: it leaves equal keys in the caller's order, and std::unique then
    // keeps the first of them.
    std::stable_sort(list.begin(), list.end(),
                     [](const SectionResource& a, const SectionResource& b) { return CompareResources(a, b) < 0; });
    list.erase(std::unique(list.begin(), list.end(),
                           [](const SectionResource& a, const SectionResource& b) { return CompareResources(a, b) == 0; }),
               list.end());
    if (std::count_if(list.begin(), list.end(), [](const SectionResource& r) { return r.Data == 0; }) > 1)
        throw ToolError("more than one resource to stream");

    // Sizes: the root, the directories of every type, of every name, the
    // strings, the data entries.
    std::vector<Run> types = Runs(list, 0, list.size(), SameType);
    std::vector<std::vector<Run>> names;
    uint64_t directories = DirectoryHeaderSize + DirectoryEntrySize * (uint64_t)types.size();
    for (const Run& t : types) {
        names.push_back(Runs(list, t.first, t.end, SameName));
        directories += DirectoryHeaderSize + DirectoryEntrySize * (uint64_t)names.back().size();
        for (const Run& n : names.back())
            directories += DirectoryHeaderSize + DirectoryEntrySize * (uint64_t)(n.end - n.first);
    }
    uint64_t strings = 0;
    for (size_t t = 0; t < types.size(); t++) {
        // A number is charged 2 bytes too although it writes no string, so this is an upper limit
        // for the string area. Type "UPDATE" with name 102 counts 14 + 2 = 16.
        strings += 2 + 2 * (uint64_t)list[types[t].first].Type.Name.size();
        for (const Run& n : names[t])
            strings += 2 + 2 * (uint64_t)list[n.first].Name.Name.size();
    }
    // With one type, name and language the three directories take 3 * 24 = 72 bytes; adding 16 for
    // the strings above puts the data entry at 88 and the first data at 104.
    const uint64_t dataEntries = AlignUp(directories + strings, DataAlignment);
    uint64_t end = dataEntries + DataEntrySize * (uint64_t)list.size();
    std::vector<uint64_t> dataAt(list.size());
    for (size_t i = 0; i < list.size(); i++) {
        if (!list[i].Data)
            continue;
        dataAt[i] = end = AlignUp(end, DataAlignment);
        end += list[i].Size;
    }
    // The streamed bytes go last, behind everything built here.
    ResourceSectionHead head;
    head.Count = list.size();
    const uint64_t headSize = AlignUp(end, DataAlignment);
    head.Size = headSize;
    for (size_t i = 0; i < list.size(); i++) {
        if (!list[i].Data) {
            // The streamed resource starts where the built part ends, and its size is added
            // without padding behind it.
            dataAt[i] = headSize;
            head.Size = headSize + list[i].Size;
        }
    }
    // Checked before anything is narrowed: the 32-bit casts of offsets, sizes and addresses below
    // rely on this limit.
    if ((uint64_t)sectionRva + head.Size > 0xFFFFFFFFu)
        throw ToolError("the resources (" + std::to_string(head.Size) + " bytes) do not fit in a PE image");

    // Filling in: directories in the order root, types, names; strings
    // behind them.
    std::vector<unsigned char>& b = head.Bytes;
    b.assign((size_t)headSize, 0);
    uint64_t nextDirectory = 0, nextString = directories;
    // Claims the next free directory and returns its offset from the section start. The counts are
    // 16-bit fields at 12 and 14; the entries themselves are left for entry() to fill.
    auto directory = [&](size_t named, size_t numbered) {
        if (named + numbered > 0xFFFF)
            throw ToolError("more than 65535 entries in one resource directory");
        uint64_t at = nextDirectory;
        Put16(b, (size_t)at + 12, (uint16_t)named);
        Put16(b, (size_t)at + 14, (uint16_t)numbered);
        nextDirectory += DirectoryHeaderSize + DirectoryEntrySize * (uint64_t)(named + numbered);
        return at;
    };
    auto entry = [&](uint64_t directoryAt, size_t index, const PeResourceKey& key, uint32_t target) {
        size_t at = (size_t)(directoryAt + DirectoryHeaderSize + DirectoryEntrySize * index);
        uint32_t name = key.Id;
        if (!key.Name.empty()) {
            // Strings are placed in the order of the entry() calls, each as a 16-bit length and
            // its characters without a terminator. The offset counts from the section start, like
            // those of directories.
            name = NamedBit | (uint32_t)nextString;
            Put16(b, (size_t)nextString, (uint16_t)key.Name.size());
            for (size_t i = 0; i < key.Name.size(); i++)
                Put16(b, (size_t)nextString + 2 + 2 * i, (uint16_t)key.Name[i]);
            nextString += 2 + 2 * key.Name.size();
        }
        WriteLE32(&b[at], name);
        WriteLE32(&b[at + 4], target);
    };
    // The sort puts named keys first, so this count is also the index where the numbered entries
    // begin.
    auto namedCount = [&](const std::vector<Run>& runs, bool type) {
        size_t n = 0;
        for (const Run& r : runs)
            n += !(type ? list[r.first].Type : list[r.first].Name).Name.empty();
        return n;
    };
    // The string length is stored in 16 bits, so this has to run before the first entry() call.
    for (const SectionResource& r : list)
        if (r.Type.Name.size() > 0xFFFF || r.Name.Name.size() > 0xFFFF)
            throw ToolError("a resource name longer than 65535 characters");

    // The root must be claimed first, since readers expect it at offset 0 of the section.
    uint64_t root = directory(namedCount(types, true), types.size() - namedCount(types, true));
    // Kept because the directories of names are claimed only after those of all types, when the
    // entries pointing to them are written.
    std::vector<uint64_t> typeAt(types.size());
    for (size_t t = 0; t < types.size(); t++) {
        size_t named = namedCount(names[t], false);
        typeAt[t] = directory(named, names[t].size() - named);
        entry(root, t, list[types[t].first].Type, SubdirectoryBit | (uint32_t)typeAt[t]);
    }
    // The runs cover the list in order without gaps, so this index stays equal to l.
    size_t dataIndex = 0;
    for (size_t t = 0; t < types.size(); t++) {
        for (size_t n = 0; n < names[t].size(); n++) {
            const Run& r = names[t][n];
            uint64_t nameAt = directory(0, r.end - r.first);
            entry(typeAt[t], n, list[r.first].Name, SubdirectoryBit | (uint32_t)nameAt);
            for (size_t l = r.first; l < r.end; l++) {
                uint64_t dataEntry = dataEntries + DataEntrySize * (uint64_t)dataIndex++;
                PeResourceKey language;
                language.Id = list[l].Language;
                entry(nameAt, l - r.first, language, (uint32_t)dataEntry);
                // Unlike the offsets in the directories, a data entry holds an address relative to
                // the image, hence the added sectionRva.
                WriteLE32(&b[(size_t)dataEntry], sectionRva + (uint32_t)dataAt[l]);
                WriteLE32(&b[(size_t)dataEntry + 4], (uint32_t)list[l].Size);
                WriteLE32(&b[(size_t)dataEntry + 8], list[l].CodePage);
                // The streamed resource has its entry written like the others, but there is
                // nothing to copy for it.
                if (list[l].Data && list[l].Size)
                    std::copy(list[l].Data, list[l].Data + list[l].Size, b.begin() + (size_t)dataAt[l]);
            }
        }
    }
    return head;
}
