// Services that pass every call on to others and install themselves while
// they live: the base of the shims that change one or two file calls for a
// test (writes lost at the close, a process that dies before a file call).
#pragma once

#include "platform/services.h"

namespace quendra::fake {

// Wraps another set of services and takes its place in the platform's current-services pointer
// from construction to destruction. A call that arrives through that pointer goes to inner_ with
// its arguments and result unchanged, so a derived shim overrides just the calls it wants to
// alter. What is wrapped and what was installed before are kept apart: calls go to inner_, while
// the destructor puts previous_ back. Shims that overlap must therefore end in reverse order of
// construction, or the later one reinstalls a pointer to one already destroyed.
class ForwardingServices : public platform::Services {
public:
    // Installs itself while the base is still being constructed, so until the derived part begins,
    // a call arriving here gets the plain forwarding version.
    explicit ForwardingServices(platform::Services& inner) noexcept
        : inner_(inner), previous_(platform::setServices(this)) {}
    ~ForwardingServices() { platform::setServices(previous_ == &platform::defaultServices() ? nullptr : previous_); }
    // A copy would carry the same previous_, and its destructor would uninstall the shim while the
    // original still lives.
    ForwardingServices(const ForwardingServices&) = delete;
    ForwardingServices& operator=(const ForwardingServices&) = delete;

    HRESULT coInitialize() noexcept override { return inner_.coInitialize(); }
    void coUninitialize() noexcept override { inner_.coUninitialize(); }
    HRESULT createInstance(const GUID& c, const GUID& i, void** o) noexcept override {
        return inner_.createInstance(c, i, o);
    }
    void x3dInitialize(uint32_t m, float s, X3DAUDIO_HANDLE& h) noexcept override { inner_.x3dInitialize(m, s, h); }
    void x3dCalculate(const X3DAUDIO_HANDLE& h, const X3DAUDIO_LISTENER* l, const X3DAUDIO_EMITTER* e, uint32_t f,
                      X3DAUDIO_DSP_SETTINGS* d) noexcept override {
        inner_.x3dCalculate(h, l, e, f, d);
    }
    platform::ModuleHandle loadModule(const char16_t* n) noexcept override { return inner_.loadModule(n); }
    platform::ModuleHandle findLoadedModule(const char16_t* n) noexcept override { return inner_.findLoadedModule(n); }
    void* findSymbol(platform::ModuleHandle m, const char* n) noexcept override { return inner_.findSymbol(m, n); }
    void releaseModule(platform::ModuleHandle m) noexcept override { inner_.releaseModule(m); }
    uint32_t currentDirectory(uint32_t s, char16_t* b) noexcept override { return inner_.currentDirectory(s, b); }
    platform::FileFacts fileFacts(const char* p) noexcept override { return inner_.fileFacts(p); }
    bool deleteFile(const char* p) noexcept override { return inner_.deleteFile(p); }
    bool moveFile(const char* f, const char* t) noexcept override { return inner_.moveFile(f, t); }
    bool replaceFile(const char* f, const char* t) noexcept override { return inner_.replaceFile(f, t); }
    bool isReadOnly(const char* p) noexcept override { return inner_.isReadOnly(p); }
    bool linkTarget(const char* p, char* t, uint32_t s) noexcept override { return inner_.linkTarget(p, t, s); }
    // The returned file belongs to inner_, and the read, write, sync and close calls below hand it
    // back there. A shim that returns a file of its own must override those as well.
    platform::TextFile* openTextFile(const char* p, bool w) noexcept override { return inner_.openTextFile(p, w); }
    platform::TextFile* createTextFile(const char* p) noexcept override { return inner_.createTextFile(p); }
    int readLine(platform::TextFile* f, char* b, int s) noexcept override { return inner_.readLine(f, b, s); }
    bool writeBytes(platform::TextFile* f, const char* d, size_t n) noexcept override {
        return inner_.writeBytes(f, d, n);
    }
    bool syncTextFile(platform::TextFile* f) noexcept override { return inner_.syncTextFile(f); }
    void closeTextFile(platform::TextFile* f) noexcept override { inner_.closeTextFile(f); }
    uint32_t environmentVariable(const char* n, char* b, uint32_t s) noexcept override {
        return inner_.environmentVariable(n, b, s);
    }
    HRESULT createEffect(std::unique_ptr<dsp::EffectCore> c, IUnknown** o) noexcept override {
        // The named parameter needs the move, since a unique_ptr cannot be copied. An override
        // that wants to inspect the core must do so before forwarding.
        return inner_.createEffect(std::move(c), o);
    }
    bool effectRunning(IUnknown* e) noexcept override { return inner_.effectRunning(e); }

protected:
    // Held by reference and not owned, so it must outlive the shim.
    platform::Services& inner_;

private:
    platform::Services* previous_;
};

}  // namespace quendra::fake
