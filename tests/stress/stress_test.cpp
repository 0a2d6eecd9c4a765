// Concurrency stress: our host (with its real timer thread) drives the native
// provider over the real FAudio engine, which ends buffers on its own thread,
// while several host threads call entries at random. Bounded in operations
// and time; a watchdog ends the run if the threads stop making progress.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_driver.h"
#include "core/entries.h"

namespace {

using namespace std::chrono_literals;
using quendra::ObjectHandle;
using quendra::SampleDataInfo;
using quendra::SampleVolume;

#if QUENDRA_OLDER_HOST
// The build of the test picks the library here, and the same macro decides in gettersRaceSetters
// whether volumes are compared as whole numbers or as fractions.
constexpr const char* kProvider = "libquendrah.so";
#else
constexpr const char* kProvider = "libquendra.so";
#endif

constexpr int kThreads = 4;
// With 4 threads the workers hold at most 24 handles at once, and the self-restarting samples add
// 2 more.
constexpr int kHandlesPerThread = 6;
constexpr int kSelfRestarting = 2;  // samples that only the engine's thread restarts
// A worker stops at this count or at kTimeBudget, whichever comes first, so the four make at most
// 160000 passes.
constexpr uint64_t kOperationsPerThread = 40000;
constexpr auto kTimeBudget = 20s;
constexpr auto kWatchdog = 90s;

// Every entry the run calls, looked up once by its registered name.
struct Entries {
// The pointer type is taken from the declaration in core/entries.h, so a changed signature changes
// the field with it. decltype does not evaluate its operand, so naming the function here does not
// require linking against it.
#define QUENDRA_ENTRY(name) decltype(&quendra::name) name = nullptr;
    QUENDRA_ENTRY(M3D_startup)
    QUENDRA_ENTRY(M3D_shutdown)
    QUENDRA_ENTRY(M3D_activate)
    QUENDRA_ENTRY(M3D_allocate_3D_sample_handle)
    QUENDRA_ENTRY(M3D_release_3D_sample_handle)
    QUENDRA_ENTRY(M3D_set_3D_sample_data)
    QUENDRA_ENTRY(M3D_start_3D_sample)
    QUENDRA_ENTRY(M3D_stop_3D_sample)
    QUENDRA_ENTRY(M3D_resume_3D_sample)
    QUENDRA_ENTRY(M3D_end_3D_sample)
    QUENDRA_ENTRY(M3D_set_3D_EOS)
    QUENDRA_ENTRY(M3D_3D_sample_status)
    QUENDRA_ENTRY(M3D_active_3D_sample_count)
    QUENDRA_ENTRY(M3D_set_3D_sample_volume)
    QUENDRA_ENTRY(M3D_set_3D_sample_playback_rate)
    QUENDRA_ENTRY(M3D_set_3D_sample_offset)
    QUENDRA_ENTRY(M3D_set_3D_sample_loop_count)
    QUENDRA_ENTRY(M3D_set_3D_sample_distances)
    QUENDRA_ENTRY(M3D_set_3D_sample_cone)
    QUENDRA_ENTRY(M3D_set_3D_sample_obstruction)
    QUENDRA_ENTRY(M3D_set_3D_sample_occlusion)
    QUENDRA_ENTRY(M3D_set_3D_sample_effects_level)
    QUENDRA_ENTRY(M3D_set_3D_room_type)
    QUENDRA_ENTRY(M3D_3D_room_type)
    QUENDRA_ENTRY(M3D_3D_open_listener)
    QUENDRA_ENTRY(M3D_set_3D_position)
    QUENDRA_ENTRY(M3D_set_3D_velocity_vector)
    QUENDRA_ENTRY(M3D_set_3D_orientation)
    QUENDRA_ENTRY(M3D_3D_position)
    QUENDRA_ENTRY(M3D_3D_auto_update_position)
    QUENDRA_ENTRY(M3D_3D_sample_volume)
    QUENDRA_ENTRY(M3D_3D_sample_playback_rate)
    QUENDRA_ENTRY(M3D_3D_sample_offset)
    QUENDRA_ENTRY(M3D_3D_sample_length)
    QUENDRA_ENTRY(M3D_3D_sample_loop_count)
    QUENDRA_ENTRY(M3D_set_3D_sample_loop_block)
    QUENDRA_ENTRY(M3D_3D_sample_distances)
    QUENDRA_ENTRY(M3D_3D_sample_cone)
    QUENDRA_ENTRY(M3D_3D_sample_obstruction)
    QUENDRA_ENTRY(M3D_3D_sample_occlusion)
    QUENDRA_ENTRY(M3D_3D_sample_effects_level)
    QUENDRA_ENTRY(M3D_3D_velocity)
    QUENDRA_ENTRY(M3D_3D_orientation)
#undef QUENDRA_ENTRY
};

// Each test fills this again after loading the provider and before it starts its threads. The
// workers and callbacks then read it without a lock, so it must not change while they run.
Entries gCalls;
// Counts calls of onSampleEnd and is not reset between phases; a phase that needs its own count
// takes the difference from a starting value.
std::atomic<uint64_t> gBufferEnds{0};
std::atomic<uint64_t> gCallbackCalls{0};
// Shared by both tests and not reset, so a bad answer counted in one also shows in the other when
// they run in one process.
std::atomic<int> gBadStatus{0};
// Both callbacks read this before they start a sample again. It has to be false for a phase that
// relies on a steady stream of buffer ends.
std::atomic<bool> gStopRestarting{false};
// A notification for a binding its owner never started, or after the engine
// was deactivated; a handle handed to two threads at once.
std::atomic<int> gFalseDone{0};
std::atomic<int> gEndsAfterDeactivation{0};
// Set only after M3D_activate(0) has returned and cleared before the next activation. A
// notification that arrives while the deactivation is still running is therefore not counted as
// late.
std::atomic<bool> gDeactivated{false};
std::atomic<int> gDoubleHanded{0};

// Handles held by the workers now: one holder each.
std::mutex gHeldLock;
// Guarded by gHeldLock. Only handles allocated in work() are entered; the self-restarting samples
// are not.
std::vector<ObjectHandle> gHeld;
void took(ObjectHandle h) {
    std::lock_guard<std::mutex> hold(gHeldLock);
    for (ObjectHandle held : gHeld)
        if (held == h) gDoubleHanded.fetch_add(1);
    // The handle is added even when it was already listed. giving() removes one entry per call, so
    // two holders of the same handle still balance out.
    gHeld.push_back(h);
}
// Before the release: the next owner may get it at once.
void giving(ObjectHandle h) {
    std::lock_guard<std::mutex> hold(gHeldLock);
    for (size_t i = 0; i < gHeld.size(); ++i)
        if (gHeld[i] == h) {
            // Erasing shifts the later elements down, so the loop must not go on with the old
            // index; it removes one entry and returns.
            gHeld.erase(gHeld.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

// F is deduced from the field that receives the pointer, so the token is cast to the type declared
// for that entry. The two interface names are tried in order and the first match wins.
template <typename F>
void resolve(const qhost::Host& host, F& out, const char* name) {
    for (const char* iface : {"MSS 3D audio services", "MSS 3D sample services"}) {
        if (auto entry = host.find(iface, name); entry && entry->kind == 0) {
            out = reinterpret_cast<F>(entry->token);
            return;
        }
    }
    // A name found in neither interface ends the test here, before its threads start, instead of
    // leaving a null pointer to be called later.
    throw qhost::Error(std::string("no entry ") + name);
}

// The list must match the fields of Entries: a field left out here stays null. The macro turns the
// field name into the string that is looked up, so one spelling serves for both.
void resolveAll(const qhost::Host& host) {
#define QUENDRA_RESOLVE(name) resolve(host, gCalls.name, #name);
    QUENDRA_RESOLVE(M3D_startup)
    QUENDRA_RESOLVE(M3D_shutdown)
    QUENDRA_RESOLVE(M3D_activate)
    QUENDRA_RESOLVE(M3D_allocate_3D_sample_handle)
    QUENDRA_RESOLVE(M3D_release_3D_sample_handle)
    QUENDRA_RESOLVE(M3D_set_3D_sample_data)
    QUENDRA_RESOLVE(M3D_start_3D_sample)
    QUENDRA_RESOLVE(M3D_stop_3D_sample)
    QUENDRA_RESOLVE(M3D_resume_3D_sample)
    QUENDRA_RESOLVE(M3D_end_3D_sample)
    QUENDRA_RESOLVE(M3D_set_3D_EOS)
    QUENDRA_RESOLVE(M3D_3D_sample_status)
    QUENDRA_RESOLVE(M3D_active_3D_sample_count)
    QUENDRA_RESOLVE(M3D_set_3D_sample_volume)
    QUENDRA_RESOLVE(M3D_set_3D_sample_playback_rate)
    QUENDRA_RESOLVE(M3D_set_3D_sample_offset)
    QUENDRA_RESOLVE(M3D_set_3D_sample_loop_count)
    QUENDRA_RESOLVE(M3D_set_3D_sample_distances)
    QUENDRA_RESOLVE(M3D_set_3D_sample_cone)
    QUENDRA_RESOLVE(M3D_set_3D_sample_obstruction)
    QUENDRA_RESOLVE(M3D_set_3D_sample_occlusion)
    QUENDRA_RESOLVE(M3D_set_3D_sample_effects_level)
    QUENDRA_RESOLVE(M3D_set_3D_room_type)
    QUENDRA_RESOLVE(M3D_3D_room_type)
    QUENDRA_RESOLVE(M3D_3D_open_listener)
    QUENDRA_RESOLVE(M3D_set_3D_position)
    QUENDRA_RESOLVE(M3D_set_3D_velocity_vector)
    QUENDRA_RESOLVE(M3D_set_3D_orientation)
    QUENDRA_RESOLVE(M3D_3D_position)
    QUENDRA_RESOLVE(M3D_3D_auto_update_position)
    QUENDRA_RESOLVE(M3D_3D_sample_volume)
    QUENDRA_RESOLVE(M3D_3D_sample_playback_rate)
    QUENDRA_RESOLVE(M3D_3D_sample_offset)
    QUENDRA_RESOLVE(M3D_3D_sample_length)
    QUENDRA_RESOLVE(M3D_3D_sample_loop_count)
    QUENDRA_RESOLVE(M3D_set_3D_sample_loop_block)
    QUENDRA_RESOLVE(M3D_3D_sample_distances)
    QUENDRA_RESOLVE(M3D_3D_sample_cone)
    QUENDRA_RESOLVE(M3D_3D_sample_obstruction)
    QUENDRA_RESOLVE(M3D_3D_sample_occlusion)
    QUENDRA_RESOLVE(M3D_3D_sample_effects_level)
    QUENDRA_RESOLVE(M3D_3D_velocity)
    QUENDRA_RESOLVE(M3D_3D_orientation)
#undef QUENDRA_RESOLVE
}

// Exactly one of four single bits; 0 and combinations such as 3 are refused. Callers that may hold
// a stale or empty handle have to let 0 pass themselves.
bool validStatus(uint32_t status) { return status == 1 || status == 2 || status == 4 || status == 8; }

// Short sounds, so that buffers end all the time on the engine's thread.
std::vector<int16_t> tone(uint32_t frames, double hz) {
    // Mono 16-bit samples at 48000 frames a second, the rate the callers also put into
    // SampleDataInfo. tone(480, 440) lasts 10 ms and holds 4.4 periods; tone(1, 100) is a single
    // zero sample.
    std::vector<int16_t> pcm(frames);
    for (uint32_t i = 0; i < frames; ++i)
        pcm[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * hz * i / 48000.0));
    return pcm;
}

// Runs on the engine's thread with the engine lock held, and calls back in:
// reads the status and the count; a self-restarting sample starts again.
// The host's record behind a callback; rewritten while an earlier sample's
// notification may still read it, hence atomic.
struct EosClient {
    std::atomic<ObjectHandle> handle{0};
    // A plain bool is enough because it is set before the record is registered and not changed
    // after that. When it is true, onSampleEnd skips the check of started.
    bool restart = false;
    // Set before each start; cleared once an end, a new binding or a release
    // has returned, after which no notification of the old voice may come.
    std::atomic<bool> started{false};
};

// The client value is the address of an EosClient, cast at registration. The record must stay at
// that address for as long as a notification may still come, which is why the records live in
// arrays that do not grow.
void QAPI onSampleEnd(quendra::HostValue client) {
    const auto* who = reinterpret_cast<const EosClient*>(client);
    // Read once, so that the calls below all use the same handle even if the owner rewrites the
    // record meanwhile.
    const ObjectHandle handle = who->handle.load();
    gBufferEnds.fetch_add(1, std::memory_order_relaxed);
    if (gDeactivated.load()) gEndsAfterDeactivation.fetch_add(1);
    // For a worker's sample, a cleared flag means that the end, rebinding or release had already
    // returned when this notification came. Self-restarting samples are started from this very
    // callback, so the flag says nothing about them.
    if (!who->restart && !who->started.load()) gFalseDone.fetch_add(1);
    const uint32_t status = gCalls.M3D_3D_sample_status(handle);
    if (!validStatus(status)) gBadStatus.fetch_add(1);
    (void)gCalls.M3D_active_3D_sample_count();
    gCallbackCalls.fetch_add(2, std::memory_order_relaxed);
    // Restarting from inside the notification is what keeps buffers ending without help from a
    // host thread. Once gStopRestarting is set, the sample simply runs out.
    if (who->restart && !gStopRestarting.load()) {
        gCalls.M3D_set_3D_sample_volume(handle, SampleVolume(1));
        gCalls.M3D_start_3D_sample(handle);
        gCallbackCalls.fetch_add(2, std::memory_order_relaxed);
    }
}

// State of one thread: handles[i] and clients[i] belong together. The clients sit in a heap array
// because their atomics cannot be moved and their addresses are given to the provider. operations
// needs no atomic, as the test reads it only after the join.
struct Worker {
    int index = 0;
    std::vector<ObjectHandle> handles;  // 0: none held
    std::unique_ptr<EosClient[]> clients;
    uint64_t operations = 0;
};

// About one call in 16 returns an extreme value, among them NaN, both infinities and 1e30, so the
// entries also meet arguments outside any sensible range. The others lie between -50 and 50.
float anyFloat(std::mt19937& rng) {
    static const float kOdd[] = {0.0f, -1.0f, 1e30f, -1e-30f, NAN, INFINITY, -INFINITY};
    if (rng() % 16 == 0) return kOdd[rng() % (sizeof kOdd / sizeof kOdd[0])];
    return std::uniform_real_distribution<float>(-50.0f, 50.0f)(rng);
}

// Lifecycle entries on this thread's own handles (a host serialises the calls
// on one sample); shared state (listener, room, timers, the engine's thread)
// is reached from every thread at once.
void work(Worker& w, const std::vector<SampleDataInfo>& sounds, ObjectHandle listener,
          std::chrono::steady_clock::time_point deadline, std::atomic<uint64_t>& progress) {
    // Each thread draws from its own fixed seed, so the random numbers repeat from run to run; how
    // the threads interleave does not.
    std::mt19937 rng(1234u + w.index);
    const Entries& c = gCalls;
    while (w.operations < kOperationsPerThread && std::chrono::steady_clock::now() < deadline) {
        const size_t i = rng() % w.handles.size();
        // A reference, so that allocating and releasing below update the worker's own list, which
        // the test walks afterwards to release what is left.
        ObjectHandle& h = w.handles[i];
        // Values 0 to 22 have their own cases and 23 falls to the default, which only queries.
        // Many cases pass h even when it is 0, so the entries are called without a sample too.
        const int op = static_cast<int>(rng() % 24);
        switch (op) {
            case 0:
                if (!h) {
                    h = c.M3D_allocate_3D_sample_handle();
                    if (h) took(h);
                }
                if (h) {
                    // Stored before the callback is registered, so that the first notification
                    // already finds this handle in the record.
                    w.clients[i].handle = h;
                    c.M3D_set_3D_EOS(reinterpret_cast<quendra::HostValue>(&w.clients[i]), h, onSampleEnd);
                }
                break;
            case 1:
                if (h) {
                    giving(h);
                    c.M3D_release_3D_sample_handle(h);
                    w.clients[i].started = false;
                }
                h = 0;
                break;
            case 2:
            case 3:
                if (h) {
                    const int32_t bound = c.M3D_set_3D_sample_data(h, &sounds[rng() % sounds.size()]);
                    // Cleared after the call and not before it: the old sound may still end while
                    // the new one is being bound, and that notification is a legitimate one.
                    w.clients[i].started = false;
                    // Nothing may end data that was never started.
                    if (bound && c.M3D_3D_sample_status(h) != 8) gFalseDone.fetch_add(1);
                }
                break;
            case 4:
            case 5:
            case 6:
                // This must come before the start. A sound of one frame can end on the engine's
                // thread before M3D_start_3D_sample returns, and its notification would then look
                // like one for a sample that was not started.
                if (h) w.clients[i].started = true;
                c.M3D_start_3D_sample(h);
                break;
            // Stopping leaves started set, since a later resume may play the sample on to its end
            // and a notification is then due.
            case 7: c.M3D_stop_3D_sample(h); break;
            case 8: c.M3D_resume_3D_sample(h); break;
            case 9:
                c.M3D_end_3D_sample(h);
                if (h) w.clients[i].started = false;
                break;
            case 10: c.M3D_set_3D_sample_volume(h, SampleVolume(rng() % 2)); break;
            case 11: c.M3D_set_3D_sample_playback_rate(h, int32_t(8000 + rng() % 80000)); break;
            // Offsets run from 0 to 3999, past the lengths 960, 1920 and 2 of three of the sounds
            // and inside the 9600 of the fourth.
            case 12: c.M3D_set_3D_sample_offset(h, rng() % 4000); break;
            case 13: c.M3D_set_3D_sample_loop_count(h, rng() % 4); break;
            case 14: c.M3D_set_3D_sample_cone(h, anyFloat(rng), anyFloat(rng), int32_t(rng() % 128)); break;
            case 15: c.M3D_set_3D_sample_distances(h, anyFloat(rng), anyFloat(rng)); break;
            case 16: c.M3D_set_3D_sample_occlusion(h, anyFloat(rng)); break;
            case 17: c.M3D_set_3D_sample_effects_level(h, anyFloat(rng)); break;
            case 18: c.M3D_set_3D_position(h, anyFloat(rng), anyFloat(rng), anyFloat(rng)); break;
            // Ordinary values shrink to at most 0.05 either way; NaN and the infinities survive
            // the division unchanged.
            case 19: c.M3D_set_3D_velocity_vector(h, anyFloat(rng) / 1000, 0.0f, anyFloat(rng) / 1000); break;
            case 20: c.M3D_3D_auto_update_position(rng() % 2 ? h : listener, int32_t(rng() % 2)); break;
            case 21:
                if (rng() % 2)
                    c.M3D_set_3D_position(listener, anyFloat(rng), anyFloat(rng), anyFloat(rng));
                else
                    c.M3D_set_3D_orientation(listener, 0, 0, 1, anyFloat(rng), 0.0f, 1.0f);
                break;
            case 22:
                // The argument runs from -3 to 26, so negative room types are tried as well. Other
                // threads set the room at the same time, so the answer can only be checked for its
                // sign, not against the value just passed.
                c.M3D_set_3D_room_type(int32_t(rng() % 30) - 3);
                if (c.M3D_3D_room_type() < 0) gBadStatus.fetch_add(1);
                break;
            default: {
                float x = 0, y = 0, z = 0;
                c.M3D_3D_position(rng() % 2 ? h : listener, &x, &y, &z);
                const uint32_t status = c.M3D_3D_sample_status(h);
                // With h at 0 there is no sample to ask about, so the status is judged only for a
                // held handle.
                if (h && !validStatus(status)) gBadStatus.fetch_add(1);
                break;
            }
        }
        ++w.operations;
        // Relaxed order is enough: the watchdog only compares the counter with its own earlier
        // reading and draws no conclusion about other data.
        progress.fetch_add(1, std::memory_order_relaxed);
    }
}

// Deactivation while buffers end all the time and the host's callbacks start
// their samples again on the engine's thread, with timers running: it
// succeeds, and no notification comes once it has returned. In the same
// load as the run above: the older build registers only when first loaded.
void deactivateWhileNotificationsAreLive(const qhost::Host& host) {
    // Twelve rounds with at least 40 buffer ends in each make 480 ends or more before the last
    // deactivation.
    constexpr int kRounds = 12;
    constexpr int kSamples = 16;
    constexpr uint64_t kEndsPerRound = 40;
    const Entries& c = gCalls;
    ASSERT_EQ(c.M3D_startup(), 0);
    // The caller set this to wind its own samples down. Left true, the 16 samples would each play
    // once and give 16 ends, and the wait for 40 below would not finish.
    gStopRestarting = false;
    // One tone each: no more than four slots may play the same data.
    std::vector<std::vector<int16_t>> pcm;
    // Each buffer has 1, 2 or 3 frames, so it ends almost at once and the engine's thread is kept
    // busy with restarts.
    for (int i = 0; i < kSamples; ++i) pcm.push_back(tone(1 + i % 3, 100));
    // Sized once, because the addresses of the elements are handed to the provider. The same
    // records serve all rounds, with the handle written anew in each.
    std::vector<EosClient> clients(kSamples);
    for (auto& client : clients) client.restart = true;

    std::atomic<uint64_t> progress{0};
    std::atomic<bool> finished{false};
    // A failing ASSERT returns from the function early, and destroying a std::thread that is still
    // joinable ends the process. The destructor therefore sets the flag and joins. It is declared
    // after progress and finished, so it is destroyed before the variables its thread reads.
    struct Joined {
        std::atomic<bool>& finished;
        std::thread thread;
        ~Joined() {
            finished = true;
            thread.join();
        }
    } watchdog{finished, std::thread([&] {
        uint64_t seen = ~0ull;
        for (int waited = 0; !finished.load(); ++waited) {
            std::this_thread::sleep_for(100ms);
            // The flag is polled every 100 ms so that the join is quick, but progress is compared
            // only on each 900th pass, that is every 90 s. The first comparison is against ~0 and
            // so does not abort.
            if (waited % 900 != 899) continue;
            const uint64_t now = progress.load();
            if (now == seen) {
                std::fprintf(stderr, "watchdog: deactivation made no progress, deadlock\n");
                std::abort();
            }
            seen = now;
        }
    })};

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Has to be cleared before the activation, or the first notifications of the new round
        // would be counted as late ones.
        gDeactivated = false;
        ASSERT_EQ(c.M3D_activate(1), 0);
        std::vector<ObjectHandle> handles;
        for (int i = 0; i < kSamples; ++i) {
            EosClient& client = clients[i];
            // The length is in bytes: 3 frames of 2 bytes give 6. The sound data belongs to pcm,
            // which outlives the rounds.
            const SampleDataInfo sound = {1, pcm[i].data(), uint32_t(pcm[i].size() * 2), 48000, 16, 1};
            const ObjectHandle h = c.M3D_allocate_3D_sample_handle();
            ASSERT_NE(h, 0u);
            client.handle = h;
            client.started = true;
            c.M3D_set_3D_EOS(reinterpret_cast<quendra::HostValue>(&client), h, onSampleEnd);
            ASSERT_EQ(c.M3D_set_3D_sample_data(h, &sound), 1);
            // A single pass, so that the buffer runs out and its notification starts the sample
            // again.
            c.M3D_set_3D_sample_loop_count(h, 1);
            // Automatic position updates together with the velocity below bring the host's timer
            // thread into the race.
            c.M3D_3D_auto_update_position(h, 1);
            c.M3D_set_3D_velocity_vector(h, 0.01f, 0.0f, 0.0f);
            c.M3D_start_3D_sample(h);
            handles.push_back(h);
        }
        // Wait, by count, until the engine's thread is busy restarting them.
        const uint64_t from = gBufferEnds.load();
        // The counter still holds the ends of earlier phases and rounds, hence the difference.
        // Moving the listener in the meantime keeps this thread inside the provider while
        // callbacks run on the engine's thread.
        while (gBufferEnds.load() - from < kEndsPerRound) {
            c.M3D_set_3D_position(c.M3D_3D_open_listener(), float(round), 0.0f, 0.0f);
            progress.fetch_add(1);
            std::this_thread::yield();
        }
        ASSERT_EQ(c.M3D_activate(0), 0);
        gDeactivated = true;
        progress.fetch_add(1);
        // The pool is gone: its handles are no sample any more.
        for (ObjectHandle h : handles) EXPECT_EQ(c.M3D_3D_sample_status(h), 0u);
        // The automatic updates of the 16 samples were not switched off here, so the deactivation
        // itself must have removed their timers.
        EXPECT_EQ(host.timers().size(), 0u);
        EXPECT_EQ(c.M3D_active_3D_sample_count(), 0);
    }
    ASSERT_EQ(c.M3D_shutdown(), 0);
    // One total over all rounds, read after the last shutdown.
    EXPECT_EQ(gEndsAfterDeactivation.load(), 0);
}

// Every getter on one thread while another calls every setter of the same
// playing sample: each answer is one of the two sets of values the setters
// alternate between, and an answer of several values is one whole set, as
// one setter left it. Bounded in rounds and time; ThreadSanitizer sees every
// access of both threads.
void gettersRaceSetters() {
    constexpr auto kBudget = 2s;
    constexpr int kMostRounds = 200000;
    const Entries& c = gCalls;
    ASSERT_EQ(c.M3D_startup(), 0);
    ASSERT_EQ(c.M3D_activate(1), 0);
    const std::vector<int16_t> pcm = tone(4800, 330);
    const SampleDataInfo sound = {1, pcm.data(), uint32_t(pcm.size() * 2), 48000, 16, 1};
    const ObjectHandle h = c.M3D_allocate_3D_sample_handle();
    ASSERT_NE(h, 0u);
    ASSERT_EQ(c.M3D_set_3D_sample_data(h, &sound), 1);
    c.M3D_set_3D_sample_loop_count(h, 0);
    c.M3D_start_3D_sample(h);

    // One complete set of arguments for the setters. Each field differs between the two sets
    // below, so a single answer is enough to tell which set it came from.
    struct Values {
        SampleVolume volume;
        int32_t rate;
        uint32_t offset, loops;
        float maximum, minimum, inner, outer;
        int32_t outerVolume;
        float obstruction, occlusion, effects;
        float x, y, z;
    };
#if QUENDRA_OLDER_HOST
    const Values sets[2] = {{32, 22050, 0, 2, 100, 1, 90, 180, 32, 0.25f, 0.125f, 0.25f, 1, 2, 3},
                            {96, 44100, 960, 3, 200, 2, 120, 240, 64, 0.5f, 0.375f, 0.75f, 4, 5, 6}};
#else
    // The fractions are sums of powers of two, such as 0.375 = 0.25 + 0.125, and a float holds
    // them exactly. The getters' answers can therefore be compared with == and need no tolerance.
    const Values sets[2] = {{0.25f, 22050, 0, 2, 100, 1, 90, 180, 32, 0.25f, 0.125f, 0.25f, 1, 2, 3},
                            {0.75f, 44100, 960, 3, 200, 2, 120, 240, 64, 0.5f, 0.375f, 0.75f, 4, 5, 6}};
#endif
    // Each setter is its own call, so only the values passed in one call belong together. A getter
    // for the rate may see the first set while the getter after it already sees the second.
    auto set = [&](const Values& v) {
        c.M3D_set_3D_sample_volume(h, v.volume);
        c.M3D_set_3D_sample_playback_rate(h, v.rate);
        c.M3D_set_3D_sample_offset(h, v.offset);
        c.M3D_set_3D_sample_loop_count(h, v.loops);
        // The blocks are 0 to 480 and 960 to 1440, both within the 9600 bytes of the sound.
        c.M3D_set_3D_sample_loop_block(h, int32_t(v.offset), int32_t(v.offset) + 480);
        c.M3D_set_3D_sample_distances(h, v.maximum, v.minimum);
        c.M3D_set_3D_sample_cone(h, v.inner, v.outer, v.outerVolume);
        c.M3D_set_3D_sample_obstruction(h, v.obstruction);
        c.M3D_set_3D_sample_occlusion(h, v.occlusion);
        c.M3D_set_3D_sample_effects_level(h, v.effects);
        c.M3D_set_3D_position(h, v.x, v.y, v.z);
        c.M3D_set_3D_velocity_vector(h, v.x / 1000, v.y / 1000, v.z / 1000);
        // The same for both sets, so the reader can check the orientation against fixed numbers
        // while it is being rewritten.
        c.M3D_set_3D_orientation(h, 0, 0, 1, 0, 1, 0);
    };
    set(sets[0]);

    std::atomic<bool> stop{false};
    std::atomic<int> setterRounds{0};
    // The first set is in place before this thread starts, so the earliest getters do not meet
    // default values that belong to neither set. No ASSERT stands between here and the join, as an
    // early return would destroy a joinable thread.
    std::thread setter([&] {
        for (int r = 0; !stop.load() && r < kMostRounds; ++r) {
            set(sets[r % 2]);
            setterRounds.fetch_add(1, std::memory_order_relaxed);
        }
    });
    int getterRounds = 0, wrong = 0, torn = 0;
    // 0 or 1 for a value of the first or the second set, -1 for neither.
    auto which = [](auto value, auto first, auto second) { return value == first ? 0 : value == second ? 1 : -1; };
    const auto deadline = std::chrono::steady_clock::now() + kBudget;
    for (; getterRounds < kMostRounds && std::chrono::steady_clock::now() < deadline; ++getterRounds) {
        const Values &a = sets[0], &b = sets[1];
        // These answers come from separate calls and may mix both sets, so only a value found in
        // neither counts as wrong. The length is not touched by the setters and must stay that of
        // the bound sound.
        const int singles[] = {
            which(c.M3D_3D_sample_volume(h), a.volume, b.volume),
            which(c.M3D_3D_sample_playback_rate(h), a.rate, b.rate),
            which(c.M3D_3D_sample_offset(h), a.offset, b.offset),
            which(c.M3D_3D_sample_loop_count(h), a.loops, b.loops),
            which(c.M3D_3D_sample_obstruction(h), a.obstruction, b.obstruction),
            which(c.M3D_3D_sample_occlusion(h), a.occlusion, b.occlusion),
            which(c.M3D_3D_sample_effects_level(h), a.effects, b.effects),
            c.M3D_3D_sample_length(h) == sound.length ? 0 : -1,
        };
        for (int w : singles) wrong += w < 0;
        float maximum = 0, minimum = 0, inner = 0, outer = 0, x = 0, y = 0, z = 0, face[6] = {};
        int32_t outerVolume = 0;
        c.M3D_3D_sample_distances(h, &maximum, &minimum);
        c.M3D_3D_sample_cone(h, &inner, &outer, &outerVolume);
        c.M3D_3D_position(h, &x, &y, &z);
        // Each row holds what one getter call returned, as set numbers. Distances have only two
        // parts, and -2 fills the third place so that it is not taken for the -1 of an unknown
        // value.
        const int wholes[][3] = {
            {which(maximum, a.maximum, b.maximum), which(minimum, a.minimum, b.minimum), -2},
            {which(inner, a.inner, b.inner), which(outer, a.outer, b.outer),
             which(outerVolume, a.outerVolume, b.outerVolume)},
            {which(x, a.x, b.x), which(y, a.y, b.y), which(z, a.z, b.z)},
        };
        for (const auto& parts : wholes) {
            // The third part is compared with -1 exactly, so that the filler -2 passes.
            wrong += parts[0] < 0 || parts[1] < 0 || parts[2] == -1;
            // A maximum of 100 with a minimum of 2 gives the row 0, 1, -2: both values are known,
            // so wrong stays as it is, but they come from different calls and torn goes up by one.
            torn += parts[0] != parts[1] || (parts[2] >= 0 && parts[2] != parts[0]);
        }
        c.M3D_3D_velocity(h, &x, &y, &z);
        c.M3D_3D_orientation(h, &face[0], &face[1], &face[2], &face[3], &face[4], &face[5]);
        // The setters write the face (0, 0, 1) and the up vector (0, 1, 0) each time, so these two
        // components must read 1 at any moment. The velocity is read only to take part in the
        // race.
        wrong += face[2] != 1.0f || face[4] != 1.0f;
    }
    stop = true;
    setter.join();
    c.M3D_release_3D_sample_handle(h);
    ASSERT_EQ(c.M3D_activate(0), 0);
    ASSERT_EQ(c.M3D_shutdown(), 0);
    std::printf("getters against setters: %d rounds of every getter, %d of every setter\n", getterRounds,
                setterRounds.load());
    EXPECT_EQ(wrong, 0) << "answers that no setter gave";
    EXPECT_EQ(torn, 0) << "answers of several values from two setters' calls";
    // Without at least one round on each side, zero wrong answers would prove nothing.
    EXPECT_GT(getterRounds, 0);
    EXPECT_GT(setterRounds.load(), 0);
}

// Gives each test a fresh working folder, so that settings left by one run cannot influence
// another.
class Stress : public ::testing::Test {
protected:
    void SetUp() override {
        // Activation reads and writes the settings file in the current folder.
        char folder[] = "/tmp/quendra-stress-XXXXXX";
        // mkdtemp writes the generated name over the X characters, so the template has to be a
        // writable array.
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        ASSERT_EQ(chdir(folder), 0);
    }
    void TearDown() override {
        // rmdir removes only an empty folder, so both files go first. Removing a file that does
        // not exist fails without effect, and the result is not looked at.
        std::remove((folder_ + "/Vellacorde.ini").c_str());
        std::remove((folder_ + "/Vellacorde.tmp").c_str());
        rmdir(folder_.c_str());
    }
    std::string folder_;
};

// Three phases share one load of the provider: random calls from four threads, deactivation under
// live notifications, and getters against setters. Each phase starts up and shuts down by itself,
// and the counters are judged at the very end, so they cover the callbacks of the later phases
// too.
TEST_F(Stress, ManyThreadsEngineThreadAndTimerThread) {
    qhost::Host host(std::string(QUENDRA_BIN_DIR) + "/libmss32.so");
    const qhost::LoadedProvider provider = host.load(std::string(QUENDRA_BIN_DIR) + "/" + kProvider);
    ASSERT_NE(provider.module, nullptr) << host.lastError();
    resolveAll(host);
    const Entries& c = gCalls;
    ASSERT_EQ(c.M3D_startup(), 0);
    ASSERT_EQ(c.M3D_activate(1), 0);

    std::vector<std::vector<int16_t>> pcm = {tone(480, 440), tone(960, 660), tone(4800, 220), tone(1, 100)};
    // The entries point into pcm, so pcm must stay unchanged until the provider has been shut
    // down.
    std::vector<SampleDataInfo> sounds;
    for (const auto& p : pcm)
        sounds.push_back({1, p.data(), uint32_t(p.size() * 2), 48000, 16, 1});

    const ObjectHandle listener = c.M3D_3D_open_listener();
    std::vector<EosClient> restarting(kSelfRestarting);
    // These two samples are started once here and from then on only by their own notifications, so
    // the engine's thread is at work throughout the run.
    for (auto& r : restarting) {
        r.handle = c.M3D_allocate_3D_sample_handle();
        r.restart = true;
        ASSERT_NE(r.handle, 0u);
        c.M3D_set_3D_EOS(reinterpret_cast<quendra::HostValue>(&r), r.handle, onSampleEnd);
        ASSERT_EQ(c.M3D_set_3D_sample_data(r.handle, &sounds[0]), 1);
        c.M3D_3D_auto_update_position(r.handle, 1);
        c.M3D_set_3D_velocity_vector(r.handle, 0.01f, 0.0f, 0.0f);
        c.M3D_start_3D_sample(r.handle);
    }

    std::atomic<uint64_t> progress{0};
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    // No progress for the watchdog's whole period means a deadlock: the run
    // fails loudly instead of hanging until the outer timeout.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(doneLock);
        uint64_t seen = ~0ull;
        while (!done) {
            // Returns true as soon as done is set, so a normal run does not wait out the period. A
            // stall is noticed when two wakeups read the same count, which is 90 to 180 s after it
            // begins.
            if (doneSignal.wait_for(lock, kWatchdog, [&] { return done; })) return;
            const uint64_t now = progress.load();
            if (now == seen) {
                std::fprintf(stderr, "watchdog: no progress for %lld s, deadlock\n",
                             static_cast<long long>(kWatchdog.count()));
                std::abort();
            }
            seen = now;
        }
    });

