// The check's system layer on Windows.
#include "system.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/xaudio2.h"

namespace quendra::check {

// Answers the check's questions about paths, files, libraries and the audio engine through the
// Win32 API. Paths travel as UTF-8 and are converted by wide() and narrow() at the system calls. A
// failed load leaves the system's error code in LoadResult for classifyLoadFailure to sort, while
// missingLibraries ignores that result and reads the import table of the file itself. guardProcess
// fills three globals and starts a watchdog thread and a crash filter, which both end the process
// through reportAndEnd.
const char kSeparator = '\\';
const char kSpatialLibraryName[] = "X3DAudio1_7.dll";

namespace {

// A length of -1 makes the count include the terminating zero: "abc" gives n = 4 and a string of
// 3, and the second call writes the zero over the string's own terminator. A failed conversion
// gives an empty string.
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

// Counts as wide() does. The size has to be asked for because one UTF-16 unit can become several
// bytes: "ä" gives n = 3, two bytes and the zero. The text must end in a zero.
std::string narrow(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string systemText(DWORD code) {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // Copied before LocalFree, as the buffer belongs to the system call. A code without a text,
    // say 12345, becomes "error 12345".
    std::string out = n ? std::string(text, n) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    // Asked without inserts, some texts keep their placeholder.
    for (size_t at; (at = out.find("%1")) != std::string::npos;) out.replace(at, 2, "the file");
    // System messages end in a line break, which would split the line they are printed in.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}

const char* const* gStep = nullptr;
int gCode = 1;
// Passed through a global because the watchdog ignores its thread parameter.
unsigned gSeconds = 0;

void reportAndEnd(const char* what) {
    // Sends out the lines printed so far, so that they survive even if the formatting below fails
    // in a damaged process.
    std::fflush(stdout);
    std::fprintf(stdout, "\n[FAIL] The check %s while: %s\n", what,
                 gStep && *gStep ? *gStep : "starting");
    std::fprintf(stdout, "       Nothing was changed. Report this with the lines above.\n");
    // TerminateProcess does not flush the C runtime's buffers, so without this the report could be
    // lost.
    std::fflush(stdout);
    // TerminateProcess, not ExitProcess: a stuck library must not run its unload code.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(gCode));
}

LONG WINAPI onCrash(EXCEPTION_POINTERS*) {
    reportAndEnd("crashed");
    return EXCEPTION_EXECUTE_HANDLER;
}

DWORD WINAPI watchdog(void*) {
    // Counts from the start of the thread and is never reset, so the limit covers the whole run
    // and not a single step: 60 gives 60000 ms in all.
    Sleep(gSeconds * 1000);
    reportAndEnd("stopped answering");
    return 0;
}

}  // namespace

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    char last = folder.back();
    // Either slash counts as an ending, so "C:/games/" and "a.dll" give "C:/games/a.dll" without a
    // second separator.
    return (last == '\\' || last == '/') ? folder + name : folder + '\\' + name;
}

std::string ownFolder() {
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    // A result equal to the buffer size means the path was cut short, so it is not used.
    if (n == 0 || n >= MAX_PATH * 4) return ".";
    std::wstring p(path, n);
    size_t cut = p.find_last_of(L"\\/");
    return cut == std::wstring::npos ? "." : narrow(p.substr(0, cut).c_str());
}

std::string currentFolder() {
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, path);
    // When the buffer is too small the call returns the size it needs, which the >= catches before
    // `path` is read.
    return (n == 0 || n >= MAX_PATH * 4) ? "." : narrow(path);
}

// Resolves "." and ".." by text alone, so the file need not exist. On failure the path comes back
// as it was given.
std::string absolutePath(const std::string& path) {
    wchar_t full[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(wide(path).c_str(), MAX_PATH * 4, full, nullptr);
    return (n == 0 || n >= MAX_PATH * 4) ? path : narrow(full);
}

bool isFolder(const std::string& path) {
    DWORD a = GetFileAttributesW(wide(path).c_str());
    // The failure value has all bits set, the directory bit too, so a missing path would pass for
    // a folder without the first test.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFile(const std::string& path) {
    DWORD a = GetFileAttributesW(wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string makePrivateFolder() {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // Above MAX_PATH the result is the size needed, and the buffer holds no path.
    if (n == 0 || n > MAX_PATH) return {};
    std::string base = narrow(temp);
    // Process ids are reused, so a folder from an earlier run may be in the way: process 1234
    // tries quendra-check-1234-0, then -1, and so on up to -99.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string path = joinPath(base, "quendra-check-" + std::to_string(GetCurrentProcessId()) +
                                              "-" + std::to_string(attempt));
        if (CreateDirectoryW(wide(path).c_str(), nullptr)) return path;
        // Any other error, such as denied access, would meet the next name as well, so it ends the
        // search.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
}

bool writeWholeFile(const std::string& path, const void* data, size_t size) {
    // CREATE_NEW fails on an existing file, so nothing is overwritten, and share mode 0 keeps
    // others from opening it during the write.
    HANDLE f = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // Compared with the full size, so a short write, or a size that does not fit in a DWORD, gives
    // false.
    bool ok = WriteFile(f, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
    // CloseHandle stands first so that the handle is closed even after a failed write.
    return CloseHandle(f) && ok;
}

bool removeFile(const std::string& path) { return DeleteFileW(wide(path).c_str()) != 0; }
bool removeFolder(const std::string& path) { return RemoveDirectoryW(wide(path).c_str()) != 0; }

bool canReadFile(const std::string& path) {
    // Sharing for reading and writing lets the open succeed while another program has the file
    // open for writing, provided that program shares it too.
    HANDLE f = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    char byte;
    DWORD got = 0;
    // At the end of an empty file ReadFile succeeds with 0 bytes, so the file counts as readable.
    bool ok = ReadFile(f, &byte, 1, &got, nullptr) != 0;
    CloseHandle(f);
    return ok;
}

bool canWriteFile(const std::string& path) {
    // Windows refuses to write a file marked read-only, whoever asks.
    DWORD a = GetFileAttributesW(wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_READONLY)) return false;
    // Asks for the right to append only; OPEN_EXISTING keeps a missing file from being created.
    HANDLE f = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    CloseHandle(f);
    return true;
}

bool canCreateIn(const std::string& folder) {
    std::string probe = joinPath(folder, "quendra-check-" + std::to_string(GetCurrentProcessId()) + ".tmp");
    // With delete-on-close the system removes the probe file even if the process dies before the
    // next lines.
    HANDLE f = CreateFileW(wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    CloseHandle(f);
    // Normally the close has already removed the file, so a failure here is expected and ignored.
    DeleteFileW(wide(probe).c_str());
    return true;
}

// The altered search order is defined only for an absolute path, so pass one.
LoadResult loadLibraryAt(const std::string& path) {
    LoadResult r;
    // The library's own folder first for its dependencies, as the host does.
    r.module = LoadLibraryExW(wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!r.module) {
        // Read before systemText, whose own system calls may replace the code.
        r.error = GetLastError();
        r.reason = systemText(r.error);
    }
    return r;
}

void* findSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void releaseLibrary(void* module) {
    if (module) FreeLibrary(static_cast<HMODULE>(module));
}

void forgetLibrary(const std::string& path) {
    // A provider that bound the host twice leaves one reference behind.
    for (int i = 0; i < 64; ++i) {
        // GetModuleHandleW adds no reference, so each FreeLibrary takes away one that was left
        // behind. The limit of 64 ends the loop for a module that never unloads.
        HMODULE m = GetModuleHandleW(wide(path).c_str());
        if (!m) break;
        FreeLibrary(m);
    }
}

LoadFailure classifyLoadFailure(uint32_t error) {
    switch (error) {
    case 0: return LoadFailure::None;
    // This is also the code for a library of the other bitness, 64-bit in a 32-bit process, so
    // that case lands here too.
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_INVALID_EXE_SIGNATURE:
    case ERROR_EXE_MARKED_INVALID:
    case ERROR_BAD_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
        return LoadFailure::NotALibrary;
    // Also the code when the file itself is absent; missingLibraries then cannot map it and
    // returns an empty list.
    case ERROR_MOD_NOT_FOUND:
    // Here a dependency was found but lacks a function, so missingLibraries may find every name
    // loadable and list none.
    case ERROR_PROC_NOT_FOUND:
        return LoadFailure::MissingDependency;
    default: return LoadFailure::Other;
    }
}

std::vector<std::string> missingLibraries(const std::string& path, const LoadResult&) {
    std::vector<std::string> missing;
    // Mapped without its imports, so that the import table can be read.
    HMODULE image = LoadLibraryExW(wide(path).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!image) return missing;
    // The file is mapped as an image, not as plain data, so addresses relative to the image can be
    // added straight to the base.
    const auto* base = reinterpret_cast<const unsigned char*>(image);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    size_t cut = path.find_last_of("\\/");
    std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
    // The headers are read in their 32-bit layout; a 64-bit file fails the Magic test and yields
    // an empty list.
    if (dos->e_magic == IMAGE_DOS_SIGNATURE && nt->Signature == IMAGE_NT_SIGNATURE &&
        nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC && imports.VirtualAddress && imports.Size) {
        // The table ends with a zeroed entry. Name is an offset from the base: with the base at
        // 0x10000000 and Name 0x5000, the text is at 0x10005000.
        for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             d->Name != 0; ++d) {
            std::string name(reinterpret_cast<const char*>(base + d->Name));
            // Found as the system finds it, or beside the provider as the host lets it.
            HMODULE m = LoadLibraryW(wide(name).c_str());
            // A load also fails when the dependency lacks an import of its own, so a listed name
            // may belong to a file that is there.
            if (!m && !folder.empty()) m = LoadLibraryW(wide(joinPath(folder, name)).c_str());
            if (m) FreeLibrary(m);
            else missing.push_back(name);
        }
    }
    // The names were copied into strings, so the list outlives the mapping.
    FreeLibrary(image);
    return missing;
}

FileVersion readFileVersion(const std::string& path) {
    FileVersion v;
    std::wstring file = wide(path);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    // Zero means no version resource or no readable file; `present` stays false.
    if (size == 0) return v;
    std::string block(size, '\0');
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return v;
    struct Translation {
        WORD language, codePage;
    };
    Translation* t = nullptr;
    UINT length = 0;
    // The strings of the first language the file names, else US English in Unicode.
    wchar_t key[64];
    bool listed = VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&t),
                                 &length) && length >= sizeof(Translation);
    const auto text = [&](const wchar_t* name) {
        // Without a listed translation, 0x409 and 1200 (hex 04b0) give
        // \StringFileInfo\040904b0\ProductName.
        std::swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\%ls", listed ? t->language : 0x409,
                      listed ? t->codePage : 1200, name);
        wchar_t* value = nullptr;
        UINT chars = 0;
        if (!VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&value), &chars) || !value) return std::string();
        // `value` points into `block`, so the text is copied out before the block goes away.
        return narrow(value);
    };
    v.present = true;
    v.product = text(L"ProductName");
    v.version = text(L"FileVersion");
    if (v.version.empty()) {
        VS_FIXEDFILEINFO* fixed = nullptr;
        // Each number packs two parts: 0x00020007 and 0x00010000 give "2.7.1". The fourth part is
        // left out.
        if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
            v.version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                        std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                        std::to_string(HIWORD(fixed->dwFileVersionLS));
    }
    return v;
}

