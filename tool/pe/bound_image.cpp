#include "tool/pe/bound_image.h"

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "archive/format/format.h"
#include "tool/errors.h"
#include "tool/pe/pe_checksum.h"
#include "tool/pe/pe_headers.h"
#include "tool/pe/pe_resource.h"
#include "tool/pe/resource_section.h"

namespace {

const size_t Chunk = 1 << 20;

uint64_t AlignUp(uint64_t v, uint64_t alignment)
{
    return (v + alignment - 1) / alignment * alignment;
}

// The output and the checksum of everything written to it.
struct Sink {
    OutputFile& out;
    PeChecksum checksum;
    void Write(const unsigned char* data, size_t size)
    {
        for (size_t done = 0; done < size;) {
            size_t n = std::min(Chunk, size - done);
            out.Write(data + done, n);
            AddToPeChecksum(&checksum, data + done, n);
            done += n;
        }
    }
    // size bytes of a file, read a piece at a time.
    void Copy(const std::string& file, uint64_t size)
    {
        std::ifstream in(std::filesystem::u8path(file), std::ios::binary);
        std::vector<unsigned char> piece(Chunk);
        while (in && size > 0) {
            size_t n = (size_t)std::min<uint64_t>(size, Chunk);
            in.read((char*)piece.data(), (std::streamsize)n);
            if ((size_t)in.gcount() != n)
                break;
            Write(piece.data(), n);
            size -= n;
        }
        if (size > 0 || in.peek() != std::char_traits<char>::eof())
            throw ToolError(file + ": read failed, or the file changed while it was bound");
    }
    void Zeros(uint64_t count)
    {
        static const unsigned char zeros[4096] = {};
        while (count > 0) {
            size_t n = (size_t)std::min<uint64_t>(count, sizeof zeros);
            Write(zeros, n);
            count -= n;
        }
    }
};

// Where the stub's section data ends in the file: behind it lies only what
// the image does not map (a certificate table, or other appended data).
uint64_t SectionDataEnd(const PeHeaders& h)
{
    uint64_t end = h.SizeOfHeaders;
    for (const PeSection& s : h.Sections)
        if (s.RawSize)
            end = std::max<uint64_t>(end, (uint64_t)s.RawPointer + s.RawSize);
    return end;
}

// The bytes behind the sections may be the certificate table and the zeros
// that align it; anything else would be lost.
bool CheckAppendedData(const PeHeaders& h, const unsigned char* stub, size_t size, const std::string& what)
{
    uint64_t end = SectionDataEnd(h);
    uint32_t certificate, certificateSize;
    PeDirectory(h, stub, PeCertificateDirectory, &certificate, &certificateSize);
    bool signed_ = certificateSize != 0;
    if (signed_ && (certificate < end || (uint64_t)certificate + certificateSize > size))
        throw ToolError(what + ": damaged PE file (its certificate table lies outside the data behind its sections)");
    uint64_t foreign = 0;
    for (uint64_t i = end; i < size; i++)
        if (!(signed_ && i >= certificate && i < (uint64_t)certificate + certificateSize) && stub[i] != 0)
            foreign++;
    if (foreign)
        throw ToolError(what + ": it has " + std::to_string(size - end) + " bytes behind its last section that are "
                        "not a certificate table; binding would lose them");
    return signed_;
}

// The sections behind the resource section may move when they hold only
// the base relocations: nothing in the image points into them but their
// data directory.
bool Movable(const PeHeaders& h, const unsigned char* stub, const PeSection& s)
{
    uint32_t rva, size;
    PeDirectory(h, stub, PeBaseRelocationDirectory, &rva, &size);
    return rva == s.VirtualAddress && size <= std::max(s.VirtualSize, s.RawSize);
}

// The section that starts with the resource directory, when it can be
// replaced: behind it in the image and in the file lie only sections that
// can move. -1 when there is none such.
int ReplaceableResourceSection(const PeHeaders& h, const unsigned char* stub)
{
    uint32_t rva, size;
    PeDirectory(h, stub, PeResourceDirectory, &rva, &size);
    if (rva == 0 || size == 0)
        return -1;
    size_t r = 0;
    while (r < h.Sections.size() && h.Sections[r].VirtualAddress != rva)
        r++;
    if (r == h.Sections.size() || !h.Sections[r].RawSize)
        return -1;
    for (size_t i = 0; i < h.Sections.size(); i++) {
        const PeSection& s = h.Sections[i];
        if (i > r && !Movable(h, stub, s))
            return -1;
        if (i < r && s.RawSize && (uint64_t)s.RawPointer + s.RawSize > h.Sections[r].RawPointer)
            return -1;
        if (i > r && s.RawSize && s.RawPointer < h.Sections[r].RawPointer)
            return -1;
    }
    return (int)r;
}

std::vector<SectionResource> StubResources(const unsigned char* stub, size_t size, const std::string& what)
{
    std::vector<SectionResource> kept;
    for (const PeResource& r : ListResources(stub, size, what)) {
        if (IsPayloadResource(r))
            continue;
        SectionResource s;
        s.Type = r.Type;
        s.Name = r.Name;
        s.Language = r.Language;
        s.CodePage = r.CodePage;
        s.Data = r.Size ? stub + r.Offset : stub;     // never 0: only the payload is streamed
        s.Size = r.Size;
        kept.push_back(s);
    }
    return kept;
}

// A section's span in the image.
uint32_t Span(const PeSection& s)
{
    return s.VirtualSize ? s.VirtualSize : s.RawSize;
}

void PutSection(std::vector<unsigned char>& headers, const PeSection& s)
{
    unsigned char* p = &headers[s.HeaderOffset];
    memcpy(p, s.Name, 8);
    WriteLE32(p + 8, s.VirtualSize);
    WriteLE32(p + 12, s.VirtualAddress);
    WriteLE32(p + 16, s.RawSize);
    WriteLE32(p + 20, s.RawPointer);
    WriteLE32(p + 36, s.Characteristics);
}

} // namespace

