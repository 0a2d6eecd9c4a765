// The provider playing real sound under Wine: loaded through our Mss32.dll,
// driven through its registered entries on Wine's own XAudio2 and X3DAudio,
// and measured on what ALSA's file sink captured ($QUENDRA_WINE_AUDIO).
//
//   quendra-wine-audio lifecycle     PROVIDER newer|older
//   quendra-wine-audio no-device     PROVIDER newer|older
//   quendra-wine-audio audio         PROVIDER newer|older
//   quendra-wine-audio threads       PROVIDER newer|older   (bindings on three threads at once)
//   quendra-wine-audio filtered-send PROVIDER newer|older   (Wine's builtin engine: corrected, then forced off)
//   quendra-wine-audio filtered-send-native PROVIDER newer|older
//                                   (a native xaudio2_7.dll: left alone, then forced on by the settings key)
//   quendra-wine-audio shutdown-in-callback PROVIDER newer|older
//   quendra-wine-audio lifecycle-race PROVIDER newer|older     (deactivations among three busy threads)
//   quendra-wine-audio stale-handles PROVIDER newer|older      (handles kept across activations)
//   quendra-wine-audio headphones PROVIDER newer|older         (a burst on either side, each ear's delay)
//   quendra-wine-audio answer                                 (the capture of scenes/tests/answer.scene)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../common/audio_checks.h"
#include "driver_support.h"
#include "host_driver.h"
#include "core/entries.h"
#include "core/host_abi.h"

namespace {

using namespace wine_test;

using quendra::audio::Capture;
using quendra::audio::kQuantum;
using quendra::audio::kRate;
using quendra::audio::sine;

// After the end is reported: what the engine mixed last reaches the sink.
constexpr DWORD kDrainMs = 250;

std::string num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

using quendra::SampleDataInfo;

// What the file sink has written so far, read through Wine's Z: drive.
class CaptureFile {
public:
    CaptureFile() {
        const char* path = std::getenv("QUENDRA_WINE_AUDIO");
        if (path) path_ = std::string("Z:") + path;
    }
    [[nodiscard]] bool named() const { return !path_.empty(); }
    [[nodiscard]] size_t bytes() const {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExA(path_.c_str(), GetFileExInfoStandard, &data)) return 0;
        return size_t(data.nFileSizeLow) / 8 * 8;
    }
    [[nodiscard]] Capture read(size_t from, size_t to) const {
        Capture c;
        std::FILE* f = std::fopen(path_.c_str(), "rb");
        if (!f || to <= from) {
            if (f) std::fclose(f);
            return c;
        }
        c.samples.resize((to - from) / sizeof(float));
        std::fseek(f, long(from), SEEK_SET);
        c.samples.resize(std::fread(c.samples.data(), sizeof(float), c.samples.size(), f) / 2 * 2);
        std::fclose(f);
        return c;
    }

private:
    std::string path_;
};

class Provider : public ProviderCalls {
public:
    using ProviderCalls::ProviderCalls;

    void unity(uintptr_t s) {
        if (newer_) audio("M3D_set_3D_sample_volume", s, 1.0f);
        else audio("M3D_set_3D_sample_volume", s, int32_t(127));
    }

    // A dry sample at (x, y, z) bound to `pcm` (kept by the caller), not started.
    uintptr_t prepare(const std::vector<int16_t>& pcm, uint32_t rate, float x, float y, float z,
                      uint32_t loops = 1, float occlusion = 0.0f, int32_t playbackRate = 0) {
        const uintptr_t s = audio<uintptr_t>("M3D_allocate_3D_sample_handle");
        if (!s) return 0;
        const SampleDataInfo info = {1, pcm.data(), uint32_t(pcm.size() * 2), rate, 16, 1};
        if (!audio<int32_t>("M3D_set_3D_sample_data", s, &info)) return 0;
        unity(s);
        sample("M3D_set_3D_sample_effects_level", s, 0.0f);
        audio("M3D_set_3D_sample_loop_count", s, loops);
        if (playbackRate) audio("M3D_set_3D_sample_playback_rate", s, playbackRate);
        sample("M3D_set_3D_sample_occlusion", s, occlusion);
        audio("M3D_set_3D_position", s, x, y, z);
        sample<uintptr_t>("M3D_set_3D_EOS", s, s, &onEndOfSample);
        return s;
    }
    void start(uintptr_t s) { audio("M3D_start_3D_sample", s); }
    void release(uintptr_t s) { audio("M3D_release_3D_sample_handle", s); }
    size_t timers() const { return host_.timers().size(); }

    // An entry's own address, to be called from several threads at once.
    template <typename F>
    F entry(const char* name, const char* iface = kAudio) {
        const auto found = host_.find(iface, name);
        return found && found->kind == 0 ? reinterpret_cast<F>(found->token) : nullptr;
    }
};

// Runs `startAll` (which starts `ends` samples), waits for their ends and
// returns what the sink captured meanwhile.
Capture capture(const CaptureFile& file, int ends, const std::function<void()>& startAll,
                DWORD drainMs = kDrainMs) {
    gEnds = 0;
    const size_t from = file.bytes();
    startAll();
    check(waitForEnds(ends, 5000), std::to_string(ends) + " end(s) of sample reported");
    Sleep(drainMs);
    return file.read(from, file.bytes());
}

bool hostInProcess() { return GetModuleHandleW(L"Mss32.dll") != nullptr; }

