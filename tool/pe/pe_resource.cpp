/*
 * Finds the resources of an executable in memory, either all of them or just the payload, and
 * yields their keys with file offsets, not copies of their data. ReadHeaders first fills the
 * section list of a PeFile and gives the address of the resource root; a Walk then descends from
 * there, turning addresses into file offsets through PeFile::At. The Walk counts entries and name
 * characters over the whole tree, so that a damaged file cannot demand unbounded work or memory.
 * Damage that is met throws ToolError, while a file without resources gives an empty list.
 */
#include "tool/pe/pe_resource.h"

#include <algorithm>
#include <set>

#include "archive/format/format.h"
#include "tool/errors.h"

namespace {

struct Section {
    uint32_t address, span, rawSize, raw;
};

struct PeFile {
    const unsigned char* bytes;
    size_t size;
    std::string what;
    std::vector<Section> sections;      // in ascending order of address

    void Need(size_t offset, size_t length) const
    {
        // Subtracting keeps the test right for huge values, where offset + length could wrap round
        // to a small number.
        if (offset > size || length > size - offset)
            throw ToolError(what + ": damaged PE file (a header points outside the file)");
    }
    uint16_t U16(size_t offset) const
    {
        Need(offset, 2);
        return (uint16_t)(bytes[offset] | bytes[offset + 1] << 8);
    }
    uint32_t U32(size_t offset) const
    {
        Need(offset, 4);
        return ReadLE32(&bytes[offset]);
    }
    // The file offset of length bytes at a relative virtual address: in the
    // section with the highest address not above it.
    size_t At(uint32_t rva, size_t length) const
    {
        auto after = std::upper_bound(sections.begin(), sections.end(), rva,
                                      [](uint32_t a, const Section& s) { return a < s.address; });
        if (after != sections.begin()) {
            const Section& s = *(after - 1);
            uint64_t inSection = rva - s.address;
            // The second test uses rawSize, as the part of a section beyond its file data has no
            // bytes to read. With address 0x3000, rawSize 0x200 and raw 0x400, 16 bytes at 0x3010
            // give offset 0x410, while 16 at 0x31F8 are refused.
            if (inSection < s.span && inSection + length <= s.rawSize) {
                size_t offset = (size_t)s.raw + (size_t)inSection;
                Need(offset, length);
                return offset;
            }
        }
        throw ToolError(what + ": damaged PE file (a resource lies outside its section)");
    }
};

uint32_t PeHeader(const unsigned char* file, size_t size)
{
    if (size < 0x40 || file[0] != 'M' || file[1] != 'Z')
        return 0;
    uint32_t pe = ReadLE32(&file[0x3C]);
    // An offset below 0x40 would put the PE header inside the DOS header; refusing it also leaves
    // 0 free to mean failure.
    if (pe < 0x40 || (uint64_t)pe + 24 > size)
        return 0;
    if (file[pe] != 'P' || file[pe + 1] != 'E' || file[pe + 2] != 0 || file[pe + 3] != 0)
        return 0;
    return pe;
}

// In both fields the top bit selects the meaning. Set in name, the rest is the offset of a text
// from the root, otherwise the field is a number; set in target, the rest leads to a directory,
// otherwise to a data entry.
struct DirectoryEntry {
    uint32_t name;
    uint32_t target;
};

// One walk over the resource directory: which directories it has read, and
// how much it has read and kept.
struct Walk {
    const PeFile& f;
    uint32_t rootRva;
    std::set<uint32_t> visited;
    size_t entries = 0;
    size_t characters = 0;

    void Damaged(const char* why) const { throw ToolError(f.what + ": damaged resource directory (" + why + ")"); }

