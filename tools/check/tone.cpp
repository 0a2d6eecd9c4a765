/*
 * Builds the tone in one pass over the frames: the length and fade are fixed first, then peak,
 * fade gain and sine are multiplied and rounded to 16 bits.
 */
#include "tone.h"

#include <algorithm>
#include <cmath>

namespace quendra::check {

std::vector<int16_t> makeTone(uint32_t rate, uint32_t milliseconds, double hertz, double amplitude) {
    // The product is 64 bits wide because 48000 Hz times 100000 ms already exceeds 32 bits.
    size_t frames = static_cast<size_t>(uint64_t(rate) * milliseconds / 1000);
    std::vector<int16_t> pcm(frames);
    // Half the length caps the fade, so the two ramps of a very short tone cannot overlap.
    size_t fade = std::min(frames / 2, static_cast<size_t>(rate / 100));  // 10 ms
    const double twoPi = 6.283185307179586;
    double peak = std::clamp(amplitude, 0.0, 1.0) * 32767.0;
    for (size_t i = 0; i < frames; ++i) {
        double gain = 1.0;
        if (fade > 0 && i < fade) gain = double(i) / fade;
        if (fade > 0 && frames - 1 - i < fade) gain = std::min(gain, double(frames - 1 - i) / fade);
        pcm[i] = static_cast<int16_t>(std::lround(peak * gain * std::sin(twoPi * hertz * double(i) / rate)));
    }
    return pcm;
}

}  // namespace quendra::check
