// The settings file's and the log's files on Windows and under Wine. A handle
// opened for no access tells a name's kind (a FIFO or a device is no disk
// file), and its final name tells a link: Wine shows a Unix link as the file
// it leads to, with no reparse mark, but under that file's own name.
#include "platform/files.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

namespace quendra::platform::files {
namespace {

// Absent before Vista, which had no links to files either: looked up, not imported.
using FinalPathByHandle = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);
constexpr DWORD kNormalizedDosName = 0;  // FILE_NAME_NORMALIZED | VOLUME_NAME_DOS
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr size_t kNameSize = 4 * MAX_PATH;

FinalPathByHandle finalPathByHandle() noexcept {
    static const FinalPathByHandle function = reinterpret_cast<FinalPathByHandle>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleA")));
    return function;
}

bool sameIgnoringCase(const char* a, const char* b) noexcept {
    for (;; ++a, ++b) {
        const char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
        if (!x) return true;
    }
}

// The long forms of a final name, \\?\C:\x and \\?\UNC\server\x, back to the
// forms every other path has: C:\x and \\server\x.
void dropLongPathPrefix(char* path) noexcept {
    if (std::strncmp(path, "\\\\?\\UNC\\", 8) == 0) {
        std::memmove(path + 2, path + 8, std::strlen(path + 8) + 1);
    } else if (std::strncmp(path, "\\\\?\\", 4) == 0 && path[4] && path[5] == ':') {
        std::memmove(path, path + 4, std::strlen(path + 4) + 1);
    }
}

HANDLE openForFacts(const char* path) noexcept {
    // No access asked: attributes only, and a folder opens too.
    return ::CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool finalNameOf(HANDLE handle, char* name) noexcept {
    const FinalPathByHandle finalPath = finalPathByHandle();
    if (!finalPath) return false;
    const DWORD length = finalPath(handle, name, kNameSize, kNormalizedDosName);
    if (length == 0 || length >= kNameSize) return false;
    dropLongPathPrefix(name);
    return true;
}

// True when the file open as `handle` has another own name than `path`'s:
// the folder's own name and the last component. A game folder reached
// through a linked folder is no link to its files.
bool namesAnother(const char* path, HANDLE handle, char* own) noexcept {
    if (!finalNameOf(handle, own)) return false;
    char full[kNameSize];
    char* last = nullptr;
    const DWORD length = ::GetFullPathNameA(path, kNameSize, full, &last);
    if (length == 0 || length >= kNameSize || !last || last == full) return !sameIgnoringCase(own, full);
    char name[kNameSize];
    std::snprintf(name, sizeof name, "%s", last);
    *last = 0;  // the folder, with its separator
    char folderPath[kNameSize];
    std::snprintf(folderPath, sizeof folderPath, "%s", full);
    const size_t cut = std::strlen(folderPath);
    if (cut > 3 && folderPath[cut - 1] == '\\') folderPath[cut - 1] = 0;  // a drive's root keeps it
    char folder[kNameSize];
    bool known = false;
    const HANDLE folderHandle = openForFacts(folderPath);
    if (folderHandle != INVALID_HANDLE_VALUE) {
        known = finalNameOf(folderHandle, folder);
        ::CloseHandle(folderHandle);
    }
    char expected[2 * kNameSize];
    if (known) {
        const size_t n = std::strlen(folder);
        std::snprintf(expected, sizeof expected, "%s%s%s", folder, n && folder[n - 1] == '\\' ? "" : "\\", name);
    } else {
        std::snprintf(expected, sizeof expected, "%s%s", full, name);
    }
    return !sameIgnoringCase(own, expected);
}

FileFacts factsOfOpen(const char* path, HANDLE handle, char* own) noexcept {
    FileFacts facts;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info)) {
        facts.kind = FileKind::Other;
        facts.link = namesAnother(path, handle, own);
        return facts;
    }
    facts.kind = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::Folder : FileKind::Regular;
    const DWORD attributes = ::GetFileAttributesA(path);
    facts.link = (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) ||
                 namesAnother(path, handle, own);
    return facts;
}

// Reads the first line of an open file from its start.
bool firstLineIsOurs(HANDLE handle, bool (*ours)(const char*)) noexcept {
    char bytes[kFirstLineSize];
    DWORD n = 0;
    if (::SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !::ReadFile(handle, bytes, sizeof bytes, &n, nullptr) || n == 0)
        return false;
    char line[kFirstLineSize];
    firstLineOf(bytes, n, line);
    return ours && ours(line);
}

bool tooLong(const char* path) noexcept {
    char full[MAX_PATH];
    const DWORD length = ::GetFullPathNameA(path, MAX_PATH, full, nullptr);
    return std::strlen(path) >= MAX_PATH || length == 0 || length >= MAX_PATH;
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) noexcept {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Holds nothing a log could destroy: one left by a process that ended before
// it wrote its heading. Never the settings file, empty or not, by any name.
bool emptyAndNotSettings(HANDLE handle, const char* settingsFile) noexcept {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info) || info.nFileSizeHigh != 0 || info.nFileSizeLow != 0)
        return false;
    if (!settingsFile) return true;
    const HANDLE settings = openForFacts(settingsFile);
    if (settings == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND ||
                                                 ::GetLastError() == ERROR_PATH_NOT_FOUND;
    BY_HANDLE_FILE_INFORMATION other;
    const bool known = ::GetFileInformationByHandle(settings, &other) != 0;
    ::CloseHandle(settings);
    return known && !sameFile(info, other);
}

