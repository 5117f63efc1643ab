// Crafted executables for the native tests of qz2 bind: PE32 or PE32+ with a
// code section, a resource section, optionally a section behind it (base
// relocations, which may move, or data, which may not), a certificate table
// and other bytes behind the sections. Built field by field, independently
// of the tool's own resource writer, with the layout the tests look at.
#ifndef TESTS_HOST_CRAFTED_PE_H
#define TESTS_HOST_CRAFTED_PE_H

#include <string.h>

#include <string>
#include <vector>

#include "archive/format/format.h"

// Turns a CraftedPe description into the bytes of a whole executable. BuildCraftedPe first gets
// the finished resource section from CraftResourceSection, because the sizes and addresses of what
// follows depend on its length, then fills a zeroed buffer at fixed header offsets and appends the
// certificate table and other bytes last. Resources go in as a flat list whose order decides the
// directory tree, so the list must already be sorted and grouped. The pieces share no state: the
// same description gives the same bytes.
typedef std::vector<unsigned char> Bytes;

// One leaf of the three-level tree of type, name and language. A name that isn't empty wins over
// its number, yet grouping compares both, so resources under one TypeName need equal TypeId values
// too; the same holds for Name and NameId.
struct CraftedResource {
    std::u16string TypeName;    // empty: TypeId
    uint32_t TypeId = 0;
    std::u16string Name;        // empty: NameId
    uint32_t NameId = 0;
    uint16_t Language = 0;
    Bytes Data;
};

// Both kinds of section carry the same CraftedTail() pattern, not real relocation blocks; they
// differ in section name, flags and whether a data directory points at them.
enum class Behind { Nothing, Relocations, Data };

struct CraftedPe {
    bool Plus = false;
    // In directory order: named types first, then by number; within a
    // type, the same; within a name, by language.
    std::vector<CraftedResource> Resources;
    Behind After = Behind::Nothing;
    Bytes Certificate;          // the certificate table, behind the sections
    Bytes Appended;             // other bytes behind the sections (and the table)
    // Also the file offset of the code section, so it must be a multiple of the file alignment and
    // leave room for the section table. PE32+ with three sections needs 392 + 3 * 40 = 512 bytes,
    // exactly 0x200.
    uint32_t SizeOfHeaders = 0x400;
    Bytes Code;                 // the code section's bytes; empty: CraftedCode()
};

// CraftedResourceRva holds for code of at most 0x1000 bytes; with 0x1001 bytes the resources land
// at 0x3000.
enum {
    CraftedFileAlignment = 0x200,
    CraftedSectionAlignment = 0x1000,
    CraftedCodeRva = 0x1000,
    CraftedResourceRva = 0x2000
};

// Little-endian, written in place: the buffer must already reach past at + 1.
inline void Put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = (unsigned char)v;
    b[at + 1] = (unsigned char)(v >> 8);
}

// Rounds up to a multiple of a, which must not be 0: 0x180 to 0x200 gives 0x200, and 0 stays 0.
inline uint32_t AlignTo(uint32_t v, uint32_t a)
{
    return (v + a - 1) / a * a;
}

