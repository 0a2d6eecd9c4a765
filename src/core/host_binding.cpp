#include "core/host_binding.h"

#include <type_traits>

namespace quendra {

HostEntryTable gHost;

namespace {

// The table's entry fields in the order of host::kExportNames.
template <typename F>
void forEachEntry(F&& visit) {
    visit(0, gHost.RIB_alloc_provider_handle);
    visit(1, gHost.RIB_provider_library_handle);
    visit(2, gHost.RIB_register_interface);
    visit(3, gHost.RIB_unregister_interface);
    visit(4, gHost.AIL_register_timer);
    visit(5, gHost.AIL_set_timer_user);
    visit(6, gHost.AIL_set_timer_frequency);
    visit(7, gHost.AIL_start_timer);
    visit(8, gHost.AIL_stop_timer);
    visit(9, gHost.AIL_release_timer_handle);
    visit(10, gHost.AIL_get_preference);
}

}  // namespace

bool bindHost() noexcept {
    platform::Services& system = platform::services();
    // A previous binding is not released: its reference stays with the module.
    gHost.module = system.loadModule(host::kLibraryName);
    if (gHost.module) {
        bool complete = true;
        forEachEntry([&](int index, auto& entry) {
            void* address = system.findSymbol(gHost.module, host::kExportNames[index]);
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(address);
            // Either provider-handle entry will do; every other one is required.
            if (index >= 2 && !address) complete = false;
        });
        if (complete && (gHost.RIB_alloc_provider_handle || gHost.RIB_provider_library_handle))
            return true;
    }
    unbindHost();
    // A failed load leaves no module to unbind, but entries of an earlier
    // binding may still stand: a failed bind leaves the whole table null.
    forEachEntry([](int, auto& entry) { entry = nullptr; });
    return false;
}

void unbindHost() noexcept {
    if (!gHost.module) return;
    forEachEntry([](int, auto& entry) { entry = nullptr; });
    platform::services().releaseModule(gHost.module);
    gHost.module = nullptr;
}

}  // namespace quendra
