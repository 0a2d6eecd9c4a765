// Where a direction falls among the measured ones, and the measured head at
// an engine rate.
#pragma once

#include "dsp/hrtf_table.h"

#include <cstdint>
#include <vector>

namespace quendra::dsp {

// Up to four measured directions and their weights (summing to 1): linear in
// azimuth along the ring below and the ring above, linear in elevation
// between them. Every weight is continuous over the sphere: round each ring,
// across rings, and into the poles, where all azimuths meet one direction.
struct DirectionBlend {
    uint16_t index[4];
    float weight[4];
};

// `azimuth` counter-clockwise from the front in degrees (90 is the left),
// `elevation` in degrees, both finite. Below the lowest measured ring the
// data is extended linearly in elevation to the pole below (docs/headphones.md).
[[nodiscard]] DirectionBlend blendAt(const HrtfTable& table, float azimuth, float elevation) noexcept;

// The table's responses at one engine rate: the table's own where it carries
// the rate, else made once from its 48 kHz set and kept for the process.
class HeadAtRate {
public:
    static constexpr uint32_t kLowestRate = 20000;
    static constexpr uint32_t kHighestRate = 48000;

    // False when the rate is outside the range above or memory runs out.
    [[nodiscard]] bool prepare(const HrtfTable& table, uint32_t rate) noexcept;
    [[nodiscard]] uint32_t taps() const noexcept { return taps_; }
    [[nodiscard]] const float* response(uint32_t direction) const noexcept { return responses_ + direction * taps_; }
    [[nodiscard]] float delay(uint32_t direction) const noexcept { return delays_[direction]; }
    [[nodiscard]] float largestDelay() const noexcept { return largestDelay_; }

private:
    uint32_t taps_ = 0;
    const float* responses_ = nullptr;
    const float* delays_ = nullptr;
    float largestDelay_ = 0.0f;
};

}  // namespace quendra::dsp
