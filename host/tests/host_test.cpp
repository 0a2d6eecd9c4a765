/*
 * Runs the host library from outside, first through its raw exports and then with two real
 * provider libraries. The registry and timer tests look up exports with dlsym and compare their
 * effects with what the qhost::Host wrapper reports. Timers are driven both by hand, where ticks
 * can be counted exactly, and by the host's own thread. The provider tests run once per library
 * and also use host builds that lack an export, to see when registration happens and whether
 * anything keeps the host mapped afterwards.
 */
#include "host_driver.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

using quendra::InterfaceEntry;

const std::string kBin = QUENDRA_BIN_DIR;

// F is the export's function pointer type and isn't checked against the library. A missing export
// is recorded as a failure but doesn't end the test, because the fatal ASSERT macros can't be used
// in a function that returns a value.
template <typename F>
F entry(const qhost::Host& host, const char* name) {
    auto f = reinterpret_cast<F>(dlsym(host.module(), name));
    EXPECT_NE(f, nullptr) << name;
    return f;
}

// RTLD_NOLOAD asks about the library without loading it. A hit adds a reference, so it is closed
// again; otherwise the probe itself would keep the host mapped.
bool hostInProcess() {
    void* m = dlopen("libmss32.so", RTLD_NOW | RTLD_NOLOAD);
    if (m) dlclose(m);
    return m != nullptr;
}

TEST(Registry, CopiesEntriesAndWithdrawsByNameOrHandle) {
    qhost::Host host(kBin + "/libmss32.so");
    auto alloc = entry<quendra::host::AllocProviderHandle>(host, "RIB_alloc_provider_handle");
    auto reg = entry<quendra::host::RegisterInterface>(host, "RIB_register_interface");
    auto unreg = entry<quendra::host::UnregisterInterface>(host, "RIB_unregister_interface");
    const uint32_t a = alloc(0), b = alloc(0);
    ASSERT_NE(a, 0u);
    ASSERT_NE(a, b);
    char name[] = "first";
    // One attribute and one handler. Passing table + 1 with a count of 1 further down registers
    // the handler alone.
    InterfaceEntry table[2] = {{1, name, 7, 2}, {0, "handler", 0x1234, 0}};
    EXPECT_EQ(reg(a, "one", 2, table), 1);
    // The provider's array and names may go away at once.
    name[0] = 'X';
    table[0].token = 99;
    EXPECT_EQ(reg(a, "two", 1, table + 1), 1);
    EXPECT_EQ(reg(b, "one", 1, table + 1), 1);
    // Handle 0 stands for no provider and is refused, so it adds nothing to the lists checked
    // below.
    EXPECT_EQ(reg(0, "one", 1, table), 0);

    auto interfaces = host.interfaces(a);
    ASSERT_EQ(interfaces.size(), 2u);
    EXPECT_EQ(interfaces[0].name, "one");
    ASSERT_EQ(interfaces[0].entries.size(), 2u);
    EXPECT_EQ(interfaces[0].entries[0].name, "first");
    EXPECT_EQ(interfaces[0].entries[0].token, 7u);
    EXPECT_EQ(host.handler("two", "handler"), 0x1234u);
    EXPECT_THROW((void)host.handler("one", "first"), qhost::Error);  // an attribute is not callable

    // A second registration of an interface replaces the first.
    EXPECT_EQ(reg(a, "one", 1, table + 1), 1);
    // Down from two entries to one, and still at index 0: the replacement takes over the old
    // position.
    EXPECT_EQ(host.interfaces(a)[0].entries.size(), 1u);

    // No entry list means the whole interface is withdrawn, and the null name below withdraws what
    // is left under the handle. With its last interface gone, a is no longer listed as a provider.
    EXPECT_EQ(unreg(a, "two", 0, nullptr), 1);
    EXPECT_EQ(host.interfaces(a).size(), 1u);
    EXPECT_EQ(unreg(a, nullptr, 0, nullptr), 1);
    EXPECT_EQ(host.providers(), std::vector<uint32_t>{b});
}

