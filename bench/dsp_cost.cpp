// quendra-dsp-cost: what the binaural core and the ambisonic prototype cost
// on this build's processor code, natively and as the i686 SSE2 build under
// Wine (one source, no Google Benchmark, which has no mingw build).
//
//   quendra-dsp-cost [--voices N] [--seconds S] [--rate R] [--narrow]
//                                     CPU per audio second (--narrow: the SSE loops even
//                                     where the wide ones, AVX2 and FMA, would run)
//   quendra-dsp-cost --check          the loops, SSE and wide, against plain C++
//
// Each voice is a BinauralCore fed a mono noise; "moving" gives every voice a
// new direction every quantum (always crossing over, the dearest case),
// "still" holds it; "with its low-pass" runs the direct path's filter in the
// core as the provider's records ask on headphones (the frequency of a voice
// beyond its minimum distance). The low-pass alone is timed too, held and
// with a new frequency every quantum, beside the engine's sample-by-sample
// loop it replaces. The ambisonic side is one 16-channel decoder of 128 taps
// (and, per voice, the 16 gains of its encoding, which the engine's output
// matrix does in that design).
#include "ambisonic.h"
#include "dsp_signals.h"
#include "dsp/binaural.h"
#include "dsp/kernels.h"
#include "dsp/low_pass.h"
#include "dsp/spectral.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quendra;
using bench::noise;

