// Start-up, shut-down, error text, provider attributes and the entries the
// provider answers in a fixed way.
#include <cstring>
#include <optional>

#include "core/entries.h"
#include "core/gate.h"
#include "core/locks.h"
#include "core/state.h"
#include "core/voices.h"
#include "platform/services.h"
#include "provider/activation.h"
#include "provider/logging.h"

namespace quendra {

namespace {

constexpr char kProviderName[] = "DirectSound3D Hardware Support";
constexpr uintptr_t kVersion = 0x102;

// A thread already in another apartment refuses COM; uninitialising it anyway
// would take away the host's own initialisation.
bool comInitialized = false;

void setErrorText(const char* text) noexcept {
    std::memset(gEngine.errorText, 0, sizeof gEngine.errorText);
    std::strncpy(gEngine.errorText, text, sizeof gEngine.errorText - 1);
}

}  // namespace

uintptr_t QAPI PROVIDER_query_attribute(int32_t token) noexcept {
    if (token == kTokenMaximumSamples) return kSlotCount;
    if (token == kTokenVersion) return kVersion;
    if (token == kTokenName) return reinterpret_cast<uintptr_t>(kProviderName);
    return 0;
}

namespace {

// With the engine lock held where it exists: inside a notification the
// engine's thread changes the count too.
int32_t startUp(bool onEngineThread) noexcept {
    const int32_t previous = gEngine.startupCount;
    ++gEngine.startupCount;
    if (previous != 0) {
        setErrorText("Already started");
        return kResultAlready;
    }
    // A last shutdown on the engine's thread kept COM and the locks; a second
    // initialisation would never be matched. (The engine's own thread finds
    // them kept: it runs only while an engine lives.)
    if (!gEngine.engineLock.exists() && !onEngineThread)
        comInitialized = succeeded(platform::services().coInitialize());
    createEngineLocks();
    setErrorText("");
    return kResultOk;
}

}  // namespace

int32_t QAPI M3D_startup() noexcept {
    if (insideBufferEnd()) return startUp(true);
    LifecycleChange change;
    int32_t result = kResultOk;
    {
        HeldIfExists status(gEngine.engineLock);
        result = startUp(false);
    }
    // The first start-up knows the level only from the environment: the
    // settings file is read at activation.
    if (result == kResultOk) {
        configureLogAtStartUp();
        logLine(LogLevel::Info, "start-up");
    } else {
        logLine(LogLevel::Trace, "start-up: started already, %d start-ups to match", gEngine.startupCount);
    }
    return result;
}

const char* QAPI M3D_error() noexcept {
    return gEngine.errorText[0] ? gEngine.errorText : nullptr;
}

int32_t QAPI M3D_shutdown() noexcept {
    const bool onEngineThread = insideBufferEnd();
    std::optional<LifecycleChange> change;
    if (!onEngineThread) change.emplace();
    {
        HeldIfExists status(gEngine.engineLock);
        if (gEngine.startupCount <= 0) {
            setErrorText("Not initialized");
            return kResultFailed;
        }
        setErrorText("");
        if (--gEngine.startupCount > 0) return kResultOk;
        // In the same holding as the count: no notification after this one
        // reaches the host, so none can start the provider up again while
        // it goes down.
        if (onEngineThread) {
            // Only ended here: a host thread finishes the teardown
            // (provider/activation.cpp); COM and the locks stay until the next
            // start-up and shut-down.
            deactivateEngine();
            return kResultOk;
        }
        gEngine.poolClosed.store(true);
    }
    // Samples end under the lock, so the engine goes before the lock does.
    deactivateEngine();
    destroyEngineLocks();
    if (comInitialized) platform::services().coUninitialize();
    comInitialized = false;
    summariseIncidents("since the last summary", false);
    logLine(LogLevel::Info, "shut-down");
    return kResultOk;
}

int32_t QAPI M3D_set_provider_preference(int32_t /*token*/, uintptr_t /*value*/) noexcept {
    return -1;
}

uintptr_t QAPI M3D_3D_sample_query_attribute(ObjectHandle /*sample*/, int32_t /*token*/) noexcept {
    return 0;
}

int32_t QAPI M3D_3D_set_sample_preference(ObjectHandle /*sample*/, int32_t /*token*/,
                                          uintptr_t /*value*/) noexcept {
    return -1;
}

void QAPI M3D_set_3D_speaker_type(int32_t speakerType) noexcept {
    gEngine.speakerType = speakerType;
}

int32_t QAPI M3D_3D_speaker_type() noexcept {
    return gEngine.speakerType;
}

ObjectHandle QAPI M3D_3D_open_listener() noexcept {
    return handleOf(&gEngine.listener);
}

ObjectHandle QAPI M3D_3D_open_object() noexcept {
    return 0;
}

void QAPI closeObject(ObjectHandle /*object*/) noexcept {
}

}  // namespace quendra
