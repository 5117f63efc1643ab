/*
 * Does the tool's file work on the host: reading whole files, writing output so that a target
 * changes in one step, and handling times, listings and paths. Output passes through OutputFile,
 * whose stream, temporary path and byte count move together: after a successful write or cut the
 * stream stands at the end and size_ is the length so far. Commit ends the sequence; an object
 * that goes without it deletes its temporary file. Temporary files and folders draw their names
 * from one counter, and the POSIX time functions and IsoTime share the same FILETIME constants.
 */
#include "tool/files.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "tool/errors.h"
#include "tool/names.h"
#include "tool/steady_read.h"
#include "tool/folder_links.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// A name from format with eight hex digits that differ from call to call.
std::string NextTemporaryName(const char* format)
{
    // The multiplier is odd, so the value does not repeat until the 32-bit counter wraps; the
    // clock's seed makes separate runs start at different names.
    static unsigned counter = 0;
    static const unsigned seed = (unsigned)std::chrono::steady_clock::now().time_since_epoch().count();
    char name[32];
    snprintf(name, sizeof name, format, (seed + 0x9E3779B9u * ++counter) & 0xFFFFFFFFu);
    return name;
}

// A name beside the target that is not in use: ".qz2-XXXXXXXX.tmp" in the
// target's folder (the same file system, so the rename is atomic). It does
// not grow with the target's name: any name that the folder can hold works.
fs::path TemporaryNameFor(const fs::path& target)
{
    const fs::path folder = target.parent_path();
    for (int attempt = 0; attempt < 100; attempt++) {
        fs::path candidate = folder / NextTemporaryName(".qz2-%08x.tmp");
        std::error_code ec;
        // symlink_status looks at the link itself, so a dangling link of that name counts as in
        // use; status would follow it and find nothing.
        if (!fs::exists(fs::symlink_status(candidate, ec)))
            return candidate;
    }
    throw ToolError(target.string() + ": cannot find a free temporary name beside it");
}

} // namespace

namespace {

std::vector<unsigned char> ReadWholeFileOnce(const std::string& name)
{
    // Names are UTF-8 (on Windows too, see qz2.cpp): u8path, as a plain
    // path from a narrow string takes its bytes as Latin-1 there.
    fs::path path = fs::u8path(name);
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status))
        throw ToolError(ShownText(name) + ": no such file");
    if (fs::is_directory(status))
        throw ToolError(ShownText(name) + ": is a folder, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ToolError(ShownText(name) + ": cannot open: " + strerror(errno));
    std::vector<unsigned char> data;
    // Only a regular file is asked for its size. A pipe or device gets 0 and is read entirely by
    // the loop below.
    uintmax_t size = fs::is_regular_file(status) ? fs::file_size(path, ec) : 0;
    if (!ec && size > 0) {
        if (size > (uintmax_t)data.max_size())
            throw ToolError(ShownText(name) + ": too large");
        data.resize((size_t)size);
        in.read((char*)data.data(), (std::streamsize)data.size());
        if ((uintmax_t)in.gcount() != size)
            throw ToolError(ShownText(name) + ": read failed or the file changed while it was read");
    }
    // Whatever else there is (a file that grew, or a device without a size).
    char chunk[65536];
    // A short last chunk sets the fail bit although it holds bytes, so gcount decides too: 70000
    // bytes from a pipe can come as 65536, then 4464, and an empty read ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        data.insert(data.end(), chunk, chunk + in.gcount());
    if (in.bad())
        throw ToolError(ShownText(name) + ": read failed");
    return data;
}

} // namespace

std::vector<unsigned char> ReadWholeFile(const std::string& name)
{
    fs::path path = fs::u8path(name);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return ReadWholeFileOnce(name);      // a device, a pipe: no state to compare; or its failure
    std::vector<unsigned char> data;
    // The lambda assigns rather than appends, so data holds one complete reading even if it is run
    // again.
    ReadSteadily(path, [&](const FileState&) { data = ReadWholeFileOnce(name); });
    return data;
}

void WriteWholeFile(const std::string& name, const unsigned char* data, size_t size)
{
    // If Write throws, Commit is skipped and the destructor of out removes the temporary file.
    OutputFile out(name);
    out.Write(data, size);
    out.Commit();
}

