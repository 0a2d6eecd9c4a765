// What the two effect interfaces (XAudio2's XAPO, FAudio's FAPO) ask of an
// effect of our own, done once over our XAPO records, which FAudio's match
// byte for byte: formats, the lock for processing, the pass, and parameters
// handed to the engine's thread without a lock. Each backend wraps it in its
// interface's object (platform/win32/xapo_effect.cpp, platform/posix/fapo_effect.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>

#include "dsp/effect_core.h"
#include "platform/xapo.h"

namespace quendra::platform {

// Whole parameter records from any thread to the engine's thread: three
// slots, of which the writer fills one, the reader holds one and the third
// is the latest whole record, swapped in one atomic step each way. The
// reader never waits; writers pass one at a time (the engine writes on its
// own thread, so in practice there is one).
class ParameterExchange {
public:
    ParameterExchange() noexcept = default;
    ~ParameterExchange();
    ParameterExchange(const ParameterExchange&) = delete;
    ParameterExchange& operator=(const ParameterExchange&) = delete;

    // Before any pass; false without memory. Size 0 takes nothing.
    [[nodiscard]] bool allocate(uint32_t size) noexcept;
    [[nodiscard]] uint32_t size() const noexcept { return size_; }
    // Any thread: `record` (size() bytes) becomes the latest.
    void publish(const void* record) noexcept;
    // Any thread: the latest record published into `out`; false, leaving it
    // alone, while none has been.
    bool copyLatest(void* out) noexcept;
    // The engine's thread: the latest whole record, null while none has been
    // published. Valid until the next take().
    [[nodiscard]] const void* take() noexcept;

private:
    uint8_t* slot(uint32_t index) const noexcept { return slots_ + size_t(index) * size_; }
    void lockWriters() noexcept;

    static constexpr uint32_t kFresh = 4;  // beside the middle slot's index
    uint8_t* slots_ = nullptr;  // four: the three exchanged, and the writers' copy of the latest
    uint32_t size_ = 0;
    std::atomic<uint32_t> middle_{1};
    uint32_t back_ = 0;    // the writers'
    uint32_t front_ = 2;   // the reader's
    bool frontHolds_ = false;  // the reader's slot holds a record
    bool published_ = false;   // the writers'
    std::atomic_flag writing_ = ATOMIC_FLAG_INIT;
};

// What the backends' effect objects are besides their interface: whether the
// engine locked them for processing with a format their core runs.
class EffectHolder {
public:
    [[nodiscard]] virtual bool effectLocked() const noexcept = 0;

protected:
    ~EffectHolder() = default;
};

// An allocator of the memory the engine frees (CoTaskMemAlloc on Windows,
// FAudio's default malloc natively).
using EngineAlloc = void* (*)(size_t bytes);

class EffectAdapter {
public:
    explicit EffectAdapter(std::unique_ptr<dsp::EffectCore> core) noexcept;
    EffectAdapter(const EffectAdapter&) = delete;
    EffectAdapter& operator=(const EffectAdapter&) = delete;

    // False when the parameter slots could not be had: no object is made.
    [[nodiscard]] bool ready() const noexcept { return core_ && parameters_.size() == core_->parameterSize(); }
    [[nodiscard]] bool locked() const noexcept { return locked_; }

    HRESULT registrationProperties(XAPO_REGISTRATION_PROPERTIES** out, EngineAlloc allocate) const noexcept;
    // `other` is the fixed side; `requested` the one asked about. When it is
    // not supported and `nearest` is given, the nearest one the effect runs
    // on, allocated with `allocate`; null when it is supported.
    HRESULT formatSupported(const WAVEFORMATEX* other, const WAVEFORMATEX* requested, bool requestedIsInput,
                            WAVEFORMATEX** nearest, EngineAlloc allocate) const noexcept;
    // Optional initial parameters: none, or one whole record.
    HRESULT initialize(const void* data, uint32_t size) noexcept;
    void reset() noexcept;
    HRESULT lockForProcess(uint32_t inputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* input,
                           uint32_t outputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* output) noexcept;
    void unlockForProcess() noexcept;
    // The engine's thread: no lock, no allocation. Unlocked (FAudio runs an
    // effect whose lock failed), it writes silence in the shape last offered.
    void process(uint32_t inputCount, const XAPO_PROCESS_BUFFER_PARAMETERS* input, uint32_t outputCount,
                 XAPO_PROCESS_BUFFER_PARAMETERS* output, bool enabled) noexcept;
    // A record of another size than the core's is dropped: it is never read
    // past its end nor half applied.
    void setParameters(const void* record, uint32_t size) noexcept;
    void getParameters(void* record, uint32_t size) noexcept;

private:
    [[nodiscard]] bool runs(const WAVEFORMATEX& input, const WAVEFORMATEX& output) const noexcept;

    std::unique_ptr<dsp::EffectCore> core_;
    ParameterExchange parameters_;
    bool locked_ = false;
    uint32_t inChannels_ = 0, outChannels_ = 0, maxFrames_ = 0;
    // The core last reported silence: with silent input it stays silent, and
    // the pass is not handed to it (FAudio runs a submix's chain every pass).
    bool quiet_ = true;
};

// This build's effect object around `core`: an XAPO on Windows, an FAPO
// natively. With one reference in `out`; the object owns the core, which
// goes when creation fails.
HRESULT createBackendEffect(std::unique_ptr<dsp::EffectCore> core, IUnknown** out) noexcept;

// The steps of createBackendEffect that both backends share: `Effect` is
// made over the core (an adapter inside, ready() false without memory for
// its parameter slots) and handed out as its `Interface`.
template <class Effect, class Interface>
HRESULT makeAdaptedEffect(std::unique_ptr<dsp::EffectCore> core, IUnknown** out) noexcept {
    if (!out) return hr::invalidArg;
    *out = nullptr;
    if (!core) return hr::invalidArg;
    auto* effect = new (std::nothrow) Effect(std::move(core));
    if (!effect) return hr::outOfMemory;
    if (!effect->ready()) {
        effect->Release();
        return hr::outOfMemory;
    }
    *out = static_cast<Interface*>(effect);
    return hr::ok;
}

}  // namespace quendra::platform