    // The entries of the directory at offset; every directory is read once:
    // a tree reaches none twice.
    std::vector<DirectoryEntry> Directory(uint32_t offset)
    {
        // This also ends the walk on a directory that points back at itself or at a parent.
        if (!visited.insert(offset).second)
            Damaged("a directory is reached twice");
        size_t at = f.At(rootRva + offset, 16);
        size_t count = (size_t)f.U16(at + 12) + f.U16(at + 14);
        entries += count;
        // The total runs over all directories read and is tested before the list is allocated; one
        // directory alone could claim 2 * 65535 entries.
        if (entries > MaxResourceEntries)
            Damaged("more than 65536 entries");
        // The count lies in the 16-byte header, so that was looked up alone; now header and
        // entries must fit together in one section: 3 entries need 16 + 24 = 40 bytes.
        at = f.At(rootRva + offset, 16 + 8 * count);
        std::vector<DirectoryEntry> list(count);
        for (size_t i = 0; i < count; i++)
            list[i] = { f.U32(at + 16 + 8 * i), f.U32(at + 20 + 8 * i) };
        return list;
    }

    // The directory that an entry of a type or name level points at.
    uint32_t Subdirectory(const DirectoryEntry& e) const
    {
        if (!(e.target & 0x80000000))
            Damaged("a data entry where a directory belongs");
        return e.target & 0x7FFFFFFF;
    }

    // Where a named entry's length-prefixed UTF-16 text lies, and its length.
    size_t NameText(uint32_t nameField, unsigned* length) const
    {
        uint32_t rva = rootRva + (nameField & 0x7FFFFFFF);
        *length = f.U16(f.At(rva, 2));
        return f.At(rva, 2 + 2 * (size_t)*length) + 2;
    }

    PeResourceKey Key(uint32_t nameField)
    {
        PeResourceKey key;
        if (!(nameField & 0x80000000)) {
            key.Id = nameField;
            return key;
        }
        unsigned length;
        size_t at = NameText(nameField, &length);
        // The length is charged before the text is copied, so the limit also bounds the memory
        // used.
        characters += length;
        if (characters > MaxResourceNameCharacters)
            Damaged("names too long");
        for (unsigned i = 0; i < length; i++)
            key.Name.push_back((char16_t)f.U16(at + 2 * i));
        return key;
    }

    // Type "UPDATE" without regard to case; reads at most its 6 characters.
    bool IsPayloadType(uint32_t nameField) const
    {
        if (!(nameField & 0x80000000))
            return false;
        unsigned length;
        size_t at = NameText(nameField, &length);
        if (length != 6)
            return false;
        for (unsigned i = 0; i < 6; i++) {
            char16_t c = (char16_t)f.U16(at + 2 * i);
            if ((c >= u'a' && c <= u'z' ? c - 32 : c) != (char16_t)"UPDATE"[i])
                return false;
        }
        return true;
    }

