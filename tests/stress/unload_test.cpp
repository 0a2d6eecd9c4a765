// The host unloads the provider without shutting it down while sounds play:
// the engine's thread must not call code that is gone, then or at exit. Run
// in a child process, so that a crash at exit is seen as one.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host_driver.h"
#include "core/entries.h"

namespace {
bool gChild = false;
}

namespace {

#if QUENDRA_OLDER_HOST
constexpr const char* kProvider = "libquendrah.so";
#else
constexpr const char* kProvider = "libquendra.so";
#endif

// LeakSanitizer cannot stop the engine's thread in a child that exits while
// the engine still runs (its tracer faults); leaks are the stress test's
// business, this child checks that nothing crashes.

int endsSeen = 0;
void QAPI countEnd(quendra::HostValue) { ++endsSeen; }

// Exit codes of the child: 0 when everything went as it should.
int unloadWhilePlaying(bool withTimer) {
    char folder[] = "/tmp/quendra-unload-XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) return 10;
    qhost::Host host(std::string(QUENDRA_BIN_DIR) + "/libmss32.so");
    const qhost::LoadedProvider provider = host.load(std::string(QUENDRA_BIN_DIR) + "/" + kProvider);
    if (!provider.module) return 11;
    using quendra::ObjectHandle;
    auto startup = reinterpret_cast<decltype(&quendra::M3D_startup)>(host.handler("MSS 3D audio services", "M3D_startup"));
    auto activate = reinterpret_cast<decltype(&quendra::M3D_activate)>(host.handler("MSS 3D audio services", "M3D_activate"));
    auto allocate = reinterpret_cast<decltype(&quendra::M3D_allocate_3D_sample_handle)>(
        host.handler("MSS 3D audio services", "M3D_allocate_3D_sample_handle"));
    auto bind = reinterpret_cast<decltype(&quendra::M3D_set_3D_sample_data)>(
        host.handler("MSS 3D audio services", "M3D_set_3D_sample_data"));
    auto start = reinterpret_cast<decltype(&quendra::M3D_start_3D_sample)>(
        host.handler("MSS 3D audio services", "M3D_start_3D_sample"));
    auto loops = reinterpret_cast<decltype(&quendra::M3D_set_3D_sample_loop_count)>(
        host.handler("MSS 3D audio services", "M3D_set_3D_sample_loop_count"));
    auto autoUpdate = reinterpret_cast<decltype(&quendra::M3D_3D_auto_update_position)>(
        host.handler("MSS 3D audio services", "M3D_3D_auto_update_position"));
    auto eos = reinterpret_cast<decltype(&quendra::M3D_set_3D_EOS)>(host.handler("MSS 3D sample services", "M3D_set_3D_EOS"));
    if (startup() != 0 || activate(1) != 0) return 12;

    // Each sample its own data: a few players at most may share one.
    static std::vector<std::vector<int16_t>> pcm(8, std::vector<int16_t>(4800, 1000));
    for (int i = 0; i < 8; ++i) {
        const quendra::SampleDataInfo info{1, pcm[i].data(), uint32_t(pcm[i].size() * 2), 48000, 16, 1};
        const ObjectHandle h = allocate();
        if (!h || bind(h, &info) != 1) return 13;
        eos(0, h, countEnd);
        loops(h, i % 2 ? 0 : 1);  // endless and once
        if (withTimer) autoUpdate(h, 1);
        start(h);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!host.unload(provider)) return 14;
    // The engine's thread goes on rendering and ending buffers meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return 0;
}

// A host that shuts the provider down before unloading it gets the library
// unloaded for real, and a second load registers it again.
int shutDownUnloadAndLoadAgain() {
    char folder[] = "/tmp/quendra-reload-XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) return 20;
    qhost::Host host(std::string(QUENDRA_BIN_DIR) + "/libmss32.so");
    for (int round = 0; round < 2; ++round) {
        const qhost::LoadedProvider provider = host.load(std::string(QUENDRA_BIN_DIR) + "/" + kProvider);
        if (!provider.module) return 21;
        auto startup = reinterpret_cast<decltype(&quendra::M3D_startup)>(
            host.handler("MSS 3D audio services", "M3D_startup"));
        auto activate = reinterpret_cast<decltype(&quendra::M3D_activate)>(
            host.handler("MSS 3D audio services", "M3D_activate"));
        auto shutdown = reinterpret_cast<decltype(&quendra::M3D_shutdown)>(
            host.handler("MSS 3D audio services", "M3D_shutdown"));
        if (startup() != 0 || activate(1) != 0 || shutdown() != 0) return 22 + round;
        if (!host.unload(provider)) return 24;
    }
    return 0;
}

TEST(Reload, AfterAShutdownTheLibraryUnloadsAndRegistersAgain) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        gChild = true;
        std::exit(shutDownUnloadAndLoadAgain());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The last shutdown made inside an end-of-sample callback ends the sound on
// the engine's thread; the engine itself, which holds the library, goes with
// the next host-thread call. Until then an unload leaves the library mapped
// (and silent); after the next start-up and shut-down it unloads for real.
decltype(&quendra::M3D_shutdown) gShutdown = nullptr;
std::atomic<int> gEndsSeen{0};
std::atomic<int> gShutdownResult{-1};
void QAPI shutDownInside(quendra::HostValue) {
    gShutdownResult = gShutdown();
    ++gEndsSeen;
}
void QAPI countLateEnd(quendra::HostValue) { ++gEndsSeen; }

bool mapped(const std::string& path) {
    void* self = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (self) dlclose(self);
    return self != nullptr;
}

int shutDownInsideACallback(bool startAgain) {
    char folder[] = "/tmp/quendra-inside-XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) return 30;
    const std::string path = std::string(QUENDRA_BIN_DIR) + "/" + kProvider;
    qhost::Host host(std::string(QUENDRA_BIN_DIR) + "/libmss32.so");
    const qhost::LoadedProvider provider = host.load(path);
    if (!provider.module) return 31;
    using quendra::ObjectHandle;
    const auto entry = [&](const char* iface, const char* name) { return host.handler(iface, name); };
    auto startup = reinterpret_cast<decltype(&quendra::M3D_startup)>(entry("MSS 3D audio services", "M3D_startup"));
    auto activate = reinterpret_cast<decltype(&quendra::M3D_activate)>(entry("MSS 3D audio services", "M3D_activate"));
    gShutdown = reinterpret_cast<decltype(&quendra::M3D_shutdown)>(entry("MSS 3D audio services", "M3D_shutdown"));
    auto allocate = reinterpret_cast<decltype(&quendra::M3D_allocate_3D_sample_handle)>(
        entry("MSS 3D audio services", "M3D_allocate_3D_sample_handle"));
    auto bind = reinterpret_cast<decltype(&quendra::M3D_set_3D_sample_data)>(
        entry("MSS 3D audio services", "M3D_set_3D_sample_data"));
    auto start = reinterpret_cast<decltype(&quendra::M3D_start_3D_sample)>(
        entry("MSS 3D audio services", "M3D_start_3D_sample"));
    auto loops = reinterpret_cast<decltype(&quendra::M3D_set_3D_sample_loop_count)>(
        entry("MSS 3D audio services", "M3D_set_3D_sample_loop_count"));
    auto eos = reinterpret_cast<decltype(&quendra::M3D_set_3D_EOS)>(entry("MSS 3D sample services", "M3D_set_3D_EOS"));
    if (startup() != 0 || activate(1) != 0) return 32;
    static std::vector<std::vector<int16_t>> pcm(4, std::vector<int16_t>(4800, 1000));
    ObjectHandle handles[4] = {};
    for (int i = 0; i < 4; ++i) {
        const quendra::SampleDataInfo info{1, pcm[i].data(), uint32_t(pcm[i].size() * 2), 48000, 16, 1};
        const ObjectHandle h = handles[i] = allocate();
        if (!h || bind(h, &info) != 1) return 33;
        // The first ends after 0.1 s and shuts down; the others would end
        // later (once) or never.
        eos(0, h, i == 0 ? shutDownInside : countLateEnd);
        loops(h, i == 0 ? 1 : i == 1 ? 3 : 0);
    }
    // Started once all are set up: a host call after the shutdown would
    // finish the engine's teardown (a slow binding under a sanitizer took
    // longer than the first sample plays).
    for (ObjectHandle h : handles) start(h);
    for (int waited = 0; gEndsSeen.load() == 0; ++waited) {
        if (waited > 300) return 34;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (gShutdownResult.load() != 0) return 35;
    if (gEndsSeen.load() != 1) return 36;  // nothing reported after the shutdown
    if (startAgain && (startup() != 0 || gShutdown() != 0)) return 37;
    if (!host.unload(provider)) return 38;
    // Without the host's next calls the engine still lives and holds the library.
    if (mapped(path) != !startAgain) return 39;
    return 0;
}

class ShutdownInsideACallback : public ::testing::TestWithParam<bool> {};

TEST_P(ShutdownInsideACallback, EndsTheSoundAndTheLibraryLeavesOnceTheEngineIsGone) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        gChild = true;
        std::exit(shutDownInsideACallback(GetParam()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(StartedAgain, ShutdownInsideACallback, ::testing::Values(false, true));

class Unload : public ::testing::TestWithParam<bool> {};

TEST_P(Unload, WithoutShutdownWhileSoundsPlayNeverCrashes) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        gChild = true;
        std::exit(unloadWhilePlaying(GetParam()));  // runs every exit handler
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Timers, Unload, ::testing::Values(false, true));

}  // namespace

extern "C" int __lsan_is_turned_off() { return gChild ? 1 : 0; }
