#include "audio_file.h"

#include <sndfile.h>

namespace render {

bool readInterleaved(const std::string& path, Interleaved& out, std::string& error) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        error = "cannot read '" + path + "': " + sf_strerror(nullptr);
        return false;
    }
    out.rate = static_cast<uint32_t>(info.samplerate);
    out.channels = static_cast<uint32_t>(info.channels);
    out.samples.assign(static_cast<size_t>(info.frames) * info.channels, 0.0f);
    const sf_count_t got = sf_readf_float(f, out.samples.data(), info.frames);
    sf_close(f);
    out.samples.resize(static_cast<size_t>(got) * info.channels);
    return true;
}

bool readMono(const std::string& path, MonoAudio& out, std::string& error) {
    Interleaved all;
    if (!readInterleaved(path, all, error)) return false;
    if (all.channels == 0 || all.samples.empty()) {
        error = "'" + path + "' holds no audio";
        return false;
    }
    out.rate = all.rate;
    const size_t frames = all.samples.size() / all.channels;
    out.samples.assign(frames, 0.0f);
    for (size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (uint32_t c = 0; c < all.channels; ++c) sum += all.samples[i * all.channels + c];
        out.samples[i] = sum / static_cast<float>(all.channels);
    }
    return true;
}

bool writeWav(const std::string& path, const std::vector<float>& interleaved, uint32_t channels,
              uint32_t rate, WavFormat format, std::string& error) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(channels);
    info.format = SF_FORMAT_WAV | (format == WavFormat::Float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        error = "cannot write '" + path + "': " + sf_strerror(nullptr);
        return false;
    }
    // Without clipping, libsndfile wraps loud float samples around in 16-bit files.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / channels);
    const sf_count_t put = sf_writef_float(f, interleaved.data(), frames);
    const int closed = sf_close(f);
    if (put != frames || closed != 0) {
        error = "writing '" + path + "' failed";
        return false;
    }
    return true;
}

}  // namespace render