OutputFile::OutputFile(const std::string& target) : name_(target), target_(fs::u8path(target))
{
    std::error_code ec;
    if (fs::is_directory(target_, ec))
        throw ToolError(name_ + ": is a folder, not a file");
    temporary_ = TemporaryNameFor(target_);
    // Read access is there for ReadAt; with it, trunc is what lets open create a file that does
    // not exist yet.
    out_.open(temporary_, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    if (!out_) {
        // No destructor runs for an object whose constructor throws, so the cleanup is done here.
        std::error_code ignored;
        fs::remove(temporary_, ignored);
        throw ToolError(name_ + ": cannot create a file there: " + strerror(errno));
    }
}

OutputFile::~OutputFile()
{
    // The stream is closed first because Windows does not normally delete a file held open this
    // way. Errors are dropped, as a destructor must not throw.
    if (!committed_) {
        if (out_.is_open())
            out_.close();
        std::error_code ec;
        fs::remove(temporary_, ec);
    }
}

// A size of 0 may come with null data. Bytes accepted here may still sit in the stream's buffer,
// so a full disk can show up as late as Close.
void OutputFile::Write(const unsigned char* data, size_t size)
{
    if (size)
        out_.write((const char*)data, (std::streamsize)size);
    if (!out_)
        throw ToolError(name_ + ": write failed (disk full?)");
    size_ += size;
}

// Overwrites, extends or both: with size_ 10, four bytes at offset 8 make it 12, while four at
// offset 2 leave it 10. An offset equal to size_ appends; a larger one is refused, so no gap
// arises.
void OutputFile::WriteAt(uint64_t offset, const unsigned char* data, size_t size)
{
    if (offset > size_)
        throw ToolError(name_ + ": cannot write behind the end of the file");
    out_.seekp((std::streamoff)offset);
    if (size)
        out_.write((const char*)data, (std::streamsize)size);
    // A file stream has one position for reading and writing, so it must return to the end or the
    // next Write would overwrite.
    out_.seekp(0, std::ios::end);
    if (!out_)
        throw ToolError(name_ + ": write failed (disk full?)");
    if (offset + size > size_)
        size_ = offset + size;
}

void OutputFile::ReadAt(uint64_t offset, unsigned char* data, size_t size)
{
    if (offset + size > size_)
        throw ToolError(name_ + ": cannot read back bytes not yet written");
    out_.seekg((std::streamoff)offset);
    out_.read((char*)data, (std::streamsize)size);
    // The outcome is kept before clear, because a short read sets error bits that would make the
    // seek below and later writes fail.
    bool ok = (bool)out_ && (size_t)out_.gcount() == size;
    out_.clear();
    out_.seekp(0, std::ios::end);
    if (!ok || !out_)
        throw ToolError(name_ + ": reading back what was written failed");
}

void OutputFile::CutTo(uint64_t size)
{
    if (size > size_)
        throw ToolError(name_ + ": cannot cut a file to more than it holds");
    // The file is resized through its path, so buffered bytes must reach it first and the stream
    // stays closed meanwhile.
    out_.flush();
    bool ok = (bool)out_;
    out_.close();
    std::error_code ec;
    if (ok)
        fs::resize_file(temporary_, size, ec);
    // Opened without trunc, which would empty the file. A successful open clears old error bits,
    // so ok carries the result of the flush to the check below.
    out_.open(temporary_, std::ios::binary | std::ios::in | std::ios::out);
    out_.seekp(0, std::ios::end);
    if (!ok || ec || !out_)
        throw ToolError(name_ + ": write failed (disk full?)");
    size_ = size;
}

void OutputFile::Close()
{
    // A repeated call does nothing, which lets Commit follow an earlier Close, as in
    // ExtractCommand.
    if (!out_.is_open())
        return;
    out_.flush();
    bool ok = (bool)out_;
    out_.close();
    if (!ok || out_.fail())
        throw ToolError(name_ + ": write failed (disk full?)");
}

void OutputFile::Commit()
{
    // Closing first brings out late write errors while the old target is still untouched.
    Close();
    std::error_code ec;
    fs::rename(temporary_, target_, ec);
    if (ec)
        throw ToolError(name_ + ": cannot put the file in place: " + ec.message());
    // Set only after the rename, so that a failed one still leaves the destructor to remove the
    // temporary file.
    committed_ = true;
}

TemporaryFolder::TemporaryFolder()
{
    std::error_code ec;
    fs::path system = fs::temp_directory_path(ec);
    if (ec)
        throw ToolError("cannot find the system's temporary folder: " + ec.message());
    for (int attempt = 0; attempt < 100; attempt++) {
        fs::path candidate = system / NextTemporaryName("qz2-%08x");
        // Creating the folder is itself the test for a free name: false without an error means
        // that the folder exists already, and another name is tried.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
        if (ec)
            throw ToolError(candidate.u8string() + ": cannot create a temporary folder: " + ec.message());
    }
    throw ToolError(system.u8string() + ": cannot find a free name for a temporary folder");
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}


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
    // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32.
    return (uint64_t)d.ftLastWriteTime.dwHighDateTime << 32 | d.ftLastWriteTime.dwLowDateTime;
}

