#include "provider/activation.h"

#include <cstdlib>

#include "core/entries.h"
#include "core/floats.h"
#include "core/gate.h"
#include "core/locks.h"
#include "core/state.h"
#include "core/voices.h"
#include "platform/filtered_sends.h"
#include "platform/module_pin.h"
#include "platform/services.h"
#include "provider/headphones.h"
#include "provider/logging.h"
#include "provider/reverb_sharing.h"
#include "provider/send_correction.h"
#include "reverb/groups.h"
#include "reverb/rooms.h"
#include "samples/pool.h"
#include "settings/settings_file.h"
#include "spatial/binaural_graph.h"
#include "spatial/mix.h"
#include "spatial/positioning.h"

namespace quendra {

namespace {

constexpr uint32_t kMinimumEngineRate = 20000;
constexpr uint32_t kMaximumEngineRate = 48000;
constexpr float kSpeedOfSound = 343.5f;

// The reverb runs only between 20 and 48 kHz.
uint32_t engineRateFor(uint32_t deviceRate) noexcept {
    if (deviceRate <= kMinimumEngineRate) return kMinimumEngineRate;
    if (deviceRate > kMaximumEngineRate) return kMaximumEngineRate;
    return deviceRate;
}

void stripSlot(SampleSlot& slot) noexcept {
    if (slot.submixVoice) {
        slot.submixVoice->DestroyVoice();
        slot.submixVoice = nullptr;
    }
    if (slot.reverbEffect) {
        slot.reverbEffect->Release();
        slot.reverbEffect = nullptr;
    }
}

// Everything but the slots, in the order of deactivation.
void releaseEngineObjects() noexcept {
    if (gEngine.masteringVoice) {
        gEngine.masteringVoice->DestroyVoice();
        gEngine.masteringVoice = nullptr;
    }
    if (IXAudio2* engine = gEngine.xaudio2) {
        engine->Release();
        gEngine.xaudio2 = nullptr;
        gEngine.operationSets = false;
        forgetRetiredVoicesOf(engine);
    }
}

// Why an activation failed, with the engine's result where it gave one.
int32_t failActivation(const char* reason, HRESULT result = hr::ok) noexcept {
    if (result != hr::ok)
        logLine(LogLevel::Error, "activation failed: %s (0x%08x)", reason, static_cast<unsigned>(result));
    else
        logLine(LogLevel::Error, "activation failed: %s", reason);
    if (SampleSlot* slots = gEngine.slots) {
        for (int i = 0; i < kSlotCount; ++i) stripSlot(slots[i]);
        gEngine.slots = nullptr;
        deleteSlotArray(slots);
    }
    endBinauralGraph();
    endReverbGroups();
    releaseEngineObjects();
    return kResultFailed;
}

// The settings file's text, as atof reads it, made a level a send may take.
// "nan" and "inf" count as 0, as any text that is no number does: the
// Windows builds' C runtime reads them so, and the native one must agree.
// Beyond the engine's largest level (a "1e39" that no float holds) it is
// that level. Turned into a float only once in range.
float reverbVolumeOf(const char* text) noexcept {
    const double value = std::atof(text);
    if (!isFinite(value)) return 0.0f;
    if (value > XAUDIO2_MAX_VOLUME_LEVEL) return XAUDIO2_MAX_VOLUME_LEVEL;
    if (value < -XAUDIO2_MAX_VOLUME_LEVEL) return -XAUDIO2_MAX_VOLUME_LEVEL;
    return static_cast<float>(value);
}

XAUDIO2FX_REVERB_PARAMETERS presetOfCurrentRoom() noexcept {
    const int32_t room = gEngine.roomType;
    // The setter keeps the room type valid; the table is never read past its end.
    return convertReverbParameters(RoomPresetTable[room >= 0 && room < kRoomPresetCount ? room : 0]);
}

bool buildSlot(SampleSlot& slot, uint32_t engineRate,
               const XAUDIO2FX_REVERB_PARAMETERS& preset) noexcept {
    resetSlot(slot);
    return makeReverbSubmix(engineRate, 0, true, preset, slot.submixVoice, slot.reverbEffect);
}

}  // namespace

HRESULT createEngine() noexcept {
    // Read before anything is made, like the reverb volume.
    const ChoiceSetting sends = readSendCorrectionChoice();
    const ChoiceSetting sharing = readReverbSharingChoice();
    void* object = nullptr;
    HRESULT result = platform::services().createInstance(CLSID_XAudio2, IID_IXAudio2, &object);
    if (failed(result) || !object) {
        logLine(LogLevel::Error, "activation failed: no XAudio2 2.7 engine (its class gave 0x%08x); "
                "is the DirectX runtime installed?", static_cast<unsigned>(failed(result) ? result : hr::fail));
        return failed(result) ? result : hr::fail;
    }
    auto* engine = static_cast<IXAudio2*>(object);
    result = engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR);
    if (failed(result)) {
        logLine(LogLevel::Error, "activation failed: the engine did not initialise (0x%08x)",
                static_cast<unsigned>(result));
        engine->Release();
        return result;
    }
    platform::EngineIdentity identity;
    platform::services().identifyEngine(engine, identity);
    const SendCorrection decision = decideSendCorrection(sends, identity);
    rememberSendCorrection(decision);
    logEngineFound(decision);
    const ReverbSharing sharingDecision = decideReverbSharing(sharing, decision.on);
    rememberReverbSharing(sharingDecision);
    logReverbSharing(sharingDecision);
    // Off, the engine itself: the exact calls of an engine that is right.
    IXAudio2* kept = decision.on ? platform::correctFilteredSends(engine) : engine;
    if (!kept) {
        logLine(LogLevel::Error, "activation failed: memory short for the filtered-send correction");
        engine->Release();
        return hr::outOfMemory;
    }
    gEngine.operationSets = decideOperationSets(identity);
    gEngine.xaudio2 = kept;
    return result;
}

