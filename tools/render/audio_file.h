// Reading and writing sound files through libsndfile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace render {

struct MonoAudio {
    uint32_t rate = 0;
    std::vector<float> samples;
};

// Reads any file libsndfile knows and averages its channels.
bool readMono(const std::string& path, MonoAudio& out, std::string& error);

enum class WavFormat { Float32, Pcm16 };

// `interleaved` holds frames of `channels` samples.
bool writeWav(const std::string& path, const std::vector<float>& interleaved, uint32_t channels,
              uint32_t rate, WavFormat format, std::string& error);

struct Interleaved {
    uint32_t rate = 0;
    uint32_t channels = 0;
    std::vector<float> samples;
};
bool readInterleaved(const std::string& path, Interleaved& out, std::string& error);

}  // namespace render