// The resource section for the address rva.
inline Bytes CraftResourceSection(const std::vector<CraftedResource>& list, uint32_t rva)
{
    auto sameType = [](const CraftedResource& a, const CraftedResource& b) {
        return a.TypeName == b.TypeName && a.TypeId == b.TypeId;
    };
    auto sameName = [](const CraftedResource& a, const CraftedResource& b) {
        return a.Name == b.Name && a.NameId == b.NameId;
    };
    // Directories first (root, then each type's, then each name's), then
    // strings, data entries and data; sizes counted in a first pass.
    struct Dir {
        // A half-open range of indexes into list.
        size_t first, end;
    };
    std::vector<Dir> types, names;
    // Only neighbours are joined: types 3, 5, 3 in that order would make three type directories,
    // two of them with the same key.
    for (size_t i = 0; i < list.size();) {
        size_t j = i + 1;
        while (j < list.size() && sameType(list[i], list[j]))
            j++;
        types.push_back({ i, j });
        for (size_t k = i; k < j;) {
            size_t m = k + 1;
            while (m < j && sameName(list[k], list[m]))
                m++;
            names.push_back({ k, m });
            k = m;
        }
        i = j;
    }
    // A directory is a 16-byte head and 8 bytes per entry. One numbered resource with 5 bytes of
    // data puts the root at 0, its type at 24, its name at 48, the strings at 72, the data entry
    // at 80 and the data at 96, 104 bytes in all. An empty list leaves a bare root of 16 bytes.
    uint32_t at = 16 + 8 * (uint32_t)types.size();
    std::vector<uint32_t> typeAt, nameAt;
    for (const Dir& t : types) {
        typeAt.push_back(at);
        size_t count = 0;
        for (const Dir& n : names)
            count += n.first >= t.first && n.first < t.end;
        at += 16 + 8 * (uint32_t)count;
    }
    for (const Dir& n : names) {
        nameAt.push_back(at);
        at += 16 + 8 * (uint32_t)(n.end - n.first);
    }
    // Room for two length fields and both names per resource is an upper bound, since a name
    // shared by a group is written once and an empty one not at all.
    uint32_t strings = at;
    for (const CraftedResource& r : list)
        at += 4 + 2 * (uint32_t)(r.TypeName.size() + r.Name.size());
    uint32_t entries = AlignTo(at, 8);
    at = entries + 16 * (uint32_t)list.size();
    std::vector<uint32_t> dataAt;
    for (const CraftedResource& r : list) {
        at = AlignTo(at, 8);
        dataAt.push_back(at);
        at += (uint32_t)r.Data.size();
    }
    Bytes b(AlignTo(at, 8));

    // Writes a length-prefixed UTF-16 string without terminator and moves the strings cursor on.
    // The high bit in the result marks the key as a name's offset instead of a number.
    auto string = [&](const std::u16string& text) {
        uint32_t offset = strings;
        Put16(b, strings, (uint16_t)text.size());
        for (size_t i = 0; i < text.size(); i++)
            Put16(b, strings + 2 + 2 * i, text[i]);
        strings += 2 + 2 * (uint32_t)text.size();
        return 0x80000000u | offset;
    };
    auto directory = [&](uint32_t offset, size_t index, uint32_t key, uint32_t target) {
        WriteLE32(&b[offset + 16 + 8 * index], key);
        WriteLE32(&b[offset + 20 + 8 * index], target);
    };
    for (size_t t = 0; t < types.size(); t++) {
        const CraftedResource& r = list[types[t].first];
        // A directory head counts named entries at 12 and numbered ones at 14; the named ones must
        // come first, which the list's order provides.
        Put16(b, r.TypeName.empty() ? 14 : 12, (uint16_t)(b[r.TypeName.empty() ? 14 : 12] + 1));
        // The high bit in the target says that another directory follows; the language level
        // leaves it clear to point at a data entry.
        directory(0, t, r.TypeName.empty() ? r.TypeId : string(r.TypeName), 0x80000000u | typeAt[t]);
        size_t index = 0;
        for (size_t n = 0; n < names.size(); n++) {
            if (names[n].first < types[t].first || names[n].first >= types[t].end)
                continue;
            const CraftedResource& first = list[names[n].first];
            size_t field = typeAt[t] + (first.Name.empty() ? 14 : 12);
            Put16(b, field, (uint16_t)(b[field] + 1));
            directory(typeAt[t], index++, first.Name.empty() ? first.NameId : string(first.Name),
                      0x80000000u | nameAt[n]);
            Put16(b, nameAt[n] + 14, (uint16_t)(names[n].end - names[n].first));
            for (size_t l = names[n].first; l < names[n].end; l++) {
                directory(nameAt[n], l - names[n].first, list[l].Language, entries + 16 * (uint32_t)l);
                // Unlike the offsets in the directories, which count from the section's start,
                // this is an image address, so rva must be where the section is really placed.
                WriteLE32(&b[entries + 16 * l], rva + dataAt[l]);
                WriteLE32(&b[entries + 16 * l + 4], (uint32_t)list[l].Data.size());
                // An empty last resource can have its offset at the very end of b, where there is
                // no element to index.
                if (!list[l].Data.empty())
                    memcpy(&b[dataAt[l]], list[l].Data.data(), list[l].Data.size());
            }
        }
    }
    return b;
}

// The code section's bytes, and those of the section behind the resources.
inline Bytes CraftedCode()
{
    Bytes code(0x180);
    for (size_t i = 0; i < code.size(); i++)
        code[i] = (unsigned char)(0xC3 ^ i);
    return code;
}

inline Bytes CraftedTail()
{
    Bytes tail(0x60);
    for (size_t i = 0; i < tail.size(); i++)
        tail[i] = (unsigned char)(0x5A + 3 * i);
    return tail;
}

