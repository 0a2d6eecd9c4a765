/*
 * Keeps the host library's entry points in one global table that bindHost fills and unbindHost
 * empties, so calls through it are good only between the two.
 */
#pragma once

#include "platform/services.h"
#include "core/host_abi.h"

namespace quendra {

struct HostEntryTable {
    platform::ModuleHandle module = nullptr;
    host::AllocProviderHandle RIB_alloc_provider_handle = nullptr;
    host::ProviderLibraryHandle RIB_provider_library_handle = nullptr;
    host::RegisterInterface RIB_register_interface = nullptr;
    host::UnregisterInterface RIB_unregister_interface = nullptr;
    host::RegisterTimer AIL_register_timer = nullptr;
    host::SetTimerUser AIL_set_timer_user = nullptr;
    host::SetTimerFrequency AIL_set_timer_frequency = nullptr;
    host::StartTimer AIL_start_timer = nullptr;
    host::StopTimer AIL_stop_timer = nullptr;
    host::ReleaseTimerHandle AIL_release_timer_handle = nullptr;
    host::GetPreference AIL_get_preference = nullptr;
};

extern HostEntryTable gHost;

// After false the whole table is null; after true one of the two provider-handle entries may still
// be null, so test before calling either.
bool bindHost() noexcept;
void unbindHost() noexcept;

}  // namespace quendra
