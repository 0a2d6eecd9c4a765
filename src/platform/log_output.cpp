/*
 * Sends log text to one open file or to the debugger, as the path given to open decides. Open
 * tries the path itself, turns to numbered names beside it only when the answer is that it is in
 * use, and reports the name it got. Later writes follow the file or flag which that call left
 * behind, so open must come before write. Callers reach the output through an atomic pointer, with
 * a static object standing in while the pointer is null.
 */
#include "platform/log_output.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quendra::platform {

namespace {

// One NUL-terminated text to the debugger (natively the standard error).
void writeToDebugger(const char* text) noexcept {
    if (!text) return;
#if defined(_WIN32)
    ::OutputDebugStringA(text);
#else
    std::fputs(text, stderr);
#endif
}

void copyPath(const char* path, char* out, size_t size) noexcept {
    if (out && size) std::snprintf(out, size, "%s", path ? path : "");
}

class FileOutput final : public LogOutput {
public:
    files::LogRefusal open(const char* path, const char* settingsFile, char* opened, size_t size) noexcept override {
        // This also clears toDebugger_, so a refused open after a debugger one does not leave
        // writes going to the debugger.
        close();
        // Emptied before any attempt: a refusal or the debugger's output leaves an empty string
        // here.
        copyPath(nullptr, opened, size);
        if (!path) {
            toDebugger_ = true;
            return files::LogRefusal::None;
        }
        const files::LogRefusal first = files::openLogFile(path, isLogHeading, settingsFile, file_);
        if (first != files::LogRefusal::InUse) {
            if (first == files::LogRefusal::None) copyPath(path, opened, size);
            return first;
        }
        // Another process writes it: a file of this one's own beside it.
        for (int nth = 2; nth <= kLogFilesPerPath; ++nth) {
            char beside[1024];
            // With nth from 2 to 9 each name has the same length, so when one does not fit the
            // rest would not either.
            if (!logFileBeside(path, nth, beside, sizeof beside)) break;
            // A refusal of any kind moves on to the next name; the caller then gets InUse, not the
            // reason of the last one tried.
            if (files::openLogFile(beside, isLogHeading, settingsFile, file_) == files::LogRefusal::None) {
                copyPath(beside, opened, size);
                return files::LogRefusal::None;
            }
        }
        return files::LogRefusal::InUse;
    }
    void write(const char* text, size_t length) noexcept override {
        if (toDebugger_) {
            // The text ends in a line feed, and the debugger wants a string.
            char line[1024];
            while (length) {
                // One byte is kept for the terminator: 2500 bytes go out as pieces of 1023, 1023
                // and 454.
                const size_t piece = length < sizeof line - 1 ? length : sizeof line - 1;
                for (size_t i = 0; i < piece; ++i) line[i] = text[i];
                line[piece] = 0;
                writeToDebugger(line);
                text += piece;
                length -= piece;
            }
            return;
        }
        files::writeLogFile(file_, text, length);
    }
    void close() noexcept override {
        files::closeLogFile(file_);
        toDebugger_ = false;
    }
    void tell(const char* text) noexcept override { writeToDebugger(text); }

private:
    files::LogFile file_;
    bool toDebugger_ = false;
};

FileOutput fileOutput;
std::atomic<LogOutput*> installed{nullptr};

}  // namespace

bool isLogHeading(const char* line) noexcept {
    if (!line) return false;
    const size_t length = std::strlen(line);
    const size_t start = sizeof kLogHeadingStart - 1;
    const size_t end = sizeof kLogHeadingEnd - 1;
    // The length test comes first and keeps the two parts from overlapping: 7 + 12 characters, so
    // at least 19. It also keeps line + length - end inside the string. A line feed left at the
    // end makes the last comparison fail.
    return length >= start + end && std::strncmp(line, kLogHeadingStart, start) == 0 &&
           std::strcmp(line + length - end, kLogHeadingEnd) == 0;
}

bool logFileBeside(const char* path, int nth, char* out, size_t size) noexcept {
    if (!path || !out || size == 0) return false;
    const char* name = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    const char* dot = std::strrchr(name, '.');
    // The dot is sought in the last path component, so "logs.d/run" gives "logs.d/run.2". A dot
    // that opens the name starts no extension: ".log" gives ".log.2".
    const size_t stem = dot && dot != name ? static_cast<size_t>(dot - path) : std::strlen(path);
    const int length = std::snprintf(out, size, "%.*s.%d%s", static_cast<int>(stem), path, nth, path + stem);
    // snprintf returns the length it wanted without the terminator, so a result equal to size was
    // already cut short.
    return length > 0 && static_cast<size_t>(length) < size;
}

const char* logRefusalText(files::LogRefusal refusal) noexcept {
    switch (refusal) {
        case files::LogRefusal::TooLong: return "is too long a path for this system";
        case files::LogRefusal::Link: return "is a link, and the log writes through none";
        case files::LogRefusal::NotAFile: return "is a folder, a FIFO or a device, not a file";
        case files::LogRefusal::NotOurs: return "is a file that is not a log of ours, and is left as it is";
        case files::LogRefusal::InUse: return "is in use by other processes, and so are the names beside it";
        case files::LogRefusal::CannotCreate: return "cannot be made (no such folder, or no permission to write)";
        default: return "is open";
    }
}

LogOutput& logOutput() noexcept {
    LogOutput* output = installed.load(std::memory_order_acquire);
    return output ? *output : fileOutput;
}

LogOutput* setLogOutput(LogOutput* replacement) noexcept {
    LogOutput* previous = installed.exchange(replacement, std::memory_order_acq_rel);
    // Gives a usable pointer even when nothing was installed, so a caller can pass it back later
    // to restore the output. The replacement is not owned here and must outlive its use.
    return previous ? previous : &fileOutput;
}

}  // namespace quendra::platform
