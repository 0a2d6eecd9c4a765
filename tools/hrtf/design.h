// The measured head made into the table the DSP core plays: diffuse-field
// equalised, minimum phase with each ear's onset delay kept apart, at each
// rate the table carries, cut short. docs/headphones.md gives the reasons.
#pragma once

#include "sofa_reader.h"

#include <string>
#include <vector>

namespace quendra::hrtf {

struct DesignChoices {
    size_t taps = 27;
    std::vector<double> rates{48000.0, 44100.0};
    // Below this the data is the loudspeaker's roll-off, not the head's:
    // each response is held flat from here down.
    double lowLimit = 150.0;
    // Above this the data is its recording's anti-alias filter: the
    // equaliser's gain holds from here up.
    double highLimit = 18000.0;
    // Largest boost or cut of the equaliser's shape, against its gain at 1 kHz.
    double boundDb = 15.0;
    // Width of the smoothing of the diffuse-field power, in octaves.
    double smoothingOctaves = 1.0 / 6.0;
};

struct Ring {
    double elevation = 0.0;
    size_t first = 0;  // index of its direction at azimuth 0
    size_t count = 0;  // directions equally spaced counter-clockwise from the front
};

struct DesignedSet {
    double rate = 0.0;
    size_t taps = 0;
    // Left ear only: the right ear at (azimuth, elevation) is the left at
    // (-azimuth, elevation). [direction][tap].
    std::vector<float> responses;
    // The left ear's onset delay in samples at `rate`, the smallest of all 0.
    std::vector<float> delays;
};

struct DesignedHead {
    // Bottom to top; the lowest is the pole below the data (one direction).
    std::vector<Ring> rings;
    std::vector<DesignedSet> sets;
    // The equaliser applied to every direction and both ears alike: its
    // gain at each multiple of `equaliserStep` Hz.
    std::vector<double> equaliser;
    double equaliserStep = 0.0;
    [[nodiscard]] double equaliserAt(double frequency) const;
};

// False, with the reason, when the data is not laid out in rings of equally
// spaced azimuths starting at the front, or the ears are not mirror images.
[[nodiscard]] bool designHead(const MeasuredHead& head, const DesignChoices& choices, DesignedHead& out,
                              std::string& error);

// The interaural delay as the low frequencies carry it: the lag (seconds the
// left ear lags the right) of the largest cross-correlation of the two ears
// below 1.5 kHz, within 1.2 ms. The second reading of the
// delay beside the onsets (see designHead).
[[nodiscard]] double lowFrequencyItd(const float* left, const float* right, size_t taps, double rate);

}  // namespace quendra::hrtf
