// The host unloading the provider under Wine, in a process holding our
// Mss32.dll, where freeing the library that owns a playing voice's callback
// crashes the process.
//
//   quendra-wine-unload playing PROVIDER newer|older [timers]
//       unloaded without M3D_shutdown while sounds play; must not crash then
//       or at exit
//   quendra-wine-unload reload  PROVIDER newer|older
//       shut down and unloaded, it leaves the process and registers again
//
// The last line printed is "passed: ..." or "failed: ..."; unload_run.sh
// requires it, since a crash at exit cuts it off.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "../common/audio_checks.h"
#include "driver_support.h"
#include "host_driver.h"
#include "core/host_abi.h"

namespace {

using namespace wine_test;

using quendra::audio::kRate;
using quendra::audio::sine;

constexpr int kLooping = 4, kOneShots = 4;

using quendra::SampleDataInfo;

std::string fileName(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

bool inProcess(const std::string& path) { return GetModuleHandleA(fileName(path).c_str()) != nullptr; }

class Provider : public ProviderCalls {
public:
    using ProviderCalls::ProviderCalls;

    // A started sample playing `pcm` (kept by the caller) `loops` times
    // (0: endless), its end reported to onEndOfSample; 0 when refused.
    uintptr_t play(const std::vector<int16_t>& pcm, float x, uint32_t loops, bool autoUpdate) {
        const uintptr_t s = audio<uintptr_t>("M3D_allocate_3D_sample_handle");
        if (!s) return 0;
        const SampleDataInfo info = {1, pcm.data(), uint32_t(pcm.size() * 2), kRate, 16, 1};
        if (!audio<int32_t>("M3D_set_3D_sample_data", s, &info)) return 0;
        if (newer_) audio("M3D_set_3D_sample_volume", s, 0.5f);
        else audio("M3D_set_3D_sample_volume", s, int32_t(64));
        audio("M3D_set_3D_sample_loop_count", s, loops);
        audio("M3D_set_3D_position", s, x, 0.0f, 2.0f);
        // Moving, so that the automatic updates have something to carry.
        audio("M3D_set_3D_velocity_vector", s, 1.0f, 0.0f, 0.0f);
        sample<uintptr_t>("M3D_set_3D_EOS", s, s, &onEndOfSample);
        if (autoUpdate) audio("M3D_3D_auto_update_position", s, int32_t(1));
        audio("M3D_start_3D_sample", s);
        return s;
    }
};

// Registration at load, as the older host does it (no RIB_Main).
bool loadAndStart(qhost::Host& host, const std::string& path, bool newer, qhost::LoadedProvider& loaded) {
    loaded = host.load(path, /*callRibMain=*/false);
    if (!check(loaded.module != nullptr, path + " loads: " + host.lastError())) return false;
    const auto providers = host.providers();
    if (!check(providers.size() == 1 && providers[0] == loaded.libraryHandle,
               "it registered one provider under its library handle"))
        return false;
    if (!check(host.find(kAudio, "M3D_activate").has_value(), "its audio services are registered")) return false;
    Provider p(host, newer);
    if (!check(p.audio<int32_t>("M3D_startup") == 0, "M3D_startup returns 0")) return false;
    const int32_t activated = p.audio<int32_t>("M3D_activate", int32_t(1));
    return check(activated == 0, "M3D_activate(1) returns " + std::to_string(activated));
}

int playing(const std::string& path, bool newer, bool timers) {
    // Each sample its own data, 250 ms long: the one-shots end after the unload.
    std::vector<std::vector<int16_t>> pcm;
    for (int i = 0; i < kLooping + kOneShots; ++i) pcm.push_back(sine(300 + 50 * i, kRate / 4, 0.3));
    {
        qhost::Host host;
        qhost::LoadedProvider loaded;
        if (!loadAndStart(host, path, newer, loaded)) return 1;
        Provider p(host, newer);
        gEnds = 0;
        std::vector<uintptr_t> looping, once;
        for (int i = 0; i < kLooping; ++i) looping.push_back(p.play(pcm[i], -1.0f + 0.5f * i, 0, timers));
        for (int i = 0; i < kOneShots; ++i) once.push_back(p.play(pcm[kLooping + i], 1.0f - 0.5f * i, 1, timers));
        int started = 0;
        for (const uintptr_t s : looping) started += s != 0;
        for (const uintptr_t s : once) started += s != 0;
        if (!check(started == kLooping + kOneShots, std::to_string(started) + " samples started")) return 1;
        Sleep(50);
        int playingNow = 0;
        for (const uintptr_t s : looping) playingNow += p.status(s) == kPlaying;
        for (const uintptr_t s : once) playingNow += p.status(s) == kPlaying;
        check(playingNow == kLooping + kOneShots, std::to_string(playingNow) + " playing before the unload");
        const int endsBefore = gEnds.load();
        check(endsBefore == 0, std::to_string(endsBefore) + " ends before the unload");
        if (timers) check(!host.timers().empty(), "automatic position updates run on host timers");

        check(host.unload(loaded), "the host unloads the provider without M3D_shutdown");
        check(host.timers().empty(), "the unload stopped the provider's timers");
        check(inProcess(path), "the active engine keeps the provider mapped");
        // The engine's thread goes on rendering and calling the provider.
        Sleep(300);
        const int endsAfter = gEnds.load() - endsBefore;
        check(endsAfter == kOneShots,
              std::to_string(endsAfter) + " ends reported after the unload, expected " + std::to_string(kOneShots));
    }
    return failures ? 1 : 0;
}

// One round: load, register, activate, play a one-shot to its end, shut
// down, unload; the library must then be out of the process.
bool reloadRound(qhost::Host& host, const std::string& path, bool newer, int round) {
    const std::string tag = "round " + std::to_string(round) + ": ";
    check(!inProcess(path), tag + "the provider is not in the process before its load");
    qhost::LoadedProvider loaded;
    if (!loadAndStart(host, path, newer, loaded)) return false;
    Provider p(host, newer);
    const auto pcm = sine(440, kRate / 10, 0.3);
    gEnds = 0;
    gLastEnded = 0;
    const uintptr_t s = p.play(pcm, 0.0f, 1, false);
    if (!check(s != 0, tag + "a sample plays")) return false;
    check(waitForEnds(1, 3000), tag + "its end is reported");
    Sleep(30);
    check(gEnds == 1 && gLastEnded == s, tag + "exactly one end, with the sample's client value");
    check(p.status(s) == kDone, tag + "done after its end");
    check(p.audio<int32_t>("M3D_shutdown") == 0, tag + "M3D_shutdown returns 0");
    check(host.unload(loaded), tag + "the provider unloads");
    check(host.providers().empty(), tag + "the unload withdrew every interface");
    return check(!inProcess(path), tag + "the provider is out of the process");
}

int reload(const std::string& path, bool newer) {
    {
        qhost::Host host;
        for (int round = 1; round <= 3; ++round)
            if (!reloadRound(host, path, newer, round)) return 1;
    }
    check(GetModuleHandleW(L"Mss32.dll") == nullptr, "the provider gave back every reference to the host");
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool timers = argc == 5 && std::string(argv[4]) == "timers";
    if ((mode != "playing" && mode != "reload") || argc < 4 || argc > 5 || (argc == 5 && !timers)) {
        std::fprintf(stderr, "usage: %s playing|reload PROVIDER newer|older [timers]\n", argv[0]);
        return 2;
    }
    const std::string provider = argv[2];
    const bool newer = std::string(argv[3]) == "newer";
    int result = 1;
    try {
        result = mode == "playing" ? playing(provider, newer, timers) : reload(provider, newer);
    } catch (const std::exception& e) {
        std::printf("FAIL: %s\n", e.what());
        result = 1;
    }
    std::printf("%s: %d failure(s)\n", result == 0 ? "passed" : "failed", failures);
    std::fflush(stdout);
    return result;
}
