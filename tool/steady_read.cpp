/*
 * Detects a file that changes during a read by comparing its size and last-write time from before
 * and after. ReadSteadily hands the first state to the caller's read, holds back any exception,
 * then takes the state again. Equal states settle the outcome, success or that exception; a
 * difference discards it and allows one more read.
 */
#include "tool/steady_read.h"

#include <exception>
#include <system_error>

#include "tool/errors.h"
#include "tool/files.h"
#include "tool/names.h"

namespace fs = std::filesystem;

void (*AfterSteadyRead)(const fs::path& file) = 0;

FileState StateOfFile(const fs::path& file)
{
    std::error_code ec;
    uintmax_t size = fs::file_size(file, ec);
    if (ec)
        throw ToolError(ShownPath(file) + ": cannot read its size: " + ec.message());
    return FileState{ (uint64_t)size, LastWriteTime(file) };
}

namespace {

bool Same(const FileState& a, const FileState& b)
{
    return a.Size == b.Size && a.LastWrite == b.LastWrite;
}

} // namespace

FileState ReadSteadily(const fs::path& file, const std::function<void(const FileState&)>& read)
{
    FileState before = StateOfFile(file);
    for (int attempt = 0;; attempt++) {
        // A read may also fail because the file shrank under it: that counts
        // as a change; a failure of a file that did not change stands.
        std::exception_ptr failure;
        try {
            read(before);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure && AfterSteadyRead)
            AfterSteadyRead(file);
        std::error_code ec;
        // When the file is gone, the read's own exception, if there is one, goes out in place of
        // the removal message.
        if (!fs::exists(file, ec)) {
            if (failure)
                std::rethrow_exception(failure);
            throw ToolError(ShownPath(file) + ": the file was removed while it was read");
        }
        FileState after = StateOfFile(file);
        if (Same(after, before)) {
            if (failure)
                std::rethrow_exception(failure);
            return before;
        }
        if (attempt > 0)
            throw ToolError(ShownPath(file) + ": the file changed while it was read, and again when it was read "
                            "once more: wait until whatever writes it is done, then try again");
        // The second read is measured against the newer state: sizes seen as 100, 120, 120, with
        // the last two write times equal, return the state with 120.
        before = after;
    }
}
