// What the provider costs while its engine mixes in real time: the native
// provider loaded through our stand-in host, activated on FAudio with SDL's
// disk driver paced like a device (into /dev/null), N voices each looping its
// own buzz.
//
//   quendra-realtime load [--voices 0] [--seconds 10] [--ended 1]
//       the process's CPU time over that many seconds of wall time, as a
//       share of one core (with no voices: the idle active engine; with
//       --ended 1 the voices play a second and are released before, so the
//       engine is idle with every slot's submixes made, as after a game's
//       sounds have played)
//   quendra-realtime listener [--voices 64] [--seconds 10] [--interval-us 1000]
//       one listener change every interval while the mixer runs, each timed
//       on the host's thread: p50, p99 and max; and the same change back to
//       back in a warm loop for comparison
//
// Options for both: --provider PATH, a newer-host build (float volumes; default:
// libquendra.so beside this program).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "host_driver.h"
#include "platform/abi.h"
#include "core/host_abi.h"

namespace {

using Clock = std::chrono::steady_clock;
using quendra::ObjectHandle;
using quendra::SampleDataInfo;

constexpr const char* kAudio = "MSS 3D audio services";
constexpr uint32_t kSoundRate = 22050;
constexpr double kPi = 3.14159265358979323846;

struct Options {
    std::string mode;
    int voices = -1;
    double seconds = 10.0;
    int intervalMicroseconds = 1000;
    bool ended = false;
    std::string provider;
};

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr,
                 "quendra-realtime: %s\nusage: quendra-realtime load|listener [--voices N] [--seconds S] "
                 "[--interval-us U] [--ended 1] [--provider PATH]\n",
                 why.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    if (argc < 2) usage("a mode is needed");
    o.mode = argv[1];
    if (o.mode != "load" && o.mode != "listener") usage("the mode is load or listener");
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) usage("a value must follow " + a);
        const std::string v = argv[++i];
        if (a == "--voices") {
            o.voices = std::atoi(v.c_str());
            if (o.voices < 0 || o.voices > 64) usage("--voices is 0..64");
        } else if (a == "--seconds") {
            o.seconds = std::atof(v.c_str());
            if (!(o.seconds > 0.0 && o.seconds <= 3600.0)) usage("--seconds is above 0 and at most 3600");
        } else if (a == "--interval-us") {
            o.intervalMicroseconds = std::atoi(v.c_str());
            if (o.intervalMicroseconds < 0 || o.intervalMicroseconds > 1000000) usage("--interval-us is 0..1000000");
        } else if (a == "--provider") {
            o.provider = v;
        } else if (a == "--ended") {
            o.ended = v == "1";
        } else {
            usage("unknown option " + a);
        }
    }
    if (o.voices < 0) o.voices = o.mode == "load" ? 0 : 64;
    return o;
}

// User and system time of every thread of the process.
double processSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// A second of a buzz for each voice; each its own copy, since the provider
// refuses data that three other slots already play.
std::vector<int16_t> buzz(int index) {
    std::vector<int16_t> pcm(kSoundRate);
    const double hz = 110.0 + 7.0 * index;
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(std::lround(0.2 * 32767.0 * std::sin(2.0 * kPi * hz * double(i) / kSoundRate)));
    return pcm;
}

struct Entries {
    int32_t(QAPI* startup)() = nullptr;
    int32_t(QAPI* shutdown)() = nullptr;
    int32_t(QAPI* activate)(int32_t) = nullptr;
    ObjectHandle(QAPI* openListener)() = nullptr;
    ObjectHandle(QAPI* allocate)() = nullptr;
    void(QAPI* release)(ObjectHandle) = nullptr;
    int32_t(QAPI* setData)(ObjectHandle, const SampleDataInfo*) = nullptr;
    void(QAPI* loopCount)(ObjectHandle, uint32_t) = nullptr;
    void(QAPI* volume)(ObjectHandle, float) = nullptr;
    void(QAPI* distances)(ObjectHandle, float, float) = nullptr;
    void(QAPI* position)(ObjectHandle, float, float, float) = nullptr;
    void(QAPI* start)(ObjectHandle) = nullptr;

    explicit Entries(const qhost::Host& host) {
        get(host, startup, "M3D_startup");
        get(host, shutdown, "M3D_shutdown");
        get(host, activate, "M3D_activate");
        get(host, openListener, "M3D_3D_open_listener");
        get(host, allocate, "M3D_allocate_3D_sample_handle");
        get(host, release, "M3D_release_3D_sample_handle");
        get(host, setData, "M3D_set_3D_sample_data");
        get(host, loopCount, "M3D_set_3D_sample_loop_count");
        get(host, volume, "M3D_set_3D_sample_volume");
        get(host, distances, "M3D_set_3D_sample_distances");
        get(host, position, "M3D_set_3D_position");
        get(host, start, "M3D_start_3D_sample");
    }
    template <typename F>
    static void get(const qhost::Host& host, F& fn, const char* name) {
        fn = reinterpret_cast<F>(host.handler(kAudio, name));
    }
};

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(share * double(values.size())));
    return values[std::min(values.size() - 1, rank ? rank - 1 : 0)];
}

