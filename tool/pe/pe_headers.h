// The headers of a PE file (PE32 or PE32+) as the resource writer needs
// them: where each field lies in the file, the alignments, the data
// directories and the section table, all checked to lie inside the file.
#ifndef TOOL_PE_HEADERS_H
#define TOOL_PE_HEADERS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum {
    PeSectionHeaderSize = 40,
    PeResourceDirectory = 2,        // indexes of the data directories
    PeCertificateDirectory = 4,
    PeBaseRelocationDirectory = 5,
    PeSectionInitializedData = 0x00000040,
    PeSectionReadable = 0x40000000
};

struct PeSection {
    char Name[9];                   // NUL-terminated
    uint32_t VirtualSize, VirtualAddress, RawSize, RawPointer, Characteristics;
    size_t HeaderOffset;            // of its 40-byte header in the file
};

struct PeHeaders {
    bool Plus = false;              // PE32+ (64-bit)
    size_t Coff = 0;                // the COFF file header, behind "PE\0\0"
    size_t Optional = 0;            // the optional header
    size_t SectionTable = 0;
    uint32_t SectionAlignment = 0, FileAlignment = 0, SizeOfHeaders = 0;
    uint32_t DirectoryCount = 0;    // data directories present
    size_t Directories = 0;         // offset of the first
    std::vector<PeSection> Sections;    // in the order of the table

    // Offsets of fields in the file.
    size_t SectionCountField() const { return Coff + 2; }
    size_t InitializedDataField() const { return Optional + 8; }
    size_t SizeOfImageField() const { return Optional + 56; }
    size_t CheckSumField() const { return Optional + 64; }
    size_t DirectoryField(unsigned index) const { return Directories + 8 * (size_t)index; }
};

// Reads and checks the headers; throws ToolError naming the file (what)
// when they are not those of a PE32 or PE32+ image, or point outside it.
PeHeaders ReadPeHeaders(const unsigned char* file, size_t size, const std::string& what);

// A data directory's address (a file offset for the certificate table) and
// size; zeros when the file has fewer directories.
void PeDirectory(const PeHeaders& h, const unsigned char* file, unsigned index, uint32_t* address, uint32_t* size);

#endif
