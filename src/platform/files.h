// Files as the settings file and the log meet them, for each system in its
// own source (posix/files_posix.cpp, win32/files_win32.cpp): what a name
// leads to, found without waiting on anything; a read that opens only a
// regular file; and the log's own file, which replaces nothing that is not a
// log of ours. The backends' services and quendra-check both use them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/services.h"

namespace quendra::platform::files {

[[nodiscard]] FileFacts factsOf(const char* path) noexcept;
// As Services::linkTarget.
bool linkTargetOf(const char* path, char* target, uint32_t size) noexcept;
// As Services::openTextFile for reading.
[[nodiscard]] TextFile* openRegular(const char* path) noexcept;

// Why the log's file was not opened.
enum class LogRefusal : uint8_t {
    None,
    TooLong,       // the path is longer than the system takes
    Link,          // the name is a link
    NotAFile,      // a folder, a FIFO, a device
    NotOurs,       // a file whose first line is no heading of our log
    InUse,         // another process writes it
    CannotCreate,  // no such folder, no permission, a full disk
};

// An open log file; `value` is the system's handle, -1 when none.
struct LogFile {
    intptr_t value = -1;
    [[nodiscard]] bool open() const noexcept { return value != -1; }
};

// Opens `path` for the log, this process's alone while it is open (an
// advisory lock natively, a share mode that admits readers only on Windows):
// a file made anew, or a regular file, not a link, whose first line `ours`
// accepts, emptied, or that is empty and not `settingsFile` (null: none),
// whichever name that file has. Anything else is left exactly as it was.
[[nodiscard]] LogRefusal openLogFile(const char* path, bool (*ours)(const char* firstLine), const char* settingsFile,
                                     LogFile& file) noexcept;
// What openLogFile would answer, creating and changing nothing.
[[nodiscard]] LogRefusal probeLogFile(const char* path, bool (*ours)(const char* firstLine),
                                      const char* settingsFile) noexcept;
void writeLogFile(const LogFile& file, const char* text, size_t length) noexcept;
void closeLogFile(LogFile& file) noexcept;

// The longest first line looked at.
constexpr size_t kFirstLineSize = 512;
// The first line of `bytes` (`length` of them) into `line` (kFirstLineSize),
// without its ending; a NUL in it ends it.
inline void firstLineOf(const char* bytes, size_t length, char* line) noexcept {
    size_t n = 0;
    while (n < length && n + 1 < kFirstLineSize && bytes[n] != '\n' && bytes[n] != '\r' && bytes[n]) {
        line[n] = bytes[n];
        ++n;
    }
    line[n] = 0;
}

}  // namespace quendra::platform::files