TEST(Registry, RefusedHandlesAndPreferences) {
    qhost::Host host(kBin + "/libmss32.so");
    auto alloc = entry<quendra::host::AllocProviderHandle>(host, "RIB_alloc_provider_handle");
    auto library = entry<quendra::host::ProviderLibraryHandle>(host, "RIB_provider_library_handle");
    auto preference = entry<quendra::host::GetPreference>(host, "AIL_get_preference");
    EXPECT_EQ(library(), 0u);  // no library is being loaded
    host.refuseHandles(true);
    EXPECT_EQ(alloc(0), 0u);
    host.refuseHandles(false);
    EXPECT_NE(alloc(0), 0u);
    EXPECT_EQ(preference(5), 0);
    host.setPreference(5, -3);
    EXPECT_EQ(preference(5), -3);
    // One lookup before the preference was set and one after. The allocation count is also 2,
    // because the refused call is counted as well.
    EXPECT_EQ(host.callCount("_AIL_get_preference@4"), 2);
    EXPECT_EQ(host.callCount("RIB_alloc_provider_handle"), 2);
}

// Atomic because the callback may run on the host's timer thread while the test reads them. They
// outlive a single test, so each timer test sets ticks back to 0.
std::atomic<int> ticks{0};
std::atomic<uintptr_t> lastUser{0};
void QAPI onTick(quendra::HostValue user) {
    // Stored before the count goes up, so a test that has seen a tick also sees the user value
    // that came with it.
    lastUser = user;
    ++ticks;
}

// Looks up the timer exports once for a given host. The pointers lead into that host's library, so
// the object must not be used after the host is gone.
struct Timers {
    quendra::host::RegisterTimer registerTimer;
    quendra::host::SetTimerUser setUser;
    quendra::host::SetTimerFrequency setFrequency;
    quendra::host::StartTimer start;
    quendra::host::StopTimer stop;
    quendra::host::ReleaseTimerHandle release;
    explicit Timers(const qhost::Host& host)
        : registerTimer(entry<quendra::host::RegisterTimer>(host, "AIL_register_timer")),
          setUser(entry<quendra::host::SetTimerUser>(host, "AIL_set_timer_user")),
          setFrequency(entry<quendra::host::SetTimerFrequency>(host, "AIL_set_timer_frequency")),
          start(entry<quendra::host::StartTimer>(host, "AIL_start_timer")),
          stop(entry<quendra::host::StopTimer>(host, "AIL_stop_timer")),
          release(entry<quendra::host::ReleaseTimerHandle>(host, "AIL_release_timer_handle")) {}
};

TEST(Timers, ManualTicksCallRunningTimersWithTheirUserValue) {
    qhost::Host host(kBin + "/libmss32.so");
    Timers t(host);
    // Switched on before the start, so the host's thread adds no ticks of its own and the counts
    // below are exact.
    host.setManualTimers(true);
    ticks = 0;
    const uint32_t timer = t.registerTimer(onTick);
    ASSERT_NE(timer, 0u);
    EXPECT_EQ(t.setUser(timer, 0xABCD), 0u);
    // The setter returns the value it replaces: 0 for a fresh timer, then 0xABCD.
    EXPECT_EQ(t.setUser(timer, 0xBEEF), 0xABCDu);
    t.setFrequency(timer, 30);
    EXPECT_EQ(host.fireTimers(), 0);  // not started
    t.start(timer);
    EXPECT_EQ(host.fireTimers(), 1);
    EXPECT_EQ(host.fireTimers(), 1);
    EXPECT_EQ(ticks.load(), 2);
    EXPECT_EQ(lastUser.load(), 0xBEEFu);
    QHostTimerInfo info{};
    ASSERT_TRUE(host.timerInfo(timer, info));
    EXPECT_EQ(info.frequency, 30u);
    EXPECT_EQ(info.calls, 2u);
    t.stop(timer);
    EXPECT_EQ(host.fireTimers(), 0);
    t.release(timer);
    EXPECT_TRUE(host.timers().empty());
    EXPECT_EQ(t.registerTimer(nullptr), 0u);
}