    // Sized before the threads start, because each thread keeps a reference to its element and
    // growing the vector would move it.
    std::vector<Worker> workers(kThreads);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + kTimeBudget;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        workers[t].index = t;
        workers[t].handles.assign(kHandlesPerThread, 0);
        workers[t].clients.reset(new EosClient[kHandlesPerThread]);
        threads.emplace_back(work, std::ref(workers[t]), std::cref(sounds), listener, deadline, std::ref(progress));
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Set before the releases, so that a callback that reads the flag from now on no longer starts
    // its sample again.
    gStopRestarting = true;
    for (auto& w : workers)
        for (ObjectHandle h : w.handles)
            if (h) {
                giving(h);
                c.M3D_release_3D_sample_handle(h);
            }
    for (auto& r : restarting) c.M3D_release_3D_sample_handle(r.handle);
    // A worker may have left the automatic update of the listener switched on, and its timer would
    // otherwise be counted as left over below.
    c.M3D_3D_auto_update_position(listener, 0);
    // Both counts are taken before the deactivation, which clears them anyway. Taken here, they
    // show that releasing the samples alone was enough.
    const int32_t leftActive = c.M3D_active_3D_sample_count();
    const uint32_t timersLeft = static_cast<uint32_t>(host.timers().size());
    ASSERT_EQ(c.M3D_activate(0), 0);
    ASSERT_EQ(c.M3D_shutdown(), 0);
    {
        // The flag changes under the lock, so the watchdog cannot test it as false and then go to
        // sleep just after the notification has been sent.
        std::lock_guard<std::mutex> lock(doneLock);
        done = true;
    }
    doneSignal.notify_all();
    watchdog.join();
    deactivateWhileNotificationsAreLive(host);
    gettersRaceSetters();
    EXPECT_TRUE(host.unload(provider));

