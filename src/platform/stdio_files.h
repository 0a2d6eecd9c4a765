// Byte-exact line files over the C library, shared by both backends.
#pragma once

#include <cstdio>

#include "platform/services.h"

namespace quendra::platform::stdio {

inline TextFile* open(const char* path, bool forWriting) noexcept {
    // Binary: a rewrite keeps CR LF, lone LF, NUL and Ctrl-Z bytes as they were.
    return reinterpret_cast<TextFile*>(std::fopen(path, forWriting ? "wb" : "rb"));
}

inline int readLine(TextFile* file, char* buffer, int size) noexcept {
    FILE* f = reinterpret_cast<FILE*>(file);
    if (!f || !buffer || size < 1) return 0;
    int n = 0;
    while (n < size - 1) {
        const int c = std::getc(f);
        if (c == EOF) break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = 0;
    // A read error must not pass for the end of the file.
    return n == 0 && std::ferror(f) ? -1 : n;
}

inline bool writeBytes(TextFile* file, const char* data, size_t length) noexcept {
    FILE* f = reinterpret_cast<FILE*>(file);
    return f && std::fwrite(data, 1, length, f) == length;
}

inline void close(TextFile* file) noexcept {
    if (file) std::fclose(reinterpret_cast<FILE*>(file));
}

}  // namespace quendra::platform::stdio
