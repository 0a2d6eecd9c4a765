// A picture of a render: the spectrogram of the mix (log frequency) above one level strip per
// output channel, on a common time axis.
#pragma once

#include <cstdint>
#include <vector>

#include "png.h"

namespace render {

// RMS level in dB (floored at -120) of `channel`, in `columns` equal slices.
std::vector<double> levelsDb(const std::vector<float>& interleaved, uint32_t channels,
                             uint32_t channel, int columns);

// Power spectrum in dB of `size` (a power of two) samples from `start` of the
// channel average, Hann-windowed; size/2 bins from 0 Hz up.
std::vector<double> spectrumDb(const std::vector<float>& interleaved, uint32_t channels,
                               size_t start, size_t size);

Image drawPicture(const std::vector<float>& interleaved, uint32_t channels, uint32_t rate);

}  // namespace render
