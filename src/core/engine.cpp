/*
 * Brings up an XAudio2 engine with its mastering voice on device 0, and takes both down again. An
 * engine from makeEngine passes to keepEngine, which stores it in gEngine, directly or behind the
 * filtered-send correction. describeDevice and openMasteringVoice work on that stored engine, the
 * first supplying the rate the second opens with. releaseEngineObjects undoes whatever part was
 * reached.
 */
#include "core/engine.h"

#include "core/log.h"
#include "core/voices.h"
#include "platform/services.h"
#include "policy/filtered_sends.h"

namespace quendra {

namespace {

constexpr uint32_t kMinimumEngineRate = 20000;
constexpr uint32_t kMaximumEngineRate = 48000;

// The reverb runs only between 20 and 48 kHz.
uint32_t engineRateFor(uint32_t deviceRate) noexcept {
    // A device at 96000 Hz gives 48000, one at 11025 gives 20000, and 44100 passes unchanged.
    if (deviceRate <= kMinimumEngineRate) return kMinimumEngineRate;
    if (deviceRate > kMaximumEngineRate) return kMaximumEngineRate;
    return deviceRate;
}

}  // namespace

IXAudio2* makeEngine() noexcept {
    void* object = nullptr;
    HRESULT result = platform::services().createInstance(CLSID_XAudio2, IID_IXAudio2, &object);
    if (failed(result) || !object) {
        // A creation that succeeds yet leaves a null object is logged as hr::fail, so the message
        // does not show a success code.
        logLine(LogLevel::Error, "activation failed: no XAudio2 2.7 engine (its class gave 0x%08x); "
                "is the DirectX runtime installed?", static_cast<unsigned>(failed(result) ? result : hr::fail));
        return nullptr;
    }
    auto* engine = static_cast<IXAudio2*>(object);
    result = engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR);
    if (failed(result)) {
        logLine(LogLevel::Error, "activation failed: the engine did not initialise (0x%08x)",
                static_cast<unsigned>(result));
        // gEngine does not hold this engine yet, so releaseEngineObjects could not release it
        // later.
        engine->Release();
        return nullptr;
    }
    return engine;
}

platform::EngineIdentity engineIdentityOf(IXAudio2* engine) noexcept {
    platform::EngineIdentity identity;
    platform::services().identifyEngine(engine, identity);
    return identity;
}

// Takes over the caller's reference: after false the engine is already released and must not be
// used again.
bool keepEngine(IXAudio2* engine, const policy::EngineChoices& choices) noexcept {
    IXAudio2* kept = choices.correctSends.on ? policy::correctFilteredSends(engine) : engine;
    if (!kept) {
        logLine(LogLevel::Error, "activation failed: memory short for the filtered-send correction");
        engine->Release();
        return false;
    }
    gEngine.xaudio2 = kept;
    return true;
}

StepFailure describeDevice(uint32_t& engineRate) noexcept {
    gEngine.deviceDetails = {};
    // Without a device Wine's engine crashes inside GetDeviceDetails: ask first.
    uint32_t deviceCount = 0;
    HRESULT result = gEngine.xaudio2->GetDeviceCount(&deviceCount);
    if (failed(result)) return {"the engine could not count the audio devices", result};
    if (deviceCount == 0) return {"no audio device: the engine finds none"};
    result = gEngine.xaudio2->GetDeviceDetails(0, &gEngine.deviceDetails);
    if (failed(result)) return {"the engine could not describe the audio device", result};
    // Written only on success; after a failure the caller's rate is unchanged.
    engineRate = engineRateFor(gEngine.deviceDetails.OutputFormat.Format.nSamplesPerSec);
    return {};
}

StepFailure openMasteringVoice(uint32_t engineRate) noexcept {
    IXAudio2MasteringVoice* mastering = nullptr;
    const HRESULT result =
        gEngine.xaudio2->CreateMasteringVoice(&mastering, XAUDIO2_DEFAULT_CHANNELS, engineRate, 0, 0, nullptr);
    if (failed(result) || !mastering)
        return {"the device could not be opened (no mastering voice)", failed(result) ? result : hr::fail};
    gEngine.masteringVoice = mastering;
    return {};
}

void releaseEngineObjects() noexcept {
    // XAudio2 refuses to destroy a voice that others still send to, so those voices must go first.
    if (gEngine.masteringVoice) {
        gEngine.masteringVoice->DestroyVoice();
        gEngine.masteringVoice = nullptr;
    }
    if (IXAudio2* engine = gEngine.xaudio2) {
        engine->Release();
        gEngine.xaudio2 = nullptr;
        gEngine.choices = {};
        // The engine may be destroyed by now, so the pointer can only identify it.
        forgetRetiredVoicesOf(engine);
    }
}

}  // namespace quendra
