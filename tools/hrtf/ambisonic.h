// The design we measured against per-voice convolution and did not choose
// (docs/headphones.md): every voice encoded into one third-order ambisonic
// bus of 16 channels, decoded to two ears by one set of filters. Kept as the
// prototype the comparison measures, in no build of the provider.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quendra::hrtf {

inline constexpr size_t kAmbisonicOrder = 3;
inline constexpr size_t kAmbisonicChannels = (kAmbisonicOrder + 1) * (kAmbisonicOrder + 1);

// A voice's gains into the bus (real spherical harmonics, ACN order, N3D),
// for SOFA's azimuth and elevation in degrees: what its output matrix holds.
void encodeGains(double azimuth, double elevation, float gains[kAmbisonicChannels]);

// The decoder: 16 channels in, two ears out, one filter per channel and ear.
class AmbisonicDecoder {
public:
    // `filters` holds [ear][channel][tap]. False when it is not that size.
    [[nodiscard]] bool prepare(const std::vector<float>& filters, size_t taps, uint32_t maxFrames);
    // `bus`: `frames` frames of 16 interleaved channels; `out`: 2 interleaved.
    void process(const float* bus, float* out, uint32_t frames) noexcept;

private:
    size_t taps_ = 0;
    uint32_t maxFrames_ = 0;
    std::vector<float> filters_;
    std::vector<float> channels_;  // per channel: taps - 1 of history, then one block
    std::vector<float> ear_[2];
    std::vector<float> scratch_;
};

}  // namespace quendra::hrtf
