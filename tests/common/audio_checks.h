// Measures of mixed audio and the audio cases, shared by the tests that render
// offline natively and the ones that capture what Wine's engine played, so
// both hold the provider to the same numbers. Header only, no test framework.
#pragma once

#include <cmath>
#include <complex>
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

    // Energy of one channel between `fromHz` and `toHz` over [begin, begin + n)
    // frames (n a power of two, zeros past the end), Hann-windowed; the sum
    // of the squared spectrum, so that ratios of two are ratios of power.
    [[nodiscard]] double bandEnergy(uint32_t channel, double fromHz, double toHz, size_t begin, size_t n,
                                    uint32_t rate = kRate) const;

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

// In place, n a power of two.
inline void fft(std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * kPi / double(length));
        for (size_t i = 0; i < n; i += length) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < length / 2; ++k, w *= step) {
                const std::complex<double> u = x[i + k], v = x[i + k + length / 2] * w;
                x[i + k] = u + v;
                x[i + k + length / 2] = u - v;
            }
        }
    }
}

inline double Capture::bandEnergy(uint32_t channel, double fromHz, double toHz, size_t begin, size_t n,
                                  uint32_t rate) const {
    std::vector<std::complex<double>> x(n);
    for (size_t i = 0; i < n && begin + i < frames(); ++i)
        x[i] = at(begin + i, channel) * (0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(n)));
    fft(x);
    double sum = 0.0;
    for (size_t k = 1; k < n / 2; ++k) {
        const double hz = double(k) * rate / double(n);
        if (hz >= fromHz && hz < toHz) sum += std::norm(x[k]);
    }
    return sum;
}

inline double decibels(double powerRatio) { return 10.0 * std::log10(powerRatio); }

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

// White noise, the same for the same seed.
inline std::vector<int16_t> noise(uint32_t frames, double amplitude, uint32_t seed = 1) {
    std::vector<int16_t> pcm(frames);
    uint32_t state = seed;
    for (uint32_t i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        pcm[i] = int16_t(std::lround(32767.0 * amplitude * (double(state >> 8) / double(1u << 24) * 2.0 - 1.0)));
    }
    return pcm;
}

// A neighbour that muffles nothing but itself: a clear noise voice, bound
// after it, keeps its band above 8 kHz within 1 dB of its level alone.
struct NeighbourCase {
    const char* name;
    float occlusion;
    float obstruction;
};
inline const NeighbourCase kNeighbourCases[] = {
    {"half occluded", 0.5f, 0.0f},
    {"obstructed", 0.0f, 0.75f},
    {"half occluded and obstructed", 0.5f, 0.5f},
};
constexpr double kNeighbourHz = 500.0;
constexpr double kHighBandHz = 8000.0;
constexpr double kHighBandToleranceDb = 1.0;

// The filtered-send case: a clear 12 kHz voice next to a fully occluded 9 kHz one.
constexpr double kClearHz = 12000.0;
constexpr double kOccludedHz = 9000.0;
// The clear voice within this of its level alone; the occluded one below this fraction of it.
constexpr double kClearToleranceDb = 0.5;
constexpr double kOccludedFraction = 0.01;

}  // namespace quendra::audio
