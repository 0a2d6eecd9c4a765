/*
 * Tests how the provider binds to its host, registers its two interface tables and withdraws them
 * again. The fake platform offers a host module whose exports point at small recording functions,
 * so whatever the provider passes to the host ends up in gRecord, where the tests compare it with
 * the expected tables. The provider's own state is watched beside it: the handle kept in gEngine,
 * the binding in gHost and the reference count on the module. These globals outlive a single test,
 * so gRecord is reset in SetUp, and tests that loop over cases reset it for each case.
 */
#include "provider/registration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake/provider_fixture.h"
#include "core/entries.h"
#include "core/host_binding.h"

namespace quendra {
namespace {

// ---- a recording host behind the fake's module ----

struct Row {
    // 0 marks a function, 1 an attribute and 2 a preference, matching what fn, attr and pref
    // build.
    uint32_t kind;
    std::string name;
    // The handler's address for a function, the number of the attribute or preference otherwise.
    uintptr_t token;
    uint32_t subtype;
};
struct Registration {
    ProviderHandle provider;
    std::string name;
    int32_t count;
    std::vector<Row> rows;  // copied: the provider discards its array
};
// Holds the raw pointers, because the unload passes null for both name and entries, and a
// std::string cannot be built from null.
struct Unregistration {
    ProviderHandle provider;
    const char* name;
    int32_t count;
    const InterfaceEntry* entries;
};

// The two default handles differ, so a test can tell from the value alone which host function
// supplied it. Assigning a new HostRecord brings back these defaults and empties the lists.
struct HostRecord {
    ProviderHandle libraryHandle = 0x51;
    ProviderHandle allocatedHandle = 0x77;
    std::vector<uint32_t> allocCalls;
    int libraryHandleCalls = 0;
    std::vector<Registration> registrations;
    std::vector<Unregistration> unregistrations;
} gRecord;

// Keeps the argument of every call, so a test can check both that the provider asked and what it
// asked with. Setting allocatedHandle to 0 plays a host that refuses.
ProviderHandle QAPI fakeAlloc(uint32_t module) {
    gRecord.allocCalls.push_back(module);
    return gRecord.allocatedHandle;
}
ProviderHandle QAPI fakeLibraryHandle() {
    ++gRecord.libraryHandleCalls;
    return gRecord.libraryHandle;
}
// Copies each row while the call is still running, names included, since the array is only good
// for that long. The interface name and every entry name must be non-null, as they become
// std::string objects.
int32_t QAPI fakeRegister(ProviderHandle provider, const char* name, int32_t count,
                          const InterfaceEntry* entries) {
    Registration r{provider, name, count, {}};
    for (int32_t i = 0; i < count; ++i)
        r.rows.push_back({entries[i].kind, entries[i].entryName, entries[i].token, entries[i].subtype});
    gRecord.registrations.push_back(r);
    return 1;
}
// Stores the arguments as they came and never follows the pointers, so null is fine here.
int32_t QAPI fakeUnregister(ProviderHandle provider, const char* name, int32_t count,
                            const InterfaceEntry* entries) {
    gRecord.unregistrations.push_back({provider, name, count, entries});
    return 1;
}
// One address for each of the export names 4 to 10. They only have to resolve to something
// non-null; none of them is a function that could be called.
char otherEntries[7];

// ---- the expected tables ----

struct Expected {
    uint32_t kind;
    const char* name;
    uintptr_t token;
    uint32_t subtype;
    int arguments;  // of the handler's declaration; -1 for attributes and preferences
};

// Takes the argument count from the pointer's type, so M3D_set_3D_orientation gives 7 without
// being called. The noexcept is part of the match: a handler declared without it does not compile
// here.
template <typename R, typename... A>
constexpr int arity(R(QAPI*)(A...) noexcept) {
    return sizeof...(A);
}
// Builds a function row whose token is the handler's address. A wrong argument count is reported
// under the row's name and the table is still built, so one run can show several mismatches.
template <typename F>
Expected fn(const char* name, F* handler, int arguments) {
    // The declared parameter list must have the host's argument count.
    EXPECT_EQ(arity(handler), arguments) << name;
    return {0, name, reinterpret_cast<uintptr_t>(handler), 0, arguments};
}
// A negative token wraps when it is widened to uintptr_t: -100 becomes 0xFFFFFF9C in 32 bits, with
// further leading F digits in 64. The registered row must carry the same pattern.
Expected attr(const char* name, int32_t token, uint32_t subtype) {
    return {1, name, static_cast<uintptr_t>(token), subtype, -1};
}
// Differs from attr only in the kind, which is what separates an attribute from a preference of
// the same name and token.
Expected pref(const char* name, int32_t token, uint32_t subtype) {
    return {2, name, static_cast<uintptr_t>(token), subtype, -1};
}

// The order counts, because expectTable compares row by row. The six effect names appear twice
// with equal tokens and subtypes, first as attributes and then as preferences, and 15 functions
// follow, which makes 27 rows.
std::vector<Expected> expectedSampleServices() {
    return {
        attr("Reverb time", 1, 4), attr("Predelay time", 2, 4), attr("Damping", 3, 4),
        attr("Environment selection", 4, 2), attr("Effect volume", 5, 4), attr("Reverb Quality", 6, 2),
        pref("Reverb time", 1, 4), pref("Predelay time", 2, 4), pref("Damping", 3, 4),
        pref("Environment selection", 4, 2), pref("Effect volume", 5, 4), pref("Reverb Quality", 6, 2),
        fn("M3D_3D_room_type", M3D_3D_room_type, 0),
        fn("M3D_set_3D_room_type", M3D_set_3D_room_type, 1),
        fn("M3D_set_3D_sample_effects_level", M3D_set_3D_sample_effects_level, 2),
        fn("M3D_3D_sample_effects_level", M3D_3D_sample_effects_level, 1),
        fn("M3D_set_3D_EOS", M3D_set_3D_EOS, 3),
        fn("M3D_3D_sample_query_attribute", M3D_3D_sample_query_attribute, 2),
        fn("M3D_3D_set_sample_preference", M3D_3D_set_sample_preference, 3),
        fn("M3D_set_3D_speaker_type", M3D_set_3D_speaker_type, 1),
        fn("M3D_3D_speaker_type", M3D_3D_speaker_type, 0),
        fn("M3D_set_3D_sample_obstruction", M3D_set_3D_sample_obstruction, 2),
        fn("M3D_3D_sample_obstruction", M3D_3D_sample_obstruction, 1),
        fn("M3D_set_3D_sample_occlusion", M3D_set_3D_sample_occlusion, 2),
        fn("M3D_3D_sample_occlusion", M3D_3D_sample_occlusion, 1),
        fn("M3D_set_3D_sample_cone", M3D_set_3D_sample_cone, 4),
        fn("M3D_3D_sample_cone", M3D_3D_sample_cone, 4),
    };
}

// Holds 43 rows: three attributes, then functions. The two close entries share one handler, and
// SharedCloseHandlerDoesNothingToTheListener finds them by position, at 31 and 33 counted from
// zero. Inserting a row above them means changing those numbers as well.
std::vector<Expected> expectedAudioServices() {
    return {
        attr("Name", -100, 7), attr("Version", -101, 3), attr("Maximum supported samples", 0, 2),
        fn("PROVIDER_query_attribute", PROVIDER_query_attribute, 1),
        fn("M3D_startup", M3D_startup, 0),
        fn("M3D_error", M3D_error, 0),
        fn("M3D_shutdown", M3D_shutdown, 0),
        fn("M3D_set_provider_preference", M3D_set_provider_preference, 2),
        fn("M3D_activate", M3D_activate, 1),
        fn("M3D_allocate_3D_sample_handle", M3D_allocate_3D_sample_handle, 0),
        fn("M3D_release_3D_sample_handle", M3D_release_3D_sample_handle, 1),
        fn("M3D_start_3D_sample", M3D_start_3D_sample, 1),
        fn("M3D_stop_3D_sample", M3D_stop_3D_sample, 1),
        fn("M3D_resume_3D_sample", M3D_resume_3D_sample, 1),
        fn("M3D_end_3D_sample", M3D_end_3D_sample, 1),
        fn("M3D_set_3D_sample_data", M3D_set_3D_sample_data, 2),
        fn("M3D_set_3D_sample_volume", M3D_set_3D_sample_volume, 2),
        fn("M3D_set_3D_sample_playback_rate", M3D_set_3D_sample_playback_rate, 2),
        fn("M3D_set_3D_sample_offset", M3D_set_3D_sample_offset, 2),
        fn("M3D_set_3D_sample_loop_count", M3D_set_3D_sample_loop_count, 2),
        fn("M3D_set_3D_sample_loop_block", M3D_set_3D_sample_loop_block, 3),
        fn("M3D_3D_sample_status", M3D_3D_sample_status, 1),
        fn("M3D_3D_sample_volume", M3D_3D_sample_volume, 1),
        fn("M3D_3D_sample_playback_rate", M3D_3D_sample_playback_rate, 1),
        fn("M3D_3D_sample_offset", M3D_3D_sample_offset, 1),
        fn("M3D_3D_sample_length", M3D_3D_sample_length, 1),
        fn("M3D_3D_sample_loop_count", M3D_3D_sample_loop_count, 1),
        fn("M3D_set_3D_sample_distances", M3D_set_3D_sample_distances, 3),
        fn("M3D_3D_sample_distances", M3D_3D_sample_distances, 3),
        fn("M3D_active_3D_sample_count", M3D_active_3D_sample_count, 0),
        fn("M3D_3D_open_listener", M3D_3D_open_listener, 0),
        fn("M3D_3D_close_listener", closeObject, 1),
        fn("M3D_3D_open_object", M3D_3D_open_object, 0),
        fn("M3D_3D_close_object", closeObject, 1),
        fn("M3D_set_3D_position", M3D_set_3D_position, 4),
        fn("M3D_set_3D_velocity", M3D_set_3D_velocity, 5),
        fn("M3D_set_3D_velocity_vector", M3D_set_3D_velocity_vector, 4),
        fn("M3D_set_3D_orientation", M3D_set_3D_orientation, 7),
        fn("M3D_3D_position", M3D_3D_position, 4),
        fn("M3D_3D_velocity", M3D_3D_velocity, 4),
        fn("M3D_3D_orientation", M3D_3D_orientation, 7),
        fn("M3D_3D_update_position", M3D_3D_update_position, 2),
        fn("M3D_3D_auto_update_position", M3D_3D_auto_update_position, 2),
    };
}

// The count is asserted before any row is read, because a shorter table would be indexed past its
// end. That assertion leaves only this function, so the calling test carries on. Messages number
// the rows from one: index 31 is reported as #32.
void expectTable(const Registration& got, const char* name, const std::vector<Expected>& want) {
    EXPECT_EQ(got.name, name);
    ASSERT_EQ(got.count, static_cast<int32_t>(want.size())) << name;
    for (size_t i = 0; i < want.size(); ++i) {
        const Row& row = got.rows[i];
        const Expected& e = want[i];
        const std::string at = std::string(name) + " #" + std::to_string(i + 1) + " " + e.name;
        EXPECT_EQ(row.kind, e.kind) << at;
        EXPECT_EQ(row.name, e.name) << at;
        EXPECT_EQ(row.token, e.token) << at;
        EXPECT_EQ(row.subtype, e.subtype) << at;
    }
}

class Registering : public fake::ProviderTest {
protected:
    void SetUp() override {
        fake::ProviderTest::SetUp();
        // gRecord is a global, so calls and changed handles from the previous test would otherwise
        // still be in it.
        gRecord = HostRecord{};
    }
    // A host with every entry unless told otherwise.
    fake::ModuleRecord& addHost(bool libraryHandle = true, bool alloc = true, bool complete = true,
                                bool present = true) {
        fake::ModuleRecord& host = fake.addModule(u"Mss32.dll", present);
        if (alloc) host.symbols["RIB_alloc_provider_handle"] = reinterpret_cast<void*>(fakeAlloc);
        // The export name carries the stdcall decoration, a leading underscore and @0 for no
        // argument bytes, and has to be spelled exactly so to be found.
        if (libraryHandle)
            host.symbols["_RIB_provider_library_handle@0"] = reinterpret_cast<void*>(fakeLibraryHandle);
        host.symbols["RIB_register_interface"] = reinterpret_cast<void*>(fakeRegister);
        host.symbols["RIB_unregister_interface"] = reinterpret_cast<void*>(fakeUnregister);
        // Fills export names 4 to 10. With complete set to false the loop stops before index 10,
        // and that single gap is enough to make the binding fail.
        for (int i = 4; i < (complete ? 11 : 10); ++i) host.symbols[host::kExportNames[i]] = &otherEntries[i - 4];
        return host;
    }
};

// When the host offers its library handle, that handle is used for both tables and no other is
// allocated. The sample services go first, the audio services second, and the one reference to the
// host stays held afterwards.
TEST_F(Registering, RegistersBothTablesUnderTheLibraryHandle) {
    fake::ModuleRecord& host = addHost();
    EXPECT_EQ(registerProvider(), 0x51u);
    EXPECT_TRUE(gRecord.allocCalls.empty());
    EXPECT_EQ(gRecord.libraryHandleCalls, 1);
    ASSERT_EQ(gRecord.registrations.size(), 2u);
    EXPECT_EQ(gRecord.registrations[0].provider, 0x51u);
    EXPECT_EQ(gRecord.registrations[1].provider, 0x51u);
    expectTable(gRecord.registrations[0], "MSS 3D sample services", expectedSampleServices());
    expectTable(gRecord.registrations[1], "MSS 3D audio services", expectedAudioServices());
    EXPECT_EQ(host.references, 1);
}

TEST_F(Registering, SharedCloseHandlerDoesNothingToTheListener) {
    addHost();
    registerProvider();
    // Refers into gRecord, so nothing below may register again: a growing vector would leave this
    // reference dangling.
    const auto& rows = gRecord.registrations.at(1).rows;
    // Checked before the tokens are used, so a shifted table stops the test here instead of
    // calling some other handler.
    ASSERT_EQ(rows.at(31).name, "M3D_3D_close_listener");
    ASSERT_EQ(rows.at(33).name, "M3D_3D_close_object");
    EXPECT_EQ(rows.at(31).token, rows.at(33).token);
    ASSERT_NE(rows.at(31).token, 0u);

    // The host calls what it was handed, so the handler is reached through the token.
    fake::buildEngineDirectly(fake);
    const SampleSlot& slot = fake::takeSlot();
    // Takes a copy of the raw bytes, so a change to any field shows, including fields added later.
    const auto bytesOf = [](const void* record, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(record);
        return std::vector<uint8_t>(bytes, bytes + size);
    };
    const std::vector<uint8_t> listenerBefore = bytesOf(&gEngine.listener, sizeof gEngine.listener);
    const std::vector<uint8_t> slotsBefore = bytesOf(gEngine.slots, kSlotCount * sizeof(SampleSlot));
    fake.clearCalls();

    for (const size_t row : {size_t{31}, size_t{33}}) {
        SCOPED_TRACE(rows.at(row).name);
        // The token is only a number, so the cast must repeat the handler's real signature and
        // calling convention.
        const auto close = reinterpret_cast<void(QAPI*)(ObjectHandle)>(rows.at(row).token);
        close(M3D_3D_open_listener());
        close(handleOf(&slot));
        EXPECT_EQ(bytesOf(&gEngine.listener, sizeof gEngine.listener), listenerBefore);
        EXPECT_EQ(bytesOf(gEngine.slots, kSlotCount * sizeof(SampleSlot)), slotsBefore);
        // The streamed message is evaluated only when the check fails, so front() is never called
        // on an empty list.
        EXPECT_TRUE(fake.calls().empty()) << fake.calls().front().text();
    }
}

// With no library handle to ask for, the provider makes exactly one allocation call, passes 0 for
// the module, and registers under the 0x77 it gets back.
TEST_F(Registering, WithoutTheLibraryHandleAllocatesWithZero) {
    addHost(/*libraryHandle=*/false);
    EXPECT_EQ(registerProvider(), 0x77u);
    EXPECT_EQ(gRecord.allocCalls, std::vector<uint32_t>{0});
    ASSERT_EQ(gRecord.registrations.size(), 2u);
    EXPECT_EQ(gRecord.registrations[1].provider, 0x77u);
}

TEST_F(Registering, NoHandleRegistersNothingAndStaysBound) {
    struct Case {
        bool libraryHandle;
    };
    // Covers both sources of a handle. Each is set to give 0, so registration must stop whichever
    // one is asked.
    for (const Case c : {Case{true}, Case{false}}) {
        // Every case has its own platform and module, so the reference count starts from zero each
        // time.
        fake::FakePlatform local;
        gRecord = HostRecord{};
        gRecord.libraryHandle = 0;
        gRecord.allocatedHandle = 0;
        fake::ModuleRecord& host = local.addModule(u"Mss32.dll");
        host.symbols["RIB_alloc_provider_handle"] = reinterpret_cast<void*>(fakeAlloc);
        if (c.libraryHandle)
            host.symbols["_RIB_provider_library_handle@0"] = reinterpret_cast<void*>(fakeLibraryHandle);
        host.symbols["RIB_register_interface"] = reinterpret_cast<void*>(fakeRegister);
        host.symbols["RIB_unregister_interface"] = reinterpret_cast<void*>(fakeUnregister);
        for (int i = 4; i < 11; ++i) host.symbols[host::kExportNames[i]] = &otherEntries[i - 4];
        EXPECT_EQ(registerProvider(), 0u);
        EXPECT_TRUE(gRecord.registrations.empty());
        EXPECT_EQ(host.references, 1);
        // registerProvider keeps its reference even when it gets no handle. It has to be dropped
        // while local still exists, or the next case would start with a binding to a module that
        // is gone.
        unbindHost();
    }
}

// The binding comes before everything else: when it fails, the host is not even asked for its
// library handle, and no reference remains.
TEST_F(Registering, UnbindableHostRegistersNothing) {
    fake::ModuleRecord& host = addHost(true, true, /*complete=*/false);
    EXPECT_EQ(registerProvider(), 0u);
    EXPECT_TRUE(gRecord.registrations.empty());
    EXPECT_EQ(gRecord.libraryHandleCalls, 0);
    EXPECT_EQ(host.references, 0);
}

// ---- load and unload ----

TEST_F(Registering, LoadWithoutAHostSucceedsAndTouchesNothing) {
    EXPECT_TRUE(onLibraryLoad());
    EXPECT_EQ(fake.count("loadModule"), 0);
    EXPECT_EQ(gEngine.providerHandle, 0u);
    fake.clearCalls();
    // With no handle and no binding there is nothing to undo, so the unload must reach neither the
    // host nor the platform's release.
    onLibraryUnload();
    EXPECT_EQ(fake.count("releaseModule"), 0);
    EXPECT_TRUE(gRecord.unregistrations.empty());
}

// The load still reports success, leaving the registration to a later call.
TEST_F(Registering, LoadLooksForThePresentHostWithoutLoadingIt) {
    // A host library on disk but not in the process is left alone.
    fake::ModuleRecord& host = addHost(true, true, true, /*present=*/false);
    EXPECT_TRUE(onLibraryLoad());
    EXPECT_EQ(fake.count("loadModule"), 0);
    EXPECT_EQ(host.references, 0);
    EXPECT_TRUE(gRecord.registrations.empty());
}

// Unlike a direct registerProvider call, the load does not fall back on allocating a handle,
// although this host exports that function. It succeeds with handle 0 and holds no reference.
TEST_F(Registering, LoadIntoAHostWithoutTheLibraryHandleWaits) {
    fake::ModuleRecord& host = addHost(/*libraryHandle=*/false);
    EXPECT_TRUE(onLibraryLoad());
    EXPECT_TRUE(gRecord.registrations.empty());
    EXPECT_TRUE(gRecord.allocCalls.empty());
    EXPECT_EQ(host.references, 0);
    EXPECT_EQ(gEngine.providerHandle, 0u);
}

TEST_F(Registering, LoadRegistersAndUnloadWithdrawsEverything) {
    fake::ModuleRecord& host = addHost();
    EXPECT_TRUE(onLibraryLoad());
    EXPECT_EQ(gEngine.providerHandle, 0x51u);
    EXPECT_EQ(gRecord.registrations.size(), 2u);
    EXPECT_EQ(host.references, 1);
    onLibraryUnload();
    ASSERT_EQ(gRecord.unregistrations.size(), 1u);
    const Unregistration& u = gRecord.unregistrations[0];
    // A single call with null name, zero count and null entries withdraws both tables at once; the
    // handle alone says whose they are.
    EXPECT_EQ(u.provider, 0x51u);
    EXPECT_EQ(u.name, nullptr);
    EXPECT_EQ(u.count, 0);
    EXPECT_EQ(u.entries, nullptr);
    EXPECT_EQ(host.references, 0);
    EXPECT_EQ(gHost.module, nullptr);
    // The unload does not forget the handle.
    EXPECT_EQ(gEngine.providerHandle, 0x51u);
}

// The two refusals leave different states behind. A failed binding has already given its reference
// back when the load returns, while a handle of 0 is noticed only after binding, so one reference
// waits for the unload.
TEST_F(Registering, RefusedLoadReleasesTheHostOnceTheUnloadStepsRun) {
    struct Case {
        const char* what;
        bool complete;
        ProviderHandle handle;
        int referencesAfterLoad;  // before the unload steps
    };
    const Case cases[] = {
        {"host lacking the preference entry", false, 0x51, 0},
        {"host giving provider handle 0", true, 0, 1},
    };
    for (const Case& c : cases) {
        fake::FakePlatform local;
        gRecord = HostRecord{};
        gRecord.libraryHandle = c.handle;
        fake::ModuleRecord& host = local.addModule(u"Mss32.dll");
        // RIB_alloc_provider_handle is not exported in either case, yet the second case still
        // expects the host to be bound.
        host.symbols["_RIB_provider_library_handle@0"] = reinterpret_cast<void*>(fakeLibraryHandle);
        host.symbols["RIB_register_interface"] = reinterpret_cast<void*>(fakeRegister);
        host.symbols["RIB_unregister_interface"] = reinterpret_cast<void*>(fakeUnregister);
        for (int i = 4; i < (c.complete ? 11 : 10); ++i) host.symbols[host::kExportNames[i]] = &otherEntries[i - 4];
        EXPECT_FALSE(onLibraryLoad()) << c.what;
        EXPECT_EQ(gEngine.providerHandle, 0u) << c.what;
        EXPECT_TRUE(gRecord.registrations.empty()) << c.what;
        EXPECT_EQ(host.references, c.referencesAfterLoad) << c.what;
        onLibraryUnload();
        EXPECT_EQ(host.references, 0) << c.what;
        EXPECT_TRUE(gRecord.unregistrations.empty()) << c.what;
        // However often the loader repeats the unload, nothing more is released.
        onLibraryUnload();
        EXPECT_EQ(host.references, 0) << c.what;
        // One release in total for both cases: during the load when the binding failed, during the
        // first unload when the handle was 0.
        EXPECT_EQ(local.count("releaseModule"), 1) << c.what;
    }
}

TEST_F(Registering, UnloadWithHandleZeroStillUnbinds) {
    fake::ModuleRecord& host = addHost();
    // Binds without registering, which gives a held reference and no provider handle. The unload
    // must treat the two separately: no withdrawal, but still a release.
    ASSERT_TRUE(bindHost());
    gEngine.providerHandle = 0;
    onLibraryUnload();
    EXPECT_TRUE(gRecord.unregistrations.empty());
    EXPECT_EQ(host.references, 0);
}

// The handle stays at 0x51 after the first unload, so it cannot stop the second one. What must
// stop it is the binding, which is gone by then.
TEST_F(Registering, RepeatedUnloadAfterARegistrationCallsNoVanishedHost) {
    fake::ModuleRecord& host = addHost();
    ASSERT_TRUE(onLibraryLoad());
    onLibraryUnload();
    onLibraryUnload();
    EXPECT_EQ(gRecord.unregistrations.size(), 1u);
    EXPECT_EQ(host.references, 0);
}

#if !QUENDRA_OLDER_HOST
// A second argument of 0 makes the call a plain success: no platform call, no binding, and neither
// the stored 0x33 replaced nor the 0x99 taken over.
TEST_F(Registering, RibMainWithZeroChangesNothing) {
    fake::ModuleRecord& host = addHost();
    gEngine.providerHandle = 0x33;
    EXPECT_EQ(RIB_Main(0x99, 0), 1u);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(gEngine.providerHandle, 0x33u);
    EXPECT_EQ(host.references, 0);
}

// The handle comes from the host's allocation, 0x77, and not from the first argument, 0x99.
TEST_F(Registering, RibMainRegistersAndReportsOneEvenOnFailure) {
    fake::ModuleRecord& host = addHost(/*libraryHandle=*/false);
    EXPECT_EQ(RIB_Main(0x99, 1), 1u);
    EXPECT_EQ(gEngine.providerHandle, 0x77u);
    EXPECT_EQ(gRecord.registrations.size(), 2u);
    EXPECT_EQ(host.references, 1);
    expectTable(gRecord.registrations[1], "MSS 3D audio services", expectedAudioServices());

    // The second call fails for want of a handle and still returns 1, so the return value says
    // nothing about success. The stored handle does: it falls from 0x77 to 0, while the two
    // earlier registrations stay recorded.
    gRecord.allocatedHandle = 0;
    EXPECT_EQ(RIB_Main(0x99, 7), 1u);
    EXPECT_EQ(gEngine.providerHandle, 0u);
    EXPECT_EQ(gRecord.registrations.size(), 2u);
}

// Each successful entry binds and registers anew: two references, four registrations, and 0x52
// written over 0x51. The unload knows only the stored handle, so it withdraws 0x52 and gives back
// one reference, which leaves one.
TEST_F(Registering, LoadThenRibMainHoldsTwoReferencesAndUnloadWithdrawsTheLater) {
    fake::ModuleRecord& host = addHost();
    ASSERT_TRUE(onLibraryLoad());
    gRecord.libraryHandle = 0x52;
    EXPECT_EQ(RIB_Main(0, 1), 1u);
    EXPECT_EQ(gRecord.registrations.size(), 4u);
    EXPECT_EQ(host.references, 2);
    EXPECT_EQ(gEngine.providerHandle, 0x52u);
    onLibraryUnload();
    ASSERT_EQ(gRecord.unregistrations.size(), 1u);
    EXPECT_EQ(gRecord.unregistrations[0].provider, 0x52u);
    EXPECT_EQ(host.references, 1);
}
#endif

}  // namespace
}  // namespace quendra
