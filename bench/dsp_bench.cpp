// The binaural core and the ambisonic prototype's decoder, one quantum of
// 10 ms at 48 kHz an iteration; "cpu_ms_per_audio_s" is the CPU a voice (or
// the decoder) costs for each second of audio. bench/dsp_cost.sh measures the
// same natively and under Wine.
#include <benchmark/benchmark.h>

#include "ambisonic.h"
#include "dsp_signals.h"
#include "dsp/binaural.h"

#include <cmath>
#include <vector>

namespace quendra::bench {
namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kQuantum = 480;

void perAudioSecond(benchmark::State& state) {
    // Audio milliseconds per iteration as a rate, inverted: CPU ms per audio second.
    state.counters["cpu_ms_per_audio_s"] =
        benchmark::Counter(static_cast<double>(kQuantum) / kRate / 1000.0,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One voice; with range 1 it turns once a second, a new direction each
// quantum, so every quantum crosses over.
void BM_BinauralVoice(benchmark::State& state) {
    const bool moving = state.range(0) != 0;
    dsp::BinauralCore core;
    if (!core.prepare(kRate, 1, 2, kQuantum)) {
        state.SkipWithError("prepare failed");
        return;
    }
    const std::vector<float> in = noise(kQuantum, 1);
    std::vector<float> out(2 * kQuantum);
    uint32_t q = 0;
    for (auto _ : state) {
        const double a = moving ? 0.0628318 * q++ : 1.0;
        const dsp::BinauralParameters p{static_cast<float>(-std::sin(a)), 0.1f, static_cast<float>(std::cos(a)), 0};
        core.process(&p, in.data(), false, out.data(), kQuantum);
        benchmark::DoNotOptimize(out.data());
    }
    perAudioSecond(state);
}
BENCHMARK(BM_BinauralVoice)->ArgName("moving")->Arg(0)->Arg(1);

// The ambisonic design's one decoder: 16 channels, two ears, 128 taps.
void BM_AmbisonicDecoder(benchmark::State& state) {
    constexpr size_t kTaps = 128;
    hrtf::AmbisonicDecoder decoder;
    if (!decoder.prepare(noise(2 * hrtf::kAmbisonicChannels * kTaps, 2), kTaps, kQuantum)) {
        state.SkipWithError("prepare failed");
        return;
    }
    const std::vector<float> bus = noise(hrtf::kAmbisonicChannels * kQuantum, 3);
    std::vector<float> out(2 * kQuantum);
    for (auto _ : state) {
        decoder.process(bus.data(), out.data(), kQuantum);
        benchmark::DoNotOptimize(out.data());
    }
    perAudioSecond(state);
}
BENCHMARK(BM_AmbisonicDecoder);

// One voice encoded into the bus: what its output matrix asks of the engine.
void BM_AmbisonicEncode(benchmark::State& state) {
    const std::vector<float> in = noise(kQuantum, 4);
    std::vector<float> bus(hrtf::kAmbisonicChannels * kQuantum, 0.0f);
    float gains[hrtf::kAmbisonicChannels];
    uint32_t q = 0;
    for (auto _ : state) {
        hrtf::encodeGains(3.6 * q++, 10.0, gains);
        for (uint32_t n = 0; n < kQuantum; ++n)
            for (size_t c = 0; c < hrtf::kAmbisonicChannels; ++c) bus[n * hrtf::kAmbisonicChannels + c] += gains[c] * in[n];
        benchmark::DoNotOptimize(bus.data());
    }
    perAudioSecond(state);
}
BENCHMARK(BM_AmbisonicEncode);

}  // namespace
}  // namespace quendra::bench