    PeResource Data(const DirectoryEntry& language) const
    {
        if (language.target & 0x80000000)
            Damaged("a directory where a data entry belongs");
        size_t data = f.At(rootRva + language.target, 16);
        PeResource r;
        // Unlike the offsets in the directories, which count from the root, this address counts
        // from the start of the image, and so goes to At without rootRva.
        uint32_t rva = f.U32(data), size = f.U32(data + 4);
        r.Language = (uint16_t)language.name;
        r.Offset = f.At(rva, size);
        r.Size = size;
        r.CodePage = f.U32(data + 8);
        return r;
    }
};

// The PE headers and the section table; 0 when the file has no resources.
uint32_t ReadHeaders(PeFile& f)
{
    uint32_t pe = PeHeader(f.bytes, f.size);
    if (!pe)
        throw ToolError(f.what + ": not a PE file");
    size_t coff = pe + 4;
    unsigned sectionCount = f.U16(coff + 2);
    unsigned optionalSize = f.U16(coff + 16);
    size_t optional = coff + 20;
    size_t table = optional + optionalSize;
    f.Need(table, 40 * (size_t)sectionCount);

    uint16_t magic = f.U16(optional);
    size_t directories;
    uint32_t directoryCount;
    if (magic == 0x10B) {
        directoryCount = f.U32(optional + 92);
        directories = optional + 96;
    } else if (magic == 0x20B) {
        directoryCount = f.U32(optional + 108);
        directories = optional + 112;
    } else {
        throw ToolError(f.what + ": not a PE file of a kind known here");
    }
    for (unsigned i = 0; i < sectionCount; i++) {
        size_t s = table + 40 * (size_t)i;
        uint32_t virtualSize = f.U32(s + 8), rawSize = f.U32(s + 16);
        Section section = { f.U32(s + 12), virtualSize > rawSize ? virtualSize : rawSize, rawSize, f.U32(s + 20) };
        if (!f.sections.empty() && section.address <= f.sections.back().address)
            throw ToolError(f.what + ": damaged PE file (sections out of order)");
        f.sections.push_back(section);
    }
    // The resource entry is the third, 8 bytes each, so it ends 24 bytes in. If that passes the
    // start of the section table, the file counts as having no resources.
    if (directoryCount <= 2 || directories + 24 > table)
        return 0;
    uint32_t rootRva = f.U32(directories + 16);
    if (rootRva == 0 || f.U32(directories + 20) == 0)
        return 0;
    return rootRva;
}

// Three levels: type, name, language; each level's entries point at the
// next level's directory, the last at a data entry. payloadOnly: only type
// "UPDATE" and name 102 are entered.
std::vector<PeResource> Resources(const unsigned char* file, size_t size, const std::string& what, bool payloadOnly)
{
    PeFile f = { file, size, what, {} };
    std::vector<PeResource> found;
    uint32_t rootRva = ReadHeaders(f);
    if (rootRva == 0)
        return found;
    Walk w = { f, rootRva, {} };
    for (const DirectoryEntry& type : w.Directory(0)) {
        // Skipping here, before Key and Directory, leaves the subtrees of other types unread, so
        // damage in them does not stop the search for the payload.
        if (payloadOnly && !w.IsPayloadType(type.name))
            continue;
        PeResourceKey typeKey = w.Key(type.name);
        for (const DirectoryEntry& name : w.Directory(w.Subdirectory(type))) {
            if (payloadOnly && name.name != PayloadResourceId)
                continue;
            PeResourceKey nameKey = w.Key(name.name);
            for (const DirectoryEntry& language : w.Directory(w.Subdirectory(name))) {
                PeResource r = w.Data(language);
                // Each resource keeps its own copies of both keys, so their lengths are charged
                // again every time: type "UPDATE" with 100 languages under one numeric name adds
                // 600.
                w.characters += typeKey.Name.size() + nameKey.Name.size();
                if (w.characters > MaxResourceNameCharacters)
                    w.Damaged("names too long");
                r.Type = typeKey;
                r.Name = nameKey;
                found.push_back(r);
            }
        }
    }
    return found;
}

} // namespace

bool IsPeFile(const unsigned char* file, size_t size)
{
    return PeHeader(file, size) != 0;
}

bool HasSymbolTable(const unsigned char* file, size_t size)
{
    uint32_t pe = PeHeader(file, size);
    // These are the COFF header's symbol table offset and symbol count; PeHeader has checked the
    // 24 bytes that hold both.
    return pe && (ReadLE32(&file[pe + 12]) != 0 || ReadLE32(&file[pe + 16]) != 0);
}

std::vector<PeResource> ListResources(const unsigned char* file, size_t size, const std::string& what)
{
    return Resources(file, size, what, false);
}

// Makes the same choice as the payloadOnly walk, but on keys already read; the size test comes
// first, so the loop stays inside the text.
bool IsPayloadResource(const PeResource& r)
{
    if (!r.Name.Name.empty() || r.Name.Id != PayloadResourceId || r.Type.Name.size() != 6)
        return false;
    const char* type = "UPDATE";
    for (int i = 0; i < 6; i++) {
        char16_t c = r.Type.Name[i];
        if ((c >= u'a' && c <= u'z' ? c - 32 : c) != (char16_t)type[i])
            return false;
    }
    return true;
}

std::vector<PeResource> FindPayloadResources(const unsigned char* file, size_t size, const std::string& what)
{
    return Resources(file, size, what, true);
}
