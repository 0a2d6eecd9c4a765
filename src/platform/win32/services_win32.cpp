// The Windows backend: COM, X3DAudio1_7.dll by import, the loader and Win32 files.
#include "platform/services.h"
#include "platform/stdio_files.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>

#include <cstdio>

// X3DAudio1_7.dll exports these two undecorated and cdecl; we link them through
// an import library made from our own .def file.
extern "C" {
void __cdecl X3DAudioInitialize(uint32_t speakerChannelMask, float speedOfSound, void* instance);
void __cdecl X3DAudioCalculate(const void* instance, const void* listener, const void* emitter,
                               uint32_t flags, void* dspSettings);
}

namespace quendra::platform {
namespace {

class Win32Services final : public Services {
public:
    HRESULT coInitialize() noexcept override {
        return ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    void coUninitialize() noexcept override { ::CoUninitialize(); }

    HRESULT createInstance(const quendra::GUID& clsid, const quendra::GUID& iid,
                           void** out) noexcept override {
        return ::CoCreateInstance(reinterpret_cast<const ::GUID&>(clsid), nullptr,
                                  CLSCTX_INPROC_SERVER, reinterpret_cast<const ::GUID&>(iid), out);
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
        return ::LoadLibraryW(reinterpret_cast<const wchar_t*>(name));
    }
    ModuleHandle findLoadedModule(const char16_t* name) noexcept override {
        return ::GetModuleHandleW(reinterpret_cast<const wchar_t*>(name));
    }
    void* findSymbol(ModuleHandle module, const char* name) noexcept override {
        return module ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name))
                      : nullptr;
    }
    void releaseModule(ModuleHandle module) noexcept override {
        if (module) ::FreeLibrary(static_cast<HMODULE>(module));
    }

    uint32_t currentDirectory(uint32_t size, char16_t* buffer) noexcept override {
        return ::GetCurrentDirectoryW(size, reinterpret_cast<wchar_t*>(buffer));
    }
    bool fileExists(const char* path) noexcept override {
        return path && ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
    }
    bool deleteFile(const char* path) noexcept override { return path && ::DeleteFileA(path); }
    bool moveFile(const char* from, const char* to) noexcept override {
        return from && to && ::MoveFileA(from, to);
    }

    TextFile* openTextFile(const char* path, bool forWriting) noexcept override {
        if (!path) return nullptr;
        if (!forWriting) {
            const DWORD attributes = ::GetFileAttributesA(path);
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return nullptr;
        }
        return stdio::open(path, forWriting);
    }
    int readLine(TextFile* file, char* buffer, int size) noexcept override {
        return stdio::readLine(file, buffer, size);
    }
    bool writeBytes(TextFile* file, const char* data, size_t length) noexcept override {
        return stdio::writeBytes(file, data, length);
    }
    void closeTextFile(TextFile* file) noexcept override { stdio::close(file); }

    bool environmentVariable(const char* name, char* buffer, uint32_t size) noexcept override {
        if (!buffer || size == 0) return false;
        buffer[0] = 0;
        // The process's own block: what the game or a launcher set, not the
        // C runtime's copy taken at start-up.
        const DWORD length = name ? ::GetEnvironmentVariableA(name, buffer, size) : 0;
        if (length == 0 || length >= size) {
            buffer[0] = 0;
            return false;
        }
        return true;
    }

    void identifyEngine(IXAudio2* engine, EngineIdentity& identity) noexcept override {
        identifyEngineObject(engine, identity);
    }
};

}  // namespace

Services& defaultServices() noexcept {
    static Win32Services instance;
    return instance;
}

}  // namespace quendra::platform