// An existing name for the log: a regular file of ours, or an empty one
// (above), not a link. With `access`, `handle` is left open on it when it is.
LogRefusal examine(const char* path, bool (*ours)(const char*), const char* settingsFile, DWORD access, DWORD share,
                   HANDLE& handle) noexcept {
    handle = INVALID_HANDLE_VALUE;
    const FileFacts facts = factsOf(path);
    if (facts.link) return LogRefusal::Link;
    if (facts.kind == FileKind::None) return LogRefusal::CannotCreate;
    if (facts.kind != FileKind::Regular) return LogRefusal::NotAFile;
    handle = ::CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_SHARING_VIOLATION ? LogRefusal::InUse : LogRefusal::CannotCreate;
    LogRefusal refusal = LogRefusal::None;
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        refusal = LogRefusal::NotAFile;
    else if (!firstLineIsOurs(handle, ours) && !emptyAndNotSettings(handle, settingsFile))
        refusal = LogRefusal::NotOurs;
    if (refusal != LogRefusal::None) {
        ::CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    return refusal;
}

}  // namespace

FileFacts factsOf(const char* path) noexcept {
    FileFacts facts;
    if (!path) return facts;
    const HANDLE handle = openForFacts(path);
    char own[kNameSize];
    if (handle != INVALID_HANDLE_VALUE) {
        facts = factsOfOpen(path, handle, own);
        ::CloseHandle(handle);
        return facts;
    }
    const DWORD attributes = ::GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // There, but it would not open (held by another process).
        facts.kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::Folder : FileKind::Regular;
        facts.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        return facts;
    }
    // Under Wine a FIFO or a device has no attributes, but a folder lists it.
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA(path, &found);
    if (search != INVALID_HANDLE_VALUE) {
        ::FindClose(search);
        facts.kind = FileKind::Other;
    }
    return facts;
}

bool linkTargetOf(const char* path, char* target, uint32_t size) noexcept {
    if (target && size) target[0] = 0;
    if (!path) return false;
    const HANDLE handle = openForFacts(path);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD attributes = ::GetFileAttributesA(path);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    char own[kNameSize] = {};
    const FileFacts facts = factsOfOpen(path, handle, own);
    ::CloseHandle(handle);
    if (!facts.link) return false;
    if (target && own[0] && std::strlen(own) < size) std::memcpy(target, own, std::strlen(own) + 1);
    return true;
}

TextFile* openRegular(const char* path) noexcept {
    if (!path) return nullptr;
    // The sharing of the C runtime's fopen.
    const HANDLE handle = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(handle);
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd == -1) {
        ::CloseHandle(handle);
        return nullptr;
    }
    FILE* file = ::_fdopen(fd, "rb");
    if (!file) ::_close(fd);
    return reinterpret_cast<TextFile*>(file);
}

LogRefusal openLogFile(const char* path, bool (*ours)(const char*), const char* settingsFile, LogFile& file) noexcept {
    file.value = -1;
    if (!path || !*path) return LogRefusal::CannotCreate;
    if (tooLong(path)) return LogRefusal::TooLong;
    // Readers may look in while it is written; no other writer gets in.
    constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
    HANDLE handle = ::CreateFileA(path, kAccess, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILENAME_EXCED_RANGE) return LogRefusal::TooLong;
        if (error == ERROR_SHARING_VIOLATION) return LogRefusal::InUse;
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return LogRefusal::CannotCreate;
        const LogRefusal refusal = examine(path, ours, settingsFile, kAccess, FILE_SHARE_READ, handle);
        if (refusal != LogRefusal::None) return refusal;
        if (::SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !::SetEndOfFile(handle)) {
            ::CloseHandle(handle);
            return LogRefusal::CannotCreate;
        }
    } else if (::GetFileType(handle) != FILE_TYPE_DISK) {
        // A device's name (NUL, CON, COM1) opens whatever the disposition.
        ::CloseHandle(handle);
        return LogRefusal::NotAFile;
    }
    file.value = reinterpret_cast<intptr_t>(handle);
    return LogRefusal::None;
}

LogRefusal probeLogFile(const char* path, bool (*ours)(const char*), const char* settingsFile) noexcept {
    if (!path || !*path) return LogRefusal::CannotCreate;
    if (tooLong(path)) return LogRefusal::TooLong;
    const FileFacts facts = factsOf(path);
    if (facts.kind == FileKind::None && !facts.link) {
        char full[kNameSize];
        char* last = nullptr;
        const DWORD length = ::GetFullPathNameA(path, kNameSize, full, &last);
        if (length == 0 || length >= kNameSize || !last) return LogRefusal::CannotCreate;
        *last = 0;
        const DWORD attributes = ::GetFileAttributesA(full);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                       !(attributes & FILE_ATTRIBUTE_READONLY)
                   ? LogRefusal::None
                   : LogRefusal::CannotCreate;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Asking for write access changes nothing, and meets the writer's share mode.
    const LogRefusal refusal =
        examine(path, ours, settingsFile, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, handle);
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    return refusal;
}

void writeLogFile(const LogFile& file, const char* text, size_t length) noexcept {
    const HANDLE handle = reinterpret_cast<HANDLE>(file.value);
    while (file.open() && length) {
        DWORD written = 0;
        if (!::WriteFile(handle, text, static_cast<DWORD>(length), &written, nullptr) || written == 0) return;
        text += written;
        length -= written;
    }
}

void closeLogFile(LogFile& file) noexcept {
    if (file.open()) ::CloseHandle(reinterpret_cast<HANDLE>(file.value));
    file.value = -1;
}

}  // namespace quendra::platform::files
