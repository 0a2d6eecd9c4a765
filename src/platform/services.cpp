/*
 * Holds one process-wide slot for the backend in force and supplies the base class's fallback
 * answers. While the slot is null, services() hands out the build's own backend, so callers need
 * no set-up step first.
 */
#include "platform/services.h"

#include <atomic>

#include "platform/effect_adapter.h"

namespace quendra::platform {
namespace {
std::atomic<Services*> installed{nullptr};
}

uint32_t Services::environmentVariable(const char*, char* buffer, uint32_t size) noexcept {
    if (buffer && size) buffer[0] = 0;
    return 0;
}

void Services::identifyEngine(IXAudio2*, EngineIdentity& identity) noexcept { identity = {}; }

HRESULT Services::createEffect(std::unique_ptr<dsp::EffectCore>, IUnknown** out) noexcept {
    if (out) *out = nullptr;
    return hr::classNotRegistered;
}

// The cast yields null for a null effect or one that is no EffectHolder, and both count as not
// running.
bool Services::effectRunning(IUnknown* effect) noexcept {
    const auto* holder = dynamic_cast<const EffectHolder*>(effect);
    return holder && holder->effectLocked();
}

const char* engineKindName(EngineKind kind) noexcept {
    switch (kind) {
        case EngineKind::WindowsDll: return "a Windows DLL";
        case EngineKind::WineBuiltin: return "Wine's builtin DLL";
        case EngineKind::FAudio: return "FAudio";
        default: return "unknown";
    }
}

Services& services() noexcept {
    Services* s = installed.load(std::memory_order_acquire);
    return s ? *s : defaultServices();
}

// A null slot is reported as the default backend, so the result is never null and can be passed
// back in to undo the installation.
Services* setServices(Services* replacement) noexcept {
    Services* previous = installed.exchange(replacement, std::memory_order_acq_rel);
    return previous ? previous : &defaultServices();
}

}  // namespace quendra::platform
