// qz2 bind on crafted executables, PE32 and PE32+: the payload goes into a
// resource section that qz2 writes itself, the stub's other resources stay
// byte for byte, the layout stays valid (sections in order and adjacent,
// aligned, the image size, the checksum), a certificate table is dropped
// with a warning, and binding the result again gives the same file. What
// the tool cannot bind safely is refused, and no file is written; so is a
// payload larger than the 32-bit updater can map, unless forced.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/crafted_pe.h"
#include "host/qz2_program.h"
#include "tool/command.h"
#include "tool/errors.h"
#include "tool/pe/payload_ceiling.h"
#include "tool/pe/pe_resource.h"

namespace fs = std::filesystem;

namespace {

Bytes ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const Bytes& data)
{
    std::ofstream out(p, std::ios::binary);
    out.write((const char*)data.data(), (std::streamsize)data.size());
}

std::string Text(const fs::path& p)
{
    Bytes b = ReadFile(p);
    return std::string(b.begin(), b.end());
}

uint32_t U32(const Bytes& f, size_t at)
{
    return ReadLE32(&f[at]);
}

uint16_t U16(const Bytes& f, size_t at)
{
    return (uint16_t)(f[at] | f[at + 1] << 8);
}

// The PE checksum, word by word over the whole file, its own field as zero.
uint32_t ReferenceChecksum(const Bytes& f, size_t field)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < f.size(); i += 2) {
        uint32_t word = f[i] | (i + 1 < f.size() ? f[i + 1] << 8 : 0);
        if (i >= field && i < field + 4)
            word = 0;
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return (uint32_t)((sum & 0xFFFF) + (sum >> 16) + f.size());
}

struct Section {
    std::string name;
    uint32_t virtualSize, rva, rawSize, raw;
};

struct Layout {
    size_t optional, directories;
    std::vector<Section> sections;
};

Layout ReadLayout(const Bytes& f)
{
    Layout l;
    size_t coff = U32(f, 0x3C) + 4;
    l.optional = coff + 20;
    l.directories = l.optional + (U16(f, l.optional) == 0x20B ? 112 : 96);
    size_t table = l.optional + U16(f, coff + 16);
    for (unsigned i = 0; i < U16(f, coff + 2); i++) {
        size_t s = table + 40 * i;
        l.sections.push_back({ std::string((const char*)&f[s], strnlen((const char*)&f[s], 8)), U32(f, s + 8),
                               U32(f, s + 12), U32(f, s + 16), U32(f, s + 20) });
    }
    return l;
}

const Section* Named(const Layout& l, const std::string& name)
{
    for (const Section& s : l.sections)
        if (s.name == name)
            return &s;
    return 0;
}

CraftedResource Resource(std::u16string typeName, uint32_t typeId, std::u16string name, uint32_t nameId,
                         uint16_t language, const std::string& data)
{
    CraftedResource r;
    r.TypeName = typeName;
    r.TypeId = typeId;
    r.Name = name;
    r.NameId = nameId;
    r.Language = language;
    r.Data.assign(data.begin(), data.end());
    return r;
}

// The stub's own resources, and an old payload.
std::vector<CraftedResource> StubResources(std::vector<uint16_t> payloadLanguages)
{
    std::vector<CraftedResource> list = { Resource(u"NOTES", 0, u"README", 0, 1033, "notes, English"),
                                          Resource(u"NOTES", 0, u"README", 0, 1041, "notes, Japanese") };
    for (uint16_t language : payloadLanguages)
        list.push_back(Resource(u"UPDATE", 0, u"", 102, language, "an old payload"));
    list.push_back(Resource(u"", 5, u"", 100, 1041, "dialog 100"));
    list.push_back(Resource(u"", 5, u"", 101, 1041, "dialog 101, longer"));
    list.push_back(Resource(u"", 24, u"", 1, 1041, "<assembly/>"));
    return list;
}

