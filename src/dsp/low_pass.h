// XAudio2's low-pass filter as XAudio2 and FAudio define it, for the signal
// an effect of ours takes in place of a send's filter: the state-variable
// filter, per sample
//     low += f * band;  high = x - low - q * band;  band += f * high;  out = low
// with f the filter's Frequency (2 sin(pi * cutoff / rate), 0 to 1) and q its
// OneOverQ. Run a block at a time (kernels.h, lowPassBlocks): the same
// recurrence, rounded otherwise.
#pragma once

#include <cstddef>

#include "dsp/kernels.h"

namespace quendra::dsp {

// The ranges and defaults XAudio2 documents for a filter's parameters.
inline constexpr float kLowPassHighestFrequency = 1.0f;
inline constexpr float kLowPassHighestOneOverQ = 1.5f;
inline constexpr float kLowPassDefaultFrequency = kLowPassHighestFrequency;
inline constexpr float kLowPassDefaultOneOverQ = 1.0f;

class LowPass {
public:
    LowPass() noexcept;

    // Takes effect from the next sample. A frequency is brought into 0..1; a
    // value that is not finite, or a 1/Q that is not above 0, leaves the filter
    // as it was, as the engine refuses it; a 1/Q above 1.5 is 1.5.
    void set(float frequency, float oneOverQ) noexcept;
    [[nodiscard]] float frequency() const noexcept { return frequency_; }
    [[nodiscard]] float oneOverQ() const noexcept { return oneOverQ_; }

    // `in` may be `out`.
    void run(const float* in, float* out, size_t frames) noexcept;
    // Back to rest, the parameters kept.
    void clear() noexcept;
    [[nodiscard]] bool atRest() const noexcept { return state_[0] == 0.0f && state_[1] == 0.0f; }
    // Whether what is left in the state is far below anything heard (and
    // above the denormals, which cost many times a normal operation).
    [[nodiscard]] bool faint() const noexcept;

private:
    float frequency_;
    float oneOverQ_;
    float state_[2] = {0.0f, 0.0f};  // low, band
    LowPassBlock block_{};
};

}  // namespace quendra::dsp