// CPU time of the calling thread, in seconds.
double threadSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto value = [](FILETIME t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(value(kernel) + value(user)) * 1e-7;
#else
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

// The direct path's filter frequency of a voice beyond its minimum distance:
// 2 sin(pi/6 x 0.75), X3DAudio's default curve there.
constexpr float kBeyondMinimum = 0.76537f;

dsp::BinauralParameters around(double degrees, bool lowPass = false) {
    const double a = degrees * 3.14159265358979323846 / 180.0;
    dsp::BinauralParameters p = {static_cast<float>(-std::sin(a)), 0.0f, static_cast<float>(std::cos(a)), 0};
    if (lowPass) {
        p.flags |= dsp::kLowPass;
        p.frequency = kBeyondMinimum;
    }
    return p;
}

// Milliseconds of CPU per audio second for each voice of `voices`.
double binauralCost(uint32_t rate, uint32_t voices, double seconds, bool moving, bool lowPass) {
    const uint32_t quantum = rate / 100;
    std::vector<std::unique_ptr<dsp::BinauralCore>> cores;
    for (uint32_t v = 0; v < voices; ++v) {
        cores.push_back(std::make_unique<dsp::BinauralCore>());
        if (!cores.back()->prepare(rate, 1, 2, quantum)) return -1.0;
    }
    const std::vector<float> in = noise(quantum, 1);
    std::vector<float> out(2 * quantum);
    const uint32_t quanta = static_cast<uint32_t>(seconds * 100.0);
    const double start = threadSeconds();
    for (uint32_t q = 0; q < quanta; ++q) {
        for (uint32_t v = 0; v < voices; ++v) {
            // A turn a second, each voice starting elsewhere.
            const dsp::BinauralParameters p = around(moving ? 3.6 * q + 5.6 * v : 5.6 * v, lowPass);
            cores[v]->process(&p, in.data(), false, out.data(), quantum);
        }
    }
    return (threadSeconds() - start) * 1000.0 / (seconds * voices);
}

// XAudio2's low-pass one sample at a time, as the engine's send filter runs
// it (its state kept in memory between samples, as there).
struct SampleBySample {
    float state[2] = {0.0f, 0.0f};
    void run(const float* in, float* out, size_t frames, float f, float q) {
        for (size_t n = 0; n < frames; ++n) {
            state[0] = state[0] + f * state[1];
            const float high = in[n] - state[0] - q * state[1];
            state[1] = f * high + state[1];
            out[n] = state[0];
        }
    }
};

enum class LowPassRun { Held, Changing, EnginesLoop };

// Milliseconds of CPU per audio second of a voice's low-pass alone: ours,
// held or with a new frequency every quantum, or a loop like the engine's.
double lowPassCost(uint32_t rate, uint32_t voices, double seconds, LowPassRun kind) {
    const uint32_t quantum = rate / 100;
    std::vector<dsp::LowPass> ours(voices);
    std::vector<SampleBySample> engines(voices);
    const std::vector<float> in = noise(quantum, 1);
    std::vector<float> out(quantum);
    const uint32_t quanta = static_cast<uint32_t>(seconds * 100.0);
    float sink = 0.0f;
    const double start = threadSeconds();
    for (uint32_t q = 0; q < quanta; ++q) {
        for (uint32_t v = 0; v < voices; ++v) {
            if (kind == LowPassRun::EnginesLoop) {
                engines[v].run(in.data(), out.data(), quantum, kBeyondMinimum, 1.0f);
            } else {
                const bool changing = kind == LowPassRun::Changing;
                ours[v].set(changing ? static_cast<float>((q * 7 + v) % 100) / 100.0f : kBeyondMinimum, 1.0f);
                ours[v].run(in.data(), out.data(), quantum);
            }
            sink += out[quantum - 1];
        }
    }
    const double cost = (threadSeconds() - start) * 1000.0 / (seconds * voices);
    if (sink != sink) std::printf("(NaN)\n");
    return cost;
}

// Milliseconds of CPU per audio second of the decoder, and of one voice's encoding.
void ambisonicCost(uint32_t rate, uint32_t voices, double seconds, double& decoder, double& encoding) {
    const uint32_t quantum = rate / 100;
    constexpr size_t kTaps = 128;
    hrtf::AmbisonicDecoder d;
    const std::vector<float> filters = noise(2 * hrtf::kAmbisonicChannels * kTaps, 2);
    (void)d.prepare(filters, kTaps, quantum);
    std::vector<float> bus(hrtf::kAmbisonicChannels * quantum, 0.0f);
    std::vector<float> out(2 * quantum);
    const std::vector<float> in = noise(quantum, 3);
    const uint32_t quanta = static_cast<uint32_t>(seconds * 100.0);

    double start = threadSeconds();
    for (uint32_t q = 0; q < quanta; ++q) {
        std::memcpy(bus.data(), in.data(), sizeof(float) * quantum);  // any signal
        d.process(bus.data(), out.data(), quantum);
    }
    decoder = (threadSeconds() - start) * 1000.0 / seconds;

    float gains[hrtf::kAmbisonicChannels];
    start = threadSeconds();
    for (uint32_t q = 0; q < quanta; ++q) {
        std::fill(bus.begin(), bus.end(), 0.0f);
        for (uint32_t v = 0; v < voices; ++v) {
            hrtf::encodeGains(3.6 * q + 5.6 * v, 0.0, gains);
            for (uint32_t n = 0; n < quantum; ++n)
                for (size_t c = 0; c < hrtf::kAmbisonicChannels; ++c) bus[n * hrtf::kAmbisonicChannels + c] += gains[c] * in[n];
        }
    }
    encoding = (threadSeconds() - start) * 1000.0 / (seconds * voices);
    if (out[0] != out[0]) std::printf("(NaN)\n");
}

int check() {
    int failures = 0;
    auto expect = [&](bool ok, const char* what) {
        std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
        failures += !ok;
    };
    expect(dsp::kernelsUseSse(), "the loops are the SSE ones");
    // The loops against plain C++ on odd lengths, the wide ones too where the
    // processor has them.
    std::vector<bool> widths = {false};
    if (dsp::wideKernelsAvailable()) widths.push_back(true);
    for (const bool wide : widths) {
    dsp::useWideKernels(wide);
    std::printf("     %s loops\n", wide ? "wide (AVX2, FMA)" : "SSE");
    std::vector<float> x = noise(700, 4);
    std::vector<float> h = noise(27, 5);
    std::vector<float> h2 = noise(27, 6);
    const size_t frames = 661;
    std::vector<float> y(frames), y2(frames), yb(frames);
    dsp::convolve(x.data() + 30, h.data(), 27, y.data(), frames);
    dsp::convolve2(x.data() + 30, h.data(), h2.data(), 27, yb.data(), y2.data(), frames);
    double worst = 0.0;
    for (size_t n = 0; n < frames; ++n) {
        double a = 0.0, b = 0.0;
        for (size_t k = 0; k < 27; ++k) {
            a += static_cast<double>(h[k]) * x[30 + n - k];
            b += static_cast<double>(h2[k]) * x[30 + n - k];
        }
        worst = std::max({worst, std::fabs(a - y[n]), std::fabs(a - yb[n]), std::fabs(b - y2[n])});
    }
    expect(worst < 1e-5, "convolution");
    // A read moving by a quarter sample a frame, against the same read made by hand.
    std::vector<float> kernels(513 * 8);
    for (size_t i = 0; i < kernels.size(); ++i) kernels[i] = static_cast<float>(i % 8 + 1) / 36.0f;
    std::vector<float> moved(100);
    dsp::readMoving(x.data(), kernels.data(), 512, 10.0f, 1.25f, moved.data(), moved.size());
    worst = 0.0;
    for (size_t n = 0; n < moved.size(); ++n) {
        const int at = static_cast<int>((10.0 + 1.25 * n) * 512 + 0.5);
        double v = 0.0;
        for (int j = 0; j < 8; ++j) v += static_cast<double>(kernels[(at % 512) * 8 + j]) * x[at / 512 - 3 + j];
        worst = std::max(worst, std::fabs(v - moved[n]));
    }
    expect(worst < 1e-5, "fractional read of a moving delay");
    std::vector<float> z(frames);
    dsp::crossfade(y.data(), y2.data(), 0.25f, 0.001f, z.data(), frames);
    worst = 0.0;
    for (size_t n = 0; n < frames; ++n)
        worst = std::max(worst, std::fabs(y[n] + (y2[n] - y[n]) * (0.25 + 0.001 * (n + 1)) - z[n]));
    expect(worst < 1e-5, "crossfade");
    // The low-pass a block at a time against the engine's loop, both against
    // the filter in doubles, over 10 s with a new frequency every quantum and
    // held nearly closed: no further from the filter than the loop, or
    // within 1e-6 of the loudest output.
    for (const bool held : {false, true}) {
        const std::vector<float> in = noise(480000, 7);
        dsp::LowPass ours;
        SampleBySample engine;
        double loop[2] = {0.0, 0.0};
        std::vector<float> o(441), e(441);
        double ourWorst = 0.0, engineWorst = 0.0, loudest = 0.0;
        for (size_t at = 0, p = 0; at + 441 <= in.size(); at += 441, ++p) {
            const float f = held ? 1e-4f : static_cast<float>((p * 37) % 101) / 100.0f;
            ours.set(f, 1.0f);
            ours.run(in.data() + at, o.data(), 441);
            engine.run(in.data() + at, e.data(), 441, f, 1.0f);
            for (size_t n = 0; n < 441; ++n) {
                loop[0] = loop[0] + f * loop[1];
                const double high = in[at + n] - loop[0] - 1.0 * loop[1];
                loop[1] = f * high + loop[1];
                loudest = std::max(loudest, std::fabs(loop[0]));
                ourWorst = std::max(ourWorst, std::fabs(o[n] - loop[0]));
                engineWorst = std::max(engineWorst, std::fabs(e[n] - loop[0]));
            }
        }
        std::printf("     low-pass %s: %.2g from the filter, the engine's loop %.2g, loudest %.2g\n",
                    held ? "nearly closed" : "changing every quantum", ourWorst, engineWorst, loudest);
        expect(std::isfinite(ourWorst) && ourWorst <= std::max(2.0 * engineWorst, 1e-6 * std::max(loudest, 1.0)),
               "state-variable low-pass a block at a time");
    }
    }
    dsp::useWideKernels(true);

    // A source on the left: the right ear later by the head's delay, the left louder.
    dsp::BinauralCore core;
    expect(core.prepare(48000, 1, 2, 480), "prepare at 48 kHz");
    std::vector<float> impulse(480, 0.0f), out(960);
    impulse[0] = 1.0f;
    const dsp::BinauralParameters left = around(90);
    core.process(&left, impulse.data(), false, out.data(), 480);
    std::vector<float> l(480), r(480);
    double el = 0.0, er = 0.0;
    bool finite = true;
    for (size_t n = 0; n < 480; ++n) {
        l[n] = out[2 * n];
        r[n] = out[2 * n + 1];
        el += l[n] * l[n];
        er += r[n] * r[n];
        finite = finite && std::isfinite(l[n]) && std::isfinite(r[n]);
    }
    const double lag = (dsp::onsetOf(r.data(), 480, 48000) - dsp::onsetOf(l.data(), 480, 48000)) / 48.0;
    std::printf("     left source: right ear %.3f ms later, %.1f dB quieter\n", lag, 10.0 * std::log10(el / er));
    expect(finite && lag > 0.55 && lag < 0.85 && el > 4.0 * er, "a source on the left heard on the left");
    expect(core.prepare(32000, 1, 2, 320), "prepare at 32 kHz, a rate the table does not carry");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t voices = 64;
    double seconds = 10.0;
    uint32_t rate = 48000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--check") return check();
        if (a == "--narrow") dsp::useWideKernels(false);
        else
        if (a == "--voices" && i + 1 < argc) voices = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (a == "--rate" && i + 1 < argc) rate = static_cast<uint32_t>(std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: quendra-dsp-cost [--voices N] [--seconds S] [--rate R] [--narrow] | --check\n");
            return 2;
        }
    }
    if (voices == 0 || seconds <= 0.0) return 2;
    const double moving = binauralCost(rate, voices, seconds, true, false);
    const double still = binauralCost(rate, voices, seconds, false, false);
    const double movingFiltered = binauralCost(rate, voices, seconds, true, true);
    const double stillFiltered = binauralCost(rate, voices, seconds, false, true);
    const double lowPassHeld = lowPassCost(rate, voices, seconds, LowPassRun::Held);
    const double lowPassChanging = lowPassCost(rate, voices, seconds, LowPassRun::Changing);
    const double engineLoop = lowPassCost(rate, voices, seconds, LowPassRun::EnginesLoop);
    double decoder = 0.0, encoding = 0.0;
    ambisonicCost(rate, voices, seconds, decoder, encoding);
    std::printf("rate %u Hz, %u voices, %.0f s of audio, SSE loops: %s, wide (AVX2, FMA): %s\n", rate, voices,
                seconds, dsp::kernelsUseSse() ? "yes" : "no", dsp::wideKernelsInUse() ? "yes" : "no");
    std::printf("per-voice convolution, moving: %.3f ms CPU per voice per audio second (%u voices: %.1f ms)\n", moving,
                voices, moving * voices);
    std::printf("per-voice convolution, still:  %.3f ms CPU per voice per audio second (%u voices: %.1f ms)\n", still,
                voices, still * voices);
    std::printf("with its low-pass, moving:     %.3f ms CPU per voice per audio second (%u voices: %.1f ms)\n",
                movingFiltered, voices, movingFiltered * voices);
    std::printf("with its low-pass, still:      %.3f ms CPU per voice per audio second (%u voices: %.1f ms)\n",
                stillFiltered, voices, stillFiltered * voices);
    std::printf("the low-pass alone, held:      %.4f ms CPU per voice per audio second\n", lowPassHeld);
    std::printf("the low-pass alone, a new frequency every quantum: %.4f ms CPU per voice per audio second\n",
                lowPassChanging);
    std::printf("a sample-by-sample loop like the engine's send filter: %.4f ms CPU per voice per audio second\n",
                engineLoop);
    std::printf("ambisonic decoder (16 x 2 x 128 taps): %.3f ms CPU per audio second, once\n", decoder);
    std::printf("ambisonic encoding (16 gains a voice): %.3f ms CPU per voice per audio second (%u voices + decoder: %.1f ms)\n",
                encoding, voices, encoding * voices + decoder);
    return 0;
}
