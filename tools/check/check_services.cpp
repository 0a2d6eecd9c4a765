// The provider's services as far as the check runs the provider's own code
// with them: the settings file read (never written) and the environment,
// so that the check decides about the engine's filtered sends exactly as the
// provider will. The provider itself runs on its own backend in its library.
#include "platform/services.h"
#include "platform/files.h"
#include "platform/stdio_files.h"
#include "system.h"

#include <cstring>
#include <string>

namespace quendra::platform {
namespace {

class CheckServices final : public Services {
public:
    HRESULT coInitialize() noexcept override { return hr::ok; }
    void coUninitialize() noexcept override {}
    HRESULT createInstance(const GUID&, const GUID&, void** out) noexcept override {
        if (out) *out = nullptr;
        return hr::classNotRegistered;
    }
    void x3dInitialize(uint32_t, float, X3DAUDIO_HANDLE&) noexcept override {}
    void x3dCalculate(const X3DAUDIO_HANDLE&, const X3DAUDIO_LISTENER*, const X3DAUDIO_EMITTER*, uint32_t,
                      X3DAUDIO_DSP_SETTINGS*) noexcept override {}
    ModuleHandle loadModule(const char16_t*) noexcept override { return nullptr; }
    ModuleHandle findLoadedModule(const char16_t*) noexcept override { return nullptr; }
    void* findSymbol(ModuleHandle, const char*) noexcept override { return nullptr; }
    void releaseModule(ModuleHandle) noexcept override {}

    uint32_t currentDirectory(uint32_t size, char16_t* buffer) noexcept override {
        const std::string folder = check::currentFolder();
        // Only the last component's name and the separators matter to the
        // settings logic, and those are ASCII.
        const auto length = static_cast<uint32_t>(folder.size());
        if (!buffer || size < length + 1) return length + 1;
        for (uint32_t i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(folder[i]);
            buffer[i] = c < 128 ? c : u'?';
        }
        buffer[length] = 0;
        return length;
    }
    FileFacts fileFacts(const char* path) noexcept override { return files::factsOf(path); }
    bool deleteFile(const char*) noexcept override { return false; }
    bool moveFile(const char*, const char*) noexcept override { return false; }
    bool replaceFile(const char*, const char*) noexcept override { return false; }
    // Never written here, so every file counts as one the check must not change.
    bool isReadOnly(const char*) noexcept override { return true; }
    bool linkTarget(const char* path, char* target, uint32_t size) noexcept override {
        return files::linkTargetOf(path, target, size);
    }
    TextFile* openTextFile(const char* path, bool forWriting) noexcept override {
        return forWriting ? nullptr : files::openRegular(path);
    }
    int readLine(TextFile* file, char* buffer, int size) noexcept override {
        return stdio::readLine(file, buffer, size);
    }
    TextFile* createTextFile(const char*) noexcept override { return nullptr; }
    bool writeBytes(TextFile*, const char*, size_t) noexcept override { return false; }
    bool syncTextFile(TextFile*) noexcept override { return false; }
    void closeTextFile(TextFile* file) noexcept override { stdio::close(file); }
    uint32_t environmentVariable(const char* name, char* buffer, uint32_t size) noexcept override {
        if (!buffer || size == 0) return 0;
        buffer[0] = 0;
        std::string value;
        if (!name || !check::environmentValue(name, value)) return 0;
        const auto length = static_cast<uint32_t>(value.size());
        if (length < size) std::memcpy(buffer, value.c_str(), value.size() + 1);
        return length;
    }
};

}  // namespace

Services& defaultServices() noexcept {
    static CheckServices instance;
    return instance;
}

}  // namespace quendra::platform
