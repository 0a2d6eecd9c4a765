// The measured head as every build carries it: written at build time by the
// generator in tools/hrtf from the MIT KEMAR measurements (Bill Gardner and
// Keith Martin, MIT Media Lab, 1994), see docs/headphones.md.
#pragma once

#include <cstdint>

namespace quendra::dsp {

// Directions in rings of equal elevation, bottom to top; a ring's directions
// are equally spaced counter-clockwise from the front (azimuth 90 is the
// left). The lowest ring is the pole below the data.
struct HrtfRing {
    float elevation;
    uint16_t first;
    uint16_t count;
};

// One engine rate: the left ear's minimum-phase responses, [direction][tap],
// and its onset delays in samples. The right ear at azimuth a is the left at -a.
struct HrtfRateSet {
    uint32_t rate;
    const float* responses;
    const float* delays;
};

struct HrtfTable {
    uint32_t taps;
    uint32_t directions;
    uint32_t ringCount;
    const HrtfRing* rings;
    uint32_t setCount;
    const HrtfRateSet* sets;
};

extern const HrtfTable kMeasuredHead;

}  // namespace quendra::dsp
