// The Wine test driver: runs in a process holding our Mss32.dll, loads a
// provider through it and checks what the provider registered, the stack
// discipline of every handler, and that the host's reference count comes
// back where it was.
//
//   quendra-wine-driver tables  PROVIDER newer|older
//   quendra-wine-driver waits   PROVIDER expect-registered|expect-nothing   (host lacking the library handle)
//   quendra-wine-driver refused PROVIDER HOST_FOLDER|refuse-handles
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_driver.h"

// Calls `handler` with `arguments` zero dwords pushed, and reports how far
// ESP moved beyond where it was before the arguments were pushed (0 when the
// handler removed exactly its arguments) and how many values it left on the
// x87 stack (popped here).
extern "C" int32_t __cdecl probeCall(uintptr_t handler, uint32_t arguments, uint32_t* x87Depth);
// ESI keeps the stack pointer from before the pushes and survives the call because handlers must
// preserve it, so ESP can be restored whatever the handler did. A handler that takes two arguments
// and removes none yields -8; one that removes too much yields a positive number. Both jecxz tests
// matter, since loop entered with ECX at 0 would run 2^32 times. The x87 depth is minus the TOP
// field of the status word, modulo 8: one value left makes TOP 7, and -7 & 7 is 1. This assumes an
// empty x87 stack before the call.
asm(R"(
    .text
    .globl _probeCall
_probeCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl %esp, %esi
    movl 12(%ebp), %ecx
    jecxz 2f
1:  pushl $0
    loop 1b
2:  call *8(%ebp)
    movl %esp, %edi
    subl %esi, %edi
    movl %esi, %esp
    fnstsw %ax
    shrl $11, %eax
    negl %eax
    andl $7, %eax
    movl 16(%ebp), %edx
    movl %eax, (%edx)
    movl %eax, %ecx
    jecxz 4f
3:  fstp %st(0)
    loop 3b
4:  movl %edi, %eax
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

namespace {

// These two names serve both as the expected interface names and as the lookup key for
// host.handler and host.call.
constexpr const char* kSample = "MSS 3D sample services";
constexpr const char* kAudio = "MSS 3D audio services";

// What the host must find, typed from the interface description, not from
// the provider. `arguments` is the number of 32-bit arguments the host
// pushes; `floatResult` marks handlers that return a float (on the x87
// stack), 'n' for the newer build only.
struct Row {
    const char* table;
    // 0 marks a function entry, whose handler gets probed; entries of kind 1 and 2 carry a fixed
    // token instead.
    uint32_t kind;
    const char* name;
    // Signed because two audio attributes use -100 and -101. For function rows it stays 0 and is
    // not compared, as a handler's address is not known beforehand.
    int32_t token;  // attributes and preferences
    uint32_t subtype;
    uint32_t arguments;
    // 'f' expects one x87 value from both builds, 'n' expects one from the newer build and none
    // from the older, and 0 expects none from either.
    char floatResult;
};

// Row order is part of the test: checkTables compares by position, the first 27 rows against the
// sample services and the remaining 43 against the audio services. A row added or moved here
// shifts every later comparison.
const Row kRows[] = {
    {kSample, 1, "Reverb time", 1, 4, 0, 0},
    {kSample, 1, "Predelay time", 2, 4, 0, 0},
    {kSample, 1, "Damping", 3, 4, 0, 0},
    {kSample, 1, "Environment selection", 4, 2, 0, 0},
    {kSample, 1, "Effect volume", 5, 4, 0, 0},
    {kSample, 1, "Reverb Quality", 6, 2, 0, 0},
    {kSample, 2, "Reverb time", 1, 4, 0, 0},
    {kSample, 2, "Predelay time", 2, 4, 0, 0},
    {kSample, 2, "Damping", 3, 4, 0, 0},
    {kSample, 2, "Environment selection", 4, 2, 0, 0},
    {kSample, 2, "Effect volume", 5, 4, 0, 0},
    {kSample, 2, "Reverb Quality", 6, 2, 0, 0},
    {kSample, 0, "M3D_3D_room_type", 0, 0, 0, 0},
    {kSample, 0, "M3D_set_3D_room_type", 0, 0, 1, 0},
    {kSample, 0, "M3D_set_3D_sample_effects_level", 0, 0, 2, 0},
    {kSample, 0, "M3D_3D_sample_effects_level", 0, 0, 1, 'f'},
    {kSample, 0, "M3D_set_3D_EOS", 0, 0, 3, 0},
    {kSample, 0, "M3D_3D_sample_query_attribute", 0, 0, 2, 0},
    {kSample, 0, "M3D_3D_set_sample_preference", 0, 0, 3, 0},
    {kSample, 0, "M3D_set_3D_speaker_type", 0, 0, 1, 0},
    {kSample, 0, "M3D_3D_speaker_type", 0, 0, 0, 0},
    {kSample, 0, "M3D_set_3D_sample_obstruction", 0, 0, 2, 0},
    {kSample, 0, "M3D_3D_sample_obstruction", 0, 0, 1, 'f'},
    {kSample, 0, "M3D_set_3D_sample_occlusion", 0, 0, 2, 0},
    {kSample, 0, "M3D_3D_sample_occlusion", 0, 0, 1, 'f'},
    {kSample, 0, "M3D_set_3D_sample_cone", 0, 0, 4, 0},
    {kSample, 0, "M3D_3D_sample_cone", 0, 0, 4, 0},
    {kAudio, 1, "Name", -100, 7, 0, 0},
    {kAudio, 1, "Version", -101, 3, 0, 0},
    {kAudio, 1, "Maximum supported samples", 0, 2, 0, 0},
    {kAudio, 0, "PROVIDER_query_attribute", 0, 0, 1, 0},
    {kAudio, 0, "M3D_startup", 0, 0, 0, 0},
    {kAudio, 0, "M3D_error", 0, 0, 0, 0},
    {kAudio, 0, "M3D_shutdown", 0, 0, 0, 0},
    {kAudio, 0, "M3D_set_provider_preference", 0, 0, 2, 0},
    {kAudio, 0, "M3D_activate", 0, 0, 1, 0},
    {kAudio, 0, "M3D_allocate_3D_sample_handle", 0, 0, 0, 0},
    {kAudio, 0, "M3D_release_3D_sample_handle", 0, 0, 1, 0},
    {kAudio, 0, "M3D_start_3D_sample", 0, 0, 1, 0},
    {kAudio, 0, "M3D_stop_3D_sample", 0, 0, 1, 0},
    {kAudio, 0, "M3D_resume_3D_sample", 0, 0, 1, 0},
    {kAudio, 0, "M3D_end_3D_sample", 0, 0, 1, 0},
    {kAudio, 0, "M3D_set_3D_sample_data", 0, 0, 2, 0},
    {kAudio, 0, "M3D_set_3D_sample_volume", 0, 0, 2, 0},
    {kAudio, 0, "M3D_set_3D_sample_playback_rate", 0, 0, 2, 0},
    {kAudio, 0, "M3D_set_3D_sample_offset", 0, 0, 2, 0},
    {kAudio, 0, "M3D_set_3D_sample_loop_count", 0, 0, 2, 0},
    {kAudio, 0, "M3D_set_3D_sample_loop_block", 0, 0, 3, 0},
    {kAudio, 0, "M3D_3D_sample_status", 0, 0, 1, 0},
    {kAudio, 0, "M3D_3D_sample_volume", 0, 0, 1, 'n'},
    {kAudio, 0, "M3D_3D_sample_playback_rate", 0, 0, 1, 0},
    {kAudio, 0, "M3D_3D_sample_offset", 0, 0, 1, 0},
    {kAudio, 0, "M3D_3D_sample_length", 0, 0, 1, 0},
    {kAudio, 0, "M3D_3D_sample_loop_count", 0, 0, 1, 0},
    {kAudio, 0, "M3D_set_3D_sample_distances", 0, 0, 3, 0},
    {kAudio, 0, "M3D_3D_sample_distances", 0, 0, 3, 0},
    {kAudio, 0, "M3D_active_3D_sample_count", 0, 0, 0, 0},
    {kAudio, 0, "M3D_3D_open_listener", 0, 0, 0, 0},
    {kAudio, 0, "M3D_3D_close_listener", 0, 0, 1, 0},
    {kAudio, 0, "M3D_3D_open_object", 0, 0, 0, 0},
    {kAudio, 0, "M3D_3D_close_object", 0, 0, 1, 0},
    {kAudio, 0, "M3D_set_3D_position", 0, 0, 4, 0},
    {kAudio, 0, "M3D_set_3D_velocity", 0, 0, 5, 0},
    {kAudio, 0, "M3D_set_3D_velocity_vector", 0, 0, 4, 0},
    {kAudio, 0, "M3D_set_3D_orientation", 0, 0, 7, 0},
    {kAudio, 0, "M3D_3D_position", 0, 0, 4, 0},
    {kAudio, 0, "M3D_3D_velocity", 0, 0, 4, 0},
    {kAudio, 0, "M3D_3D_orientation", 0, 0, 7, 0},
    {kAudio, 0, "M3D_3D_update_position", 0, 0, 2, 0},
    {kAudio, 0, "M3D_3D_auto_update_position", 0, 0, 2, 0},
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];
// checkTables and its failure messages use 27 and 43 as literals, so a change in the row count has
// to be carried over there too.
static_assert(kRowCount == 70, "27 + 43 entries");

// Counts over the whole run, not per check group; the modes turn it into their exit code and
// checkTables returns false once it is above zero.
int failures = 0;

// Records a failure and carries on, so one run can report several. Callers must return by
// themselves where later steps depend on the condition.
void check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

// Negative tokens appear in two's complement: -100 prints as 0xffffff9c.
std::string hex(uintptr_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
    return text;
}

// Keeps the host path up to and including its last separator of either kind, then appends
// `relative`. Without a separator, npos + 1 wraps to 0 and `relative` is returned alone.
std::string besideProgram(const std::string& relative) {
    std::string host = qhost::Host::besideProgram();
    return host.substr(0, host.find_last_of("\\/") + 1) + relative;
}

// GetModuleHandleW adds no reference, so asking does not disturb the count under test. It matches
// by module name, which also covers the alternative hosts under the hosts folder.
bool hostInProcess() { return GetModuleHandleW(L"Mss32.dll") != nullptr; }

// The provider's two tables as the host holds them, checked row by row.
bool checkTables(const qhost::Host& host, uint32_t provider) {
    const auto interfaces = host.interfaces(provider);
    check(interfaces.size() == 2, "two interfaces registered, found " + std::to_string(interfaces.size()));
    // The code below indexes both interfaces, so a wrong count has to end the check here; the
    // entry counts are guarded the same way.
    if (interfaces.size() != 2) return false;
    check(interfaces[0].name == kSample && interfaces[1].name == kAudio, "interface names and order");
    check(interfaces[0].entries.size() == 27, "27 sample-service entries");
    check(interfaces[1].entries.size() == 43, "43 audio-service entries");
    if (interfaces[0].entries.size() != 27 || interfaces[1].entries.size() != 43) return false;
    for (size_t i = 0; i < kRowCount; ++i) {
        const Row& want = kRows[i];
        // Row 26 is the last sample entry; row 27 becomes audio entry 0 and is reported as #1,
        // since messages count from one within each table.
        const qhost::Entry& got = i < 27 ? interfaces[0].entries[i] : interfaces[1].entries[i - 27];
        const std::string at = std::string(want.table) + " #" + std::to_string(i < 27 ? i + 1 : i - 26) + " " + want.name;
        check(got.name == want.name, at + ": name \"" + got.name + "\"");
        check(got.kind == want.kind, at + ": kind " + std::to_string(got.kind));
        check(got.subtype == want.subtype, at + ": subtype " + std::to_string(got.subtype));
        if (want.kind == 0)
            check(got.token != 0, at + ": handler present");
        else
            check(static_cast<int32_t>(got.token) == want.token, at + ": token " + hex(got.token));
    }
    // The two close entries share one handler.
    check(interfaces[1].entries[31].token == interfaces[1].entries[33].token, "close handlers shared");
    // Any earlier failure in the run makes this false as well, which keeps tables() from calling
    // handlers after something has already gone wrong.
    return failures == 0;
}

// Needs a handler that is present: tables() gets here only after checkTables has found every
// function token nonzero.
void probe(const qhost::Host& host, const Row& row, bool newer) {
    const uintptr_t handler = host.handler(row.table, row.name);
    // 99 is neither of the two accepted depths, so a depth that was not written could not pass.
    uint32_t depth = 99;
    const int32_t moved = probeCall(handler, row.arguments, &depth);
    check(moved == 0, std::string(row.name) + " with " + std::to_string(row.arguments) +
                          " arguments left ESP off by " + std::to_string(moved) + " bytes");
    const bool floatResult = row.floatResult == 'f' || (row.floatResult == 'n' && newer);
    check(depth == (floatResult ? 1u : 0u),
          std::string(row.name) + " left " + std::to_string(depth) + " values on the x87 stack");
}

// Every handler once, with its argument count of zeros; start-up first and
// shut-down last, as a host drives them.
void probeEveryHandler(const qhost::Host& host, bool newer) {
    // Skips attribute rows and falls back to row 0 for an unknown name. Both names looked up below
    // are function rows, so the fallback is not reached with this table.
    auto byName = [](const char* name) -> const Row& {
        for (const Row& row : kRows)
            if (row.kind == 0 && std::strcmp(row.name, name) == 0) return row;
        return kRows[0];
    };
    probe(host, byName("M3D_startup"), newer);
    // Starts at 1 for the start-up probe above; the loop adds 53 and the final check adds 1 for
    // the shut-down, giving 55 (15 sample and 40 audio functions).
    int probed = 1;
    for (const Row& row : kRows) {
        // Both are skipped in table order because M3D_shutdown sits near the top of the audio rows
        // and would otherwise run before most of the other handlers.
        if (row.kind != 0 || !std::strcmp(row.name, "M3D_startup") || !std::strcmp(row.name, "M3D_shutdown"))
            continue;
        probe(host, row, newer);
        ++probed;
    }
    probe(host, byName("M3D_shutdown"), newer);
    check(probed + 1 == 55, "every one of the 55 function entries probed");
}

// The newer build registers at load and again through RIB_Main: each
// registration binds the host, and the one unload releases one binding, so
// exactly one reference to the host stays behind.
void ribMainAfterLoad(const std::string& provider) {
    {
        // The inner scope matters: the Host object must be destroyed before the references left
        // behind can be counted.
        qhost::Host host;
        const auto loaded = host.load(provider, /*callRibMain=*/true);
        check(loaded.module != nullptr, provider + " loads: " + host.lastError());
        if (!loaded.module) return;
        // Two interfaces per registration, registered twice, make four calls.
        check(host.callCount("RIB_register_interface") == 4, "registered at load and through RIB_Main");
        const auto providers = host.providers();
        check(providers.size() == 1 && providers[0] == loaded.libraryHandle, "both under the library's handle");
        check(host.unload(loaded), "provider unloads");
        check(host.providers().empty(), "the unload withdrew every interface");
    }
    // This lookup takes no reference of its own, so the single FreeLibrary below drops exactly the
    // one left behind. If the module is still there afterwards, more than one had stayed.
    HMODULE left = GetModuleHandleW(L"Mss32.dll");
    check(left != nullptr, "the second binding's reference stays");
    if (left) FreeLibrary(left);
    check(!hostInProcess(), "and it is the only one");
}

// Runs the full check against a host that offers the library handle. Each early return follows a
// failed check whose result the next step would rely on.
int tables(const std::string& provider, bool newer) {
    {
        qhost::Host host;
        // The host offers the library handle: registration happens at load.
        const auto loaded = host.load(provider, /*callRibMain=*/false);
        check(loaded.module != nullptr, provider + " loads: " + host.lastError());
        if (!loaded.module) return 1;
        const auto providers = host.providers();
        check(providers.size() == 1, "one provider handle holds interfaces");
        if (providers.size() != 1) return 1;
        check(providers[0] == loaded.libraryHandle, "registered under the library's handle");
        // Handlers are called only once the tables match, since a wrong entry would mean calling
        // with the wrong argument count.
        if (!checkTables(host, providers[0])) return 1;
        // -100 is the token of the "Name" attribute in kRows; the 32-bit result is read as a
        // pointer to text.
        const auto name = reinterpret_cast<const char*>(
            host.call<uintptr_t>(kAudio, "PROVIDER_query_attribute", static_cast<int32_t>(-100)));
        std::printf("provider name: %s\n", name ? name : "(null)");
        probeEveryHandler(host, newer);
        check(host.unload(loaded), "provider unloads");
        check(host.providers().empty(), "the unload withdrew every interface");
        // A single call withdraws both interfaces, unlike registration, which takes one call per
        // interface.
        check(host.callCount("RIB_unregister_interface") == 1, "one withdrawal at unload");
    }
    check(!hostInProcess(), "the provider gave back every reference to the host");
    // Has to follow the scope above, because a host still loaded from the first round would upset
    // its count of references.
    if (newer) ribMainAfterLoad(provider);
    return failures ? 1 : 0;
}

// Checks that a provider which finds no library handle stays unregistered until RIB_Main is
// called. The older build has no such export, so for it only the load, the silence and the unload
// are checked.
int waits(const std::string& provider, bool expectRegistered) {
    {
        qhost::Host host(besideProgram("hosts\\no-library-handle\\Mss32.dll"));
        const auto loaded = host.load(provider, /*callRibMain=*/false);
        check(loaded.module != nullptr, provider + " loads: " + host.lastError());
        if (!loaded.module) return 1;
        check(host.providers().empty(), "nothing registered while loading");
        check(host.callCount("RIB_alloc_provider_handle") == 0, "no handle asked for while loading");
        // Now as the newer host would: RIB_Main(handle, 0) and then (handle, 1).
        using RibMain = uint32_t(__stdcall*)(uint32_t, uint32_t);
        // The exported name carries the stdcall decoration, where 8 is the byte size of two 32-bit
        // arguments. The cast through void* avoids a compiler warning about converting between
        // function pointer types.
        auto ribMain = reinterpret_cast<RibMain>(
            reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(loaded.module), "_RIB_Main@8")));
        check((ribMain != nullptr) == expectRegistered, "RIB_Main exported only by the newer build");
        if (ribMain) {
            check(ribMain(loaded.libraryHandle, 0) == 1, "RIB_Main(h, 0) returns 1");
            check(host.providers().empty() && host.callCount("RIB_alloc_provider_handle") == 0,
                  "RIB_Main(h, 0) changes nothing");
            check(ribMain(loaded.libraryHandle, 1) == 1, "RIB_Main(h, 1) returns 1");
            // The handle passed in is not the one used for registration; the provider must ask the
            // host for its own.
            check(host.callCount("RIB_alloc_provider_handle") == 1, "the handle comes from the allocator");
            const auto providers = host.providers();
            check(providers.size() == 1, "RIB_Main registered one provider");
            // The return value can be ignored, as any mismatch is already counted in `failures`.
            if (providers.size() == 1) checkTables(host, providers[0]);
        }
        check(host.unload(loaded), "provider unloads");
        check(host.providers().empty(), "nothing left registered");
    }
    check(!hostInProcess(), "the provider gave back every reference to the host");
    return failures ? 1 : 0;
}

