// Writes the seed corpora of the fuzz targets: small inputs of each kind
// that reach the interesting paths at once. Usage: fuzz_seeds CORPUS_DIR
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "archive/format/archive_writer.h"
#include "archive/codec/compress.h"
#include "archive/delta/delta_writer.h"
#include "host/crafted_pe.h"
#include "host/pe_image.h"
#include "support/archive_images.h"
#include "tool/patch/code_deltas.h"

namespace fs = std::filesystem;

namespace {

// Builds small inputs in memory and writes each to a folder named after the fuzz target that reads
// it, so the leading bytes of every seed must follow that target's own input layout. The main
// function sets Root from the command line before the first Seed call, since Seed places its files
// under it. The archive, delta and program seeds come from the project's own writers, which gives
// the fuzzers well-formed starting points to mutate. One DeltaInput serves both the plain delta
// and the transformed one, its pointers being replaced in between.
fs::path Root;

// Creates the target's folder when needed and writes in binary mode, so that 0x0A bytes are not
// translated. A second seed of the same target and name replaces the first.
void Seed(const std::string& target, const std::string& name, const Bytes& data)
{
    fs::create_directories(Root / target);
    std::ofstream out(Root / target / name, std::ios::binary);
    out.write((const char*)data.data(), (std::streamsize)data.size());
}

Bytes Concat(const Bytes& a, const Bytes& b)
{
    Bytes c = a;
    c.insert(c.end(), b.begin(), b.end());
    return c;
}

// Three kinds of contents: text with CRLF lines, a run of one byte that compresses well, and noise
// that hardly does. The last name has bytes above 0x7F.
std::vector<WriterEntry> Entries()
{
    std::vector<WriterEntry> e(3);
    e[0].Name = "UPDATE.INI";
    e[0].Contents = TextBytes("[SETUP]\r\nGameTitle=Game\r\n[UPDATE]\r\nUpdateFile00=u,data\\bgm.dat\r\n");
    e[1].Name = "bgm.dat";
    e[1].Contents = Bytes(300, 'b');
    e[2].Name = "\x83\x66\x81\x5B\x83\x5E.txt";
    e[2].Contents = NoiseBytes(40, 3);
    return e;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds CORPUS_DIR\n");
        return 2;
    }
    Root = argv[1];
    const Bytes text = TextBytes("abcabcabcabbbbbbbb UpdateFile00=u,data\\bgm.dat UpdateFile01=u,data\\se.dat");
    const Bytes samples[] = { text, Bytes(600, 0), NoiseBytes(64, 1), Bytes() };

    // ExpandBlock: mode byte and size, then a stream; the worked examples too.
    Seed("expand", "end-only", { 0, 0, 0, 0x00, 0x00, 0x00, 0x7C, 0xFF });
    // The control word is 0xE42A227C. Its bits give three literals, then copies of 8 bytes at
    // distance 3, 2 at distance 1 and 5 at distance 1, then the end marker: 18 bytes, the same as
    // the start of text.
    Seed("expand", "worked-example", { 0, 0, 0, 0x7C, 0x22, 0x2A, 0xE4, 0x61, 0x62, 0x63, 0x01, 0x00, 0x00, 0xFF });
    for (size_t i = 0; i < 4; i++) {
        Bytes stream = CompressBlock(samples[i].data(), samples[i].size());
        Seed("expand", "stream" + std::to_string(i), Concat({ 0, 0, 0 }, stream));
        // Mode 1 asks for 10 bytes of output. No sample has that length, so these streams reach
        // the size mismatch, while mode 0 above takes the reference's size.
        Seed("expand", "sized" + std::to_string(i), Concat({ 1, 10, 0 }, stream));
        Seed("roundtrip", "sample" + std::to_string(i), samples[i]);
    }

    // Archive images in every form, with and without digests.
    for (uint32_t flags = 0; flags < 4; flags++) {
        for (bool digests : { false, true }) {
            WriterOptions o;
            o.CompressDirectory = flags & 1;
            o.ScrambleDirectory = flags & 2;
            o.ScrambleEntries = flags == 3;
            o.WriteDigests = digests;
            Bytes image = BuildArchive(Entries(), o);
            std::string name = "form" + std::to_string(flags) + (digests ? "-digests" : "");
            Seed("layout", name, image);
            Seed("tool_load", name, image);
            // Holds for one of the eight passes, so each executable is written once.
            if (flags == 1 && digests) {
                Seed("tool_load", "bound.exe", BuildPeFile({ { 1033, BuildImage({}, 0) }, { 1041, image } }));
                Seed("tool_load", "shared-directories.exe", BuildSharedDirectoryPeFile(4));
            }
        }
        // Raw records: two records, then a data area.
        Bytes raw = { (unsigned char)flags, 2 };
        ArchiveParts parts = BuildParts({ { "a.txt", TextBytes("aaaa"), false, false }, { "b.dat", text, true, true } });
        const unsigned char* r = reinterpret_cast<const unsigned char*>(parts.Records.data());
        // Exactly as many records as the count byte says; the target takes what follows them as
        // the data area.
        raw.insert(raw.end(), r, r + 2 * ArchiveEntrySize);
        raw.insert(raw.end(), parts.Data.begin(), parts.Data.end());
        Seed("records", "raw" + std::to_string(flags), raw);
        // Writer entries: length, contents, options; the last four bytes pick a bit.
        Bytes writer = { (unsigned char)(4 | flags), 5, 'h', 'e', 'l', 'l', 'o', 1, 20 };
        writer.insert(writer.end(), 20, 'z');
        // Option 3 compresses and scrambles, and as the last option byte it holds for the whole
        // archive. The final four bytes are also parsed as an entry, its length 16 cut to the 3
        // bytes left. As a number they are 0x210, which picks bit 0 of byte 66, modulo the image's
        // size.
        writer.insert(writer.end(), { 3, 0x10, 0x02, 0x00, 0x00 });
        Seed("records", "writer" + std::to_string(flags), writer);
    }

