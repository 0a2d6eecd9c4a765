// The signal the DSP benchmarks feed their voices, in both of them.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace quendra::bench {

// Uniform noise of half full scale, the same for the same seed.
inline std::vector<float> noise(size_t frames, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> s(frames);
    for (float& v : s) v = d(random);
    return s;
}

}  // namespace quendra::bench