inline Bytes BuildCraftedPe(const CraftedPe& p)
{
    // 16 data directories of 8 bytes behind 112 or 96 bytes of fields.
    const uint32_t optionalSize = p.Plus ? 240 : 224;
    const size_t coff = 0x84, optional = coff + 20, table = optional + optionalSize;
    Bytes code = p.Code.empty() ? CraftedCode() : p.Code, tail = CraftedTail();
    // The resources behind the code (at CraftedResourceRva for CraftedCode()).
    const uint32_t rsrcRva = CraftedCodeRva + AlignTo((uint32_t)code.size(), CraftedSectionAlignment);
    Bytes rsrc = CraftResourceSection(p.Resources, rsrcRva);
    // File offsets and image addresses advance separately, by their own alignments. With the
    // defaults and 104 bytes of resources, rsrcRaw is 0x600, tailRaw 0x800 and tailRva 0x3000.
    const uint32_t codeRaw = p.SizeOfHeaders;
    const uint32_t rsrcRaw = codeRaw + AlignTo((uint32_t)code.size(), CraftedFileAlignment);
    const uint32_t tailRaw = rsrcRaw + AlignTo((uint32_t)rsrc.size(), CraftedFileAlignment);
    const uint32_t tailRva = rsrcRva + AlignTo((uint32_t)rsrc.size(), CraftedSectionAlignment);
    const bool hasTail = p.After != Behind::Nothing;
    const uint32_t end = hasTail ? tailRaw + AlignTo((uint32_t)tail.size(), CraftedFileAlignment) : tailRaw;
    // One alignment unit is enough for the tail, which has 0x60 bytes.
    const uint32_t imageSize = hasTail ? tailRva + CraftedSectionAlignment : tailRva;

    // Zero-filled, so header fields not set below and the padding behind each section read as 0.
    Bytes f(end);
    f[0] = 'M';
    f[1] = 'Z';
    WriteLE32(&f[0x3C], 0x80);
    memcpy(&f[0x80], "PE\0\0", 4);
    Put16(f, coff, p.Plus ? 0x8664 : 0x14C);
    Put16(f, coff + 2, hasTail ? 3 : 2);
    Put16(f, coff + 16, (uint16_t)optionalSize);
    Put16(f, coff + 18, 0x0102);                        // executable, 32-bit words
    Put16(f, optional, p.Plus ? 0x20B : 0x10B);
    WriteLE32(&f[optional + 4], AlignTo((uint32_t)code.size(), CraftedFileAlignment));
    WriteLE32(&f[optional + 8], end - rsrcRaw);         // initialized data
    WriteLE32(&f[optional + 16], CraftedCodeRva);       // entry point
    // From here to the subsystem the offsets are the same in both formats; the wider stack and
    // heap sizes behind it move the directories by 16 bytes.
    WriteLE32(&f[optional + 32], CraftedSectionAlignment);
    WriteLE32(&f[optional + 36], CraftedFileAlignment);
    Put16(f, optional + 40, 6);                         // operating system 6.0
    Put16(f, optional + 48, 6);                         // subsystem 6.0
    WriteLE32(&f[optional + 56], imageSize);
    WriteLE32(&f[optional + 60], p.SizeOfHeaders);
    WriteLE32(&f[optional + 64], 0x12345678);           // a checksum that binding replaces
    Put16(f, optional + 68, 2);                         // GUI
    const size_t directories = optional + (p.Plus ? 112 : 96);
    WriteLE32(&f[directories - 4], 16);
    // Directory entries take 8 bytes: resources are number 2, certificates 4 and relocations 5.
    WriteLE32(&f[directories + 16], rsrcRva);
    WriteLE32(&f[directories + 20], (uint32_t)rsrc.size());
    if (p.After == Behind::Relocations) {
        WriteLE32(&f[directories + 40], tailRva);
        WriteLE32(&f[directories + 44], (uint32_t)tail.size());
    }
    // Takes the unpadded size and rounds it up for the file. The name field has 8 bytes, so a
    // longer name would run into the size.
    auto section = [&](size_t index, const char* name, uint32_t size, uint32_t rva, uint32_t raw, uint32_t flags) {
        size_t s = table + 40 * index;
        memcpy(&f[s], name, strlen(name));
        WriteLE32(&f[s + 8], size);
        WriteLE32(&f[s + 12], rva);
        WriteLE32(&f[s + 16], AlignTo(size, CraftedFileAlignment));
        WriteLE32(&f[s + 20], raw);
        WriteLE32(&f[s + 36], flags);
    };
    section(0, ".text", (uint32_t)code.size(), CraftedCodeRva, codeRaw, 0x60000020);
    section(1, ".rsrc", (uint32_t)rsrc.size(), rsrcRva, rsrcRaw, 0x40000040);
    if (hasTail)
        section(2, p.After == Behind::Relocations ? ".reloc" : ".data", (uint32_t)tail.size(), tailRva, tailRaw,
                p.After == Behind::Relocations ? 0x42000040 : 0xC0000040);
    memcpy(&f[codeRaw], code.data(), code.size());
    memcpy(&f[rsrcRaw], rsrc.data(), rsrc.size());
    if (hasTail)
        memcpy(&f[tailRaw], tail.data(), tail.size());
    if (!p.Certificate.empty()) {
        // The certificate entry holds a file offset, not an image address. It is read before the
        // insert, while f still ends with the last section, and so has to come before Appended.
        WriteLE32(&f[directories + 32], (uint32_t)f.size());
        WriteLE32(&f[directories + 36], (uint32_t)p.Certificate.size());
        f.insert(f.end(), p.Certificate.begin(), p.Certificate.end());
    }
    // No header field covers these bytes.
    f.insert(f.end(), p.Appended.begin(), p.Appended.end());
    return f;
}

#endif