    const char* lists[] = { "1:a.dat,2:b.dat, c.dat", " 0:x , y,,z", "-2147483648", "+99999999999999999999999",
                            "  \t42abc", "1:\r\nrest" };
    for (size_t i = 0; i < sizeof lists / sizeof *lists; i++)
        Seed("value_list", "list" + std::to_string(i), TextBytes(lists[i]));
    // Deltas: mode byte, old length, old file, then a delta (even) or a new file (odd).
    const Bytes oldFile = Concat(text, NoiseBytes(300, 2));
    Bytes newFile = oldFile;
    newFile[20] ^= 1;
    // The insertion shifts everything behind it by three bytes, so the delta must match old bytes
    // at another offset as well as get past the changed bit.
    newFile.insert(newFile.begin() + 100, { 'n', 'e', 'w' });
    DeltaInput in = {};
    in.Old = oldFile.data();
    in.OldSize = oldFile.size();
    in.New = newFile.data();
    in.NewSize = newFile.size();
    Bytes delta;
    MakeDelta(in, UINT64_MAX, CompressFast, &delta);
    // Length low byte first, as SplitInput reads it: 373 bytes give 0x75, 0x01.
    const Bytes head = { 0, (unsigned char)oldFile.size(), (unsigned char)(oldFile.size() >> 8) };
    Seed("delta", "delta", Concat(Concat(head, oldFile), delta));
    Bytes odd = head;
    odd[0] = 1;
    Seed("delta", "pair", Concat(Concat(odd, oldFile), newFile));
    Seed("value_list", "long-item", TextBytes(std::string(300, 'n') + ",x"));

    // Programs: two x86 builds of 48 functions of 40 bytes that call the
    // next one, the second with 16 bytes more in the middle; as a pair, its
    // transformed delta (for the delta target too), and the new build with
    // its transform's record.
    Bytes programs[2];
    for (int build = 0; build < 2; build++) {
        Bytes code;
        for (uint32_t f = 0; f < 48; f++) {
            // Functions 24 to 47 move up by 16 bytes in the second build.
            if (build == 1 && f == 24)
                code.insert(code.end(), 16, 0x90);
            uint32_t here = CraftedCodeRva + (uint32_t)code.size();
            code.insert(code.end(), { 0x55, 0x8B, 0xEC, 0xA1 });
            Bytes field(4);
            // An absolute address, so it grows by 16 in every moved function though the code
            // around it is the same.
            WriteLE32(field.data(), 0x400000 + here + 64);
            code.insert(code.end(), field.begin(), field.end());
            code.push_back(0xE8);
            // Relative to the end of the call, 13 bytes into the function: 40 - 13 = 27. Only
            // function 23 of the second build calls across the inserted bytes and gets 43.
            WriteLE32(field.data(), (here + 40 + (build == 1 && f == 23 ? 16 : 0)) - (here + 13));
            code.insert(code.end(), field.begin(), field.end());
            // Fills the 13 bytes so far up to 40, with a value that differs between neighbouring
            // functions.
            code.insert(code.end(), 27, (unsigned char)(0x50 + f % 8));
        }
        CraftedPe p;
        p.Code = code;
        programs[build] = BuildCraftedPe(p);
    }
    const Bytes programHead = { 0, (unsigned char)programs[0].size(), (unsigned char)(programs[0].size() >> 8) };
    Seed("code_delta", "programs", Concat(Concat(programHead, programs[0]), programs[1]));
    CodeTransform* t = new CodeTransform;
    // Both seeds below need a transform, so neither is written when none is found.
    if (FindCodeTransform(programs[0].data(), programs[0].size(), programs[1].data(), programs[1].size(), t)) {
        Bytes rewritten = programs[1];
        // The delta is made against the rewritten program, so the forward pass comes first, on a
        // copy: programs[1] is still needed unchanged for the record seed.
        TransformCode(t, 0, rewritten.data(), (uint32_t)rewritten.size(), 0);
        in.Old = programs[0].data();
        in.OldSize = programs[0].size();
        in.New = rewritten.data();
        in.NewSize = rewritten.size();
        in.Transform = t;
        MakeDelta(in, UINT64_MAX, CompressFast, &delta);
        Seed("delta", "program-delta", Concat(Concat(programHead, programs[0]), delta));
        Bytes record(CodeTransformRecordMost);
        // The buffer has room for the largest record and is then cut to the length written.
        record.resize(WriteCodeTransform(t, record.data()));
        // Mode 1 with the new program as first file, because the record describes that file and is
        // read against its size.
        const Bytes recordHead = { 1, (unsigned char)programs[1].size(), (unsigned char)(programs[1].size() >> 8) };
        Seed("code_delta", "record", Concat(Concat(recordHead, programs[1]), record));
    }
    delete t;
    return 0;
}