    uint64_t total = gCallbackCalls.load();
    for (const auto& w : workers) total += w.operations;
    std::printf("stress: %d host threads, %llu entry calls (%llu from end-of-sample callbacks), "
                "%llu buffer ends, %.1f s, %.0f calls/s\n",
                kThreads, static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(gCallbackCalls.load()),
                static_cast<unsigned long long>(gBufferEnds.load()), seconds, total / seconds);
    EXPECT_EQ(gBadStatus.load(), 0);
    EXPECT_EQ(gFalseDone.load(), 0);
    EXPECT_EQ(gDoubleHanded.load(), 0);
    EXPECT_EQ(leftActive, 0);
    EXPECT_EQ(timersLeft, 0u);
    // The engine's thread really took part.
    EXPECT_GT(gBufferEnds.load(), 0u);
    for (const auto& w : workers) EXPECT_GT(w.operations, 0u);
}


// ---- the lifecycle racing every entry ----
//
// One host thread deactivates and activates again (now and then shuts down
// and starts up) while three others call entries at random on handles that
// go stale under them, the engine's thread restarts samples and, now and
// then, deactivates or shuts down and starts up from inside its callback.
// Nothing may crash, deadlock, read a freed pool or report a status that is
// none; once the provider is shut down, nothing may notify the host.