class Qz2Bind : public ::testing::Test {
protected:
    void SetUp() override
    {
        work_ = fs::path(QZ2_WORK_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(work_);
        fs::create_directories(work_ / "in");
        std::ofstream(work_ / "in" / "UPDATE.INI") << "[SETUP]\r\nGameTitle=Game\r\n";
        std::ofstream(work_ / "in" / "a.dat") << std::string(5000, 'a');
        // a.qz2 is larger than a page: the resources grow past the page
        // that the stub's took, and what lies behind them moves.
        EXPECT_EQ(0, Qz2({ "pack", "--store", "-o", "a.qz2", "in" }).code);
        std::ofstream(work_ / "in" / "b.dat") << "one more entry";
        EXPECT_EQ(0, Qz2({ "pack", "-o", "b.qz2", "in" }).code);
    }
    Outcome Qz2(const std::vector<std::string>& words) { return RunQz2(work_, words); }
    fs::path work_;
};

// What the loader needs of the bound image, and what the stub gave it.
void ExpectSoundImage(const Bytes& stub, const Bytes& bound, const Bytes& payload, bool plus)
{
    Layout l = ReadLayout(bound);
    ASSERT_FALSE(l.sections.empty());
    EXPECT_EQ(plus ? 0x20B : 0x10B, U16(bound, l.optional));
    const uint32_t sa = U32(bound, l.optional + 32), fa = U32(bound, l.optional + 36);
    uint32_t rawEnd = U32(bound, l.optional + 60);
    for (size_t i = 0; i < l.sections.size(); i++) {
        const Section& s = l.sections[i];
        SCOPED_TRACE(s.name);
        EXPECT_EQ(0u, s.raw % fa);
        EXPECT_EQ(0u, s.rawSize % fa);
        EXPECT_GE(s.raw, rawEnd) << "sections' data in order, none overlapping";
        rawEnd = s.raw + s.rawSize;
        if (i > 0) {
            EXPECT_EQ(AlignTo(l.sections[i - 1].rva + l.sections[i - 1].virtualSize, sa), s.rva) << "adjacent";
        }
    }
    EXPECT_EQ(rawEnd, bound.size()) << "nothing behind the last section";
    const Section& last = l.sections.back();
    EXPECT_EQ(AlignTo(last.rva + last.virtualSize, sa), U32(bound, l.optional + 56)) << "SizeOfImage";
    EXPECT_EQ(ReferenceChecksum(bound, l.optional + 64), U32(bound, l.optional + 64));
    EXPECT_EQ(0u, U32(bound, l.directories + 32)) << "certificate table";
    EXPECT_EQ(0u, U32(bound, l.directories + 36));

    // The resource directory covers the last section but moved ones.
    uint32_t resources = U32(bound, l.directories + 16);
    const Section* rsrc = 0;
    for (const Section& s : l.sections)
        if (s.rva == resources)
            rsrc = &s;
    ASSERT_NE(nullptr, rsrc);
    EXPECT_EQ(".rsrc", rsrc->name);
    EXPECT_EQ(rsrc->virtualSize, U32(bound, l.directories + 20));

    // The code as it was, where it was; a section behind the resources with
    // its bytes, relocations with their directory.
    Layout old = ReadLayout(stub);
    const Section* code = Named(l, ".text");
    ASSERT_NE(nullptr, code);
    EXPECT_EQ(CraftedCodeRva, (int)code->rva);
    EXPECT_EQ(CraftedCode(), Bytes(bound.begin() + code->raw, bound.begin() + code->raw + CraftedCode().size()));
    for (const char* name : { ".reloc", ".data" }) {
        const Section* before = Named(old, name);
        const Section* after = Named(l, name);
        EXPECT_EQ(!before, !after) << name;
        if (!before || !after)
            continue;
        EXPECT_EQ(CraftedTail(), Bytes(bound.begin() + after->raw, bound.begin() + after->raw + CraftedTail().size()));
        if (std::string(name) == ".reloc") {
            EXPECT_EQ(after->rva, U32(bound, l.directories + 40));
            EXPECT_GT(after->rva, rsrc->rva) << "moved behind the resources";
        } else {
            EXPECT_EQ(before->rva, after->rva);
        }
    }

    // Resources: the stub's own byte for byte, one payload, the archive.
    std::vector<PeResource> was = ListResources(stub, "stub"), now = ListResources(bound, "bound");
    size_t kept = 0;
    for (const PeResource& r : was) {
        if (IsPayloadResource(r))
            continue;
        kept++;
        bool found = false;
        for (const PeResource& n : now) {
            if (n.Type.Id == r.Type.Id && n.Type.Name == r.Type.Name && n.Name.Id == r.Name.Id &&
                n.Name.Name == r.Name.Name && n.Language == r.Language) {
                found = true;
                EXPECT_EQ(Bytes(stub.begin() + r.Offset, stub.begin() + r.Offset + r.Size),
                          Bytes(bound.begin() + n.Offset, bound.begin() + n.Offset + n.Size));
            }
        }
        EXPECT_TRUE(found) << "resource " << r.Type.Id << "/" << r.Name.Id << "/" << r.Language;
    }
    EXPECT_EQ(kept + 1, now.size());
    std::vector<PeResource> payloads = FindPayloadResources(bound, "bound");
    ASSERT_EQ(1u, payloads.size());
    EXPECT_EQ(PayloadLanguage, payloads[0].Language);
    EXPECT_EQ(payload, Bytes(bound.begin() + payloads[0].Offset, bound.begin() + payloads[0].Offset + payloads[0].Size));
}

TEST_F(Qz2Bind, BoundImagesAreSoundAndKeepTheStubsResources)
{
    Bytes certificate(24, 0);
    WriteLE32(&certificate[0], 24);
    Put16(certificate, 4, 0x200);
    Put16(certificate, 6, 2);
    struct Case {
        const char* label;
        bool plus;
        std::vector<uint16_t> payloads;
        Behind after;
        Bytes certificate;
    } cases[] = {
        { "PE32, resources last, no payload yet", false, {}, Behind::Nothing, {} },
        { "PE32+, relocations behind the resources", true, { 1041 }, Behind::Relocations, {} },
        { "PE32, data behind the resources", false, { 1041 }, Behind::Data, {} },
        { "PE32+, signed", true, {}, Behind::Relocations, certificate },
        { "PE32, payloads in two languages", false, { 1033, 1041 }, Behind::Nothing, {} },
    };
    const Bytes a = ReadFile(work_ / "a.qz2"), b = ReadFile(work_ / "b.qz2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CraftedPe pe;
        pe.Plus = c.plus;
        pe.Resources = StubResources(c.payloads);
        pe.After = c.after;
        pe.Certificate = c.certificate;
        Bytes stub = BuildCraftedPe(pe);
        WriteFile(work_ / "STUB.exe", stub);

        Outcome r = Qz2({ "bind", "--stub", "STUB.exe", "--payload", "a.qz2", "-o", "PATCH.exe" });
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_EQ("PATCH.exe: STUB.exe with a payload of " + std::to_string(a.size()) + " bytes, 2 entries\n", r.out);
        EXPECT_EQ(c.certificate.empty() ? "" : "qz2 bind: warning: STUB.exe is signed; binding breaks a signature, so "
                                               "PATCH.exe has no certificate table: sign PATCH.exe after binding\n",
                  r.err);
        Bytes bound = ReadFile(work_ / "PATCH.exe");
        ExpectSoundImage(stub, bound, a, c.plus);
        EXPECT_EQ("PATCH.exe: ok, 2 entries, digests match\n", Qz2({ "verify", "PATCH.exe" }).out);

        // Bound again with the same payload: the same file; with another
        // (smaller than a page): that one alone.
        r = Qz2({ "bind", "--stub", "PATCH.exe", "--payload", "a.qz2", "-o", "AGAIN.exe" });
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_TRUE(bound == ReadFile(work_ / "AGAIN.exe"));
        r = Qz2({ "bind", "--stub", "PATCH.exe", "--payload", "b.qz2", "-o", "PATCH.exe" });
        ASSERT_EQ(0, r.code) << r.err;
        ExpectSoundImage(stub, ReadFile(work_ / "PATCH.exe"), b, c.plus);
        EXPECT_EQ("PATCH.exe: ok, 3 entries, digests match\n", Qz2({ "verify", "PATCH.exe" }).out);
    }
}

// Stubs that binding would damage or lose data of: refused with the
// reason, and no file written (an old one stays).
TEST_F(Qz2Bind, Refusals)
{
    CraftedPe appended;
    appended.Resources = StubResources({});
    appended.Appended = { 'o', 'v', 'e', 'r', 'l', 'a', 'y' };
    CraftedPe noRoom;
    noRoom.Resources = StubResources({});
    noRoom.After = Behind::Data;
    noRoom.SizeOfHeaders = 0x200;      // the section table fills the headers
    Bytes symbols = BuildCraftedPe(CraftedPe());
    WriteLE32(&symbols[0x84 + 8], 0x400);
    WriteLE32(&symbols[0x84 + 12], 1);
    Bytes notPe(512, 'x');
    struct Case {
        const char* label;
        Bytes stub;
        std::string message;
    } cases[] = {
        { "data behind the sections", BuildCraftedPe(appended),
          "qz2 bind: STUB.exe: it has 7 bytes behind its last section that are not a certificate table; binding "
          "would lose them\n" },
        { "no room for another section", BuildCraftedPe(noRoom),
          "qz2 bind: STUB.exe: no room in its headers for another section (its resources are not its last section, "
          "so binding needs one)\n" },
        { "a symbol table", symbols,
          "qz2 bind: STUB.exe: not stripped; binding would leave its symbol table behind (strip it first)\n" },
        { "not an executable", notPe, "qz2 bind: STUB.exe: not an executable (PE file)\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(work_ / "STUB.exe", c.stub);
        std::ofstream(work_ / "PATCH.exe") << "old patch";
        Outcome r = Qz2({ "bind", "--stub", "STUB.exe", "--payload", "a.qz2", "-o", "PATCH.exe" });
        EXPECT_EQ(1, r.code);
        EXPECT_EQ(c.message, r.err);
        EXPECT_EQ("old patch", Text(work_ / "PATCH.exe"));
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(work_))
            files += e.path().filename().string().rfind(".qz2-", 0) == 0;
        EXPECT_EQ(0u, files) << "a temporary file left behind";
    }
}

// An archive of one stored entry of size bytes that are never written: a
// sparse file, however large, that takes no room on the disk.
void WriteSparseArchive(const fs::path& p, uint32_t size)
{
    unsigned char header[ArchiveHeaderSize] = {};
    memcpy(header, ArchiveMagic, sizeof ArchiveMagic);
    const uint32_t directory = ArchiveHeaderSize + ((size + 15) & ~15u);
    WriteLE32(&header[8], directory);
    WriteLE32(&header[12], 1);
    ArchiveEntry e = {};
    strcpy((char*)e.Name, "big.dat");
    WriteLE32(e.ExpandedSize, size);
    WriteLE32(e.StoredSize, size);
    std::ofstream out(p, std::ios::binary);
    out.write((const char*)header, sizeof header);
    out.seekp(directory);
    out.write((const char*)&e, sizeof e);
}

std::string CeilingText(const std::string& payload, const std::string& size, const std::string& ceiling)
{
    return payload + ": a payload of " + size + " is larger than the 32-bit updater can map (" + ceiling + ")";
}

// The program itself: a payload just beyond the ceiling, bound to a 32-bit
// stub, is refused before any entry is read, naming the limit and what to do
// instead; nothing is written.
TEST_F(Qz2Bind, PayloadBeyondTheCeilingIsRefused)
{
    ASSERT_EQ(0u, PayloadCeiling % (1 << 20));
    const uint32_t entry = (uint32_t)PayloadCeiling;
    WriteSparseArchive(work_ / "big.qz2", entry);
    const uint64_t size = fs::file_size(work_ / "big.qz2");
    ASSERT_GT(size, PayloadCeiling);
    CraftedPe pe;
    pe.Resources = StubResources({});
    WriteFile(work_ / "STUB.exe", BuildCraftedPe(pe));
    std::ofstream(work_ / "PATCH.exe") << "old patch";
    Outcome r = Qz2({ "bind", "--stub", "STUB.exe", "--payload", "big.qz2", "-o", "PATCH.exe" });
    EXPECT_EQ(1, r.code);
    char mib[64];
    snprintf(mib, sizeof mib, "%.1f MiB (%llu bytes)", (double)size / (1 << 20), (unsigned long long)size);
    EXPECT_EQ("qz2 bind: " + CeilingText("big.qz2", mib, std::to_string(PayloadCeiling >> 20) + " MiB") + ": the patch would not start. Make a delta patch, or "
              "split the update into several patches, each with a part of the files; --force binds it all the same\n",
              r.err);
    EXPECT_EQ("old patch", Text(work_ / "PATCH.exe"));
}

// A command run in this process (so that a lowered PayloadCeiling holds):
// its refusal (empty when it ran to its end) and what it wrote to stderr.
struct InProcess {
    std::string refusal, err;
};

InProcess RunInProcess(int (*command)(const Arguments&), const Arguments& words)
{
    InProcess r;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
        EXPECT_EQ(0, command(words));
    } catch (const ToolError& e) {
        r.refusal = e.what();
    }
    ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

// The same rule with the ceiling lowered to a small archive's size, bind and
// make-patch run in this process: beyond it a 32-bit stub is refused and
// --force binds with a warning; at the ceiling, or with a 64-bit stub, the
// patch is bound without a word.
TEST_F(Qz2Bind, PayloadCeilingRows)
{
    struct Lowered {
        uint64_t was = PayloadCeiling;
        ~Lowered() { PayloadCeiling = was; }
    } restore;
    const uint64_t size = fs::file_size(work_ / "a.qz2");
    for (bool plus : { false, true }) {
        CraftedPe pe;
        pe.Plus = plus;
        pe.Resources = StubResources({});
        WriteFile(work_ / (plus ? "STUB64.exe" : "STUB32.exe"), BuildCraftedPe(pe));
    }
    // make-patch: two versions that differ in one file, of 4000 bytes that
    // do not compress.
    fs::create_directories(work_ / "v1");
    std::ofstream(work_ / "v1" / "a.dat") << "old";
    fs::create_directories(work_ / "v2");
    Bytes noise(4000);
    uint32_t x = 12345;
    for (unsigned char& b : noise) {
        x = x * 1103515245u + 12345u;
        b = (unsigned char)(x >> 23);
    }
    WriteFile(work_ / "v2" / "a.dat", noise);
    std::ofstream(work_ / "SETUP.TXT") << "CompanyName=C\nGameTitle=G\nGameClass=K\nGameDir=D\n";

    const std::string beyond = CeilingText((work_ / "a.qz2").string(), std::to_string(size) + " bytes",
                                           std::to_string(size - 1) + " bytes");
    struct Case {
        const char* label;
        const char* stub;
        uint64_t ceiling;
        bool force;
        std::string refusal;      // "" when bound
        std::string warning;
    } cases[] = {
        { "32-bit, beyond", "STUB32.exe", size - 1, false,
          beyond + ": the patch would not start. Make a delta patch, or split the update into several patches, "
                   "each with a part of the files; --force binds it all the same",
          "" },
        { "32-bit, beyond, forced", "STUB32.exe", size - 1, true, "",
          "qz2 bind: warning: " + beyond + "; bound as asked (--force): the patch may not start\n" },
        { "32-bit, at the ceiling", "STUB32.exe", size, false, "", "" },
        { "64-bit, beyond", "STUB64.exe", size - 1, false, "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(work_ / "PATCH.exe");
        PayloadCeiling = c.ceiling;
        Arguments bind = { "--stub", (work_ / c.stub).string(), "--payload", (work_ / "a.qz2").string(), "-o",
                           (work_ / "PATCH.exe").string() };
        if (c.force)
            bind.push_back("--force");
        InProcess r = RunInProcess(BindCommand, bind);
        EXPECT_EQ(c.warning, r.err);
        EXPECT_EQ(c.refusal, r.refusal);
        EXPECT_EQ(c.refusal.empty(), fs::exists(work_ / "PATCH.exe"));
        if (c.refusal.empty()) {
            EXPECT_EQ("PATCH.exe: ok, 2 entries, digests match\n", Qz2({ "verify", "PATCH.exe" }).out);
        }
    }

    // make-patch binds through bind: refused with nothing written, or
    // forced. Its payload is larger than 4000 bytes.
    PayloadCeiling = 1024;
    for (bool force : { false, true }) {
        SCOPED_TRACE(force ? "make-patch --force" : "make-patch");
        fs::remove(work_ / "PATCH.exe");
        Arguments make = { "--old", (work_ / "v1").string(), "--new", (work_ / "v2").string(), "--setup",
                           (work_ / "SETUP.TXT").string(), "--stub", (work_ / "STUB32.exe").string(), "-o",
                           (work_ / "PATCH.exe").string() };
        if (force)
            make.push_back("--force");
        InProcess r = RunInProcess(MakePatchCommand, make);
        EXPECT_EQ(force, r.refusal.empty()) << r.refusal;
        EXPECT_NE(std::string::npos,
                  (force ? r.err : r.refusal).find("is larger than the 32-bit updater can map (1024 bytes)"))
            << r.refusal << r.err;
        EXPECT_EQ(force, fs::exists(work_ / "PATCH.exe"));
    }
}

} // namespace
