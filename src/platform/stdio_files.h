// Byte-exact line files over the C library, shared by both backends.
#pragma once

#include <cstdio>

#include "platform/services.h"

namespace quendra::platform::stdio {

inline TextFile* open(const char* path, bool forWriting) noexcept {
    // Binary: a rewrite keeps CR LF, lone LF, NUL and Ctrl-Z bytes as they were.
    return reinterpret_cast<TextFile*>(std::fopen(path, forWriting ? "wb" : "rb"));
}

// The stream is locked once for the whole line, not for each byte: a byte
// read under a lock of its own cost most of a large file's read, ten times
// more under Wine.
inline int readLine(TextFile* file, char* buffer, int size) noexcept {
    FILE* f = reinterpret_cast<FILE*>(file);
    if (!f || !buffer || size < 1) return 0;
    int n = 0;
#if defined(_WIN32)
    _lock_file(f);
#else
    flockfile(f);
#endif
    while (n < size - 1) {
#if defined(_WIN32)
        const int c = _getc_nolock(f);
#else
        const int c = getc_unlocked(f);
#endif
        if (c == EOF) break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    // A read error must not pass for the end of the file.
    const bool failed = n == 0 && std::ferror(f);
#if defined(_WIN32)
    _unlock_file(f);
#else
    funlockfile(f);
#endif
    buffer[n] = 0;
    return failed ? -1 : n;
}

inline bool writeBytes(TextFile* file, const char* data, size_t length) noexcept {
    FILE* f = reinterpret_cast<FILE*>(file);
    return f && std::fwrite(data, 1, length, f) == length;
}

inline void close(TextFile* file) noexcept {
    if (file) std::fclose(reinterpret_cast<FILE*>(file));
}

}  // namespace quendra::platform::stdio