constexpr int kChurners = 3;
// Only time bounds the churners; unlike the workers above, they have no limit on operations.
constexpr auto kLifecycleBudget = 6s;

std::atomic<uint64_t> gLifecycleEnds{0};
std::atomic<uint64_t> gEndsAfterShutdown{0};
// Set only after the final shutdown. Before that, a notification after a shutdown may simply
// belong to the next start.
std::atomic<bool> gShutDownForGood{false};
std::atomic<uint64_t> gCallbackLifecycleCalls{0};
std::atomic<int> gBadResult{0};
std::atomic<uint32_t> gCallbackDice{1};

// Of the accepted results, 8 is the one the lifecycle loop treats as not started. The race can
// make any of the three a proper answer, so a caller cannot expect one in particular.
bool validResult(int32_t r) { return r == 0 || r == 2 || r == 8; }

// Status 0 is accepted here, unlike in onSampleEnd, because another thread may have taken down the
// pool the handle came from. For the same reason the started flag is not consulted.
void QAPI onChurnedEnd(quendra::HostValue client) {
    const auto* who = reinterpret_cast<const EosClient*>(client);
    gLifecycleEnds.fetch_add(1, std::memory_order_relaxed);
    if (gShutDownForGood.load()) gEndsAfterShutdown.fetch_add(1);
    const Entries& c = gCalls;
    const ObjectHandle handle = who->handle.load();
    const uint32_t status = c.M3D_3D_sample_status(handle);
    if (status != 0 && !validStatus(status)) gBadStatus.fetch_add(1);
    if (gStopRestarting.load()) return;
    // A cheap shared die: the engine's thread is one thread per engine.
    const uint32_t roll = gCallbackDice.fetch_add(0x9E3779B9u) * 2654435761u >> 16;
    // The product wraps at 32 bits and the shift keeps its upper half, so a roll lies between 0
    // and 65535. The first is 40503, which leaves 103 modulo 400 and 3 modulo 1500 and so restarts
    // the sample. About one roll in 400 deactivates and one in 1500 shuts down; no roll meets both
    // conditions.
    if (roll % 400 == 0) {
        // Nothing is activated again here; the lifecycle loop does that in its next cycle.
        if (!validResult(c.M3D_activate(0))) gBadResult.fetch_add(1);
        gCallbackLifecycleCalls.fetch_add(1);
    } else if (roll % 1500 == 1) {
        if (!validResult(c.M3D_shutdown()) || !validResult(c.M3D_startup())) gBadResult.fetch_add(1);
        gCallbackLifecycleCalls.fetch_add(1);
    } else {
        c.M3D_start_3D_sample(handle);
    }
}