EngineProbe probeEngine() {
    EngineProbe p;
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    void* object = nullptr;
    p.createResult = CoCreateInstance(reinterpret_cast<const ::GUID&>(quendra::CLSID_XAudio2), nullptr,
                                      CLSCTX_INPROC_SERVER,
                                      reinterpret_cast<const ::GUID&>(quendra::IID_IXAudio2), &object);
    if (p.createResult >= 0 && object) {
        auto* engine = static_cast<quendra::IXAudio2*>(object);
        quendra::platform::identifyEngineObject(engine, p.identity);
        p.initializeResult = engine->Initialize(0, quendra::XAUDIO2_DEFAULT_PROCESSOR);
        // The count first: asking an engine without devices for details crashes some engines.
        if (p.initializeResult >= 0) p.counted = engine->GetDeviceCount(&p.deviceCount) >= 0;
        quendra::XAUDIO2_DEVICE_DETAILS details = {};
        if (p.counted && p.deviceCount > 0 && engine->GetDeviceDetails(0, &details) >= 0)
            p.deviceChannels = details.OutputFormat.Format.nChannels;
        engine->Release();
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return p;
}

SpatialProbe probeSpatial() {
    SpatialProbe p;
    HMODULE m = LoadLibraryW(L"X3DAudio1_7.dll");
    if (!m) {
        p.error = GetLastError();
        return p;
    }
    p.found = true;
    // `found` with `complete` false means the library loaded but lacks one of the two functions.
    p.complete = GetProcAddress(m, "X3DAudioInitialize") && GetProcAddress(m, "X3DAudioCalculate");
    FreeLibrary(m);
    return p;
}

bool environmentValue(const char* name, std::string& value) {
    char buffer[1024];
    const DWORD length = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    // On success the length leaves out the terminating zero; for a longer value it is the size
    // needed. So at most 1023 characters are returned, and on false `value` is left untouched.
    if (length == 0 || length >= sizeof buffer) return false;
    value.assign(buffer, length);
    return true;
}

void sleepMilliseconds(unsigned ms) { Sleep(ms); }

bool startedOwnConsole() {
    DWORD ids[2];
    DWORD mode;
    // Started from a shell, the console has the shell attached as well and the count is 2 or more;
    // 1 means this process is alone in it. GetConsoleMode fails when input is redirected, and then
    // there is no player at the keyboard to wait for.
    return GetConsoleProcessList(ids, 2) == 1 && GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
}

void guardProcess(const char* const* step, unsigned seconds, int code) {
    // Set before the filter and the thread exist, as both read these globals.
    gStep = step;
    gCode = code;
    gSeconds = seconds;
    // No system dialogs: a player's console gets the verdict instead.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(onCrash);
    HANDLE t = CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr);
    // Closing the handle does not stop the thread. If it could not be created, only crashes are
    // reported.
    if (t) CloseHandle(t);
}

}  // namespace quendra::check
