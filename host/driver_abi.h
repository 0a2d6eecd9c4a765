// The stand-in host's second face: plain C functions through which a driver
// (a tool or a test) loads providers through the host and reads back what
// they registered. Exported by every build of the host next to the eleven
// host entries; cdecl, no C++ types across the boundary, since host and
// driver may each carry their own runtime.
#pragma once

#include <cstdint>

#include "core/host_abi.h"

extern "C" {

struct QHostTimerInfo {
    quendra::TimerCallback callback;
    quendra::HostValue user;
    uint32_t frequency;  // calls per second
    int32_t running;
    uint32_t calls;  // callbacks made so far
};

// Loads a provider library by path while the host marks it "being loaded", so
// that "_RIB_provider_library_handle@0" names its handle; with callRibMain the
// library's RIB_Main, when it has one, is then called with (handle, 1).
// Returns the handle given to the library (0 when the library did not load);
// *module receives the library's module handle.
uint32_t qhost_load_provider(const char* path, int32_t callRibMain, void** module);
// Unloads a library loaded above; its timers are released first.
int32_t qhost_unload_provider(void* module);
// Text of the last load failure.
const char* qhost_last_error(void);

// Provider handles that hold interfaces, in order of first registration.
int32_t qhost_providers(uint32_t* handles, int32_t capacity);
// Names of a provider's interfaces, in order of registration. The texts stay
// valid until the provider's registrations change.
int32_t qhost_interfaces(uint32_t provider, const char** names, int32_t capacity);
// Copies of the entries of one interface; entryName points at the host's copy.
int32_t qhost_entries(uint32_t provider, const char* interfaceName, quendra::InterfaceEntry* entries,
                      int32_t capacity);

// Manual mode stops the timer thread; ticks come from qhost_fire_timers,
// which calls every running timer once on the caller's thread.
void qhost_set_manual_timers(int32_t manual);
int32_t qhost_fire_timers(void);
// Handles of timers registered and not released.
int32_t qhost_timers(uint32_t* handles, int32_t capacity);
int32_t qhost_timer_info(uint32_t timer, QHostTimerInfo* info);

// The value "_AIL_get_preference@4" answers for a number (0 unless set).
void qhost_set_preference(uint32_t number, int32_t value);
// While set, both provider-handle entries answer 0.
void qhost_refuse_handles(int32_t refuse);
// How often a host entry was called, by its Windows export name.
int32_t qhost_call_count(const char* exportName);
// Withdraws every registration, releases every timer (stopping the thread),
// and clears preferences, counters and the refusal.
void qhost_reset(void);
}
