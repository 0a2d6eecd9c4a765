#include "provider/activation.h"

#include "core/engine.h"
#include "core/entries.h"
#include "core/gate.h"
#include "core/locks.h"
#include "core/state.h"
#include "platform/module_pin.h"
#include "policy/engine_choices.h"
#include "provider/logging.h"
#include "samples/pool.h"
#include "settings/snapshot.h"
#include "spatial/binaural_graph.h"
#include "spatial/positioning.h"

namespace quendra {

namespace {

// Why an activation failed, with the engine's result where it gave one:
// everything made so far goes, in the order of deactivation.
int32_t failActivation(const StepFailure& failure) noexcept {
    if (failure.result != hr::ok)
        logLine(LogLevel::Error, "activation failed: %s (0x%08x)", failure.reason,
                static_cast<unsigned>(failure.result));
    else
        logLine(LogLevel::Error, "activation failed: %s", failure.reason);
    discardPool();
    releaseEngineObjects();
    return kResultFailed;
}

// 0 when an activation may go ahead, else what M3D_activate(1) answers.
int32_t refusal() noexcept {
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
    return kResultOk;
}

// Read once, before anything is made; the log starts as the settings say.
SettingsSnapshot readSettings() noexcept {
    const SettingsSnapshot settings = readAndMendSettings(kProviderFile);
    gEngine.reverbVolume = reverbVolumeLevel(settings.reverbVolume);
    configureLog(settings.log);
    logSettingsRead(settings);
    return settings;
}

// Decided once, from the switches and what the engine is.
policy::EngineChoices decide(const SettingsSnapshot& settings, IXAudio2* engine) noexcept {
    const platform::EngineIdentity identity = engineIdentityOf(engine);
    const policy::EngineChoices choices = policy::decideEngine(switchesOf(settings), identity);
    logEngineChoices(settings, identity, choices);
    return choices;
}

// The device, the mastering voice, the headphones' graph, X3DAudio and the
// listener, the pool.
StepFailure buildGraph(const SettingsSnapshot& settings, const policy::EngineChoices& choices) noexcept {
    uint32_t engineRate = 0;
    if (StepFailure failure = describeDevice(engineRate)) return failure;
    const WAVEFORMATEXTENSIBLE& output = gEngine.deviceDetails.OutputFormat;
    logDevice(output, gEngine.deviceDetails.DisplayName, engineRate);
    if (StepFailure failure = openMasteringVoice(engineRate)) return failure;
    const uint32_t channels = output.Format.nChannels;
    logHeadphones(settings.headphones, choices.headphones, channels,
                  beginBinauralGraph(choices.headphones.on, engineRate, channels));
    beginSpatialMix(output.dwChannelMask);
    if (const char* reason = buildPool(choices.shareReverbs.on, engineRate)) return {reason};
    return {};
}

// The pool opens to the host's calls, the mix follows the choices.
void open(const policy::EngineChoices& choices) noexcept {
    gEngine.choices = choices;
    platform::holdOwnModule();
    gEngine.poolClosed.store(false, std::memory_order_release);
    logLine(LogLevel::Info, "activation: done, %d samples ready, reverb volume %g", kSlotCount,
            static_cast<double>(gEngine.reverbVolume));
}

}  // namespace

int32_t activateEngine() noexcept {
    if (insideBufferEnd()) {
        // A new engine cannot be built while the old one waits for its teardown.
        const bool active = gEngine.xaudio2 && !gEngine.poolClosed.load() && !gEngine.teardownPending.load();
        if (!active) noteIncident(Incident::ActivationInCallback, "M3D_activate(1)");
        return active ? kResultAlready : kResultFailed;
    }
    if (const int32_t refused = refusal()) return refused;
    // Until the pool is whole, the host's timer thread must not look for it.
    gEngine.poolClosed.store(true);
    const SettingsSnapshot settings = readSettings();
    IXAudio2* engine = makeEngine();
    if (!engine) return kResultFailed;
    const policy::EngineChoices choices = decide(settings, engine);
    if (!keepEngine(engine, choices)) return kResultFailed;
    if (const StepFailure failure = buildGraph(settings, choices)) return failActivation(failure);
    open(choices);
    return kResultOk;
}

namespace {

// Everything of an engine whose pool is closed, on a host thread.
void tearDown() noexcept {
    tearDownPool();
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
