// Deterministic offline rendering over FAudio's engine-procedure extension.
// FAudio's device thread hands its standard mix pass to our procedure; we keep
// it and run it on the caller's thread instead, one quantum per request, while
// the device thread (SDL's disk driver onto /dev/null) gets silence.
#pragma once

#include <cstdint>

struct FAudio;

namespace quendra::platform {

// The control API (also exported in C, see quendra_offline.h).
bool enableOfflineRendering(uint32_t sampleRate, uint32_t channels) noexcept;
void disableOfflineRendering() noexcept;
[[nodiscard]] bool offlineRenderingEnabled() noexcept;
[[nodiscard]] uint32_t quantumFrames() noexcept;
[[nodiscard]] uint32_t offlineSampleRate() noexcept;
[[nodiscard]] uint32_t offlineChannels() noexcept;
// Frames written, or -1 (no offline engine, or not a multiple of the quantum).
int64_t renderQuantum(float* interleavedOut, uint32_t frames) noexcept;

// What the engine adapter tells the offline side about one engine.
class OfflineSession;
struct OfflineFormat {
    uint32_t sampleRate;
    uint32_t channels;
};
// Null when offline rendering is off; else takes over the engine's procedure.
OfflineSession* attachOfflineSession(FAudio* audio, OfflineFormat& format) noexcept;
void offlineMasteringCreated(OfflineSession* session, uint32_t channels, uint32_t sampleRate,
                             uint32_t quantum) noexcept;
void offlineMasteringDestroyed(OfflineSession* session) noexcept;
void offlineEngineRunning(OfflineSession* session, bool running) noexcept;
// Before the engine is released: no more renders reach it.
void detachOfflineSession(OfflineSession* session) noexcept;
// After the engine is released: its device thread is gone.
void freeOfflineSession(OfflineSession* session) noexcept;

}  // namespace quendra::platform
