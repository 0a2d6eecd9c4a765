// The ambisonic prototype's decoder made from the measured head: per
// frequency, the 16 channels' filters that best give each measured direction
// its two ears' responses (least squares); above 2 kHz, where third order
// cannot follow the phase, the best magnitudes with the phase left free
// (magnitude least squares).
#pragma once

#include "ambisonic.h"
#include "design.h"
#include "sofa_reader.h"

#include <string>
#include <vector>

namespace quendra::hrtf {

struct DecoderChoices {
    size_t taps = 128;           // at the data's rate
    double phaseLimit = 2000.0;  // Hz: magnitude only above
    double regularisation = 1e-3;
    double lowLimit = DesignChoices{}.lowLimit;
};

// [ear][channel][tap] at the data's rate, the equaliser of `equalised`
// applied so the timbre compares with the chosen design's.
[[nodiscard]] bool designDecoder(const MeasuredHead& head, const DesignedHead& equalised, const DecoderChoices& choices,
                                 std::vector<float>& filters, std::string& error);

// The two ears' impulse responses of one voice at a direction through the
// bus and the decoder: the voice's gains times each channel's filter.
void decodedResponse(const std::vector<float>& filters, size_t taps, double azimuth, double elevation,
                     std::vector<float>& left, std::vector<float>& right);

}  // namespace quendra::hrtf