// Loads, starts up and activates; runs `body`; deactivates, shuts down and
// unloads, checking that the provider gives back everything it took.
int session(const std::string& path, bool newer, int32_t expectedActivation,
            const std::function<void(Provider&)>& body) {
    {
        qhost::Host host;
        // As the older host loads: registration at load, no RIB_Main (whose
        // second binding of the host stays by design, see wine_driver.cpp).
        const auto loaded = host.load(path, /*callRibMain=*/false);
        if (!check(loaded.module != nullptr, path + " loads: " + host.lastError())) return 1;
        Provider p(host, newer);
        check(p.audio<int32_t>("M3D_startup") == 0, "M3D_startup returns 0");
        const int32_t activated = p.audio<int32_t>("M3D_activate", int32_t(1));
        check(activated == expectedActivation,
              "M3D_activate(1) returns " + std::to_string(activated) + ", expected " +
                  std::to_string(expectedActivation));
        if (activated == expectedActivation) body(p);
        const int32_t deactivated = p.audio<int32_t>("M3D_activate", int32_t(0));
        check(deactivated == (activated == 0 ? 0 : 8), "M3D_activate(0) returns " + std::to_string(deactivated));
        check(p.audio<int32_t>("M3D_shutdown") == 0, "M3D_shutdown returns 0");
        check(host.unload(loaded), "the provider unloads");
        check(host.providers().empty(), "the unload withdrew every interface");
        const std::string file = path.substr(path.find_last_of("\\/") + 1);
        check(GetModuleHandleA(file.c_str()) == nullptr, "the provider is out of the process");
    }
    check(!hostInProcess(), "the provider gave back every reference to the host");
    return failures ? 1 : 0;
}

void lifecycle(Provider& p) {
    check(GetModuleHandleA("xaudio2_7.dll") != nullptr, "Wine's xaudio2_7.dll is in use");
    check(GetModuleHandleA("x3daudio1_7.dll") != nullptr, "Wine's X3DAudio1_7.dll is in use");
    const CaptureFile file;
    const size_t before = file.bytes();

    const uint32_t frames = kRate / 5;
    const auto pcm = sine(440, frames, 0.5);
    const uintptr_t s = p.prepare(pcm, kRate, 0.0f, 0.0f, 2.0f);
    if (!check(s != 0, "a sample is allocated and bound")) return;
    gEnds = 0;
    p.start(s);
    Sleep(30);
    check(p.status(s) == kPlaying, "playing after start");
    p.audio("M3D_stop_3D_sample", s);
    check(p.status(s) == kStopped, "stopped after stop");
    const uint32_t stoppedAt = p.audio<uint32_t>("M3D_3D_sample_offset", s);
    Sleep(60);
    check(p.audio<uint32_t>("M3D_3D_sample_offset", s) == stoppedAt, "the offset stands still while stopped");
    check(gEnds == 0, "no end while stopped");
    p.audio("M3D_resume_3D_sample", s);
    check(p.status(s) == kPlaying, "playing after resume");
    check(waitForEnds(1, 3000), "the end of sample is reported after the resume");
    Sleep(50);
    check(gEnds == 1 && gLastEnded == s, "exactly one end, with the sample's client value");
    check(p.status(s) == kDone, "done after its end");

    // Three plays: the end comes once, after all of them.
    const SampleDataInfo info = {1, pcm.data(), uint32_t(pcm.size() * 2), kRate, 16, 1};
    check(p.audio<int32_t>("M3D_set_3D_sample_data", s, &info) != 0, "the sample takes data again");
    p.audio("M3D_set_3D_sample_loop_count", s, uint32_t(3));
    check(p.audio<uint32_t>("M3D_3D_sample_loop_count", s) == 3, "loop count 3 reads back");
    gEnds = 0;
    const DWORD started = GetTickCount();
    p.start(s);
    check(waitForEnds(1, 5000), "the looping sample's end is reported");
    const DWORD took = GetTickCount() - started;
    // One play lasts 200 ms and the sink runs at most about twice real time.
    check(took >= 250, "three plays took " + std::to_string(took) + " ms, more than one play would");
    Sleep(kDrainMs);
    check(gEnds == 1, "one end for all three plays");

    // Started again while it plays: the second play queues behind the first,
    // and the end comes once, after both.
    p.audio("M3D_set_3D_sample_loop_count", s, uint32_t(1));
    gEnds = 0;
    const DWORD twice = GetTickCount();
    p.start(s);
    p.start(s);
    check(waitForEnds(1, 5000), "the end of a sample started twice is reported");
    const DWORD bothTook = GetTickCount() - twice;
    check(bothTook >= 170, "two plays took " + std::to_string(bothTook) + " ms, more than one play would");
    Sleep(kDrainMs);
    check(gEnds == 1 && p.status(s) == kDone, "one end for both plays, then done");
    // Refused, and told in the log (audio_run.sh reads it back).
    const SampleDataInfo stereo = {2, pcm.data(), uint32_t(pcm.size() * 2), kRate, 16, 1};
    check(p.audio<int32_t>("M3D_set_3D_sample_data", s, &stereo) == 0, "data of format 2 is refused");
    p.release(s);

    if (check(file.named(), "QUENDRA_WINE_AUDIO names the capture")) {
        const Capture c = file.read(before, file.bytes());
        check(c.rms(0, 0, c.frames()) + c.rms(1, 0, c.frames()) > 0.05,
              "the sink received sound (" + std::to_string(c.frames()) + " frames)");
    }
}

