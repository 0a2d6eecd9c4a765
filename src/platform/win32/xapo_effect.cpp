// An effect of our own as XAudio2 runs it: a COM object with the 2.7 IXAPO
// and IXAPOParameters over the adapter that both effect interfaces share.
// Wine's XAudio2 wraps it for FAudio, asking for IXAPO (and IXAPOParameters
// when it is there), and frees what GetRegistrationProperties and the format
// questions give with CoTaskMemFree.
#include "platform/effect_adapter.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>

#include <atomic>

namespace quendra::platform {
namespace {

// Matches the CoTaskMemFree the caller frees these blocks with; memory from another allocator
// would break that free. Null when no memory is left.
void* engineAlloc(size_t bytes) { return ::CoTaskMemAlloc(bytes); }

// Both interfaces derive from IUnknown separately, so the object has two IUnknown bases. The one
// set of overrides below serves both tables, and a reference taken through either side counts in
// the same refs_.
class XapoEffect final : public IXAPO, public IXAPOParameters, public EffectHolder {
public:
    explicit XapoEffect(std::unique_ptr<dsp::EffectCore> core) noexcept : adapter_(std::move(core)) {}

    [[nodiscard]] bool ready() const noexcept { return adapter_.ready(); }

    HRESULT QAPI QueryInterface(const GUID& iid, void** out) override {
        if (!out) return hr::invalidArg;
        *out = nullptr;
        // IUnknown is answered with the IXAPO side each time: COM tells objects apart by that
        // pointer, and a cast straight to IUnknown would be ambiguous here. Each cast also moves
        // the pointer to the base whose table the caller will use.
        if (iid == IID_IUnknown || iid == IID_IXAPO)
            *out = static_cast<IXAPO*>(this);
        else if (iid == IID_IXAPOParameters)
            *out = static_cast<IXAPOParameters*>(this);
        else
            return hr::noInterface;
        AddRef();
        return hr::ok;
    }
    uint32_t QAPI AddRef() override { return refs_.fetch_add(1) + 1; }
    uint32_t QAPI Release() override {
        // fetch_sub gives the count before the step, so the last reference reads 1 and leaves 0.
        // The result is kept in a local because refs_ is gone after the delete.
        const uint32_t left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

    HRESULT QAPI GetRegistrationProperties(XAPO_REGISTRATION_PROPERTIES** properties) override {
        return adapter_.registrationProperties(properties, engineAlloc);
    }
    HRESULT QAPI IsInputFormatSupported(const WAVEFORMATEX* output, const WAVEFORMATEX* requested,
                                        WAVEFORMATEX** nearest) override {
        // The flag tells the adapter which side is asked about: true for the input, false for the
        // output. The first format is the one at the opposite side.
        return adapter_.formatSupported(output, requested, true, nearest, engineAlloc);
    }
    HRESULT QAPI IsOutputFormatSupported(const WAVEFORMATEX* input, const WAVEFORMATEX* requested,
                                         WAVEFORMATEX** nearest) override {
        return adapter_.formatSupported(input, requested, false, nearest, engineAlloc);
    }
    HRESULT QAPI Initialize(const void* data, uint32_t size) override { return adapter_.initialize(data, size); }
    void QAPI Reset() override { adapter_.reset(); }
    HRESULT QAPI LockForProcess(uint32_t inputs, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* input,
                                uint32_t outputs, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* output) override {
        return adapter_.lockForProcess(inputs, input, outputs, output);
    }
    void QAPI UnlockForProcess() override { adapter_.unlockForProcess(); }
    void QAPI Process(uint32_t inputs, const XAPO_PROCESS_BUFFER_PARAMETERS* input, uint32_t outputs,
                      XAPO_PROCESS_BUFFER_PARAMETERS* output, BOOL enabled) override {
        adapter_.process(inputs, input, outputs, output, enabled != 0);
    }
    // One frame out for each frame in: 480 asked for gives 480, in both directions.
    uint32_t QAPI CalcInputFrames(uint32_t frames) override { return frames; }
    uint32_t QAPI CalcOutputFrames(uint32_t frames) override { return frames; }

    void QAPI SetParameters(const void* record, uint32_t size) override { adapter_.setParameters(record, size); }
    void QAPI GetParameters(void* record, uint32_t size) override { adapter_.getParameters(record, size); }
    bool effectLocked() const noexcept override { return adapter_.locked(); }

private:
    // Private, so that an outside owner cannot delete the object past its count.
    ~XapoEffect() = default;
    EffectAdapter adapter_;
    // Starts at 1, the creator's own reference; the first AddRef therefore returns 2.
    std::atomic<uint32_t> refs_{1};
};

}  // namespace

// The core is moved in, so the caller no longer owns it whatever the result.
HRESULT createBackendEffect(std::unique_ptr<dsp::EffectCore> core, IUnknown** out) noexcept {
    return makeAdaptedEffect<XapoEffect, IXAPO>(std::move(core), out);
}

}  // namespace quendra::platform
