// What the provider and the host library exchange: interface table entries,
// the sample data description, and the host's eleven entry points with the
// names under which the provider looks them up. Shared by the provider and by
// our stand-in host.
#pragma once

#include "platform/abi.h"

namespace quendra {

enum EntryKind : uint32_t { EntryFunction = 0, EntryAttribute = 1, EntryPreference = 2 };

// How the host shows an attribute's value.
enum EntrySubtype : uint32_t {
    SubtypeNone = 0,
    SubtypeInteger = 2,
    SubtypeHex = 3,
    SubtypeFloat = 4,
    SubtypeText = 7,
};

struct InterfaceEntry {
    uint32_t kind;
    const char* entryName;
    uintptr_t token;  // a handler's address for a function, else the token number
    uint32_t subtype;
};
#if QUENDRA_WIN32
static_assert(sizeof(InterfaceEntry) == 16, "the host reads 16-byte entries");
#endif

// The host's description of sample data, passed by address.
struct SampleDataInfo {
    int32_t format;  // 1: PCM
    const void* data;
    uint32_t length;  // bytes
    uint32_t rate;    // Hz
    uint32_t bits;    // not read: the data is always 16-bit
    int32_t channels;
};
#if QUENDRA_WIN32
static_assert(offsetof(SampleDataInfo, data) == 4 && offsetof(SampleDataInfo, length) == 8 &&
                  offsetof(SampleDataInfo, rate) == 12 && offsetof(SampleDataInfo, channels) == 20,
              "host sample data layout");
#endif

namespace host {
using AllocProviderHandle = ProviderHandle(QAPI*)(uint32_t module);
using ProviderLibraryHandle = ProviderHandle(QAPI*)();
using RegisterInterface = int32_t(QAPI*)(ProviderHandle provider, const char* name,
                                         int32_t entryCount, const InterfaceEntry* entries);
using UnregisterInterface = int32_t(QAPI*)(ProviderHandle provider, const char* name,
                                           int32_t entryCount, const InterfaceEntry* entries);
using RegisterTimer = TimerHandle(QAPI*)(TimerCallback callback);
using SetTimerUser = HostValue(QAPI*)(TimerHandle timer, HostValue user);
using SetTimerFrequency = void(QAPI*)(TimerHandle timer, uint32_t callsPerSecond);
using StartTimer = void(QAPI*)(TimerHandle timer);
using StopTimer = void(QAPI*)(TimerHandle timer);
using ReleaseTimerHandle = void(QAPI*)(TimerHandle timer);
using GetPreference = int32_t(QAPI*)(uint32_t number);

// The host library's file name and its export names, exactly as looked up on
// Windows (decorations included).
constexpr char16_t kLibraryName[] = u"Mss32.dll";
constexpr const char* kExportNames[11] = {
    "RIB_alloc_provider_handle",
    "_RIB_provider_library_handle@0",
    "RIB_register_interface",
    "RIB_unregister_interface",
    "_AIL_register_timer@4",
    "_AIL_set_timer_user@8",
    "_AIL_set_timer_frequency@8",
    "_AIL_start_timer@4",
    "_AIL_stop_timer@4",
    "_AIL_release_timer_handle@4",
    "_AIL_get_preference@4",
};
}  // namespace host

}  // namespace quendra