void SetFileTimes(const fs::path& file, uint64_t time)
{
    // FILE_WRITE_ATTRIBUTES is the access that SetFileTime needs; the contents are not opened for
    // writing.
    HANDLE h = CreateFileW(file.wstring().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE)
        throw ToolError(ShownPath(file) + ": cannot set its time");
    FILETIME t;
    t.dwLowDateTime = (DWORD)time;
    t.dwHighDateTime = (DWORD)(time >> 32);
    BOOL ok = SetFileTime(h, &t, &t, &t);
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
    // The sign is checked before the conversion to unsigned, where a negative value would become a
    // huge time. Unix second 0 with 500 ns gives 116444736000000005.
    int64_t seconds = (int64_t)st.st_mtim.tv_sec + UnixEpochSeconds;
    if (seconds < 0)
        throw ToolError(ShownPath(file) + ": its time lies before 1601");
    return (uint64_t)seconds * TicksPerSecond + (uint64_t)st.st_mtim.tv_nsec / 100;
}

void SetFileTimes(const fs::path& file, uint64_t time)
{
    struct timespec times[2];
    // Before 1970 the seconds are negative while the nanoseconds stay positive, as timespec
    // requires: time 5 gives -11644473600 s and 500 ns.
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
            // The canonical root is needed only for links, so it is looked up at the first one and
            // kept.
            if (root.empty())
                root = fs::canonical(folder, ec);
            if (ec)
                throw ToolError(ShownPath(folder) + ": cannot find where the folder is: " + ec.message());
            fs::path target = FollowFolderLink(it->path(), root, ShownPath(folder), followLinksOut);
            // The link's own path is listed, so the file keeps the link's name. A link to a folder
            // is passed over, but only after FollowFolderLink has accepted its target.
            if (fs::is_regular_file(target, kind))
                files.push_back(it->path());
        } else if (it->is_regular_file(kind)) {
            files.push_back(it->path());
        }
    }
    // Directory order is up to the file system. Comparing native code units makes it repeatable,
    // with "B" before "a".
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    return files;
}

#ifdef _WIN32
fs::path ProgramPath()
{
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(0, &path[0], (DWORD)path.size());
    // A length that fills the buffer means that the path was cut off.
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
    // Counts days from 0000-03-01: with years starting in March, the leap day comes last.
    // 2020-01-02 is day 18263, so z is 737731, era 5 (of 146097 days each) and doe 7246.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = (unsigned)(z - era * 146097);
    // The corrections take out leap days before the division by 365. Here 7242 / 365 gives yoe 19,
    // thus year 2019, and doy 307.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = (int64_t)yoe + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month lengths from March on repeat every 153 days per five months. Day 307 gives mp 10, day
    // 2 and month 1.
    unsigned mp = (5 * doy + 2) / 153;
    unsigned day = doy - (153 * mp + 2) / 5 + 1;
    unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March year before, so 2019 becomes 2020 here.
    if (month <= 2)
        year++;
    char text[48];
    int n = snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u", (long long)year, month, day,
                     secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
    // Seven digits keep the leading zeros: a fraction of 5 prints as ".0000005".
    if (fraction)
        snprintf(text + n, sizeof text - n, ".%07u", fraction);
    return std::string(text) + "Z";
}