int32_t activateEngine() noexcept {
    if (insideBufferEnd()) {
        // A new engine cannot be built while the old one waits for its teardown.
        const bool active = gEngine.xaudio2 && !gEngine.poolClosed.load() && !gEngine.teardownPending.load();
        if (!active) noteIncident(Incident::ActivationInCallback, "M3D_activate(1)");
        return active ? kResultAlready : kResultFailed;
    }
    bool active = false;
    {
        // The engine's thread may end its engine inside a notification until
        // the pool is closed; what it did is seen under the engine lock.
        HeldIfExists status(gEngine.engineLock);
        active = gEngine.xaudio2 && !gEngine.teardownPending.load();
    }
    if (active) {
        logLine(LogLevel::Info, "activation: already active");
        return kResultAlready;
    }
    if (gEngine.teardownPending.load()) finishDeferredTeardown();
    // Samples are ended under the engine lock, which exists only while the
    // provider is started (or kept after a last shut-down on the engine's
    // thread); an engine built without it could not be torn down.
    if (!gEngine.engineLock.exists() || gEngine.startupCount <= 0) {
        logLine(LogLevel::Error, "activation refused: the provider is not started");
        return kResultFailed;
    }
    // Until the pool is whole, the host's timer thread must not look for it.
    gEngine.poolClosed.store(true);

    char volumeText[kSettingsValueSize] = {};
    const bool volumeFound = readReverbVolume(volumeText);
    const bool volumeWritten = !volumeFound && writeDefaultSettings();
    volumeText[kSettingsValueSize - 1] = '\0';
    gEngine.reverbVolume = reverbVolumeOf(volumeText);
    configureLog(true);
    logSettingsRead(volumeText, volumeFound, volumeWritten);
    const ChoiceSetting headphonesChoice = readHeadphonesChoice();

    if (failed(createEngine())) return kResultFailed;

    gEngine.deviceDetails = {};
    // Without a device Wine's engine crashes inside GetDeviceDetails: ask first.
    uint32_t deviceCount = 0;
    HRESULT result = gEngine.xaudio2->GetDeviceCount(&deviceCount);
    if (failed(result)) return failActivation("the engine could not count the audio devices", result);
    if (deviceCount == 0) return failActivation("no audio device: the engine finds none");
    result = gEngine.xaudio2->GetDeviceDetails(0, &gEngine.deviceDetails);
    if (failed(result)) return failActivation("the engine could not describe the audio device", result);
    const WAVEFORMATEXTENSIBLE& output = gEngine.deviceDetails.OutputFormat;
    const uint32_t engineRate = engineRateFor(output.Format.nSamplesPerSec);
    logDevice(output, gEngine.deviceDetails.DisplayName, engineRate);

    IXAudio2MasteringVoice* mastering = nullptr;
    result = gEngine.xaudio2->CreateMasteringVoice(&mastering, XAUDIO2_DEFAULT_CHANNELS, engineRate, 0, 0, nullptr);
    if (failed(result) || !mastering)
        return failActivation("the device could not be opened (no mastering voice)",
                              failed(result) ? result : hr::fail);
    gEngine.masteringVoice = mastering;
    const Headphones headphones = decideHeadphones(headphonesChoice, output.Format.nChannels);
    rememberHeadphones(headphones);
    logHeadphones(headphones, beginBinauralGraph(headphones.on, engineRate, output.Format.nChannels));

    platform::services().x3dInitialize(output.dwChannelMask, kSpeedOfSound, gEngine.x3dHandle);

    // Cleared below, so a running timer could no longer be switched off.
    stopAutoUpdateTimer(gEngine.listener.autoUpdateTimer);
    {
        // A tick already on its way may still be moving the listener.
        PositionGuard guard;
        gEngine.listener = {};
        gEngine.listener.face = {0.0f, 0.0f, 1.0f};
        gEngine.listener.up = {0.0f, 1.0f, 0.0f};
    }
    refreshListener();

    gEngine.slots = newSlotArray();
    if (!gEngine.slots) return failActivation("memory short");
    for (std::atomic<bool>& handedOut : gEngine.handedOut) handedOut.store(false);

    const XAUDIO2FX_REVERB_PARAMETERS preset = presetOfCurrentRoom();
    // Shared, a slot's reverb submix is made at its first binding.
    const bool shared = lastReverbSharing().on;
    if (!beginReverbGroups(shared, engineRate, preset))
        return failActivation("the engine refused the pass callbacks that shared reverbs need");
    for (int i = 0; i < kSlotCount; ++i) {
        if (shared) resetSlot(gEngine.slots[i]);
        else if (!buildSlot(gEngine.slots[i], engineRate, preset))
            return failActivation("a sample's reverb or its submix voice could not be made");
    }
    platform::holdOwnModule();
    gEngine.poolClosed.store(false, std::memory_order_release);
    logLine(LogLevel::Info, "activation: done, %d samples ready, reverb volume %g", kSlotCount,
            static_cast<double>(gEngine.reverbVolume));
    return kResultOk;
}

