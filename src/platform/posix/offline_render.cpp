#include "platform/posix/offline_render.h"

#include <FAudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/abi.h"
#include "platform/posix/quendra_offline.h"

namespace quendra::platform {

class OfflineSession {
public:
    FAudio* audio = nullptr;
    // FAudio's own mix pass, known once its device thread has called us.
    std::atomic<FAudioEngineCallEXT> standard{nullptr};
    std::atomic<uint32_t> outputFloats{0};
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t quantum = 0;
    bool running = true;
    std::mutex wake;
    std::condition_variable arrived;
};

namespace {

// Guards the settings and `current`; recursive because end-of-buffer callbacks
// run inside renderQuantum and may ask for the format.
std::recursive_mutex control;
bool rendering = false;
bool enabled = false;
OfflineFormat requested = {48000, 2};
OfflineSession* current = nullptr;

void FAUDIOCALL engineProcedure(FAudioEngineCallEXT standard, FAudio*, float* output, void* user) {
    auto* session = static_cast<OfflineSession*>(user);
    if (!session->standard.load(std::memory_order_acquire)) {
        {
            std::lock_guard<std::mutex> lock(session->wake);
            session->standard.store(standard, std::memory_order_release);
        }
        session->arrived.notify_all();
    }
    // The device only hears silence; the mix happens in renderQuantum.
    if (output) std::memset(output, 0, session->outputFloats.load() * sizeof(float));
}

}  // namespace

bool enableOfflineRendering(uint32_t sampleRate, uint32_t channels) noexcept {
    if (sampleRate < FAUDIO_MIN_SAMPLE_RATE || sampleRate > FAUDIO_MAX_SAMPLE_RATE || channels < 1 ||
        channels > 8)
        return false;
    std::lock_guard<std::recursive_mutex> lock(control);
    enabled = true;
    requested = {sampleRate, channels};
    // SDL reads these when FAudio first starts its audio subsystem: no real
    // device is needed, and the disk driver's default pacing keeps its
    // thread idle between our silent quanta.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    unsetenv("SDL_DISKAUDIODELAY");
    return true;
}

void disableOfflineRendering() noexcept {
    std::lock_guard<std::recursive_mutex> lock(control);
    enabled = false;
}

bool offlineRenderingEnabled() noexcept {
    std::lock_guard<std::recursive_mutex> lock(control);
    return enabled;
}

uint32_t quantumFrames() noexcept {
    std::lock_guard<std::recursive_mutex> lock(control);
    return current ? current->quantum : 0;
}

uint32_t offlineSampleRate() noexcept {
    std::lock_guard<std::recursive_mutex> lock(control);
    return current && current->quantum ? current->sampleRate : 0;
}

uint32_t offlineChannels() noexcept {
    std::lock_guard<std::recursive_mutex> lock(control);
    return current && current->quantum ? current->channels : 0;
}

int64_t renderQuantum(float* out, uint32_t frames) noexcept {
    std::lock_guard<std::recursive_mutex> lock(control);
    OfflineSession* s = current;
    if (!s || !out || !s->quantum || frames % s->quantum || rendering) return -1;
    FAudioEngineCallEXT standard = s->standard.load(std::memory_order_acquire);
    if (!standard) {
        // The device thread calls the procedure within one of its periods
        // after the mastering voice opens the device.
        std::unique_lock<std::mutex> wait(s->wake);
        s->arrived.wait_for(wait, std::chrono::seconds(5),
                            [s] { return s->standard.load() != nullptr; });
        standard = s->standard.load(std::memory_order_acquire);
        if (!standard) return -1;
    }
    const size_t floats = size_t(s->quantum) * s->channels;
    rendering = true;
    for (uint32_t done = 0; done < frames; done += s->quantum) {
        float* block = out + size_t(done) * s->channels;
        std::memset(block, 0, floats * sizeof(float));
        // A stopped engine leaves the graph frozen, as on the device.
        if (s->running) standard(s->audio, block);
    }
    rendering = false;
    return frames;
}

OfflineSession* attachOfflineSession(FAudio* audio, OfflineFormat& format) noexcept {
    std::lock_guard<std::recursive_mutex> lock(control);
    if (!enabled) return nullptr;
    auto* session = new (std::nothrow) OfflineSession;
    if (!session) return nullptr;
    session->audio = audio;
    format = requested;
    FAudio_SetEngineProcedureEXT(audio, engineProcedure, session);
    // The newest engine is the one a renderer drives.
    current = session;
    return session;
}

void offlineMasteringCreated(OfflineSession* s, uint32_t channels, uint32_t sampleRate,
                             uint32_t quantum) noexcept {
    if (!s) return;
    std::lock_guard<std::recursive_mutex> lock(control);
    s->channels = channels;
    s->sampleRate = sampleRate;
    s->quantum = quantum;
    s->outputFloats.store(channels * quantum);
}

void offlineMasteringDestroyed(OfflineSession* s) noexcept {
    if (!s) return;
    std::lock_guard<std::recursive_mutex> lock(control);
    s->quantum = 0;
}

void offlineEngineRunning(OfflineSession* s, bool running) noexcept {
    if (!s) return;
    std::lock_guard<std::recursive_mutex> lock(control);
    s->running = running;
}

void detachOfflineSession(OfflineSession* s) noexcept {
    if (!s) return;
    std::lock_guard<std::recursive_mutex> lock(control);
    if (current == s) current = nullptr;
}

void freeOfflineSession(OfflineSession* s) noexcept { delete s; }

}  // namespace quendra::platform

using namespace quendra::platform;

extern "C" {

QEXPORT int quendra_offline_enable(uint32_t sampleRate, uint32_t channels) {
    return enableOfflineRendering(sampleRate, channels) ? 0 : -1;
}
QEXPORT void quendra_offline_disable(void) { disableOfflineRendering(); }
QEXPORT uint32_t quendra_offline_quantum_frames(void) { return quantumFrames(); }
QEXPORT uint32_t quendra_offline_sample_rate(void) { return offlineSampleRate(); }
QEXPORT uint32_t quendra_offline_channels(void) { return offlineChannels(); }
QEXPORT int64_t quendra_offline_render(float* interleaved, uint32_t frames) {
    return renderQuantum(interleaved, frames);
}

}  // extern "C"
