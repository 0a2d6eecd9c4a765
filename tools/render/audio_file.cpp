/*
 * Moves audio between files and float vectors, with libsndfile doing the decoding and encoding.
 * Reading goes through readInterleaved, and readMono averages its result down to one channel.
 * Writing picks a speaker layout from the channel count, sets the file options before any sample
 * goes out, and counts as done only once the file has closed without error. Failures come back as
 * false with a text in `error`.
 */
#include "audio_file.h"

#include <sndfile.h>

namespace render {

// `out` stays untouched when the file cannot be opened. A file with no frames still succeeds here;
// readMono is the one that turns it down.
bool readInterleaved(const std::string& path, Interleaved& out, std::string& error) {
    // libsndfile expects a zeroed format field when it opens a file for reading, hence the braces.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        // There is no handle after a failed open, so the null argument asks for the error of that
        // last open.
        error = "cannot read '" + path + "': " + sf_strerror(nullptr);
        return false;
    }
    out.rate = static_cast<uint32_t>(info.samplerate);
    out.channels = static_cast<uint32_t>(info.channels);
    out.samples.assign(static_cast<size_t>(info.frames) * info.channels, 0.0f);
    const sf_count_t got = sf_readf_float(f, out.samples.data(), info.frames);
    sf_close(f);
    // The header's frame count is only a claim. If it says 1000 stereo frames and 900 arrive, the
    // 2000 samples shrink to 1800, so no invented silence is left at the end.
    out.samples.resize(static_cast<size_t>(got) * info.channels);
    return true;
}

bool readMono(const std::string& path, MonoAudio& out, std::string& error) {
    Interleaved all;
    if (!readInterleaved(path, all, error)) return false;
    // The channel count is tested before it divides the sample count below.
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
        // The mean keeps full-scale input within range: 1.0 and 0.5 give 0.75, where the sum would
        // be 1.5.
        out.samples[i] = sum / static_cast<float>(all.channels);
    }
    return true;
}

namespace {

// The speakers an engine mixes to for each channel count (the engines'
// standard layouts: stereo, 5.1 and the rest), in the file's channel order.
std::vector<int> speakersFor(uint32_t channels) {
    switch (channels) {
    case 1: return {SF_CHANNEL_MAP_CENTER};
    case 2: return {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT};
    case 3: return {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_LFE};
    case 4: return {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
    case 5:
        return {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT,
                SF_CHANNEL_MAP_REAR_RIGHT};
    case 6:
        return {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                SF_CHANNEL_MAP_LFE,       SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
    case 8:
        return {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,      SF_CHANNEL_MAP_CENTER,
                SF_CHANNEL_MAP_LFE,       SF_CHANNEL_MAP_REAR_LEFT,  SF_CHANNEL_MAP_REAR_RIGHT,
                SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER};
    // An empty list makes writeWav fall back to a plain WAV file with no speaker mask, for example
    // with 7 channels.
    default: return {};
    }
}

}  // namespace

// `channels` must not be zero, since it divides the sample count. Samples beyond the last whole
// frame are not written: 7 samples in stereo make 3 frames.
bool writeWav(const std::string& path, const std::vector<float>& interleaved, uint32_t channels,
              uint32_t rate, WavFormat format, std::string& error) {
    std::vector<int> speakers = speakersFor(channels);
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(channels);
    // WAVE_FORMAT_EXTENSIBLE carries the channel mask, so players know the speakers.
    info.format = (speakers.empty() ? SF_FORMAT_WAV : SF_FORMAT_WAVEX) |
                  (format == WavFormat::Float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        error = "cannot write '" + path + "': " + sf_strerror(nullptr);
        return false;
    }
    // Without clipping, libsndfile wraps loud float samples around in 16-bit files.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The PEAK chunk holds the time of writing: one scene would give other bytes each time.
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (!speakers.empty())
        sf_command(f, SFC_SET_CHANNEL_MAP_INFO, speakers.data(), static_cast<int>(speakers.size() * sizeof(int)));
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / channels);
    const sf_count_t put = sf_writef_float(f, interleaved.data(), frames);
    // The close comes before the test so that the handle is released after a short write too, and
    // because closing can itself fail while it finishes the file.
    const int closed = sf_close(f);
    if (put != frames || closed != 0) {
        error = "writing '" + path + "' failed";
        return false;
    }
    return true;
}

}  // namespace render
