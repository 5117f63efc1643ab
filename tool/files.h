// Files on the publisher's disk for the tool: whole-file input and output
// (output is written to a temporary file beside the target and renamed over
// it only when complete, so a failure never leaves a half-written or
// truncated target behind), file times and folder listings of the host.
#ifndef TOOL_FILES_H
#define TOOL_FILES_H

#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The contents of a regular file. Throws ToolError naming the file.
std::vector<unsigned char> ReadWholeFile(const std::string& path);

// Creates or replaces path with exactly size bytes. On failure throws
// ToolError; the target is then as it was, and no temporary file remains.
void WriteWholeFile(const std::string& path, const unsigned char* data, size_t size);

inline void WriteWholeFile(const std::string& path, const std::vector<unsigned char>& data)
{
    WriteWholeFile(path, data.empty() ? 0 : data.data(), data.size());
}

// A file written piece by piece: into a temporary file beside the target,
// put in place by Commit. Without Commit (a failure on the way), the target
// stays as it was and the temporary file is removed. Every method throws
// ToolError naming the target.
class OutputFile {
public:
    explicit OutputFile(const std::string& target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // At the end of what was written.
    void Write(const unsigned char* data, size_t size);
    // At offset, over bytes already written and beyond them (offset at most
    // the size so far); the next Write still appends.
    void WriteAt(uint64_t offset, const unsigned char* data, size_t size);
    // Bytes already written, read back.
    void ReadAt(uint64_t offset, unsigned char* data, size_t size);
    uint64_t Size() const { return size_; }
    // Drops what was written from size on (size at most the size so far);
    // the next Write appends at size.
    void CutTo(uint64_t size);
    // Flushes and closes the temporary file; it can then be read back.
    void Close();
    std::string TemporaryPath() const { return temporary_.u8string(); }
    // Closes the file if still open and renames it over the target.
    void Commit();

private:
    std::string name_;
    std::filesystem::path target_, temporary_;
    std::fstream out_;
    uint64_t size_ = 0;
    bool committed_ = false;
};

// A new, empty folder in the system's temporary folder, removed with all
// that it holds when the object goes. The constructor throws ToolError.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// ---- File times and folder listings of the host ----

// The file's last-write time as a FILETIME count (100 ns units since
// 1601-01-01 UTC). Throws ToolError.
uint64_t LastWriteTime(const std::filesystem::path& file);

// Sets the file's times to a FILETIME count: creation (where the host keeps
// one), last-access and last-write. Throws ToolError.
void SetFileTimes(const std::filesystem::path& file, uint64_t time);

// The regular files directly inside a folder (not in its subfolders), in
// the order of their names. A symbolic link counts as the file it leads to;
// one that leads outside the folder is refused unless followLinksOut (see
// tool/folder_links.h). Throws ToolError.
std::vector<std::filesystem::path> FilesInFolder(const std::filesystem::path& folder, bool followLinksOut);

// The running program's own file. Throws ToolError.
std::filesystem::path ProgramPath();

// FILETIME count as ISO 8601 UTC: "2020-01-02T03:04:05Z", with the 100 ns
// fraction (".1234567") when it is not zero.
std::string IsoTime(uint64_t time);

#endif
