/*
 * Converts file times between the host's form and 100 ns ticks since 1601, lists the files of a
 * folder, finds the running program and prints times as text. Times and the program path have one
 * body for Windows and one for other hosts. On Windows the tick count is the system's own and only
 * its halves are split or joined; elsewhere Unix time is shifted by UnixEpochSeconds, which
 * IsoTime uses too.
 */
#include "tool/host_files.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <system_error>

#include "tool/errors.h"
#include "tool/folder_links.h"
#include "tool/names.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
const int64_t UnixEpochSeconds = 11644473600LL;
const int64_t TicksPerSecond = 10000000;

} // namespace

#ifdef _WIN32
uint64_t LastWriteTime(const fs::path& file)
{
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(file.wstring().c_str(), GetFileExInfoStandard, &d))
        throw ToolError(ShownPath(file) + ": cannot read its time");
    // The cast comes before the shift because shifting a 32-bit DWORD by 32 bits is undefined.
    return (uint64_t)d.ftLastWriteTime.dwHighDateTime << 32 | d.ftLastWriteTime.dwLowDateTime;
}

void SetFileTimes(const fs::path& file, uint64_t time)
{
    HANDLE h = CreateFileW(file.wstring().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE)
        throw ToolError(ShownPath(file) + ": cannot set its time");
    FILETIME t;
    t.dwLowDateTime = (DWORD)time;
    t.dwHighDateTime = (DWORD)(time >> 32);
    BOOL ok = SetFileTime(h, &t, &t, &t);
    // The handle is closed before the result is tested, so that the throw below does not leak it.
    CloseHandle(h);
    if (!ok)
        throw ToolError(ShownPath(file) + ": cannot set its time");
}
#else
uint64_t LastWriteTime(const fs::path& file)
{
    struct stat st;
    if (stat(file.c_str(), &st) != 0)
        throw ToolError(ShownPath(file) + ": cannot read its time: " + strerror(errno));
    int64_t seconds = (int64_t)st.st_mtim.tv_sec + UnixEpochSeconds;
    // A negative count would turn into a huge one in the unsigned cast below. Unix time 0 becomes
    // 11644473600 seconds, or 116444736000000000 ticks; anything finer than 100 ns is dropped.
    if (seconds < 0)
        throw ToolError(ShownPath(file) + ": its time lies before 1601");
    return (uint64_t)seconds * TicksPerSecond + (uint64_t)st.st_mtim.tv_nsec / 100;
}

void SetFileTimes(const fs::path& file, uint64_t time)
{
    struct timespec times[2];
    // The subtraction is signed because times before 1970 need negative seconds: tick 0 gives
    // -11644473600. The nanoseconds stay between 0 and 999999900.
    times[0].tv_sec = (time_t)((int64_t)(time / TicksPerSecond) - UnixEpochSeconds);
    times[0].tv_nsec = (long)(time % TicksPerSecond) * 100;
    times[1] = times[0];
    if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
        throw ToolError(ShownPath(file) + ": cannot set its time: " + strerror(errno));
}
#endif

std::vector<fs::path> FilesInFolder(const fs::path& folder, bool followLinksOut)
{
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec)
        throw ToolError(ShownPath(folder) + ": cannot list the folder: " + ec.message());
    fs::path root;
    for (; it != end; it.increment(ec)) {
        if (ec)
            throw ToolError(ShownPath(folder) + ": cannot list the folder: " + ec.message());
        std::error_code kind;
        if (it->is_symlink(kind)) {
            // The real path of the folder is looked up at the first symbolic link only.
            if (root.empty())
                root = fs::canonical(folder, ec);
            if (ec)
                throw ToolError(ShownPath(folder) + ": cannot find where the folder is: " + ec.message());
            fs::path target = FollowFolderLink(it->path(), root, ShownPath(folder), followLinksOut);
            // The link's own path is listed, not its target, so the file keeps the name it has in
            // this folder. Links to folders are passed over.
            if (fs::is_regular_file(target, kind))
                files.push_back(it->path());
        } else if (it->is_regular_file(kind)) {
            files.push_back(it->path());
        }
    }
    // Directory order is unspecified, so sorting makes the result repeatable. Names compare by
    // code unit: "B.txt" comes before "a.txt".
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    return files;
}

#ifdef _WIN32
fs::path ProgramPath()
{
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(0, &path[0], (DWORD)path.size());
    // GetModuleFileNameW returns 0 on failure and the buffer size when it had to cut the path
    // short.
    if (n == 0 || n >= path.size())
        throw ToolError("cannot find the path of qz2 itself");
    path.resize(n);
    return fs::path(path);
}
#else
fs::path ProgramPath()
{
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw ToolError("cannot find the path of qz2 itself: " + ec.message());
    return path;
}
#endif

std::string IsoTime(uint64_t time)
{
    // Days to a civil date (proleptic Gregorian), from 1601-01-01.
    uint64_t seconds = time / TicksPerSecond;
    unsigned fraction = (unsigned)(time % TicksPerSecond);
    int64_t days = (int64_t)(seconds / 86400) - UnixEpochSeconds / 86400;    // days since 1970-01-01
    unsigned secondOfDay = (unsigned)(seconds % 86400);
    // The shift counts days from 0000-03-01, so that a leap day ends its year. Tick 0 is day
    // -134774, giving z = 584694, era 4 and doe 306; then yoe is 0, doy 306, mp 10, day 1 and
    // month 1.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = (unsigned)(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = (int64_t)yoe + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned day = doy - (153 * mp + 2) / 5 + 1;
    unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March: tick 0 has year 1600 up to here and
    // becomes 1601-01-01.
    if (month <= 2)
        year++;
    char text[48];
    int n = snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u", (long long)year, month, day,
                     secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
    // The zero padding keeps the place value: 5 ticks print as ".0000005".
    if (fraction)
        snprintf(text + n, sizeof text - n, ".%07u", fraction);
    return std::string(text) + "Z";
}
