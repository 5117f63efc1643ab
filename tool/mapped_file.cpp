/*
 * Gives callers a whole file as one read-only stretch of memory, shared through a counted pointer,
 * with one implementation for Windows and one for POSIX hosts. Mapping first refuses what is not a
 * regular file, then opens, measures and maps it, and closes its handles before returning, because
 * the view alone keeps the bytes reachable. The destructor releases the view when the last pointer
 * goes. An empty file gives an object without a view, and the failures checked here become a
 * ToolError that begins with the name.
 */
#include "tool/mapped_file.h"

#include <errno.h>
#include <string.h>

#include <filesystem>
#include <system_error>

#include "tool/errors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

void CheckRegularFile(const std::string& name)
{
    std::error_code ec;
    // With an error code this overload does not throw, so a failed lookup reaches the tests below
    // as a status. It follows symbolic links, so a link is judged by its target.
    fs::file_status status = fs::status(fs::u8path(name), ec);
    if (!fs::exists(status))
        throw ToolError(name + ": no such file");
    if (fs::is_directory(status))
        throw ToolError(name + ": is a folder, not a file");
    if (!fs::is_regular_file(status))
        throw ToolError(name + ": not a regular file");
}

} // namespace

#ifdef _WIN32
MappedFile::~MappedFile()
{
    if (Data)
        UnmapViewOfFile(Data);
}

std::shared_ptr<const MappedFile> MapWholeFile(const std::string& name)
{
    CheckRegularFile(name);
    std::shared_ptr<MappedFile> m = std::make_shared<MappedFile>();
    HANDLE file = CreateFileW(fs::u8path(name).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE)
        throw ToolError(name + ": cannot open (error " + std::to_string(GetLastError()) + ")");
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        throw ToolError(name + ": cannot read its size");
    }
    // Where size_t has 32 bits, the cast below would turn 5 GiB into 1 GiB.
    if ((unsigned long long)size.QuadPart > (size_t)-1) {
        CloseHandle(file);
        throw ToolError(name + ": too large");
    }
    // Windows refuses to map an empty file, so Data and Size keep their zeros.
    if (size.QuadPart > 0) {
        HANDLE mapping = CreateFileMappingW(file, 0, PAGE_READONLY, 0, 0, 0);
        const void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : 0;
        // Taken before CloseHandle, which may replace the error code; it means something only when
        // view is null.
        DWORD error = GetLastError();
        if (mapping)
            CloseHandle(mapping);     // the view keeps the mapping alive
        if (!view) {
            CloseHandle(file);
            throw ToolError(name + ": cannot map it into memory (error " + std::to_string(error) + ")");
        }
        m->Data = static_cast<const unsigned char*>(view);
        m->Size = (size_t)size.QuadPart;
    }
    CloseHandle(file);
    return m;
}
#else
MappedFile::~MappedFile()
{
    if (Data)
        munmap(const_cast<unsigned char*>(Data), Size);
}

std::shared_ptr<const MappedFile> MapWholeFile(const std::string& name)
{
    CheckRegularFile(name);
    std::shared_ptr<MappedFile> m = std::make_shared<MappedFile>();
    int fd = open(fs::u8path(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ToolError(name + ": cannot open: " + strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // Saved first, because close may change errno.
        int error = errno;
        close(fd);
        throw ToolError(name + ": cannot read its size: " + strerror(error));
    }
    if ((unsigned long long)st.st_size > (size_t)-1) {
        close(fd);
        throw ToolError(name + ": too large");
    }
    // mmap fails for a length of 0.
    if (st.st_size > 0) {
        void* view = mmap(0, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        int error = errno;
        // mmap reports failure with MAP_FAILED, not with a null pointer.
        if (view == MAP_FAILED) {
            close(fd);
            throw ToolError(name + ": cannot map it into memory: " + strerror(error));
        }
        m->Data = static_cast<const unsigned char*>(view);
        m->Size = (size_t)st.st_size;
    }
    close(fd);
    return m;
}
#endif
