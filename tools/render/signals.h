// Sample data for the provider: each scene sound becomes mono 16-bit PCM.
#pragma once

#include <cstdint>
#include <vector>

#include "scene.h"

namespace render {

struct Pcm {
    uint32_t rate = 0;
    std::vector<int16_t> samples;
};

// Float signals in -1..1 at `rate`, `frames` long.
std::vector<float> tone(double hz, double gain, uint32_t rate, size_t frames);
// Frequency moves linearly from `fromHz` to `toHz` over the whole length.
std::vector<float> sweep(double fromHz, double toHz, double gain, uint32_t rate, size_t frames);
// White noise from a fixed generator: the same seed gives the same samples.
std::vector<float> noise(uint32_t seed, double gain, size_t frames);
// Linear-interpolation resampling.
std::vector<float> resample(const std::vector<float>& in, uint32_t fromRate, uint32_t toRate);

// Sums the sound's components, clips and converts. Throws SceneError for a
// file that cannot be read, naming the sound's line.
Pcm makeSound(const SoundDef& def, const std::string& origin);

std::vector<int16_t> toPcm16(const std::vector<float>& in);

}  // namespace render
