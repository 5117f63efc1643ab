// qz2 compress and qz2 expand: one raw stream of the archive's compression
// format per file, with no header; the expanded size travels separately.
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "archive/codec/compress.h"
#include "archive/codec/expand.h"
#include "archive/codec/expansion_size.h"
#include "archive/format/layout.h"
#include "tool/command.h"
#include "tool/files.h"
#include "tool/options.h"
#include "tool/progress.h"

namespace {

const uint64_t LargestBlock = 0xFFFFFFFEu;   // sizes are 32-bit in the format's consumers

// Digits only, because stoull would also take a sign or leading blanks and turn "-1" into a huge
// number. Ten digits at most, because 9999999999 still fits 64 bits and stoull cannot overflow;
// 4294967295 passes here and is refused by the limit below.
uint32_t ParseSize(const std::string& text)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("--size wants a number of bytes, not \"" + text + "\"");
    uint64_t value = std::stoull(text);
    if (value > LargestBlock)
        throw UsageError("--size " + text + " is larger than a stream can expand to");
    return (uint32_t)value;
}

} // namespace

int CompressCommand(const Arguments& arguments)
{
    CommandLine line = ReadCommandLine(arguments, { LevelRule });
    const std::vector<std::string>& files = line.Operands;
    CompressLevel level = LevelOption(line, CompressDefault);
    if (files.size() != 2)
        throw UsageError("wants an input and an output file");
    const std::string& input = files[0];
    const std::string& output = files[1];

    std::vector<unsigned char> data = ReadWholeFile(input);
    if ((uint64_t)data.size() > LargestBlock)
        throw ToolError(input + ": too large for one stream (4 GiB and more)");
    std::vector<unsigned char> stream;
    {
        // The inner scope destroys the progress object before the output is written and the
        // summary printed.
        Progress progress("compressing " + input);
        stream = CompressBlock(data.data(), data.size(), level, Progress::Report, &progress);
    }
    WriteWholeFile(output, stream);
    // Empty input would divide by zero and is shown as 100%; 1000 bytes packed into 250 show as
    // 25.0%.
    printf("%s: %zu bytes -> %s: %zu bytes (%.1f%%)\n", input.c_str(), data.size(), output.c_str(),
           stream.size(), data.empty() ? 100.0 : 100.0 * stream.size() / data.size());
    return 0;
}

int ExpandCommand(const Arguments& arguments)
{
    CommandLine line = ReadCommandLine(arguments, { { "--size", "a number of bytes" } });
    const std::vector<std::string>& files = line.Operands;
    // Asked for separately from parsing, so that a missing option and a malformed number get
    // different messages.
    if (!HasOption(line, "--size"))
        throw UsageError("wants --size N, the expanded size in bytes");
    uint32_t size = ParseSize(OptionValue(line, "--size"));
    if (files.size() != 2)
        throw UsageError("wants an input and an output file");
    const std::string& input = files[0];
    const std::string& output = files[1];

    std::vector<unsigned char> stream = ReadWholeFile(input);
    // Keeps the casts of the stream's size to 32 bits below exact.
    if ((uint64_t)stream.size() > LargestBlock)
        throw ToolError(input + ": too large to be a stream");
    // The stream proves how much it expands to before the room for its
    // output is taken: a short stream cannot make qz2 reserve what --size asks.
    const std::string notThatStream = input + ": not a stream that expands to exactly " + std::to_string(size) +
                                      " bytes (corrupt, truncated, or made for another size)";
    uint64_t expanded = 0;
    // The tests run from cheap to costly: first the two sizes alone, then a pass over the stream
    // that yields only a length, then the comparison. A stream measured at 900 bytes is refused
    // for --size 1000.
    if (!ExpansionPossible((uint32_t)stream.size(), size) ||
        !MeasureExpansion(stream.data(), (uint32_t)stream.size(), size, &expanded) || expanded != size)
        throw ToolError(notThatStream);
    std::vector<unsigned char> data(size);
    uint32_t consumed = 0;
    {
        Progress progress("expanding " + input);
        // ExpandBlock is given no progress callback, so only the start and the end can be
        // reported.
        progress.Update(0, 1);
        if (!ExpandBlock(data.data(), size, stream.data(), (uint32_t)stream.size(), &consumed))
            throw ToolError(notThatStream);
        progress.Update(1, 1);
    }
    // A stream may expand correctly and still end early in its file: with 480 of 500 bytes
    // consumed, 20 follow and the file is refused. This comes before the write, so a refused input
    // produces no output file.
    if (consumed != stream.size())
        throw ToolError(input + ": " + std::to_string(stream.size() - consumed) +
                        " bytes follow the end of the stream");
    WriteWholeFile(output, data);
    printf("%s: %zu bytes -> %s: %zu bytes\n", input.c_str(), stream.size(), output.c_str(), data.size());
    return 0;
}