// Host threads binding, starting and ending samples at the same time. Wine's
// engine, being FAudio, corrupts itself when two threads make or destroy
// voices together (a crash, mostly at exit); the provider must not let them.
void bindOnThreads(Provider& p) {
    constexpr int kThreads = 3, kHandlesEach = 4, kRounds = 600;
    const auto bind = p.entry<decltype(&quendra::M3D_set_3D_sample_data)>("M3D_set_3D_sample_data");
    const auto start = p.entry<decltype(&quendra::M3D_start_3D_sample)>("M3D_start_3D_sample");
    const auto end = p.entry<decltype(&quendra::M3D_end_3D_sample)>("M3D_end_3D_sample");
    if (!check(bind && start && end, "the sample entries are found")) return;
    // Data of its own for each: a binding is refused while four other
    // samples play the same data.
    std::vector<std::vector<int16_t>> pcm;
    std::vector<SampleDataInfo> infos;
    std::vector<uintptr_t> handles;
    for (int i = 0; i < kThreads * kHandlesEach; ++i) pcm.push_back(sine(440, 256, 0.25));
    for (const auto& data : pcm) {
        infos.push_back({1, data.data(), uint32_t(data.size() * 2), kRate, 16, 1});
        handles.push_back(p.audio<uintptr_t>("M3D_allocate_3D_sample_handle"));
        p.unity(handles.back());
    }
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                for (int i = 0; i < kHandlesEach; ++i) {
                    const size_t k = size_t(t * kHandlesEach + i);
                    const uintptr_t s = handles[k];
                    if (!bind(s, &infos[k])) refused.fetch_add(1);
                    if (round % 2) start(s);
                    if (round % 3 == 0) end(s);
                }
        });
    for (auto& thread : threads) thread.join();
    check(refused.load() == 0, std::to_string(kThreads * kHandlesEach * kRounds) + " bindings on " +
                                   std::to_string(kThreads) + " threads, " +
                                   std::to_string(refused.load()) + " refused");
    for (uintptr_t s : handles) p.release(s);

    // The engine is still whole: a sample plays and its end is reported.
    const auto tone = sine(440, kRate / 10, 0.5);
    const uintptr_t s = p.prepare(tone, kRate, 0.0f, 0.0f, 2.0f);
    gEnds = 0;
    p.start(s);
    check(waitForEnds(1, 3000), "a sample bound afterwards plays to its end");
    p.release(s);
}

// The last shutdown made inside an end-of-sample callback, on Wine's engine
// thread: the sound ends there (the sink gets silence from then on), nothing
// more is reported, and the next start-up and activation start afresh; the
// session then unloads the library for real.
decltype(&quendra::M3D_shutdown) gShutdownEntry = nullptr;
std::atomic<int32_t> gShutdownResult{-1};
void __stdcall shutDownInside(uintptr_t client) {
    gShutdownResult = gShutdownEntry();
    onEndOfSample(client);
}

void shutdownInCallback(Provider& p) {
    const CaptureFile file;
    if (!check(file.named(), "QUENDRA_WINE_AUDIO names the capture")) return;
    gShutdownEntry = p.entry<decltype(&quendra::M3D_shutdown)>("M3D_shutdown");
    const auto endless = sine(300, kRate / 10, 0.3);
    const auto shortOne = sine(660, kRate / 10, 0.3);
    const auto longOne = sine(880, kRate, 0.3);
    const uintptr_t left = p.prepare(endless, kRate, -1.0f, 0.0f, 2.0f, 0);
    const uintptr_t right = p.prepare(endless, kRate, 1.0f, 0.0f, 2.0f, 0);
    const uintptr_t late = p.prepare(longOne, kRate, 0.5f, 0.0f, 2.0f);
    const uintptr_t ending = p.prepare(shortOne, kRate, 0.0f, 0.0f, 2.0f);
    if (!check(left && right && late && ending, "four samples are bound")) return;
    p.sample<uintptr_t>("M3D_set_3D_EOS", ending, ending, &shutDownInside);
    gEnds = 0;
    gShutdownResult = -1;
    const size_t from = file.bytes();
    for (uintptr_t s : {left, right, late, ending}) p.start(s);
    for (DWORD waited = 0; gShutdownResult.load() == -1 && waited < 3000; waited += 10) Sleep(10);
    const size_t at = file.bytes();
    check(gShutdownResult.load() == 0, "M3D_shutdown inside the callback returns " +
                                           std::to_string(gShutdownResult.load()));
    // Longer than the long sample would have played.
    Sleep(1200);
    check(gEnds == 1, std::to_string(gEnds.load()) + " end(s) reported, none after the shutdown");
    const Capture before = file.read(from, at);
    const Capture after = file.read(at, file.bytes());
    check(before.rms(0, 0, before.frames()) > 0.05, "sound before the shutdown: " +
                                                        num(before.rms(0, 0, before.frames())));
    // What the engine had mixed ahead reaches the sink first.
    const size_t settled = kRate / 4;
    const double tail = std::max(after.rms(0, settled, after.frames()), after.rms(1, settled, after.frames()));
    check(after.frames() > settled + kRate / 2 && tail < 1e-4,
          "silence after the shutdown: " + num(tail) + " over " + std::to_string(after.frames()) + " frames");
    check(p.status(left) == 0, "the old pool serves nothing");

    check(p.audio<int32_t>("M3D_startup") == 0, "the next M3D_startup returns 0");
    check(p.audio<int32_t>("M3D_activate", int32_t(1)) == 0, "M3D_activate(1) returns 0: a fresh engine");
    check(p.audio<int32_t>("M3D_active_3D_sample_count") == 0, "the fresh pool has nothing handed out");
    gEnds = 0;
    const uintptr_t s = p.prepare(shortOne, kRate, 0.0f, 0.0f, 2.0f);
    p.start(s);
    check(waitForEnds(1, 3000), "a sample of the fresh pool plays to its end");
    p.release(s);
}

// One host thread deactivating and activating again while three others bind,
// start, move and release samples and the engine's thread restarts them from
// its callbacks: no crash, no result that is none, and a sample bound
// afterwards plays to its end.
decltype(&quendra::M3D_start_3D_sample) gRestart = nullptr;
std::atomic<bool> gRestarting{true};
void __stdcall restartOnEnd(uintptr_t client) {
    if (gRestarting.load()) gRestart(client);
}

