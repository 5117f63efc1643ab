// Files that may change while qz2 reads them (a build still writing into the
// folder being packed): each read is framed by two looks at the file's size
// and last-write time. A file that changed under a read is read again once;
// a file that changes again is refused, naming it, so that an archive never
// holds a torn or cut copy that its digests would then vouch for.
#ifndef TOOL_STEADY_READ_H
#define TOOL_STEADY_READ_H

#include <stdint.h>

#include <filesystem>
#include <functional>

struct FileState {
    uint64_t Size;
    uint64_t LastWrite;       // FILETIME count
};

// The file's size and last-write time. Throws ToolError naming the file.
FileState StateOfFile(const std::filesystem::path& file);

// Runs read, which reads the whole file as it was in the state handed to it,
// and looks at the file again: when it changed, runs read once more (read
// starts its work anew), and when it changed again throws ToolError naming
// the file. An exception from read stands when the file did not change.
// Returns the state that the kept read saw.
FileState ReadSteadily(const std::filesystem::path& file, const std::function<void(const FileState&)>& read);

// For tests: called after each read of a file, before the file is looked at
// again, so that a test can change the file at that moment. None by default.
extern void (*AfterSteadyRead)(const std::filesystem::path& file);

#endif
