// The Windows backend: COM, X3DAudio1_7.dll by import, the loader and Win32 files.
#include "platform/services.h"
#include "platform/effect_adapter.h"
#include "platform/files.h"
#include "platform/stdio_files.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

// X3DAudio1_7.dll exports these two undecorated and cdecl; we link them through
// an import library made from our own .def file.
extern "C" {
// Declared with void pointers, so the project's own X3DAudio structures pass without a cast; their
// layout has to match what the DLL reads and writes.
void __cdecl X3DAudioInitialize(uint32_t speakerChannelMask, float speedOfSound, void* instance);
void __cdecl X3DAudioCalculate(const void* instance, const void* listener, const void* emitter,
                               uint32_t flags, void* dspSettings);
}

namespace quendra::platform {
namespace {

// Has no fields: each call goes straight to Windows or to a shared helper, and open files and
// modules live in the handles the caller keeps.
class Win32Services final : public Services {
public:
    HRESULT coInitialize() noexcept override {
        // On a thread already in this model COM answers S_FALSE, which is a success and still
        // needs its own coUninitialize(). A thread set up as single-threaded gets
        // RPC_E_CHANGED_MODE, and that failure must not be balanced.
        return ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    void coUninitialize() noexcept override { ::CoUninitialize(); }

    HRESULT createInstance(const quendra::GUID& clsid, const quendra::GUID& iid,
                           void** out) noexcept override {
        // The casts rely on the project's GUID having the same layout as the Windows one.
        return ::CoCreateInstance(reinterpret_cast<const ::GUID&>(clsid), nullptr,
                                  CLSCTX_INPROC_SERVER, reinterpret_cast<const ::GUID&>(iid), out);
    }

    // An XAPO over the core (platform/win32/xapo_effect.cpp).
    HRESULT createEffect(std::unique_ptr<dsp::EffectCore> core, IUnknown** out) noexcept override {
        return createBackendEffect(std::move(core), out);
    }

    void x3dInitialize(uint32_t mask, float speedOfSound, X3DAUDIO_HANDLE& instance) noexcept override {
        X3DAudioInitialize(mask, speedOfSound, instance.bytes);
    }
    void x3dCalculate(const X3DAUDIO_HANDLE& instance, const X3DAUDIO_LISTENER* listener,
                      const X3DAUDIO_EMITTER* emitter, uint32_t flags,
                      X3DAUDIO_DSP_SETTINGS* dsp) noexcept override {
        X3DAudioCalculate(instance.bytes, listener, emitter, flags, dsp);
    }

    ModuleHandle loadModule(const char16_t* name) noexcept override {
        // wchar_t is 16 bits wide on Windows, so the cast leaves the name's UTF-16 units as they
        // are.
        return ::LoadLibraryW(reinterpret_cast<const wchar_t*>(name));
    }
    ModuleHandle findLoadedModule(const char16_t* name) noexcept override {
        return ::GetModuleHandleW(reinterpret_cast<const wchar_t*>(name));
    }
    void* findSymbol(ModuleHandle module, const char* name) noexcept override {
        // The result of a failed loadModule() can be passed in directly: a null module gives a
        // null symbol.
        return module ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name))
                      : nullptr;
    }
    void releaseModule(ModuleHandle module) noexcept override {
        if (module) ::FreeLibrary(static_cast<HMODULE>(module));
    }