TEST(Timers, ThreadTicksUntilStopped) {
    qhost::Host host(kBin + "/libmss32.so");
    Timers t(host);
    ticks = 0;
    const uint32_t timer = t.registerTimer(onTick);
    t.setUser(timer, 7);
    // At 200 calls a second the period is 5 ms, so three ticks take about 15 ms. The ten-second
    // deadline matters only on a stalled machine or when no ticks come.
    t.setFrequency(timer, 200);
    t.start(timer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ticks < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.stop(timer);
    // Read after stop has returned, so a callback that was still finishing is included. The 30 ms
    // pause below spans six periods, enough for a timer that was still running to show itself.
    const int seen = ticks;
    EXPECT_GE(seen, 3);
    EXPECT_EQ(lastUser.load(), 7u);
    // Once stop has returned no callback is running or will start.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ticks.load(), seen);
    t.release(timer);
}

// ---- the native providers through the host ----

struct ProviderCase {
    const char* library;
    bool newer;
};
// Found by GoogleTest through overload lookup, so a failure names the library instead of dumping
// the struct's bytes.
void PrintTo(const ProviderCase& c, std::ostream* os) { *os << c.library; }
class Loading : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(Loading, RegistersAtLoadAndWithdrawsAtUnload) {
    {
        qhost::Host host(kBin + "/libmss32.so");
        const auto loaded = host.load(kBin + "/" + GetParam().library, /*callRibMain=*/false);
        ASSERT_NE(loaded.module, nullptr) << host.lastError();
        // RIB_Main is not called here, so the registration must have come from the load itself,
        // under the handle the host reported for the library being loaded.
        ASSERT_EQ(host.providers(), std::vector<uint32_t>{loaded.libraryHandle});
        const auto interfaces = host.interfaces(loaded.libraryHandle);
        ASSERT_EQ(interfaces.size(), 2u);
        EXPECT_EQ(interfaces[0].entries.size(), 27u);
        EXPECT_EQ(interfaces[1].entries.size(), 43u);
        const auto name = reinterpret_cast<const char*>(host.call<uintptr_t>(
            "MSS 3D audio services", "PROVIDER_query_attribute", static_cast<int32_t>(-100)));
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, "DirectSound3D Hardware Support");
        EXPECT_TRUE(host.unload(loaded));
        EXPECT_TRUE(host.providers().empty());
    }
    // Checked outside the block, once the Host object has been destroyed; a reference still held
    // by the provider would keep the library mapped.
    EXPECT_FALSE(hostInProcess());
}

TEST_P(Loading, HostWithoutTheLibraryHandleWaitsForRibMain) {
    qhost::Host host(kBin + "/hosts/no-library-handle/libmss32.so");
    const auto loaded = host.load(kBin + "/" + GetParam().library, /*callRibMain=*/true);
    ASSERT_NE(loaded.module, nullptr) << host.lastError();
    // The newer library gets a second chance through RIB_Main and allocates a handle of its own,
    // giving one provider and one allocation. The other has no such path and stays at 0 for both.
    EXPECT_EQ(host.providers().size(), GetParam().newer ? 1u : 0u);
    EXPECT_EQ(host.callCount("RIB_alloc_provider_handle"), GetParam().newer ? 1 : 0);
    host.unload(loaded);
    EXPECT_TRUE(host.providers().empty());
}

TEST_P(Loading, RefusedLoadKeepsNoReferenceToTheHost) {
    {
        qhost::Host host(kBin + "/hosts/no-preference/libmss32.so");
        const auto loaded = host.load(kBin + "/" + GetParam().library, /*callRibMain=*/true);
        // Natively the library stays mapped, but registered nowhere.
        ASSERT_NE(loaded.module, nullptr);
        EXPECT_TRUE(host.providers().empty());
        // Stronger than the empty list: it rules out a registration that was made and then
        // withdrawn.
        EXPECT_EQ(host.callCount("RIB_register_interface"), 0);
    }
    EXPECT_FALSE(hostInProcess());
}

// Each test above runs once per library, and the last argument gives the runs readable names in
// place of an index.
INSTANTIATE_TEST_SUITE_P(Both, Loading,
                         ::testing::Values(ProviderCase{"libquendra.so", true}, ProviderCase{"libquendrah.so", false}),
                         [](const auto& info) { return info.param.newer ? "Quendra" : "Quendrah"; });

}  // namespace
