// Offline rendering and measurement for the integration tests: an engine made
// through the real services, quanta pulled on the test's thread, and a few
// measures of the result.
#pragma once

#include <cstdint>
#include <vector>

#include "common/audio_checks.h"
#include "platform/xaudio2.h"

namespace quendra::test {

using audio::kQuantum;
using audio::kRate;
using audio::sine;

// A render: the shared measures, with silence taken below -80 dB.
struct Render : audio::Capture {
    [[nodiscard]] size_t soundEnd(float threshold = 1e-4f) const { return Capture::soundEnd(threshold); }
    void append(const Render& more) { samples.insert(samples.end(), more.samples.begin(), more.samples.end()); }
};

// An engine with offline rendering and a mastering voice, as activation makes them.
class OfflineEngine {
public:
    // `corrected`: through the filtered-send layer, as activation does natively.
    explicit OfflineEngine(uint32_t channels = 2, uint32_t rate = kRate, bool corrected = false);
    ~OfflineEngine();
    OfflineEngine(const OfflineEngine&) = delete;
    OfflineEngine& operator=(const OfflineEngine&) = delete;

    [[nodiscard]] bool ok() const { return engine && mastering; }
    // Renders `quanta` quanta.
    Render render(uint32_t quanta);
    // A mono 16-bit source voice sending, filtered or not, to the mastering
    // voice or to `destination`.
    IXAudio2SourceVoice* source(uint32_t flags, IXAudio2VoiceCallback* callback = nullptr,
                                uint32_t rate = kRate, IXAudio2Voice* destination = nullptr);
    // Plays `pcm` (kept by the caller) once plus `loops` more times.
    static void play(IXAudio2SourceVoice* voice, const std::vector<int16_t>& pcm,
                     uint32_t loops = 0, void* context = nullptr);

    IXAudio2* engine = nullptr;
    IXAudio2MasteringVoice* mastering = nullptr;
    uint32_t channels;
};

}  // namespace quendra::test