    uint32_t currentDirectory(uint32_t size, char16_t* buffer) noexcept override {
        return ::GetCurrentDirectoryW(size, reinterpret_cast<wchar_t*>(buffer));
    }
    FileFacts fileFacts(const char* path) noexcept override { return files::factsOf(path); }
    bool deleteFile(const char* path) noexcept override { return path && ::DeleteFileA(path); }
    bool moveFile(const char* from, const char* to) noexcept override {
        return from && to && ::MoveFileA(from, to);
    }
    bool replaceFile(const char* from, const char* to) noexcept override {
        if (!from || !to) return false;
        // The marks go onto the new file before the move, because a rename carries a file's own
        // attributes along and the old file's vanish with it. For example, old attributes 0x22
        // (archive and hidden) give marks 0x02. With neither mark set, `from` keeps its attributes
        // untouched.
        const DWORD old = ::GetFileAttributesA(to);
        if (old != INVALID_FILE_ATTRIBUTES && !(old & FILE_ATTRIBUTE_DIRECTORY)) {
            const DWORD marks = old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
            if (marks) ::SetFileAttributesA(from, marks);
        }
        // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a
        // copy, which could be seen half done.
        return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    bool isReadOnly(const char* path) noexcept override {
        // A null path takes the same way out as a missing file, so both report false.
        const DWORD attributes = path ? ::GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
               !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    bool linkTarget(const char* path, char* target, uint32_t size) noexcept override {
        return files::linkTargetOf(path, target, size);
    }

    TextFile* openTextFile(const char* path, bool forWriting) noexcept override {
        if (!path) return nullptr;
        // Writing creates the file or empties an existing one at once; reading goes through
        // openRegular(), which turns away folders and devices.
        return forWriting ? stdio::open(path, true) : files::openRegular(path);
    }
    TextFile* createTextFile(const char* path) noexcept override {
        if (!path) return nullptr;
        // CREATE_NEW fails on anything already there; without share-delete
        // no other process removes the file while it is written.
        const HANDLE handle = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return nullptr;
        // Ownership moves up one layer at a time: on success the descriptor owns the handle, and
        // after _fdopen the stream owns the descriptor. Each failure path therefore closes just
        // the outermost owner.
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        // Close before delete: the handle was opened without share-delete, so the new empty file
        // could not be removed while it is open. Removing it lets a later CREATE_NEW on that name
        // succeed.
        if (fd == -1) {
            ::CloseHandle(handle);
            ::DeleteFileA(path);
            return nullptr;
        }
        FILE* file = ::_fdopen(fd, "wb");
        if (!file) {
            ::_close(fd);
            ::DeleteFileA(path);
        }
        return reinterpret_cast<TextFile*>(file);
    }
    int readLine(TextFile* file, char* buffer, int size) noexcept override {
        return stdio::readLine(file, buffer, size);
    }
    bool writeBytes(TextFile* file, const char* data, size_t length) noexcept override {
        return stdio::writeBytes(file, data, length);
    }
    bool syncTextFile(TextFile* file) noexcept override {
        FILE* f = reinterpret_cast<FILE*>(file);
        // The order matters: fflush hands the C library's buffer to Windows, and only then can
        // FlushFileBuffers push those bytes to the disk.
        if (!f || std::fflush(f) != 0) return false;
        const intptr_t handle = ::_get_osfhandle(::_fileno(f));
        return handle != -1 && ::FlushFileBuffers(reinterpret_cast<HANDLE>(handle));
    }
    void closeTextFile(TextFile* file) noexcept override { stdio::close(file); }

    uint32_t environmentVariable(const char* name, char* buffer, uint32_t size) noexcept override {
        if (!buffer || size == 0) return 0;
        buffer[0] = 0;
        // The process's own block: what the game or a launcher set, not the
        // C runtime's copy taken at start-up. Too small a buffer gets the
        // size needed, terminator included.
        const DWORD length = name ? ::GetEnvironmentVariableA(name, buffer, size) : 0;
        // A value of 5 characters fits in 6 bytes and returns 5. With 5 bytes Windows returns 6,
        // the size needed, so the buffer is emptied and the caller sees a result not below `size`.
        if (length >= size) buffer[0] = 0;
        return length;
    }

    void identifyEngine(IXAudio2* engine, EngineIdentity& identity) noexcept override {
        identifyEngineObject(engine, identity);
    }
};

}  // namespace

// Built on the first call, so services() can be used during static initialization whatever the
// order of the source files.
Services& defaultServices() noexcept {
    static Win32Services instance;
    return instance;
}

}  // namespace quendra::platform