// Handles are not entered in gHeld as in work(): a deactivation invalidates them behind the
// thread's back, and a later pool may give the same number to somebody else. What is still held at
// the end is left to the final shutdown.
void churn(int index, const std::vector<SampleDataInfo>& sounds, ObjectHandle listener,
           std::chrono::steady_clock::time_point deadline, std::atomic<uint64_t>& progress, uint64_t& operations,
           EosClient* clients) {
    std::mt19937 rng(777u + index);
    const Entries& c = gCalls;
    ObjectHandle handles[kHandlesPerThread] = {};
    while (std::chrono::steady_clock::now() < deadline) {
        const size_t i = rng() % kHandlesPerThread;
        ObjectHandle& h = handles[i];
        switch (rng() % 20) {
            case 0:
            case 1:
                if (!h) h = c.M3D_allocate_3D_sample_handle();
                if (h) {
                    // Runs for a handle that was already held as well, so the callback is
                    // registered again if the pool has been replaced since.
                    clients[i].handle = h;
                    c.M3D_set_3D_EOS(reinterpret_cast<quendra::HostValue>(&clients[i]), h, onChurnedEnd);
                }
                break;
            case 2:
                c.M3D_release_3D_sample_handle(h);
                h = 0;
                break;
            case 3:
            case 4:
                if (c.M3D_set_3D_sample_data(h, &sounds[rng() % sounds.size()])) {
                    // The handle may name a slot of a later pool by now.
                    clients[i].handle = h;
                    c.M3D_set_3D_EOS(reinterpret_cast<quendra::HostValue>(&clients[i]), h, onChurnedEnd);
                    c.M3D_set_3D_sample_loop_count(h, 1);
                    c.M3D_start_3D_sample(h);
                }
                break;
            case 5:
            case 6: c.M3D_start_3D_sample(h); break;
            case 7: c.M3D_stop_3D_sample(h); break;
            case 8: c.M3D_resume_3D_sample(h); break;
            case 9: c.M3D_end_3D_sample(h); break;
            case 10: c.M3D_set_3D_sample_volume(h, SampleVolume(rng() % 2)); break;
            case 11: c.M3D_set_3D_sample_loop_count(h, rng() % 3); break;
            case 12: c.M3D_set_3D_sample_occlusion(h, anyFloat(rng)); break;
            case 13: c.M3D_set_3D_sample_effects_level(h, anyFloat(rng)); break;
            case 14: c.M3D_set_3D_position(rng() % 2 ? h : listener, anyFloat(rng), anyFloat(rng), anyFloat(rng)); break;
            case 15: c.M3D_3D_auto_update_position(rng() % 2 ? h : listener, int32_t(rng() % 2)); break;
            case 16: c.M3D_set_3D_room_type(int32_t(rng() % 24)); break;
            case 17:
                // The count changes under the other threads, so only its sign can be checked.
                if (c.M3D_active_3D_sample_count() < 0) gBadStatus.fetch_add(1);
                break;
            default: {
                const uint32_t status = c.M3D_3D_sample_status(h);
                if (status != 0 && !validStatus(status)) gBadStatus.fetch_add(1);
                // Gone with a deactivation: the handle names nothing now.
                if (status == 0) h = 0;
                break;
            }
        }
        // A reference to this thread's own element, read by the test only after the join, so it
        // needs no atomic.
        ++operations;
        progress.fetch_add(1, std::memory_order_relaxed);
    }
}

