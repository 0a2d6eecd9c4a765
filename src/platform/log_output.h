// Where the log's lines go: one file, replaced when it is opened, or the
// debugger's output. Kept apart from the Services: a test's stand-in
// services record every file call, and a log switched on must not change
// what they see.
#pragma once

#include <cstddef>

namespace quendra::platform {

class LogOutput {
public:
    // Opens `path` for the log, replacing what was there, and closes the file
    // open before; null sends the lines to the debugger's output (natively,
    // the standard error). False, with nothing open, when the file cannot be made.
    virtual bool open(const char* path) noexcept = 0;
    // Writes and pushes the bytes to the file, so a crash loses none of them.
    virtual void write(const char* text, size_t length) noexcept = 0;
    virtual void close() noexcept = 0;

protected:
    ~LogOutput() = default;
};

// The output in force: the build's own unless a test installed another.
LogOutput& logOutput() noexcept;
// Installs `replacement` (null restores the build's own) and returns the previous one.
LogOutput* setLogOutput(LogOutput* replacement) noexcept;

}  // namespace quendra::platform
