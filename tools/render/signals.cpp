/*
 * Turns a scene's sound definition into mono 16-bit PCM. makeSound drives the rest: it loads and
 * resamples the file components first, because they can decide the length, then renders each
 * component as floats, adds them into one mix and converts the sum. Intermediate signals may
 * exceed -1..1; limiting happens once, in toPcm16.
 */
#include "signals.h"

#include <algorithm>
#include <cmath>

#include "audio_file.h"

namespace render {

namespace {
constexpr double kTwoPi = 6.283185307179586;
// Generated sounds start and stop without a click.
constexpr double kFadeSeconds = 0.002;

// Ramps both ends linearly, in place. The ramp is capped at half the signal so the two never
// overlap; at 22050 Hz it is 44 samples. With fewer than two samples n is 0 and the loop, with its
// division, is skipped.
void fade(std::vector<float>& s, uint32_t rate) {
    const size_t n = std::min(s.size() / 2, static_cast<size_t>(kFadeSeconds * rate));
    for (size_t i = 0; i < n; ++i) {
        const float g = static_cast<float>(i) / static_cast<float>(n);
        s[i] *= g;
        s[s.size() - 1 - i] *= g;
    }
}
}  // namespace

std::vector<float> tone(double hz, double gain, uint32_t rate, size_t frames) {
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(gain * std::sin(kTwoPi * hz * static_cast<double>(i) / rate));
    return out;
}

std::vector<float> sweep(double fromHz, double toHz, double gain, uint32_t rate, size_t frames) {
    std::vector<float> out(frames);
    const double length = static_cast<double>(frames) / rate;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The phase is the integral of the frequency, so the pitch reaches toHz at the end;
        // multiplying the momentary frequency by t would overshoot it.
        const double phase = kTwoPi * (fromHz * t + (toHz - fromHz) * t * t / (2.0 * length));
        out[i] = static_cast<float>(gain * std::sin(phase));
    }
    return out;
}

std::vector<float> noise(uint32_t seed, double gain, size_t frames) {
    std::vector<float> out(frames);
    // Xorshift maps zero to zero forever, so seed 0 is replaced and sounds the same as seed 1.
    uint32_t x = seed ? seed : 1u;
    for (size_t i = 0; i < frames; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // x runs from 1 to 4294967295, which this maps to just above -1 up to 1 before the gain.
        out[i] = static_cast<float>(gain * (static_cast<double>(x) / 2147483647.5 - 1.0));
    }
    return out;
}

std::vector<float> resample(const std::vector<float>& in, uint32_t fromRate, uint32_t toRate) {
    if (fromRate == toRate || in.empty()) return in;
    const size_t frames =
        static_cast<size_t>(std::llround(static_cast<double>(in.size()) * toRate / fromRate));
    std::vector<float> out(frames);
    const double step = static_cast<double>(fromRate) / toRate;
    for (size_t i = 0; i < frames; ++i) {
        const double at = i * step;
        // Both indices are clamped because the last positions can pass the final input sample: 100
        // samples doubled in rate give 200 frames, the last at 99.5, which holds sample 99.
        const size_t a = std::min(static_cast<size_t>(at), in.size() - 1);
        const size_t b = std::min(a + 1, in.size() - 1);
        const double f = at - static_cast<double>(a);
        out[i] = static_cast<float>(in[a] * (1.0 - f) + in[b] * f);
    }
    return out;
}

std::vector<int16_t> toPcm16(const std::vector<float>& in) {
    std::vector<int16_t> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // Loud sums saturate here instead of wrapping around; -1 becomes -32767, so the scale is
        // symmetric.
        const double v = std::clamp(static_cast<double>(in[i]), -1.0, 1.0);
        out[i] = static_cast<int16_t>(std::lround(v * 32767.0));
    }
    return out;
}

Pcm makeSound(const SoundDef& def, const std::string& origin) {
    std::vector<std::vector<float>> files;
    size_t frames = static_cast<size_t>(std::llround(def.seconds * def.rate));
    for (const auto& c : def.components) {
        if (c.kind != SoundComponent::Kind::File) continue;
        MonoAudio a;
        std::string error;
        if (!readMono(c.path, a, error))
            throw SceneError(origin + ":" + std::to_string(def.line) + ": file path: " + error);
        files.push_back(resample(a.samples, a.rate, def.rate));
        // Without a set duration the longest file, measured after resampling, gives the length.
        if (def.seconds == 0) frames = std::max(frames, files.back().size());
    }
    std::vector<float> mix(frames, 0.0f);
    size_t file = 0;
    for (const auto& c : def.components) {
        std::vector<float> part;
        switch (c.kind) {
        case SoundComponent::Kind::Tone: part = tone(c.from, c.gain, def.rate, frames); break;
        case SoundComponent::Kind::Sweep: part = sweep(c.from, c.to, c.gain, def.rate, frames); break;
        case SoundComponent::Kind::Noise: part = noise(c.seed, c.gain, frames); break;
        case SoundComponent::Kind::File:
            // Files were stored in component order, so this counter pairs each with its own
            // component.
            part = files[file++];
            for (auto& v : part) v *= static_cast<float>(c.gain);
            break;
        }
        // A file shorter than the mix leaves silence after it, a longer one is cut.
        for (size_t i = 0; i < frames && i < part.size(); ++i) mix[i] += part[i];
    }
    // Only a mix with no file component is faded; recordings keep their edges.
    if (file == 0) fade(mix, def.rate);
    return {def.rate, toPcm16(mix)};
}

}  // namespace render