TEST_F(Stress, LifecycleRacesEveryEntry) {
    qhost::Host host(std::string(QUENDRA_BIN_DIR) + "/libmss32.so");
    const qhost::LoadedProvider provider = host.load(std::string(QUENDRA_BIN_DIR) + "/" + kProvider);
    ASSERT_NE(provider.module, nullptr) << host.lastError();
    resolveAll(host);
    const Entries& c = gCalls;
    ASSERT_EQ(c.M3D_startup(), 0);
    ASSERT_EQ(c.M3D_activate(1), 0);

    // Short sounds, so that buffers end all the time; one each per thread's
    // handles at most four players may share.
    std::vector<std::vector<int16_t>> pcm;
    // The lengths cycle through 1, 98, 195 and 292 frames, about 6 ms at most. There are twelve
    // separate buffers, so the samples spread over different data.
    for (int i = 0; i < 12; ++i) pcm.push_back(tone(1 + 97 * (i % 4), 300 + 20 * i));
    std::vector<SampleDataInfo> sounds;
    for (const auto& p : pcm) sounds.push_back({1, p.data(), uint32_t(p.size() * 2), 48000, 16, 1});
    const ObjectHandle listener = c.M3D_3D_open_listener();

    std::atomic<uint64_t> progress{0};
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        uint64_t seen = ~0ull;
        for (int waited = 0; !finished.load(); ++waited) {
            std::this_thread::sleep_for(100ms);
            // Compares every 600 passes of 100 ms, which is 60 s. While other threads still count,
            // one stuck thread does not show; after the deadline they finish, the join waits and
            // the counter stands still.
            if (waited % 600 != 599) continue;
            const uint64_t now = progress.load();
            if (now == seen) {
                std::fprintf(stderr, "watchdog: the lifecycle race made no progress, deadlock\n");
                std::abort();
            }
            seen = now;
        }
    });

    const auto deadline = std::chrono::steady_clock::now() + kLifecycleBudget;
    // Owned by the test and not by the threads, because the engine's thread may read a record
    // after its churner has ended. Growing this vector moves the pointers, not the arrays.
    std::vector<std::unique_ptr<EosClient[]>> clients;
    std::vector<uint64_t> operations(kChurners, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kChurners; ++t) {
        clients.emplace_back(new EosClient[kHandlesPerThread]);
        threads.emplace_back(churn, t, std::cref(sounds), listener, deadline, std::ref(progress),
                             std::ref(operations[t]), clients.back().get());
    }
    uint64_t cycles = 0, restarts = 0;
    std::mt19937 rng(4242u);
    while (std::chrono::steady_clock::now() < deadline) {
        // The provider stays active for up to 20 ms before it is taken down, and about one cycle
        // in eight goes through a full shutdown.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        if (rng() % 8 == 0) {
            // Shut down and start up again; a callback may have done either.
            const int32_t down = c.M3D_shutdown();
            const int32_t up = c.M3D_startup();
            if (!validResult(down) || !validResult(up)) gBadResult.fetch_add(1);
            ++restarts;
        } else {
            if (!validResult(c.M3D_activate(0))) gBadResult.fetch_add(1);
        }
        // Up to 2 ms in which the churners call into a provider that is not active, unless
        // something brings it up sooner.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
        int32_t up = c.M3D_activate(1);
        // Not started: a callback's shutdown came last.
        if (up == 8 && c.M3D_startup() == 0) up = c.M3D_activate(1);
        // The second attempt can also answer 8 if another callback shuts down in between. That is
        // accepted, and the next cycle tries again.
        if (!validResult(up)) gBadResult.fetch_add(1);
        ++cycles;
        progress.fetch_add(1);
    }
    for (auto& t : threads) t.join();

    // Must come before the final shutdown: onChurnedEnd then returns before its roll, so later
    // callbacks do not start the provider up again.
    gStopRestarting = true;
    c.M3D_3D_auto_update_position(listener, 0);
    // However the counts went, down for good now.
    while (c.M3D_shutdown() == 0) {
    }
    gShutDownForGood = true;
    // The entries are still called after the shutdown and have to answer as empty: no active
    // samples and no handle.
    EXPECT_EQ(c.M3D_active_3D_sample_count(), 0);
    EXPECT_EQ(c.M3D_allocate_3D_sample_handle(), 0u);
    // Gives a late notification time to arrive and be counted before the provider is unloaded.
    std::this_thread::sleep_for(100ms);
    finished = true;
    watchdog.join();
    // The churners left automatic updates running on their samples, so the shutdown must have
    // removed those timers.
    EXPECT_EQ(host.timers().size(), 0u);
    EXPECT_TRUE(host.unload(provider));

    uint64_t calls = 0;
    for (uint64_t n : operations) calls += n;
    std::printf("lifecycle race: %llu activation cycles (%llu restarts), %llu entry calls on %d threads, "
                "%llu buffer ends, %llu lifecycle calls from callbacks\n",
                static_cast<unsigned long long>(cycles), static_cast<unsigned long long>(restarts),
                static_cast<unsigned long long>(calls), kChurners,
                static_cast<unsigned long long>(gLifecycleEnds.load()),
                static_cast<unsigned long long>(gCallbackLifecycleCalls.load()));
    EXPECT_EQ(gBadStatus.load(), 0);
    EXPECT_EQ(gBadResult.load(), 0);
    EXPECT_EQ(gEndsAfterShutdown.load(), 0u);
    // The race took place: a few changes at least, even on a slow machine.
    EXPECT_GE(cycles, 3u);
    EXPECT_GT(gLifecycleEnds.load(), 0u);
    for (uint64_t n : operations) EXPECT_GT(n, 0u);
}

}  // namespace