// `how` is either the keyword refuse-handles, which uses the normal host with handle allocation
// refused, or a folder name under hosts that holds a different Mss32.dll.
int refused(const std::string& provider, const std::string& how) {
    {
        const bool refuseHandles = how == "refuse-handles";
        qhost::Host host(refuseHandles ? qhost::Host::besideProgram() : besideProgram("hosts\\" + how + "\\Mss32.dll"));
        // Must be set before the load, because the provider may ask for its handle while loading.
        host.refuseHandles(refuseHandles);
        const auto loaded = host.load(provider);
        check(loaded.module == nullptr, provider + " refuses to load into this host");
        // Reached only after a failed check; unloading lets the remaining checks run without the
        // provider in place.
        if (loaded.module) host.unload(loaded);
        check(host.providers().empty(), "nothing registered");
        check(host.callCount("RIB_register_interface") == 0, "no registration call");
        check(host.callCount("RIB_unregister_interface") == 0, "no withdrawal without a handle");
        // Our own reference still stands: the refused load released only its own.
        check(hostInProcess(), "the host is still loaded");
    }
    check(!hostInProcess(), "the refused load gave back its reference to the host");
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s tables|waits|refused PROVIDER ARG\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1], provider = argv[2], arg = argv[3];
    // An unknown mode leaves this at 2, the same code as wrong usage, and the last line then reads
    // "failed: 0 failure(s)".
    int result = 2;
    try {
        // Any third argument other than "newer" is taken as the older build, and waits treats its
        // argument the same way.
        if (mode == "tables") result = tables(provider, arg == "newer");
        else if (mode == "waits") result = waits(provider, arg == "expect-registered");
        else if (mode == "refused") result = refused(provider, arg);
    } catch (const std::exception& e) {
        // An exception sets the exit code without raising `failures`, so the summary can say
        // failed with a count of 0.
        std::printf("FAIL: %s\n", e.what());
        result = 1;
    }
    std::printf("%s: %d failure(s)\n", result == 0 ? "passed" : "failed", failures);
    std::fflush(stdout);
    return result;
}
