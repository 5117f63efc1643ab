// A file's bytes, mapped read-only into memory (mmap, MapViewOfFile) instead
// of read whole: the archive commands read archives and bound executables
// in place.
#ifndef TOOL_MAPPED_FILE_H
#define TOOL_MAPPED_FILE_H

#include <stddef.h>

#include <memory>
#include <string>

struct MappedFile {
    const unsigned char* Data = 0;   // 0 for an empty file
    size_t Size = 0;
    void* Mapping = 0;               // what unmapping needs, per host
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();
};

// Maps a regular file (path in UTF-8). Throws ToolError naming the file.
std::shared_ptr<const MappedFile> MapWholeFile(const std::string& path);

#endif
