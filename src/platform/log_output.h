// Where the log's lines go: a file of the log's own, or the debugger's
// output. Kept apart from the Services: a test's stand-in services record
// every file call, and a log switched on must not change what they see.
#pragma once

#include <cstddef>

#include "platform/files.h"

namespace quendra::platform {

// Every log of ours begins with a heading that starts with the project's
// name and ends with these words; only such a file is ever replaced.
constexpr char kLogHeadingStart[] = "Quendra";
constexpr char kLogHeadingEnd[] = ": log opened";
[[nodiscard]] bool isLogHeading(const char* line) noexcept;

// The most files one log path gives: the path itself, then .2 to .9 before
// its extension, for processes that find the ones before in use.
constexpr int kLogFilesPerPath = 9;
// The `nth` (2 and on) name of `path` for another process's log:
// "System/Quendra.log" gives "System/Quendra.2.log". False when it does not fit.
bool logFileBeside(const char* path, int nth, char* out, size_t size) noexcept;

class LogOutput {
public:
    // Opens the file `path` for the log (null: the debugger's output,
    // natively the standard error), closing what was open before. A file is
    // made anew, or replaced when it is a regular file of its own (not a
    // link) whose first line is a heading of ours; when another process
    // writes it, the first of its other names (logFileBeside) that opens is
    // taken. An empty file is taken too, unless it is `settingsFile` (null:
    // none). `opened` (`size` bytes) receives the path written to. Anything
    // else is left as it was, nothing is open, and the answer says why.
    virtual files::LogRefusal open(const char* path, const char* settingsFile, char* opened,
                                   size_t size) noexcept = 0;
    // Writes the bytes through to the system, so a crash loses none of them.
    virtual void write(const char* text, size_t length) noexcept = 0;
    virtual void close() noexcept = 0;
    // One line of text for a player who has no log: to the debugger's output
    // (natively the standard error), whatever is open.
    virtual void tell(const char* text) noexcept = 0;

protected:
    ~LogOutput() = default;
};

// Why a log file was refused, as the end of a sentence that begins with its path.
[[nodiscard]] const char* logRefusalText(files::LogRefusal refusal) noexcept;

// The output in force: the build's own unless a test installed another.
LogOutput& logOutput() noexcept;
// Installs `replacement` (null restores the build's own) and returns the previous one.
LogOutput* setLogOutput(LogOutput* replacement) noexcept;

}  // namespace quendra::platform