void lifecycleRace(Provider& p) {
    constexpr int kThreads = 3, kHandlesEach = 4;
    constexpr DWORD kRunMs = 3000;
    const auto allocate = p.entry<decltype(&quendra::M3D_allocate_3D_sample_handle)>("M3D_allocate_3D_sample_handle");
    const auto release = p.entry<decltype(&quendra::M3D_release_3D_sample_handle)>("M3D_release_3D_sample_handle");
    const auto bind = p.entry<decltype(&quendra::M3D_set_3D_sample_data)>("M3D_set_3D_sample_data");
    const auto loops = p.entry<decltype(&quendra::M3D_set_3D_sample_loop_count)>("M3D_set_3D_sample_loop_count");
    const auto position = p.entry<decltype(&quendra::M3D_set_3D_position)>("M3D_set_3D_position");
    const auto status = p.entry<decltype(&quendra::M3D_3D_sample_status)>("M3D_3D_sample_status");
    const auto activate = p.entry<decltype(&quendra::M3D_activate)>("M3D_activate");
    gRestart = p.entry<decltype(&quendra::M3D_start_3D_sample)>("M3D_start_3D_sample");
    const auto eos = p.entry<decltype(&quendra::M3D_set_3D_EOS)>("M3D_set_3D_EOS", kSample);
    if (!check(allocate && release && bind && loops && position && status && activate && gRestart && eos,
               "the entries are found"))
        return;
    std::vector<std::vector<int16_t>> pcm;
    std::vector<SampleDataInfo> infos;
    for (int i = 0; i < kThreads * kHandlesEach; ++i) pcm.push_back(sine(300 + 40 * i, 240 + 97 * i, 0.2));
    for (const auto& data : pcm) infos.push_back({1, data.data(), uint32_t(data.size() * 2), kRate, 16, 1});
    std::atomic<bool> running{true};
    std::atomic<int> bad{0};
    std::atomic<uint64_t> calls{0};
    gRestarting = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            uintptr_t held[kHandlesEach] = {};
            for (unsigned round = 0; running.load(); ++round) {
                const int i = int(round % kHandlesEach);
                uintptr_t& s = held[i];
                const uint32_t st = status(s);
                if (st != 0 && st != 1 && st != 2 && st != 4 && st != 8) bad.fetch_add(1);
                if (st == 0 || st == 1) s = allocate();  // gone with a deactivation
                if (!s) continue;
                if (bind(s, &infos[size_t(t * kHandlesEach + i)])) {
                    eos(s, s, restartOnEnd);
                    loops(s, 1);
                    gRestart(s);
                }
                position(s, float(round % 7) - 3.0f, 0.0f, 2.0f);
                if (round % 5 == 0) {
                    release(s);
                    s = 0;
                }
                calls.fetch_add(6);
            }
        });
    int cycles = 0;
    for (const DWORD started = GetTickCount(); GetTickCount() - started < kRunMs; ++cycles) {
        Sleep(DWORD(5 + cycles % 20));
        const int32_t down = activate(0), up = activate(1);
        if (down != 0 || up != 0) bad.fetch_add(1);
    }
    running = false;
    for (auto& thread : threads) thread.join();
    gRestarting = false;
    check(bad.load() == 0, std::to_string(cycles) + " deactivations and activations while " +
                               std::to_string(calls.load()) + " entry calls ran on " + std::to_string(kThreads) +
                               " threads, " + std::to_string(bad.load()) + " odd results");
    const auto tone = sine(440, kRate / 10, 0.5);
    const uintptr_t s = p.prepare(tone, kRate, 0.0f, 0.0f, 2.0f);
    gEnds = 0;
    p.start(s);
    check(waitForEnds(1, 3000), "a sample bound afterwards plays to its end");
    p.release(s);
}