namespace {

// Everything of an engine whose pool is closed, on a host thread.
void tearDown() noexcept {
    // Voices ended inside an end-of-buffer notification wait for a host
    // thread; they send into the submix voices destroyed below.
    destroyRetiredVoices();
    if (SampleSlot* slots = gEngine.slots) {
        for (int i = 0; i < kSlotCount; ++i) {
            SampleSlot& slot = slots[i];
            // The host's timer names the slot, which is about to be freed.
            stopAutoUpdateTimer(slot.autoUpdateTimer);
            endSample(slot);
            // Notifications go on until every slot has ended, and their host
            // callbacks may end this slot or a later one meanwhile.
            destroyRetiredVoices();
            stripSlot(slot);
        }
        forgetSlotsForTicks();
        // The host may still hold its handles: no later pool may lie here.
        retireSlotArray(slots);
    }
    destroyRetiredVoices();
    endBinauralGraph();
    endReverbGroups();
    releaseEngineObjects();
    platform::releaseOwnModule();
    gEngine.teardownPending.store(false);
}

// Inside a notification, holding the engine lock. Destroying a voice here
// would deadlock the engine, so the engine is only ended: the pool closes
// (no entry reaches it and no further notification reaches the host), every
// voice is stopped and put aside, and the destruction waits for a host thread.
int32_t endEngineFromItsThread() noexcept {
    if (!gEngine.xaudio2 || gEngine.poolClosed.load()) return kResultFailed;
    gEngine.poolClosed.store(true);
    if (SampleSlot* slots = gEngine.slots)
        for (int i = 0; i < kSlotCount; ++i) endSample(slots[i]);
    deferTeardown(finishDeferredTeardown);
    noteIncident(Incident::EngineEndedInCallback, "a deactivation or shut-down");
    return kResultOk;
}

}  // namespace

int32_t deactivateEngine() noexcept {
    if (insideBufferEnd()) return endEngineFromItsThread();
    bool endedAlready = false;
    {
        // Closed under the engine lock: a host callback still running inside
        // a notification has returned, and no later one reaches the pool.
        HeldIfExists status(gEngine.engineLock);
        if (!gEngine.xaudio2) return kResultFailed;
        endedAlready = gEngine.teardownPending.load();
        gEngine.poolClosed.store(true);
    }
    tearDown();
    logLine(LogLevel::Info, "deactivation: %s", endedAlready ? "the engine had ended on its own thread already"
                                                           : "the engine is gone");
    summariseIncidents("since the activation");
    // Ended on its own thread meanwhile: that end was the deactivation.
    return endedAlready ? kResultFailed : kResultOk;
}

void finishDeferredTeardown() noexcept {
    if (!gEngine.teardownPending.load(std::memory_order_acquire)) return;
    tearDown();
    logLine(LogLevel::Info, "the teardown left by the engine's thread is finished");
}

int32_t QAPI M3D_activate(int32_t enable) noexcept {
    if (insideBufferEnd()) return enable ? activateEngine() : deactivateEngine();
    LifecycleChange change;
    return enable ? activateEngine() : deactivateEngine();
}

}  // namespace quendra
