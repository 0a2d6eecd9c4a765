// Measures of mixed audio and the audio cases, shared by the tests that render
// offline natively and the ones that capture what Wine's engine played, so
// both hold the provider to the same numbers. Header only, no test framework.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quendra::audio {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kQuantum = 480;
constexpr double kPi = 3.14159265358979323846;

// Interleaved float frames.
struct Capture {
    uint32_t channels = 2;
    std::vector<float> samples;

    [[nodiscard]] size_t frames() const { return samples.size() / channels; }
    [[nodiscard]] float at(size_t frame, uint32_t channel) const {
        return samples[frame * channels + channel];
    }

    // RMS of one channel over [begin, end) frames.
    [[nodiscard]] double rms(uint32_t channel, size_t begin, size_t end) const {
        if (end > frames()) end = frames();
        if (begin >= end) return 0.0;
        double sum = 0.0;
        for (size_t f = begin; f < end; ++f) sum += double(at(f, channel)) * at(f, channel);
        return std::sqrt(sum / double(end - begin));
    }

    // Amplitude of a sine of `hz` in one channel over [begin, end).
    [[nodiscard]] double tone(uint32_t channel, double hz, size_t begin, size_t end) const {
        if (end > frames()) end = frames();
        if (begin >= end) return 0.0;
        double re = 0.0, im = 0.0;
        for (size_t f = begin; f < end; ++f) {
            const double phase = 2.0 * kPi * hz * double(f) / kRate;
            re += at(f, channel) * std::cos(phase);
            im += at(f, channel) * std::sin(phase);
        }
        return 2.0 * std::hypot(re, im) / double(end - begin);
    }

    // First frame with a sample at or above `threshold` in any channel;
    // frames() when there is none.
    [[nodiscard]] size_t soundStart(float threshold = 1e-3f) const {
        for (size_t f = 0; f < frames(); ++f)
            for (uint32_t c = 0; c < channels; ++c)
                if (std::fabs(at(f, c)) >= threshold) return f;
        return frames();
    }

    // First frame after which every frame is below `threshold` in every channel.
    [[nodiscard]] size_t soundEnd(float threshold = 1e-3f) const {
        for (size_t f = frames(); f > 0; --f)
            for (uint32_t c = 0; c < channels; ++c)
                if (std::fabs(at(f - 1, c)) >= threshold) return f;
        return 0;
    }
};

// 16-bit mono PCM.
inline std::vector<int16_t> sine(double hz, uint32_t frames, double amplitude = 0.5,
                                 uint32_t rate = kRate) {
    std::vector<int16_t> pcm(frames);
    for (uint32_t i = 0; i < frames; ++i)
        pcm[i] = int16_t(std::lround(32767.0 * amplitude * std::sin(2.0 * kPi * hz * i / rate)));
    return pcm;
}

// A 1 kHz sound two metres to one side, measured over its steady part.
struct SideCase {
    const char* name;
    float x, z;
    uint32_t louder;  // channel expected louder, 2 for neither
};
inline const SideCase kSideCases[] = {
    {"right", 2.0f, 0.0f, 1},
    {"left", -2.0f, 0.0f, 0},
    {"front", 0.0f, 2.0f, 2},
};
// Louder by this factor on its side; alike within this fraction in front.
constexpr double kSideRatio = 3.0;
constexpr double kFrontTolerance = 0.05;

// A 500 Hz sound's length for data, loop count and playback rate.
struct LengthCase {
    const char* name;
    uint32_t frames, dataRate, loops;
    int32_t playbackRate;   // 0 keeps the data's rate
    double expectedFrames;  // of output at 48 kHz
};
inline const LengthCase kLengthCases[] = {
    {"once", 12000, 48000, 1, 0, 12000.0},
    {"three plays", 4800, 48000, 3, 0, 14400.0},
    {"two plays of an odd length", 7000, 48000, 2, 0, 14000.0},
    {"22 kHz data", 11025, 22050, 1, 0, 24000.0},
    {"22 kHz data at twice its rate", 11025, 22050, 1, 44100, 12000.0},
    {"two plays at twice the rate", 11025, 22050, 2, 44100, 24000.0},
};

// The filtered-send case: a clear 12 kHz voice next to a fully occluded 9 kHz one.
constexpr double kClearHz = 12000.0;
constexpr double kOccludedHz = 9000.0;
// The clear voice within this fraction of its level alone; the occluded one below this fraction of it.
constexpr double kClearTolerance = 0.05;
constexpr double kOccludedFraction = 0.01;

}  // namespace quendra::audio