// Handles kept from before a deactivation, tried on every sample entry after
// each of the activations that follow, while every slot of the new pool is
// handed out: none names a sample of the new pool, and the new samples keep
// what was set on them.
void staleHandles(Provider& p) {
    constexpr int kSlots = 64, kActivations = 10, kKept = 8;
    const auto pcm = sine(440, kRate / 20, 0.1);
    const SampleDataInfo info = {1, pcm.data(), uint32_t(pcm.size() * 2), kRate, 16, 1};
    std::vector<std::vector<uintptr_t>> earlier;
    int named = 0, refusedWrongly = 0, changed = 0;
    for (int activation = 0; activation < kActivations; ++activation) {
        if (activation > 0 && (p.audio<int32_t>("M3D_activate", int32_t(0)) != 0 ||
                               p.audio<int32_t>("M3D_activate", int32_t(1)) != 0)) {
            check(false, "deactivation and activation " + std::to_string(activation));
            return;
        }
        std::vector<uintptr_t> handles;
        for (int i = 0; i < kSlots; ++i) {
            const uintptr_t h = p.audio<uintptr_t>("M3D_allocate_3D_sample_handle");
            if (!h) {
                check(false, "sample " + std::to_string(i) + " of activation " + std::to_string(activation) +
                                 " allocated");
                return;
            }
            // Bound, and marked by its loop count and distances.
            if (i < 4) p.audio<int32_t>("M3D_set_3D_sample_data", h, &info);
            p.audio("M3D_set_3D_sample_loop_count", h, uint32_t(i + 2));
            p.audio("M3D_set_3D_sample_distances", h, float(100 + i), float(1 + i));
            handles.push_back(h);
        }
        const size_t from = earlier.size() > size_t(kKept) ? earlier.size() - kKept : 0;
        for (size_t back = from; back < earlier.size(); ++back) {
            for (const uintptr_t stale : earlier[back]) {
                named += std::find(handles.begin(), handles.end(), stale) != handles.end();
                float a = 7.0f, b = 7.0f, c = 7.0f, d = 7.0f, e = 7.0f, f = 7.0f;
                int32_t volumeOut = 7;
                const bool answers =
                    p.status(stale) == 0 && p.audio<uint32_t>("M3D_3D_sample_loop_count", stale) == 0 &&
                    p.audio<uint32_t>("M3D_3D_sample_offset", stale) == 0 &&
                    p.audio<uint32_t>("M3D_3D_sample_length", stale) == 0 &&
                    p.audio<int32_t>("M3D_3D_sample_playback_rate", stale) == 0 &&
                    p.sample<float>("M3D_3D_sample_obstruction", stale) == 0.0f &&
                    p.sample<float>("M3D_3D_sample_occlusion", stale) == 0.0f &&
                    p.sample<float>("M3D_3D_sample_effects_level", stale) == 0.0f &&
                    p.audio<int32_t>("M3D_set_3D_sample_data", stale, &info) == 0 &&
                    p.sample<uintptr_t>("M3D_set_3D_EOS", uintptr_t(1), stale, &onEndOfSample) == 0;
                p.audio("M3D_3D_sample_distances", stale, &a, &b);
                p.sample("M3D_3D_sample_cone", stale, &c, &d, &volumeOut);
                p.audio("M3D_3D_position", stale, &e, &f, &f);
                refusedWrongly += !answers || a != 7.0f || b != 7.0f || c != 7.0f || volumeOut != 7 || e != 7.0f;
                p.audio("M3D_start_3D_sample", stale);
                p.audio("M3D_stop_3D_sample", stale);
                p.audio("M3D_resume_3D_sample", stale);
                p.unity(stale);
                p.audio("M3D_set_3D_sample_playback_rate", stale, int32_t(11025));
                p.audio("M3D_set_3D_sample_offset", stale, uint32_t(2));
                p.audio("M3D_set_3D_sample_loop_count", stale, uint32_t(99));
                p.audio("M3D_set_3D_sample_loop_block", stale, int32_t(0), int32_t(8));
                p.audio("M3D_set_3D_sample_distances", stale, 5.0f, 5.0f);
                p.sample("M3D_set_3D_sample_cone", stale, 10.0f, 20.0f, int32_t(0));
                p.sample("M3D_set_3D_sample_obstruction", stale, 0.5f);
                p.sample("M3D_set_3D_sample_occlusion", stale, 0.5f);
                p.sample("M3D_set_3D_sample_effects_level", stale, 0.5f);
                p.audio("M3D_set_3D_position", stale, 1.0f, 2.0f, 3.0f);
                p.audio("M3D_set_3D_velocity", stale, 1.0f, 0.0f, 0.0f, 1.0f);
                p.audio("M3D_set_3D_velocity_vector", stale, 1.0f, 0.0f, 0.0f);
                p.audio("M3D_set_3D_orientation", stale, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
                p.audio("M3D_3D_update_position", stale, 10.0f);
                p.audio("M3D_3D_auto_update_position", stale, int32_t(1));
                p.audio("M3D_end_3D_sample", stale);
                p.audio("M3D_release_3D_sample_handle", stale);
            }
        }
        for (int i = 0; i < kSlots; ++i) {
            const uintptr_t h = handles[size_t(i)];
            float maximum = 0.0f, minimum = 0.0f, x = 7.0f, y = 7.0f, z = 7.0f;
            p.audio("M3D_3D_sample_distances", h, &maximum, &minimum);
            p.audio("M3D_3D_position", h, &x, &y, &z);
            changed += p.status(h) != (i < 4 ? kStopped : kDone) ||
                       p.audio<uint32_t>("M3D_3D_sample_loop_count", h) != uint32_t(i + 2) ||
                       maximum != float(100 + i) || minimum != float(1 + i) || x != 0.0f ||
                       p.sample<float>("M3D_3D_sample_effects_level", h) != 0.0f;
        }
        changed += p.audio<int32_t>("M3D_active_3D_sample_count") != kSlots;
        earlier.push_back(handles);
    }
    check(named == 0, "no handle of the last " + std::to_string(kKept) + " activations names a sample of the next " +
                          "(" + std::to_string(kActivations) + " activations)");
    check(refusedWrongly == 0, "every getter answers a kept handle as for no sample (" +
                                   std::to_string(refusedWrongly) + " otherwise)");
    check(changed == 0, "the samples of the current pool keep what was set on them (" + std::to_string(changed) +
                            " changed)");
    check(p.timers() == 0, "no timer was made for a kept handle");
}

void noDevice(Provider& p) {
    check(p.audio<uintptr_t>("M3D_allocate_3D_sample_handle") == 0, "no sample without a device");
}

// The measured cases, the same as the native offline ones.
void audioCases(Provider& p) {
    using namespace quendra::audio;
    const CaptureFile file;
    if (!check(file.named(), "QUENDRA_WINE_AUDIO names the capture")) return;

    const auto tone = sine(1000, kRate / 2);
    for (const SideCase& c : kSideCases) {
        uintptr_t s = 0;
        const Capture r = capture(file, 1, [&] {
            s = p.prepare(tone, kRate, c.x, 0.0f, c.z);
            p.start(s);
        });
        p.release(s);
        const size_t at = r.soundStart();
        const double left = r.rms(0, at + 2400, at + 12000), right = r.rms(1, at + 2400, at + 12000);
        const std::string what = std::string(c.name) + ": left " + num(left) + ", right " + num(right);
        if (!check(left + right > 0.05, what + ", audible")) continue;
        if (c.louder == 0) check(left > kSideRatio * right, what + ", louder on the left");
        else if (c.louder == 1) check(right > kSideRatio * left, what + ", louder on the right");
        else check(std::fabs(left / right - 1.0) < kFrontTolerance, what + ", alike");
    }

    double open = 0.0;
    for (const float occlusion : {0.0f, 1.0f}) {
        uintptr_t s = 0;
        const Capture r = capture(file, 1, [&] {
            s = p.prepare(tone, kRate, 2.0f, 0.0f, 1.0f, 1, occlusion);
            p.start(s);
        });
        p.release(s);
        if (occlusion == 0.0f) {
            const size_t at = r.soundStart();
            open = r.rms(1, at + 2400, at + 12000);
            check(open > 0.05, "unoccluded: right " + num(open));
        } else {
            const double left = r.rms(0, 0, r.frames()), right = r.rms(1, 0, r.frames());
            check(r.frames() > 12000 && left < 0.01 * open && right < 0.01 * open,
                  "occlusion 1.0: left " + num(left) + ", right " + num(right) + " over " +
                      std::to_string(r.frames()) + " frames");
        }
    }

    for (const LengthCase& c : kLengthCases) {
        const auto pcm = sine(500, c.frames, 0.5, c.dataRate);
        uintptr_t s = 0;
        const Capture r = capture(file, 1, [&] {
            s = p.prepare(pcm, c.dataRate, 0.0f, 0.0f, 2.0f, c.loops, 0.0f, c.playbackRate);
            p.start(s);
        });
        p.release(s);
        const double length = double(r.soundEnd()) - double(r.soundStart());
        check(std::fabs(length - c.expectedFrames) <= kQuantum / 4.0,
              std::string(c.name) + ": " + num(length) + " frames, expected " + num(c.expectedFrames));
    }
}

// The filtered-send cases. A clear voice's level alone is the reference;
// the cases bind a muffled voice before or after it.
struct SendReferences {
    double tone[2] = {};  // the clear 12 kHz voice alone
    double band[2] = {};  // the clear noise voice alone, above 8 kHz
};
constexpr size_t kBandFrames = 8192;
constexpr uint32_t kSendSoundFrames = kRate * 3 / 10;
// Only the first 0.25 s of each 0.3 s sound is measured: by its end that
// much has long reached the sink.
constexpr DWORD kSendDrainMs = 100;

double db(double ratio) { return 20.0 * std::log10(ratio); }

// Where both voices sound: the first frame of the capture with sound in it.
size_t soundAt(const Capture& c) {
    const size_t at = c.soundStart();
    return at < c.frames() ? at : 0;
}

SendReferences references(Provider& p, const CaptureFile& file) {
    using namespace quendra::audio;
    SendReferences r;
    const auto high = sine(kClearHz, kSendSoundFrames, 0.5);
    const auto bright = noise(kSendSoundFrames, 0.3);
    uintptr_t s = 0;
    const Capture a = capture(file, 1, [&] {
        s = p.prepare(high, kRate, 0.0f, 0.0f, 2.0f);
        p.start(s);
    }, kSendDrainMs);
    p.release(s);
    const Capture b = capture(file, 1, [&] {
        s = p.prepare(bright, kRate, 0.0f, 0.0f, 2.0f);
        p.start(s);
    }, kSendDrainMs);
    p.release(s);
    for (uint32_t ch = 0; ch < 2; ++ch) {
        r.tone[ch] = a.tone(ch, kClearHz, soundAt(a) + 2400, soundAt(a) + 12000);
        r.band[ch] = b.bandEnergy(ch, kHighBandHz, kRate / 2, soundAt(b) + 4800, kBandFrames);
        check(r.tone[ch] > 0.05, "the clear tone alone: channel " + std::to_string(ch) + " " + num(r.tone[ch]));
        check(r.band[ch] > 0.0, "the clear noise alone has a band above 8 kHz");
    }
    return r;
}

// A fully occluded voice bound before or after the clear one: the clear one
// keeps its level within 0.5 dB when the sends are corrected; when they are
// not and the occluded voice came first, Wine's engine silences it too.
void occludedNeighbour(Provider& p, const CaptureFile& file, const SendReferences& r, bool occludedFirst,
                       bool corrected) {
    using namespace quendra::audio;
    const auto high = sine(kClearHz, kSendSoundFrames, 0.5);
    const auto mid = sine(kOccludedHz, kSendSoundFrames, 0.5);
    uintptr_t clear = 0, occluded = 0;
    const Capture b = capture(file, 2, [&] {
        if (occludedFirst) occluded = p.prepare(mid, kRate, 0.0f, 0.0f, 2.0f, 1, 1.0f);
        clear = p.prepare(high, kRate, 0.0f, 0.0f, 2.0f);
        if (!occludedFirst) occluded = p.prepare(mid, kRate, 0.0f, 0.0f, 2.0f, 1, 1.0f);
        p.start(occludedFirst ? occluded : clear);
        p.start(occludedFirst ? clear : occluded);
    }, kSendDrainMs);
    p.release(clear);
    p.release(occluded);
    // Silenced, the clear voice leaves no sound to start from: the capture's
    // first frame then, which holds as much of it as any.
    const size_t at = soundAt(b);
    const std::string order = occludedFirst ? "occluded first" : "occluded second";
    for (uint32_t ch = 0; ch < 2; ++ch) {
        const double clearLevel = b.tone(ch, kClearHz, at + 2400, at + 12000);
        const double occludedLevel = b.tone(ch, kOccludedHz, at + 2400, at + 12000);
        const std::string where = order + ", channel " + std::to_string(ch) + ": clear voice " +
                                  num(clearLevel) + " (alone " + num(r.tone[ch]) + ")";
        if (corrected || !occludedFirst)
            check(std::fabs(db(clearLevel / r.tone[ch])) <= kClearToleranceDb, where + ", within 0.5 dB");
        else
            check(clearLevel < 0.05 * r.tone[ch], where + ", silenced by Wine's engine");
        check(occludedLevel < kOccludedFraction * r.tone[ch],
              order + ", channel " + std::to_string(ch) + ": the occluded voice is silent (" + num(occludedLevel) + ")");
    }
}

// A half-occluded or obstructed voice bound before a clear noise: the
// clear one's band above 8 kHz within 1 dB of alone when corrected, more
// than 1 dB lost when not.
void muffledNeighbour(Provider& p, const CaptureFile& file, const SendReferences& r,
                      const quendra::audio::NeighbourCase& n, bool corrected) {
    using namespace quendra::audio;
    const auto low = sine(kNeighbourHz, kSendSoundFrames, 0.5);
    const auto bright = noise(kSendSoundFrames, 0.3);
    uintptr_t neighbour = 0, clear = 0;
    const Capture b = capture(file, 2, [&] {
        neighbour = p.prepare(low, kRate, 0.0f, 0.0f, 2.0f, 1, n.occlusion);
        p.sample("M3D_set_3D_sample_obstruction", neighbour, n.obstruction);
        clear = p.prepare(bright, kRate, 0.0f, 0.0f, 2.0f);
        p.start(neighbour);
        p.start(clear);
    }, kSendDrainMs);
    p.release(neighbour);
    p.release(clear);
    for (uint32_t ch = 0; ch < 2; ++ch) {
        const double change = 10.0 * std::log10(b.bandEnergy(ch, kHighBandHz, kRate / 2, soundAt(b) + 4800, kBandFrames) /
                                                r.band[ch]);
        const std::string what = std::string(n.name) + " neighbour, channel " + std::to_string(ch) +
                                 ": the clear voice above 8 kHz " + num(change) + " dB against alone";
        if (corrected)
            check(std::fabs(change) <= kHighBandToleranceDb, what);
        else
            check(change < -kHighBandToleranceDb, what + ", muffled by Wine's engine");
    }
}

// The cases the fault shows in, with the sends as the provider decided them.
void faultCases(Provider& p, const SendReferences& r, bool corrected) {
    const CaptureFile file;
    occludedNeighbour(p, file, r, true, corrected);
    muffledNeighbour(p, file, r, quendra::audio::kNeighbourCases[0], corrected);
}

// The references, then every case (or only those the fault shows in).
void filteredSends(Provider& p, bool corrected, bool everyCase, SendReferences& r) {
    const CaptureFile file;
    if (!check(file.named(), "QUENDRA_WINE_AUDIO names the capture")) return;
    r = references(p, file);
    if (!everyCase) return faultCases(p, r, corrected);
    for (const bool occludedFirst : {true, false}) occludedNeighbour(p, file, r, occludedFirst, corrected);
    for (const auto& n : quendra::audio::kNeighbourCases) muffledNeighbour(p, file, r, n, corrected);
}

// A burst's reverb in a room of a short tail (PADDEDCELL): what rings after
// the burst, over both channels, 10 to 100 ms after its end.
double reverbTail(Provider& p, const CaptureFile& file) {
    using namespace quendra::audio;
    const auto burst = sine(1000, kRate / 10, 0.5);
    p.sample("M3D_set_3D_room_type", int32_t(1));
    uintptr_t s = 0;
    const Capture r = capture(file, 1, [&] {
        s = p.prepare(burst, kRate, 0.0f, 0.0f, 2.0f);
        p.sample("M3D_set_3D_sample_effects_level", s, 1.0f);
        p.start(s);
    });
    p.release(s);
    const size_t end = r.soundStart() + burst.size();
    return r.rms(0, end + 480, end + 4800) + r.rms(1, end + 480, end + 4800);
}

// Shared reverbs on Wine's engine: a burst's reverb rings after it; once its
// tail is over the reverb rests, and the next burst, a slot further on,
// rings as the first did, so the rest woke before it; and one reverb per
// slot, forced, rings alike.
void sharedReverb(Provider& p, double& ownTail) {
    const CaptureFile file;
    if (!check(file.named(), "QUENDRA_WINE_AUDIO names the capture")) return;
    const double first = reverbTail(p, file);
    // Three times the room's 0.17 s and the margin are over well before this.
    Sleep(1500);
    const double second = reverbTail(p, file);
    const std::string what = "the reverb after a burst: " + num(first) + ", after a rest " + num(second);
    if (!check(first > 1e-3, what + ", audible")) return;
    check(std::fabs(20.0 * std::log10(second / first)) < 1.0, what + ", within 1 dB");
    if (ownTail > 0.0)
        check(std::fabs(20.0 * std::log10(first / ownTail)) < 1.0,
              what + "; one reverb per slot: " + num(ownTail) + ", within 1 dB");
    else
        ownTail = first;
}

// Headphones on Wine's engine, through the DLL's XAPO: a noise burst on one
// side reaches that ear first, by the measured head's interaural delay
// (0.66 ms by the onsets, 0.72 ms below 1.5 kHz), and louder.
constexpr double kEarLeadLowMs = 0.55, kEarLeadHighMs = 0.85;

// Frames the left ear lags the right (negative: the left leads), where the
// two correlate best within 1.5 ms, over `n` frames from `at`.
int earLag(const Capture& c, size_t at, size_t n) {
    constexpr int kMost = 72;
    int best = 0;
    double bestSum = -1.0;
    for (int lag = -kMost; lag <= kMost; ++lag) {
        double sum = 0.0;
        for (size_t f = at; f < at + n; ++f) {
            const long other = long(f) + lag;
            if (other < 0 || size_t(other) >= c.frames()) continue;
            sum += double(c.at(f, 1)) * c.at(size_t(other), 0);
        }
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

void headphones(Provider& p) {
    using namespace quendra::audio;
    const CaptureFile file;
    if (!check(file.named(), "QUENDRA_WINE_AUDIO names the capture")) return;
    const auto burst = noise(kRate * 3 / 10, 0.3);
    for (const float side : {1.0f, -1.0f}) {
        uintptr_t s = 0;
        const Capture r = capture(file, 1, [&] {
            s = p.prepare(burst, kRate, 2.0f * side, 0.0f, 0.0f);
            p.start(s);
        });
        p.release(s);
        const size_t at = r.soundStart();
        const std::string where = side > 0 ? "a burst on the right" : "a burst on the left";
        if (!check(at + kRate / 4 < r.frames(), where + " is heard (" + std::to_string(r.frames()) + " frames)"))
            continue;
        const double leadMs = side * earLag(r, at + 2400, 4800) * 1000.0 / kRate;
        check(leadMs >= kEarLeadLowMs && leadMs <= kEarLeadHighMs,
              where + " reaches that ear first by " + num(leadMs) + " ms");
        const double nearEar = r.rms(side > 0 ? 1 : 0, at + 2400, at + 12000);
        const double farEar = r.rms(side > 0 ? 0 : 1, at + 2400, at + 12000);
        check(nearEar > 2.0 * farEar, where + ": that ear " + num(nearEar) + ", the other " + num(farEar));
    }
}

// The settings file the provider reads, in a folder of this run's own.
bool useSettings(const std::string& text) {
    const char* capture = std::getenv("QUENDRA_WINE_AUDIO");
    if (!capture) return false;
    std::string folder = std::string("Z:") + capture;
    for (char& c : folder)
        if (c == '/') c = '\\';
    folder.resize(folder.find_last_of('\\'));
    if (!SetCurrentDirectoryA(folder.c_str())) return false;
    CreateDirectoryA("System", nullptr);
    std::FILE* f = std::fopen("System\\Vellacorde.ini", "wb");
    if (!f) return false;
    std::fputs(text.c_str(), f);
    return std::fclose(f) == 0;
}

// What the renderer played of answer.scene in real time: a 1 kHz tone on the
// right for 0.5 s, then, set off by its end, a 500 Hz tone on the left for 0.5 s.
int answer() {
    const CaptureFile file;
    if (!check(file.named(), "QUENDRA_WINE_AUDIO names the capture")) return 1;
    const Capture c = file.read(0, file.bytes());
    check(c.frames() >= 60000, std::to_string(c.frames()) + " frames captured");
    constexpr size_t kWindow = 480, kHop = 120;
    const auto span = [&](uint32_t channel, double hz, size_t& begin, size_t& end) {
        begin = end = 0;
        for (size_t at = 0; at + kWindow <= c.frames(); at += kHop)
            if (c.tone(channel, hz, at, at + kWindow) > 0.05) {
                if (!end) begin = at;
                end = at + kWindow;
            }
        return end > begin;
    };
    size_t rightBegin, rightEnd, leftBegin, leftEnd;
    if (!check(span(1, 1000, rightBegin, rightEnd), "a 1 kHz tone on the right") ||
        !check(span(0, 500, leftBegin, leftEnd), "a 500 Hz tone on the left"))
        return 1;
    // A span runs from the first window holding the tone to the end of the last one.
    const double tolerance = kWindow;
    const auto about = [&](double got, double want, const std::string& what) {
        check(std::fabs(got - want) <= tolerance, what + ": " + num(got) + " frames, expected " + num(want));
    };
    about(double(rightEnd - rightBegin - kWindow), 24000, "the right tone's length");
    about(double(leftEnd - leftBegin - kWindow), 24000, "the left tone's length");
    // Set off by the end: after it, within a few quanta.
    const double gap = double(leftBegin) - double(rightEnd - kWindow);
    check(gap >= 0 && gap <= 4.0 * kQuantum + kWindow, "the answer follows the end by " + num(gap) + " frames");
    const size_t mid = rightBegin + 12000;
    check(c.rms(1, mid - 4800, mid + 4800) > 2.0 * c.rms(0, mid - 4800, mid + 4800), "the first tone is on the right");
    const size_t midLeft = leftBegin + 12000;
    check(c.rms(0, midLeft - 4800, midLeft + 4800) > 2.0 * c.rms(1, midLeft - 4800, midLeft + 4800),
          "the answer is on the left");
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "answer") {
        const int result = answer();
        std::printf("%s: %d failure(s)\n", result == 0 ? "passed" : "failed", failures);
        return result;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s lifecycle|no-device|audio|threads|shutdown-in-callback|lifecycle-race|"
                             "filtered-send|filtered-send-native|shared-reverb|stale-handles|headphones PROVIDER newer|older\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1], provider = argv[2];
    const bool newer = std::string(argv[3]) == "newer";
    int result = 2;
    try {
        if (mode == "lifecycle") result = session(provider, newer, 0, lifecycle);
        else if (mode == "no-device") result = session(provider, newer, 8, noDevice);
        else if (mode == "audio") result = session(provider, newer, 0, audioCases);
        else if (mode == "threads") result = session(provider, newer, 0, bindOnThreads);
        else if (mode == "shutdown-in-callback") result = session(provider, newer, 0, shutdownInCallback);
        else if (mode == "lifecycle-race") result = session(provider, newer, 0, lifecycleRace);
        else if (mode == "stale-handles") result = session(provider, newer, 0, staleHandles);
        else if (mode == "headphones") {
            check(SetEnvironmentVariableA("QUENDRA_HEADPHONES", "on") != 0, "the variable switches headphones on");
            result = session(provider, newer, 0, headphones);
        }
        else if (mode == "shared-reverb") {
            // Shared on Wine's builtin engine; the variable forces one per slot.
            double ownTail = 0.0;
            check(SetEnvironmentVariableA("QUENDRA_SHARED_REVERB", "off") != 0, "the variable forces one per slot");
            result = session(provider, newer, 0, [&](Provider& p) { sharedReverb(p, ownTail); });
            SetEnvironmentVariableA("QUENDRA_SHARED_REVERB", nullptr);
            if (result == 0) result = session(provider, newer, 0, [&](Provider& p) { sharedReverb(p, ownTail); });
        } else if (mode == "filtered-send" || mode == "filtered-send-native") {
            // Wine's builtin engine gets the sends corrected, a native one not;
            // the variable (builtin) or the settings key (native) turns that round.
            const bool builtin = mode == "filtered-send";
            SendReferences r;
            result = session(provider, newer, 0, [&](Provider& p) { filteredSends(p, builtin, builtin, r); });
            const bool forced = builtin ? SetEnvironmentVariableA("QUENDRA_CORRECT_FILTERED_SENDS", "off") != 0
                                        : useSettings("[PARAMETERS]\nReverbVolume=1.0\nCorrectFilteredSends=on\n");
            if (check(forced, builtin ? "the variable forces the sends off" : "the settings key forces the sends on"))
                result = session(provider, newer, 0, [&](Provider& p) { faultCases(p, r, !builtin); });
        }
    } catch (const std::exception& e) {
        std::printf("FAIL: %s\n", e.what());
        result = 1;
    }
    std::printf("%s: %d failure(s)\n", result == 0 ? "passed" : "failed", failures);
    std::fflush(stdout);
    return result;
}