double microsecondsOf(ObjectHandle listener, const Entries& e, float x) {
    const Clock::time_point before = Clock::now();
    e.position(listener, x, 0.0f, 0.0f);
    return std::chrono::duration<double, std::micro>(Clock::now() - before).count();
}

int run(const Options& o, const Entries& e) {
    if (e.startup() != 0 || e.activate(1) != 0) {
        std::fprintf(stderr, "quendra-realtime: the provider did not activate\n");
        return 1;
    }
    std::vector<std::vector<int16_t>> sounds;
    for (int i = 0; i < o.voices; ++i) sounds.push_back(buzz(i));
    std::vector<ObjectHandle> handles;
    for (int i = 0; i < o.voices; ++i) {
        const ObjectHandle h = e.allocate();
        const std::vector<int16_t>& pcm = sounds[size_t(i)];
        SampleDataInfo info = {1, pcm.data(), uint32_t(pcm.size() * 2), kSoundRate, 16, 1};
        if (!h || !e.setData(h, &info)) {
            std::fprintf(stderr, "quendra-realtime: voice %d did not start\n", i);
            return 1;
        }
        handles.push_back(h);
        e.loopCount(h, 0);
        e.volume(h, 1.0f);
        e.distances(h, 200.0f, 2.0f);
        e.position(h, float(i % 8 - 4), 0.5f, float(i / 8 - 3));
        e.start(h);
    }
    const ObjectHandle listener = e.openListener();
    // The device running and every voice heard at least once.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    if (o.ended) {
        for (ObjectHandle h : handles) e.release(h);
        handles.clear();
        // Their reverb tails over and the shared reverbs at rest.
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    const auto span = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    if (o.mode == "load") {
        const double cpuBefore = processSeconds();
        const Clock::time_point before = Clock::now();
        std::this_thread::sleep_for(span);
        const double cpu = processSeconds() - cpuBefore;
        const double wall = std::chrono::duration<double>(Clock::now() - before).count();
        std::printf("load voices %d%s wall_s %.2f cpu_s %.4f core_share_percent %.3f\n", o.voices,
                    o.ended ? " ended" : "", wall, cpu, 100.0 * cpu / wall);
    } else {
        std::vector<double> warm;
        for (int i = 0; i < 2000; ++i) warm.push_back(microsecondsOf(listener, e, 0.001f * float(i % 100)));
        std::vector<double> paced;
        const auto interval = std::chrono::microseconds(o.intervalMicroseconds);
        const Clock::time_point end = Clock::now() + span;
        Clock::time_point next = Clock::now();
        for (int i = 0; Clock::now() < end; ++i) {
            next += interval;
            std::this_thread::sleep_until(next);
            paced.push_back(microsecondsOf(listener, e, 0.001f * float(i % 100)));
        }
        std::printf("listener voices %d changes %zu interval_us %d p50_us %.1f p99_us %.1f max_us %.1f "
                    "warm_p50_us %.1f warm_p99_us %.1f\n",
                    o.voices, paced.size(), o.intervalMicroseconds, percentile(paced, 0.50),
                    percentile(paced, 0.99), percentile(paced, 1.0), percentile(warm, 0.50),
                    percentile(warm, 0.99));
    }
    for (ObjectHandle h : handles) e.release(h);
    e.activate(0);
    e.shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    // No sound device: SDL's disk driver into /dev/null, with its default
    // delay, so that it asks for a quantum every 10 ms as a device does.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    unsetenv("SDL_DISKAUDIODELAY");
    try {
        qhost::Host host;
        std::string provider = o.provider;
        if (provider.empty()) {
            provider = qhost::Host::besideProgram();
            provider.erase(provider.find_last_of('/') + 1);
            provider += "libquendra.so";
        }
        // Activation reads and writes its settings file in the current directory.
        char folder[] = "/tmp/quendra-realtime-XXXXXX";
        if (!mkdtemp(folder) || chdir(folder) != 0) return 1;
        int result = 1;
        const qhost::LoadedProvider loaded = host.load(provider);
        if (!loaded.module) {
            std::fprintf(stderr, "quendra-realtime: %s did not load: %s\n", provider.c_str(),
                         host.lastError().c_str());
        } else {
            try {
                result = run(o, Entries(host));
            } catch (const qhost::Error& error) {
                std::fprintf(stderr, "quendra-realtime: %s\n", error.what());
            }
            host.unload(loaded);
        }
        std::remove((std::string(folder) + "/Vellacorde.ini").c_str());
        rmdir(folder);
        return result;
    } catch (const qhost::Error& error) {
        std::fprintf(stderr, "quendra-realtime: %s\n", error.what());
        return 1;
    }
}
