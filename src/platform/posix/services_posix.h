#pragma once

#include <string>

#include "platform/services.h"

namespace quendra::platform {

// Natively the COM classes (engine, reverb) come from a table of factories.
using ClassFactory = HRESULT (*)(const GUID& iid, void** out);

class PosixServices final : public Services {
public:
    // Registers the FAudio engine and reverb.
    PosixServices() noexcept;
    HRESULT coInitialize() noexcept override;
    void coUninitialize() noexcept override;
    HRESULT createInstance(const GUID& clsid, const GUID& iid, void** out) noexcept override;
    void x3dInitialize(uint32_t mask, float speedOfSound, X3DAUDIO_HANDLE& instance) noexcept override;
    void x3dCalculate(const X3DAUDIO_HANDLE& instance, const X3DAUDIO_LISTENER* listener,
                      const X3DAUDIO_EMITTER* emitter, uint32_t flags,
                      X3DAUDIO_DSP_SETTINGS* dsp) noexcept override;
    ModuleHandle loadModule(const char16_t* name) noexcept override;
    ModuleHandle findLoadedModule(const char16_t* name) noexcept override;
    void* findSymbol(ModuleHandle module, const char* name) noexcept override;
    void releaseModule(ModuleHandle module) noexcept override;
    uint32_t currentDirectory(uint32_t size, char16_t* buffer) noexcept override;
    FileFacts fileFacts(const char* path) noexcept override;
    bool deleteFile(const char* path) noexcept override;
    bool moveFile(const char* from, const char* to) noexcept override;
    bool replaceFile(const char* from, const char* to) noexcept override;
    bool isReadOnly(const char* path) noexcept override;
    bool linkTarget(const char* path, char* target, uint32_t size) noexcept override;
    TextFile* openTextFile(const char* path, bool forWriting) noexcept override;
    TextFile* createTextFile(const char* path) noexcept override;
    int readLine(TextFile* file, char* buffer, int size) noexcept override;
    bool writeBytes(TextFile* file, const char* data, size_t length) noexcept override;
    bool syncTextFile(TextFile* file) noexcept override;
    void closeTextFile(TextFile* file) noexcept override;
    uint32_t environmentVariable(const char* name, char* buffer, uint32_t size) noexcept override;
    // Always FAudio, whatever the engine object: the factories make no other.
    void identifyEngine(IXAudio2* engine, EngineIdentity& identity) noexcept override;
    // An FAPO over the core (platform/posix/fapo_effect.cpp).
    HRESULT createEffect(std::unique_ptr<dsp::EffectCore> core, IUnknown** out) noexcept override;

    // Replaces or adds the factory of a class.
    void setClassFactory(const GUID& clsid, ClassFactory factory) noexcept;

private:
    struct Entry {
        GUID clsid;
        ClassFactory factory;
    };
    Entry factories_[8] = {};
};

PosixServices& posixServices() noexcept;

// The one documented place where Windows names become native ones:
// "Mss32.dll" -> "libmss32.so"; "_AIL_start_timer@4" -> "AIL_start_timer";
// undecorated names stay as they are.
std::string nativeModuleName(const char16_t* name);
std::string nativeSymbolName(const char* name);

}  // namespace quendra::platform
