// The settings file's and the log's files natively: lstat and stat tell a
// name's kind before anything is opened, and fstat checks again what was.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quendra::platform::files {
namespace {

FileKind kindOf(const struct stat& st) noexcept {
    if (S_ISREG(st.st_mode)) return FileKind::Regular;
    if (S_ISDIR(st.st_mode)) return FileKind::Folder;
    return FileKind::Other;
}

bool sameFile(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A FIFO opened without O_NONBLOCK waits for a writer, and a device may do
// anything at its opening: only what stat calls a regular file is opened,
// and fstat must find the same file.
int openChecked(const char* path, int flags, const struct stat& expected) noexcept {
    const int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !sameFile(st, expected)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The folder that would hold `path`, as a path of its own.
bool folderOf(const char* path, char* folder, size_t size) noexcept {
    const char* slash = std::strrchr(path, '/');
    const size_t length = !slash ? 0 : slash == path ? 1 : static_cast<size_t>(slash - path);
    if (length + 2 > size) return false;
    if (length == 0) {
        std::memcpy(folder, ".", 2);
    } else {
        std::memcpy(folder, path, length);
        folder[length] = 0;
    }
    return true;
}

bool firstLineIsOurs(int fd, bool (*ours)(const char*)) noexcept {
    char bytes[kFirstLineSize];
    const ssize_t n = pread(fd, bytes, sizeof bytes, 0);
    if (n <= 0) return false;
    char line[kFirstLineSize];
    firstLineOf(bytes, static_cast<size_t>(n), line);
    return ours && ours(line);
}

// Holds nothing a log could destroy: the file a process makes before it locks
// it and writes its heading, which another may lock first, or one left by a
// process killed in between. Never the settings file, empty or not.
bool emptyAndNotSettings(int fd, const char* settingsFile) noexcept {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size != 0) return false;
    struct stat settings;
    return !settingsFile || stat(settingsFile, &settings) != 0 || !sameFile(st, settings);
}

// Checks an existing name for the log; on success `fd` is open on it, read
// and write (or read only, for a probe), and holds the lock asked for.
LogRefusal examine(const char* path, bool (*ours)(const char*), const char* settingsFile, bool forWriting,
                   int& fd) noexcept {
    fd = -1;
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENAMETOOLONG ? LogRefusal::TooLong : LogRefusal::CannotCreate;
    if (S_ISLNK(st.st_mode)) return LogRefusal::Link;
    if (!S_ISREG(st.st_mode)) return LogRefusal::NotAFile;
    fd = openChecked(path, (forWriting ? O_RDWR : O_RDONLY) | O_NOFOLLOW, st);
    if (fd < 0) return errno == ELOOP ? LogRefusal::Link : errno == EINVAL ? LogRefusal::NotAFile
                                                                          : LogRefusal::CannotCreate;
    // A probe asks only whether a writer holds it.
    if (flock(fd, (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        close(fd);
        fd = -1;
        return LogRefusal::InUse;
    }
    if (!firstLineIsOurs(fd, ours) && !emptyAndNotSettings(fd, settingsFile)) {
        close(fd);
        fd = -1;
        return LogRefusal::NotOurs;
    }
    return LogRefusal::None;
}

}  // namespace

FileFacts factsOf(const char* path) noexcept {
    FileFacts facts;
    struct stat st;
    if (!path || lstat(path, &st) != 0) return facts;
    facts.link = S_ISLNK(st.st_mode);
    if (!facts.link) {
        facts.kind = kindOf(st);
    } else if (stat(path, &st) == 0) {
        facts.kind = kindOf(st);
    }
    return facts;
}

bool linkTargetOf(const char* path, char* target, uint32_t size) noexcept {
    if (target && size) target[0] = 0;
    struct stat st;
    if (!path || lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) return true;
    const size_t length = std::strlen(resolved);
    if (target && length < size) std::memcpy(target, resolved, length + 1);
    return true;
}

TextFile* openRegular(const char* path) noexcept {
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const int fd = openChecked(path, O_RDONLY, st);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "rb");
    if (!file) close(fd);
    return reinterpret_cast<TextFile*>(file);
}

LogRefusal openLogFile(const char* path, bool (*ours)(const char*), const char* settingsFile, LogFile& file) noexcept {
    file.value = -1;
    if (!path || !*path) return LogRefusal::CannotCreate;
    if (std::strlen(path) >= PATH_MAX) return LogRefusal::TooLong;
    // O_EXCL: a new file, never through a link, even one that leads nowhere.
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        // Another process may have found it in the moment before.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return LogRefusal::InUse;
        }
        file.value = fd;
        return LogRefusal::None;
    }
    if (errno == ENAMETOOLONG) return LogRefusal::TooLong;
    if (errno != EEXIST) return LogRefusal::CannotCreate;
    const LogRefusal refusal = examine(path, ours, settingsFile, true, fd);
    if (refusal != LogRefusal::None) return refusal;
    if (ftruncate(fd, 0) != 0) {
        close(fd);
        return LogRefusal::CannotCreate;
    }
    file.value = fd;
    return LogRefusal::None;
}

LogRefusal probeLogFile(const char* path, bool (*ours)(const char*), const char* settingsFile) noexcept {
    if (!path || !*path) return LogRefusal::CannotCreate;
    if (std::strlen(path) >= PATH_MAX) return LogRefusal::TooLong;
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno == ENAMETOOLONG) return LogRefusal::TooLong;
        if (errno != ENOENT) return LogRefusal::CannotCreate;
        char folder[PATH_MAX];
        return folderOf(path, folder, sizeof folder) && stat(folder, &st) == 0 && S_ISDIR(st.st_mode) &&
                       access(folder, W_OK | X_OK) == 0
                   ? LogRefusal::None
                   : LogRefusal::CannotCreate;
    }
    int fd = -1;
    const LogRefusal refusal = examine(path, ours, settingsFile, false, fd);
    if (fd >= 0) close(fd);
    return refusal;
}

void writeLogFile(const LogFile& file, const char* text, size_t length) noexcept {
    const int fd = static_cast<int>(file.value);
    while (file.open() && length) {
        const ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void closeLogFile(LogFile& file) noexcept {
    if (file.open()) close(static_cast<int>(file.value));
    file.value = -1;
}

}  // namespace quendra::platform::files