BoundImage WriteBoundImage(const unsigned char* stub, size_t stubSize, const std::string& what,
                           const std::string& payloadFile, uint64_t payloadSize, OutputFile& out)
{
    PeHeaders h = ReadPeHeaders(stub, stubSize, what);
    BoundImage result;
    result.DroppedCertificate = CheckAppendedData(h, stub, stubSize, what);
    if (h.DirectoryCount <= PeResourceDirectory)
        throw ToolError(what + ": its optional header has no room for a resource directory");
    std::vector<SectionResource> resources = StubResources(stub, stubSize, what);

    // The new resource section takes the place of the old one when only
    // sections that can move lie behind it (they then move behind the new
    // one); else it goes behind the last section, and the old one stays
    // unused.
    int replaced = ReplaceableResourceSection(h, stub);
    result.NewSection = replaced < 0;
    std::vector<PeSection> tail;     // sections that move behind the new one
    PeSection section = {};
    uint64_t copied;                 // bytes of the stub copied as they are
    if (!result.NewSection) {
        section = h.Sections[replaced];
        tail.assign(h.Sections.begin() + replaced + 1, h.Sections.end());
        copied = section.RawPointer;
    } else {
        const size_t header = h.SectionTable + PeSectionHeaderSize * h.Sections.size();
        bool room = header + PeSectionHeaderSize <= h.SizeOfHeaders;
        for (size_t i = header; room && i < header + PeSectionHeaderSize; i++)
            room = stub[i] == 0;
        if (!room || h.Sections.size() >= 0xFFFF)
            throw ToolError(what + ": no room in its headers for another section (its resources are not its last "
                                   "section, so binding needs one)");
        memcpy(section.Name, ".rsrc", 6);
        section.Characteristics = PeSectionInitializedData | PeSectionReadable;
        section.HeaderOffset = header;
        uint64_t imageEnd = AlignUp(ReadLE32(&stub[h.SizeOfImageField()]), h.SectionAlignment);
        for (const PeSection& s : h.Sections)
            imageEnd = std::max(imageEnd, AlignUp((uint64_t)s.VirtualAddress + Span(s), h.SectionAlignment));
        if (imageEnd > 0xFFFFFFFFu)
            throw ToolError(what + ": damaged PE file (its sections reach beyond 4 GiB)");
        section.VirtualAddress = (uint32_t)imageEnd;
        copied = SectionDataEnd(h);
    }
    if (copied < h.SizeOfHeaders)
        throw ToolError(what + ": damaged PE file (its resource section overlaps its headers)");

    SectionResource update;
    update.Type.Name = u"UPDATE";
    update.Name.Id = PayloadResourceId;
    update.Language = PayloadLanguage;
    update.Size = payloadSize;
    resources.push_back(update);
    ResourceSectionHead head = BuildResourceSection(resources, section.VirtualAddress);
    result.StubResources = head.Count - 1;

    // The layout: the new section, then the sections that move.
    const uint32_t oldRawSize = result.NewSection ? 0 : section.RawSize;
    uint64_t rawAt = AlignUp(copied, h.FileAlignment);
    uint64_t rawSize = AlignUp(head.Size, h.FileAlignment);
    uint64_t imageEnd = AlignUp((uint64_t)section.VirtualAddress + head.Size, h.SectionAlignment);
    const std::string tooLarge = "a payload of " + std::to_string(payloadSize) + " bytes makes " + what +
                                 " larger than an executable can be";
    if (rawAt + rawSize > 0xFFFFFFFFu || imageEnd > 0xFFFFFFFFu)
        throw ToolError(tooLarge);
    section.VirtualSize = (uint32_t)head.Size;
    section.RawPointer = (uint32_t)rawAt;
    section.RawSize = (uint32_t)rawSize;
    std::vector<PeSection> moved = tail;
    uint64_t rawEnd = rawAt + rawSize;
    for (PeSection& s : moved) {
        s.VirtualAddress = (uint32_t)imageEnd;
        imageEnd = AlignUp(imageEnd + Span(s), h.SectionAlignment);
        if (s.RawSize) {
            s.RawPointer = (uint32_t)AlignUp(rawEnd, h.FileAlignment);
            rawEnd = (uint64_t)s.RawPointer + s.RawSize;
        }
        if (rawEnd > 0xFFFFFFFFu || imageEnd > 0xFFFFFFFFu)
            throw ToolError(tooLarge);
    }

    // The headers, changed for the new layout; the checksum goes in last.
    std::vector<unsigned char> headers(stub, stub + h.SizeOfHeaders);
    PutSection(headers, section);
    for (const PeSection& s : moved)
        PutSection(headers, s);
    if (result.NewSection) {
        unsigned count = (unsigned)h.Sections.size() + 1;
        headers[h.SectionCountField()] = (unsigned char)count;
        headers[h.SectionCountField() + 1] = (unsigned char)(count >> 8);
    }
    // Data directories that point into a moved section move with it.
    for (unsigned d = 0; d < h.DirectoryCount; d++) {
        if (d == PeCertificateDirectory)
            continue;
        uint32_t rva = ReadLE32(&headers[h.DirectoryField(d)]);
        for (size_t i = 0; i < tail.size(); i++)
            if (rva >= tail[i].VirtualAddress && rva - tail[i].VirtualAddress < Span(tail[i]))
                WriteLE32(&headers[h.DirectoryField(d)], rva - tail[i].VirtualAddress + moved[i].VirtualAddress);
    }
    uint32_t initialized = ReadLE32(&headers[h.InitializedDataField()]);
    if (section.Characteristics & PeSectionInitializedData)
        initialized = initialized - std::min(initialized, oldRawSize) + section.RawSize;
    WriteLE32(&headers[h.InitializedDataField()], initialized);
    WriteLE32(&headers[h.SizeOfImageField()], (uint32_t)imageEnd);
    WriteLE32(&headers[h.DirectoryField(PeResourceDirectory)], section.VirtualAddress);
    WriteLE32(&headers[h.DirectoryField(PeResourceDirectory) + 4], (uint32_t)head.Size);
    if (h.DirectoryCount > PeCertificateDirectory) {
        WriteLE32(&headers[h.DirectoryField(PeCertificateDirectory)], 0);
        WriteLE32(&headers[h.DirectoryField(PeCertificateDirectory) + 4], 0);
    }
    WriteLE32(&headers[h.CheckSumField()], 0);

    Sink sink = { out, {} };
    sink.Write(headers.data(), headers.size());
    sink.Write(stub + h.SizeOfHeaders, (size_t)(copied - h.SizeOfHeaders));
    sink.Zeros(section.RawPointer - copied);
    sink.Write(head.Bytes.data(), head.Bytes.size());
    sink.Copy(payloadFile, payloadSize);
    sink.Zeros((uint64_t)section.RawPointer + section.RawSize - sink.checksum.Length);
    for (size_t i = 0; i < tail.size(); i++) {
        if (!tail[i].RawSize)
            continue;
        sink.Zeros(moved[i].RawPointer - sink.checksum.Length);
        sink.Write(stub + tail[i].RawPointer, tail[i].RawSize);
    }

    result.Size = sink.checksum.Length;
    result.Checksum = PeChecksumValue(sink.checksum);
    unsigned char value[4];
    WriteLE32(value, result.Checksum);
    out.WriteAt(h.CheckSumField(), value, 4);
    return result;
}
