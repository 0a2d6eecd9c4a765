// What the provider costs: one mix against the bare X3DAudio floor, a listener
// change and a host frame with 64 voices, a one-shot sound, activation, and
// the mix itself through FAudio rendered offline. Run through bench/run.sh.
#include <benchmark/benchmark.h>

#include <F3DAudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/entries.h"
#include "core/state.h"
#include "platform/null/null_engine.h"
#include "platform/posix/quendra_offline.h"
#include "reverb/planner.h"
#include "spatial/mix.h"

namespace quendra::bench {
namespace {

constexpr int kVoices = kSlotCount;
constexpr uint32_t kRate = 48000;

// A second of a 16-bit buzz for each slot, played endlessly. Each voice has its
// own copy: the provider refuses data that three other slots already play.
const std::vector<int16_t>& tone(int copy = 0) {
    static const std::vector<std::vector<int16_t>> copies = [] {
        std::vector<int16_t> samples(kRate);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(((i * 440 * 2 / kRate) % 2 ? 1 : -1) * 8000 * int((i * 7) % 5) / 4);
        return std::vector<std::vector<int16_t>>(kSlotCount, samples);
    }();
    return copies[static_cast<size_t>(copy) % copies.size()];
}

// FAudio offline mixes only when a benchmark renders; in real time its own
// thread mixes as a device asks (SDL's disk driver, paced, into /dev/null).
enum class Engine { Null, FAudio, FAudioRealTime };

using platform::NullVoice;

// The null engine in place of the real one while it lives: X3DAudio, files
// and modules stay the build's own.
class NullEngine {
public:
    NullEngine() noexcept : previous_(platform::setServices(&services_)) {}
    ~NullEngine() { platform::setServices(previous_); }
    NullEngine(const NullEngine&) = delete;
    NullEngine& operator=(const NullEngine&) = delete;

private:
    platform::NullServices services_{&platform::defaultServices()};
    platform::Services* previous_;
};

// The provider started and activated on one engine; ended on destruction.
class Provider {
public:
    explicit Provider(Engine engine, uint32_t channels = 2) {
        if (engine == Engine::Null) {
            null_ = new NullEngine;
        } else if (engine == Engine::FAudio) {
            quendra_offline_enable(kRate, channels);
        } else {
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
            unsetenv("SDL_DISKAUDIODELAY");
        }
        ok_ = M3D_startup() == 0 && M3D_activate(1) == 0;
    }
    ~Provider() {
        for (ObjectHandle h : handles_) M3D_release_3D_sample_handle(h);
        M3D_activate(0);
        M3D_shutdown();
        quendra_offline_disable();
        delete null_;
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

    // Allocated, bound to the endless tone, placed around the listener and started.
    ObjectHandle play(int index) {
        const ObjectHandle h = M3D_allocate_3D_sample_handle();
        if (!h) return 0;
        const std::vector<int16_t>& pcm = tone(index);
        SampleDataInfo info = {1, pcm.data(), uint32_t(pcm.size() * 2), kRate, 16, 1};
        if (!M3D_set_3D_sample_data(h, &info)) {
            M3D_release_3D_sample_handle(h);
            return 0;
        }
        handles_.push_back(h);
        M3D_set_3D_sample_loop_count(h, 0);
        M3D_set_3D_sample_volume(h, SampleVolume(1));
        M3D_set_3D_sample_distances(h, 200.0f, 2.0f);
        M3D_set_3D_position(h, float(index % 8) - 4.0f, 0.5f, float(index / 8) - 3.0f);
        M3D_start_3D_sample(h);
        return h;
    }
    const std::vector<ObjectHandle>& handles() const { return handles_; }

private:
    NullEngine* null_ = nullptr;
    bool ok_ = false;
    std::vector<ObjectHandle> handles_;
};

// Every one of `count` voices playing, or the benchmark is skipped.
bool playAll(benchmark::State& state, Provider& provider, int count) {
    for (int i = 0; i < count; ++i)
        if (!provider.play(i)) {
            state.SkipWithError("a voice did not start");
            return false;
        }
    return true;
}

bool startOrSkip(benchmark::State& state, const Provider& provider) {
    if (provider.ok()) return true;
    state.SkipWithError("activation failed");
    return false;
}

// ---- the floor: F3DAudio alone and the voice calls on a null voice ----

struct BareMix {
    F3DAUDIO_HANDLE handle;
    F3DAUDIO_LISTENER listener = {};
    F3DAUDIO_EMITTER emitter = {};
    F3DAUDIO_CONE cone = {};
    F3DAUDIO_DISTANCE_CURVE_POINT points[2] = {{0.0f, 1.0f}, {1.0f, 1.0f}};
    F3DAUDIO_DISTANCE_CURVE curve = {points, 2};
    float matrix[8] = {};
    F3DAUDIO_DSP_SETTINGS dsp = {};
    BareMix() {
        F3DAudioInitialize(3, 343.5f, handle);
        listener.OrientFront = {0.0f, 0.0f, 1.0f};
        listener.OrientTop = {0.0f, 1.0f, 0.0f};
        cone = {6.2831855f, 6.2831855f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        emitter.pCone = &cone;
        emitter.OrientFront = {0.0f, 0.0f, 1.0f};
        emitter.OrientTop = {0.0f, 1.0f, 0.0f};
        emitter.Position = {3.0f, 0.5f, 2.0f};
        emitter.ChannelCount = 1;
        emitter.pReverbCurve = &curve;
        emitter.CurveDistanceScaler = 2.0f;
        dsp.pMatrixCoefficients = matrix;
        dsp.SrcChannelCount = 1;
        dsp.DstChannelCount = 2;
    }
    void calculate() { F3DAudioCalculate(handle, &listener, &emitter, 0x3D, &dsp); }
};

NullVoice gFloorVoice;
NullVoice gFloorDestination;

// Through a pointer the compiler cannot see through, as the provider's calls are.
IXAudio2SourceVoice* opaque(IXAudio2SourceVoice* voice) {
    benchmark::DoNotOptimize(voice);
    return voice;
}

void voiceCalls(IXAudio2SourceVoice* voice, IXAudio2Voice* master, IXAudio2Voice* submix, BareMix& mix) {
    const XAUDIO2_FILTER_PARAMETERS filter = {LowPassFilter, mix.dsp.LPFDirectCoefficient, 1.0f};
    voice->SetOutputMatrix(master, 1, 2, mix.matrix, 0);
    if (submix) voice->SetOutputMatrix(submix, 1, 1, &mix.dsp.ReverbLevel, 0);
    voice->SetFrequencyRatio(mix.dsp.DopplerFactor, 0);
    voice->SetVolume(1.0f, 0);
    voice->SetOutputFilterParameters(master, &filter, 0);
    if (submix) voice->SetOutputFilterParameters(submix, &filter, 0);
}

void BM_Floor_Calculate(benchmark::State& state) {
    BareMix mix;
    for (auto _ : state) {
        mix.calculate();
        benchmark::DoNotOptimize(mix.dsp);
    }
}
BENCHMARK(BM_Floor_Calculate);

// arg: 1 with the reverb send (six voice calls), 0 without (four).
void BM_Floor_Spatialize(benchmark::State& state) {
    BareMix mix;
    IXAudio2SourceVoice* voice = opaque(&gFloorVoice);
    IXAudio2Voice* master = opaque(&gFloorDestination);
    IXAudio2Voice* submix = state.range(0) ? master : nullptr;
    for (auto _ : state) {
        mix.calculate();
        voiceCalls(voice, master, submix, mix);
        benchmark::DoNotOptimize(mix.dsp);
    }
}
BENCHMARK(BM_Floor_Spatialize)->Arg(1)->Arg(0);

void BM_Floor_Calculate64(benchmark::State& state) {
    BareMix mixes[kVoices];
    for (int i = 0; i < kVoices; ++i) mixes[i].emitter.Position = {float(i % 8) - 4.0f, 0.5f, float(i / 8) - 3.0f};
    for (auto _ : state) {
        for (BareMix& mix : mixes) {
            mix.calculate();
            benchmark::DoNotOptimize(mix.dsp);
        }
    }
}
BENCHMARK(BM_Floor_Calculate64)->Unit(benchmark::kMicrosecond);

// ---- the provider's calls ----

// arg: 1 with the slot's submix voice, 0 with it taken away for the run.
void BM_Spatialize(benchmark::State& state) {
    Provider provider(Engine::Null);
    if (!startOrSkip(state, provider)) return;
    const ObjectHandle h = provider.play(0);
    if (!h) return state.SkipWithError("the voice did not start");
    SampleSlot* slot = slotFromHandle(h);
    IXAudio2SubmixVoice* submix = slot->submixVoice;
    if (!state.range(0)) slot->submixVoice = nullptr;
    for (auto _ : state) spatializeSample(*slot);
    slot->submixVoice = submix;
}
BENCHMARK(BM_Spatialize)->Arg(1)->Arg(0);

// One listener change with 64 playing voices: 64 mixes.
void BM_RefreshListener(benchmark::State& state) {
    Provider provider(state.range(0) ? Engine::FAudio : Engine::Null);
    if (!startOrSkip(state, provider)) return;
    if (!playAll(state, provider, kVoices)) return;
    const ObjectHandle listener = M3D_3D_open_listener();
    float x = 0.0f;
    for (auto _ : state) {
        x = x > 1.0f ? 0.0f : x + 0.01f;
        M3D_set_3D_position(listener, x, 0.0f, 0.0f);
    }
}
BENCHMARK(BM_RefreshListener)->ArgName("faudio")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One listener change every millisecond with 64 playing voices while the
// engine's thread mixes in real time, so that the changes meet the mixer in
// every phase of its pass; each change timed on the host's thread. arg: 1 with
// the changes in one operation set (the choice activation makes on FAudio),
// 0 with every call at once, as before operation sets and on Microsoft's engine.
void BM_ListenerChangeWhileMixing(benchmark::State& state) {
    Provider provider(Engine::FAudioRealTime);
    if (!startOrSkip(state, provider)) return;
    if (!playAll(state, provider, kVoices)) return;
    if (!gEngine.choices.operationSets.on) return state.SkipWithError("activation chose no operation sets for this engine");
    gEngine.choices.operationSets.on = state.range(0) != 0;
    const ObjectHandle listener = M3D_3D_open_listener();
    // The device running and every voice heard at least once.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    using Clock = std::chrono::steady_clock;
    std::vector<double> microseconds;
    microseconds.reserve(size_t(state.max_iterations));
    Clock::time_point next = Clock::now();
    int i = 0;
    for (auto _ : state) {
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
        const Clock::time_point before = Clock::now();
        M3D_set_3D_position(listener, 0.001f * float(i++ % 100), 0.0f, 0.0f);
        const std::chrono::duration<double> took = Clock::now() - before;
        state.SetIterationTime(took.count());
        microseconds.push_back(took.count() * 1e6);
    }
    std::sort(microseconds.begin(), microseconds.end());
    const auto at = [&](double share) {
        const size_t rank = size_t(std::ceil(share * double(microseconds.size())));
        return microseconds[std::min(microseconds.size() - 1, rank ? rank - 1 : 0)];
    };
    if (microseconds.empty()) return;
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = microseconds.back();
}
BENCHMARK(BM_ListenerChangeWhileMixing)
    ->ArgName("sets")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A host frame: every voice gets position, velocity and volume, then the listener moves.
void BM_HostFrame(benchmark::State& state) {
    Provider provider(state.range(0) ? Engine::FAudio : Engine::Null);
    if (!startOrSkip(state, provider)) return;
    if (!playAll(state, provider, kVoices)) return;
    const std::vector<ObjectHandle>& handles = provider.handles();
    const ObjectHandle listener = M3D_3D_open_listener();
    float t = 0.0f;
    for (auto _ : state) {
        t = t > 1.0f ? 0.0f : t + 0.01f;
        for (size_t i = 0; i < handles.size(); ++i) {
            const ObjectHandle h = handles[i];
            M3D_set_3D_position(h, float(i % 8) - 4.0f + t, 0.5f, float(i / 8) - 3.0f);
            M3D_set_3D_velocity_vector(h, 0.001f, 0.0f, 0.0f);
            M3D_set_3D_sample_volume(h, SampleVolume(1));
        }
        M3D_set_3D_position(listener, t, 0.0f, 0.0f);
    }
}
BENCHMARK(BM_HostFrame)->ArgName("faudio")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Firing a one-shot sound: allocate, bind, start, end, release.
void BM_OneShot(benchmark::State& state) {
    Provider provider(state.range(0) ? Engine::FAudio : Engine::Null);
    if (!startOrSkip(state, provider)) return;
    SampleDataInfo info = {1, tone().data(), uint32_t(tone().size() * 2), kRate, 16, 1};
    for (auto _ : state) {
        const ObjectHandle h = M3D_allocate_3D_sample_handle();
        M3D_set_3D_sample_data(h, &info);
        M3D_start_3D_sample(h);
        M3D_end_3D_sample(h);
        M3D_release_3D_sample_handle(h);
    }
}
BENCHMARK(BM_OneShot)->ArgName("faudio")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Activation and deactivation of the whole engine: 64 reverbs in 64 submixes.
void BM_Activation(benchmark::State& state) {
    const bool faudio = state.range(0) != 0;
    NullEngine* null = faudio ? nullptr : new NullEngine;
    if (faudio) quendra_offline_enable(kRate, 2);
    M3D_startup();
    for (auto _ : state) {
        if (M3D_activate(1) != 0) {
            state.SkipWithError("activation failed");
            break;
        }
        M3D_activate(0);
    }
    M3D_shutdown();
    quendra_offline_disable();
    delete null;
}
BENCHMARK(BM_Activation)->ArgName("faudio")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- the shared reverbs' planner: what the groups' lock is held for ----

// A room change on 64 sounding slots, back and forth. arg 0: all in one
// group, every one changing alike; 1: each in a group of its own (levels
// apart). Each group takes the new parameters; no slot moves.
void BM_ReverbPlan(benchmark::State& state) {
    const bool apart = state.range(0) != 0;
    auto room = [](int slot, bool second) {
        ReverbParameters p = {};
        p.WetDryMix = 100.0f;
        p.DecayTime = second ? 2.31f : 1.49f;
        p.RoomFilterMain = -float(slot % 64);
        return p;
    };
    auto planner = std::make_unique<ReverbPlanner>();
    planner->reset(room(0, false));
    int slots[kSlotCount];
    ReverbParameters rooms[2][kSlotCount];
    for (int slot = 0; slot < kSlotCount; ++slot) {
        slots[slot] = slot;
        rooms[0][slot] = room(apart ? slot : 0, false);
        rooms[1][slot] = room(apart ? slot : 0, true);
    }
    // Bound and sounding, each in the group of its first parameters.
    ReverbPlan plan = planner->planSlotChanges(slots, rooms[0], kSlotCount);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const GroupReservation r = planner->reserveGroupFor(slot);
        if (r.preparation == GroupPreparation::Make) planner->groupMade(r.group);
        planner->joinGroup(slot, r.group);
        planner->slotStartsSounding(slot);
    }
    bool second = true;
    for (auto _ : state) {
        plan = planner->planSlotChanges(slots, rooms[second], kSlotCount);
        benchmark::DoNotOptimize(plan);
        second = !second;
    }
    if (plan.moveCount != 0 || plan.retunedCount != (apart ? kSlotCount : 1))
        state.SkipWithError("the plan moved slots");
}
BENCHMARK(BM_ReverbPlan)->ArgName("apart")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- the mix: FAudio rendered offline, on this thread ----

// args: playing voices (each with its reverb), output channels.
void BM_Render(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    const uint32_t channels = static_cast<uint32_t>(state.range(1));
    Provider provider(Engine::FAudio, channels);
    if (!startOrSkip(state, provider)) return;
    if (!playAll(state, provider, voices)) return;
    const uint32_t quantum = quendra_offline_quantum_frames();
    const uint32_t rate = quendra_offline_sample_rate();
    // Ten quanta a round: 100 ms of audio.
    const uint32_t frames = quantum * 10;
    std::vector<float> out(size_t(frames) * quendra_offline_channels());
    quendra_offline_render(out.data(), frames);
    for (auto _ : state) {
        if (quendra_offline_render(out.data(), frames) != frames) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    const double audioSeconds = double(frames) / rate * double(state.iterations());
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["voices"] = voices;
    state.counters["channels"] = channels;
}
BENCHMARK(BM_Render)
    ->ArgNames({"voices", "channels"})
    ->ArgsProduct({{0, 1, 16, 64}, {2, 6}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// args: playing voices, whether they move. Headphones on: every voice through
// its slot's binaural submix. Moving, each voice is put a step further round a
// circle of 5 units before every quantum (a turn a second), as in
// bench/headphones_cost.sh, so every quantum crosses over.
void BM_RenderHeadphones(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    const bool moving = state.range(1) != 0;
    setenv("QUENDRA_HEADPHONES", "on", 1);
    Provider provider(Engine::FAudio, 2);
    unsetenv("QUENDRA_HEADPHONES");
    if (!startOrSkip(state, provider)) return;
    std::vector<ObjectHandle> handles;
    for (int i = 0; i < voices; ++i) {
        handles.push_back(provider.play(i));
        if (!handles.back()) {
            state.SkipWithError("a voice did not start");
            return;
        }
    }
    const uint32_t quantum = quendra_offline_quantum_frames();
    const uint32_t rate = quendra_offline_sample_rate();
    std::vector<float> out(size_t(quantum) * quendra_offline_channels());
    uint64_t quanta = 0;
    auto place = [&] {
        const double turn = double(quanta) * quantum / rate;
        for (int i = 0; i < voices; ++i) {
            const double a = 2.0 * 3.14159265358979323846 * (turn + double(i) / voices);
            M3D_set_3D_position(handles[size_t(i)], float(5.0 * std::sin(a)), 0.0f, float(5.0 * std::cos(a)));
        }
    };
    place();
    for (int q = 0; q < 10; ++q) quendra_offline_render(out.data(), quantum);
    for (auto _ : state) {
        // Ten quanta a round: 100 ms of audio.
        for (int q = 0; q < 10; ++q, ++quanta) {
            if (moving) place();
            if (quendra_offline_render(out.data(), quantum) != quantum) {
                state.SkipWithError("render failed");
                return;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    const double audioSeconds = double(quantum) * 10.0 / rate * double(state.iterations());
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["voices"] = voices;
}
BENCHMARK(BM_RenderHeadphones)
    ->ArgNames({"voices", "moving"})
    ->ArgsProduct({{1, 16, 64}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quendra::bench
