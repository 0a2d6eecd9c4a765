#include "platform/log_output.h"

#include <atomic>
#include <cstdio>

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

class FileOutput final : public LogOutput {
public:
    bool open(const char* path) noexcept override {
        close();
        if (!path) {
            toDebugger_ = true;
            return true;
        }
        file_ = std::fopen(path, "wb");
        // Each line goes out whole in one write; a buffer would be allocated at the first.
        if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
        return file_ != nullptr;
    }
    void write(const char* text, size_t length) noexcept override {
        if (toDebugger_) {
            // The text ends in a line feed, and the debugger wants a string.
            char line[1024];
            while (length) {
                const size_t piece = length < sizeof line - 1 ? length : sizeof line - 1;
                for (size_t i = 0; i < piece; ++i) line[i] = text[i];
                line[piece] = 0;
                writeToDebugger(line);
                text += piece;
                length -= piece;
            }
            return;
        }
        if (!file_) return;
        std::fwrite(text, 1, length, file_);
    }
    void close() noexcept override {
        if (file_) std::fclose(file_);
        file_ = nullptr;
        toDebugger_ = false;
    }

private:
    std::FILE* file_ = nullptr;
    bool toDebugger_ = false;
};

FileOutput fileOutput;
std::atomic<LogOutput*> installed{nullptr};

}  // namespace

LogOutput& logOutput() noexcept {
    LogOutput* output = installed.load(std::memory_order_acquire);
    return output ? *output : fileOutput;
}

LogOutput* setLogOutput(LogOutput* replacement) noexcept {
    LogOutput* previous = installed.exchange(replacement, std::memory_order_acq_rel);
    return previous ? previous : &fileOutput;
}

}  // namespace quendra::platform
