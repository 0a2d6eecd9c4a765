// The cost of the graph around an effect of ours, for the choice between two
// headphone graphs (docs/performance.md): every voice into a mono submix of
// its own carrying a 1 -> 2 effect, against every voice sending a 16-channel
// matrix into one 16-channel submix carrying one 16 -> 2 effect. The effects
// are plain FIR cores (tests/common/effect_cores.h). Natively FAudio renders
// offline on this thread; under Wine the engine plays in real time into
// ALSA's file sink, and the audio seconds are what the sink received.
//
//   quendra-effect-graph --graph direct|per-voice|shared [--voices 64] [--seconds 10] [--taps 64]
//
// Prints one line: graph, voices, taps and the seconds of audio mixed. The
// CPU time is the caller's to take (bench/effect_graph_cost.sh).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/effect_cores.h"
#include "engine/engine_rig.h"
#include "platform/services.h"

namespace quendra::engine_checks {
namespace {

constexpr uint32_t kBus = 16;

long captureBytes() {
#if defined(_WIN32)
    const char* path = std::getenv("QUENDRA_WINE_AUDIO");
    if (!path) return 0;
    std::FILE* f = std::fopen((std::string("Z:") + path).c_str(), "rb");
    if (!f) return 0;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size;
#else
    return 0;
#endif
}

IXAudio2SubmixVoice* effectSubmix(TestEngine& e, uint32_t channels, uint32_t taps) {
    IUnknown* effect = nullptr;
    if (failed(platform::services().createEffect(std::make_unique<effect_cores::FirCore>(channels, taps), &effect)))
        return nullptr;
    XAUDIO2_EFFECT_DESCRIPTOR d = {effect, 1, 2};
    XAUDIO2_EFFECT_CHAIN chain = {1, &d};
    XAUDIO2_SEND_DESCRIPTOR send = {0, e.mastering};
    XAUDIO2_VOICE_SENDS sends = {1, &send};
    IXAudio2SubmixVoice* submix = nullptr;
    const HRESULT r = e.engine->CreateSubmixVoice(&submix, channels, kRate, 0, 0, &sends, &chain);
    const bool running = platform::services().effectRunning(effect);
    effect->Release();
    if (failed(r) || !running) {
        if (submix) submix->DestroyVoice();
        return nullptr;
    }
    return submix;
}

int run(const std::string& graph, uint32_t voices, double seconds, uint32_t taps) {
    prepareEngine();
    TestEngine e;
    if (!e.ok()) {
        std::fprintf(stderr, "no engine\n");
        return 1;
    }
    std::vector<IXAudio2SubmixVoice*> submixes;
    std::vector<IXAudio2SourceVoice*> sources;
    std::vector<std::vector<int16_t>> sounds;
    IXAudio2SubmixVoice* bus = nullptr;
    if (graph == "shared" && !(bus = effectSubmix(e, kBus, taps))) return 1;
    for (uint32_t v = 0; v < voices; ++v) sounds.push_back(sine(220.0 + 7.0 * v, kRate, 0.2));
    for (uint32_t v = 0; v < voices; ++v) {
        IXAudio2Voice* destination = nullptr;
        if (graph == "per-voice") {
            IXAudio2SubmixVoice* own = effectSubmix(e, 1, taps);
            if (!own) return 1;
            submixes.push_back(own);
            destination = own;
        } else if (graph == "shared") {
            destination = bus;
        }
        IXAudio2SourceVoice* source = e.source(0, nullptr, kRate, destination);
        if (!source) return 1;
        if (graph == "shared") {
            // A direction's worth of gains over the bus, as an encoding would give.
            float gains[kBus];
            for (uint32_t c = 0; c < kBus; ++c) gains[c] = float(std::cos(0.3 * v + 0.7 * c)) * 0.25f;
            if (failed(source->SetOutputMatrix(bus, 1, kBus, gains, XAUDIO2_COMMIT_NOW))) return 1;
        }
        TestEngine::play(source, sounds[v], XAUDIO2_LOOP_INFINITE);
        sources.push_back(source);
    }
    const long before = captureBytes();
    runUntil([] { return false; }, seconds);
    const long after = captureBytes();
    const double audio = facts().offline ? seconds : double(after - before) / (8.0 * kRate);
    for (IXAudio2SourceVoice* s : sources) s->DestroyVoice();
    for (IXAudio2SubmixVoice* s : submixes) s->DestroyVoice();
    if (bus) bus->DestroyVoice();
    std::printf("graph %s voices %u taps %u audio_s %.3f\n", graph.c_str(), unsigned(voices), unsigned(taps), audio);
    return audio > 0.0 ? 0 : 1;
}

}  // namespace
}  // namespace quendra::engine_checks

int main(int argc, char** argv) {
    std::string graph;
    uint32_t voices = 64, taps = 64;
    double seconds = 10.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--graph")) graph = argv[i + 1];
        else if (!std::strcmp(argv[i], "--voices")) voices = uint32_t(std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--taps")) taps = uint32_t(std::atoi(argv[i + 1]));
    }
    if (graph != "direct" && graph != "per-voice" && graph != "shared") {
        std::fprintf(stderr, "usage: quendra-effect-graph --graph direct|per-voice|shared [--voices N] "
                             "[--seconds S] [--taps N]\n");
        return 2;
    }
    return quendra::engine_checks::run(graph, voices, seconds, taps);
}
