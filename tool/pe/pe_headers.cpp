/*
 * Turns the start of an executable into field offsets and section records. Reading goes from the
 * outside in: DOS header, PE signature, optional header, section table; each is located by values
 * from the one before, so a check has to stand ahead of the reads it covers. A failed check ends
 * in ToolError, so a returned PeHeaders has passed them all. PeDirectory looks up entries later,
 * and needs the same bytes that the PeHeaders was made from.
 */
#include "tool/pe/pe_headers.h"

#include <string.h>

#include "archive/format/format.h"
#include "tool/errors.h"

namespace {

uint16_t U16(const unsigned char* p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

bool PowerOfTwo(uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

PeHeaders ReadPeHeaders(const unsigned char* file, size_t size, const std::string& what)
{
    const std::string damaged = what + ": damaged PE file (";
    if (size < 0x40 || file[0] != 'M' || file[1] != 'Z')
        throw ToolError(what + ": not a PE file");
    uint32_t pe = ReadLE32(&file[0x3C]);
    // The 24 bytes are the 4-byte signature and the 20-byte COFF header; the sum is taken in 64
    // bits so that an offset near 4 GiB cannot wrap round and pass.
    if ((uint64_t)pe + 24 > size || memcmp(&file[pe], "PE\0\0", 4) != 0)
        throw ToolError(what + ": not a PE file");
    PeHeaders h;
    h.Coff = pe + 4;
    unsigned sectionCount = U16(&file[h.Coff + 2]);
    unsigned optionalSize = U16(&file[h.Coff + 16]);
    h.Optional = h.Coff + 20;
    h.SectionTable = h.Optional + optionalSize;
    if (h.Optional + 2 > size)
        throw ToolError(damaged + "the optional header lies outside the file)");
    uint16_t magic = U16(&file[h.Optional]);
    if (magic != 0x10B && magic != 0x20B)
        throw ToolError(what + ": not a PE file of a kind known here");
    h.Plus = magic == 0x20B;
    const size_t fixedPart = h.Plus ? 112 : 96;     // up to the data directories
    // Past this test the reads at fixed offsets below, up to the directory count at fixedPart - 4,
    // lie inside the optional header, and that header inside the file.
    if (optionalSize < fixedPart || h.SectionTable + (size_t)PeSectionHeaderSize * sectionCount > size)
        throw ToolError(damaged + "the headers lie outside the file)");
    h.SectionAlignment = ReadLE32(&file[h.Optional + 32]);
    h.FileAlignment = ReadLE32(&file[h.Optional + 36]);
    h.SizeOfHeaders = ReadLE32(&file[h.Optional + 60]);
    h.DirectoryCount = ReadLE32(&file[h.Optional + fixedPart - 4]);
    h.Directories = h.Optional + fixedPart;
    // The stored count may claim more entries than the optional header holds, so it is cut down:
    // 224 bytes in a PE32 file leave room for (224 - 96) / 8 = 16.
    if ((optionalSize - fixedPart) / 8 < h.DirectoryCount)
        h.DirectoryCount = (uint32_t)((optionalSize - fixedPart) / 8);
    if (!PowerOfTwo(h.FileAlignment) || !PowerOfTwo(h.SectionAlignment) || h.FileAlignment > h.SectionAlignment)
        throw ToolError(damaged + "alignments " + std::to_string(h.FileAlignment) + " and " +
                        std::to_string(h.SectionAlignment) + " cannot be)");
    // Code that copies SizeOfHeaders bytes and then changes section headers in the copy relies on
    // this.
    if (h.SizeOfHeaders < h.SectionTable + (size_t)PeSectionHeaderSize * sectionCount || h.SizeOfHeaders > size)
        throw ToolError(damaged + "its headers' size does not cover its section table)");
    for (unsigned i = 0; i < sectionCount; i++) {
        const unsigned char* s = &file[h.SectionTable + (size_t)PeSectionHeaderSize * i];
        PeSection section = {};
        memcpy(section.Name, s, 8);
        section.VirtualSize = ReadLE32(s + 8);
        section.VirtualAddress = ReadLE32(s + 12);
        section.RawSize = ReadLE32(s + 16);
        section.RawPointer = ReadLE32(s + 20);
        section.Characteristics = ReadLE32(s + 36);
        section.HeaderOffset = h.SectionTable + (size_t)PeSectionHeaderSize * i;
        if (section.RawSize && (uint64_t)section.RawPointer + section.RawSize > size)
            throw ToolError(damaged + "section " + std::to_string(i + 1) + " runs past the end of the file)");
        if (!h.Sections.empty() && section.VirtualAddress <= h.Sections.back().VirtualAddress)
            throw ToolError(damaged + "sections out of order)");
        h.Sections.push_back(section);
    }
    return h;
}

void PeDirectory(const PeHeaders& h, const unsigned char* file, unsigned index, uint32_t* address, uint32_t* size)
{
    *address = *size = 0;
    // DirectoryCount was cut to what the optional header holds, so this test also keeps both reads
    // inside it.
    if (index < h.DirectoryCount) {
        *address = ReadLE32(&file[h.DirectoryField(index)]);
        *size = ReadLE32(&file[h.DirectoryField(index) + 4]);
    }
}
