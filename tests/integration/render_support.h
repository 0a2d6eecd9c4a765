// Offline rendering and measurement for the integration tests: an engine made
// through the real services, quanta pulled on the test's thread, and a few
// measures of the result.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/xaudio2.h"

namespace quendra::test {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kQuantum = 480;

// Interleaved float frames.
struct Render {
    uint32_t channels = 2;
    std::vector<float> samples;
    [[nodiscard]] size_t frames() const { return samples.size() / channels; }
    [[nodiscard]] float at(size_t frame, uint32_t channel) const {
        return samples[frame * channels + channel];
    }
    // RMS of one channel over [begin, end) frames.
    [[nodiscard]] double rms(uint32_t channel, size_t begin, size_t end) const;
    // Amplitude of a sine of `hz` in one channel over [begin, end).
    [[nodiscard]] double tone(uint32_t channel, double hz, size_t begin, size_t end) const;
    // First frame after which every frame is below `threshold` in every channel.
    [[nodiscard]] size_t soundEnd(float threshold = 1e-4f) const;
    void append(const Render& more) { samples.insert(samples.end(), more.samples.begin(), more.samples.end()); }
};

// 16-bit mono PCM.
std::vector<int16_t> sine(double hz, uint32_t frames, double amplitude = 0.5, uint32_t rate = kRate);

// An engine with offline rendering and a mastering voice, as activation makes them.
class OfflineEngine {
public:
    explicit OfflineEngine(uint32_t channels = 2, uint32_t rate = kRate);
    ~OfflineEngine();
    OfflineEngine(const OfflineEngine&) = delete;
    OfflineEngine& operator=(const OfflineEngine&) = delete;

    [[nodiscard]] bool ok() const { return engine && mastering; }
    // Renders `quanta` quanta.
    Render render(uint32_t quanta);
    // A mono 16-bit source voice sending, filtered or not, to the mastering voice.
    IXAudio2SourceVoice* source(uint32_t flags, IXAudio2VoiceCallback* callback = nullptr,
                                uint32_t rate = kRate);
    // Plays `pcm` (kept by the caller) once plus `loops` more times.
    static void play(IXAudio2SourceVoice* voice, const std::vector<int16_t>& pcm,
                     uint32_t loops = 0, void* context = nullptr);

    IXAudio2* engine = nullptr;
    IXAudio2MasteringVoice* mastering = nullptr;
    uint32_t channels;
};

}  // namespace quendra::test
