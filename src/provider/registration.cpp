/*
 * Offers the provider's functions and attributes to the host and withdraws them at unload.
 * Registration is tried from onLibraryLoad, when the host is already in the process, or from
 * RIB_Main where that entry is built. Both go through registerProvider, which needs bindHost to
 * succeed and a provider handle before it hands over the two tables. The handle is kept in
 * gEngine.providerHandle, and onLibraryUnload needs it together with the gHost binding, so it
 * unregisters before it unbinds.
 */
#include "provider/registration.h"

#include "core/entries.h"
#include "core/host_binding.h"
#include "core/log.h"
#include "core/state.h"

namespace quendra {
namespace {

// Both interface names and the entry names in the tables are passed to the host as plain text, so
// changing one changes what the host is told, with no error from the build.
constexpr const char kSampleServices[] = "MSS 3D sample services";
constexpr const char kAudioServices[] = "MSS 3D audio services";
// The host's two interfaces have these many entries; the tables below are
// counted, so that an entry left out cannot register a zeroed row.
constexpr size_t kSampleEntryCount = 27;
constexpr size_t kAudioEntryCount = 43;

// The value of an attribute row is a token, not an address: the number that the matching query
// function receives. The subtype tells how to read the answer.
constexpr InterfaceEntry attribute(const char* name, int32_t token, EntrySubtype subtype) noexcept {
    return {EntryAttribute, name, static_cast<uintptr_t>(token), subtype};
}
// Same layout as an attribute; only the entry kind differs, so one token can serve a name in both
// roles.
constexpr InterfaceEntry preference(const char* name, int32_t token, EntrySubtype subtype) noexcept {
    return {EntryPreference, name, static_cast<uintptr_t>(token), subtype};
}
// The parameter type accepts only noexcept functions of the QAPI calling convention, so a handler
// declared otherwise fails to compile instead of being called wrongly by the host.
template <typename R, typename... A>
InterfaceEntry function(const char* name, R(QAPI* handler)(A...) noexcept) noexcept {
    // The address travels as an integer in the field that holds the token in other rows. This cast
    // is not allowed in a constant expression, which is why the helper is not constexpr and the
    // tables are filled at run time.
    return {EntryFunction, name, reinterpret_cast<uintptr_t>(handler), SubtypeNone};
}

// Six reverb settings appear twice under tokens 1 to 6, once to read and once to set. The handlers
// behind them are in provider/lifecycle.cpp and answer in a fixed way: 0 to a query, -1 to a
// preference.
void registerSampleServices(ProviderHandle provider) noexcept {
    // Built afresh for each registration: the host copies what it keeps.
    const InterfaceEntry entries[] = {
        attribute("Reverb time", 1, SubtypeFloat),
        attribute("Predelay time", 2, SubtypeFloat),
        attribute("Damping", 3, SubtypeFloat),
        attribute("Environment selection", 4, SubtypeInteger),
        attribute("Effect volume", 5, SubtypeFloat),
        attribute("Reverb Quality", 6, SubtypeInteger),
        preference("Reverb time", 1, SubtypeFloat),
        preference("Predelay time", 2, SubtypeFloat),
        preference("Damping", 3, SubtypeFloat),
        preference("Environment selection", 4, SubtypeInteger),
        preference("Effect volume", 5, SubtypeFloat),
        preference("Reverb Quality", 6, SubtypeInteger),
        function("M3D_3D_room_type", M3D_3D_room_type),
        function("M3D_set_3D_room_type", M3D_set_3D_room_type),
        function("M3D_set_3D_sample_effects_level", M3D_set_3D_sample_effects_level),
        function("M3D_3D_sample_effects_level", M3D_3D_sample_effects_level),
        function("M3D_set_3D_EOS", M3D_set_3D_EOS),
        function("M3D_3D_sample_query_attribute", M3D_3D_sample_query_attribute),
        function("M3D_3D_set_sample_preference", M3D_3D_set_sample_preference),
        function("M3D_set_3D_speaker_type", M3D_set_3D_speaker_type),
        function("M3D_3D_speaker_type", M3D_3D_speaker_type),
        function("M3D_set_3D_sample_obstruction", M3D_set_3D_sample_obstruction),
        function("M3D_3D_sample_obstruction", M3D_3D_sample_obstruction),
        function("M3D_set_3D_sample_occlusion", M3D_set_3D_sample_occlusion),
        function("M3D_3D_sample_occlusion", M3D_3D_sample_occlusion),
        function("M3D_set_3D_sample_cone", M3D_set_3D_sample_cone),
        function("M3D_3D_sample_cone", M3D_3D_sample_cone),
    };
    // Six attributes, six preferences and 15 functions make 27. Adding or removing a row stops the
    // build until kSampleEntryCount is changed with it.
    constexpr size_t count = sizeof entries / sizeof entries[0];
    static_assert(count == kSampleEntryCount, "the sample services' table");
    gHost.RIB_register_interface(provider, kSampleServices, static_cast<int32_t>(count), entries);
}

// The three attributes are the tokens PROVIDER_query_attribute answers. closeObject stands under
// two names, since listener and object are closed alike, by doing nothing.
void registerAudioServices(ProviderHandle provider) noexcept {
    const InterfaceEntry entries[] = {
        attribute("Name", kTokenName, SubtypeText),
        attribute("Version", kTokenVersion, SubtypeHex),
        attribute("Maximum supported samples", kTokenMaximumSamples, SubtypeInteger),
        function("PROVIDER_query_attribute", PROVIDER_query_attribute),
        function("M3D_startup", M3D_startup),
        function("M3D_error", M3D_error),
        function("M3D_shutdown", M3D_shutdown),
        function("M3D_set_provider_preference", M3D_set_provider_preference),
        function("M3D_activate", M3D_activate),
        function("M3D_allocate_3D_sample_handle", M3D_allocate_3D_sample_handle),
        function("M3D_release_3D_sample_handle", M3D_release_3D_sample_handle),
        function("M3D_start_3D_sample", M3D_start_3D_sample),
        function("M3D_stop_3D_sample", M3D_stop_3D_sample),
        function("M3D_resume_3D_sample", M3D_resume_3D_sample),
        function("M3D_end_3D_sample", M3D_end_3D_sample),
        function("M3D_set_3D_sample_data", M3D_set_3D_sample_data),
        function("M3D_set_3D_sample_volume", M3D_set_3D_sample_volume),
        function("M3D_set_3D_sample_playback_rate", M3D_set_3D_sample_playback_rate),
        function("M3D_set_3D_sample_offset", M3D_set_3D_sample_offset),
        function("M3D_set_3D_sample_loop_count", M3D_set_3D_sample_loop_count),
        function("M3D_set_3D_sample_loop_block", M3D_set_3D_sample_loop_block),
        function("M3D_3D_sample_status", M3D_3D_sample_status),
        function("M3D_3D_sample_volume", M3D_3D_sample_volume),
        function("M3D_3D_sample_playback_rate", M3D_3D_sample_playback_rate),
        function("M3D_3D_sample_offset", M3D_3D_sample_offset),
        function("M3D_3D_sample_length", M3D_3D_sample_length),
        function("M3D_3D_sample_loop_count", M3D_3D_sample_loop_count),
        function("M3D_set_3D_sample_distances", M3D_set_3D_sample_distances),
        function("M3D_3D_sample_distances", M3D_3D_sample_distances),
        function("M3D_active_3D_sample_count", M3D_active_3D_sample_count),
        function("M3D_3D_open_listener", M3D_3D_open_listener),
        function("M3D_3D_close_listener", closeObject),
        function("M3D_3D_open_object", M3D_3D_open_object),
        function("M3D_3D_close_object", closeObject),
        function("M3D_set_3D_position", M3D_set_3D_position),
        function("M3D_set_3D_velocity", M3D_set_3D_velocity),
        function("M3D_set_3D_velocity_vector", M3D_set_3D_velocity_vector),
        function("M3D_set_3D_orientation", M3D_set_3D_orientation),
        function("M3D_3D_position", M3D_3D_position),
        function("M3D_3D_velocity", M3D_3D_velocity),
        function("M3D_3D_orientation", M3D_3D_orientation),
        function("M3D_3D_update_position", M3D_3D_update_position),
        function("M3D_3D_auto_update_position", M3D_3D_auto_update_position),
    };
    // Three attributes and 40 functions make 43.
    constexpr size_t count = sizeof entries / sizeof entries[0];
    static_assert(count == kAudioEntryCount, "the audio services' table");
    gHost.RIB_register_interface(provider, kAudioServices, static_cast<int32_t>(count), entries);
}

}  // namespace

// Returns 0 with nothing registered when the host cannot be bound or gives no handle. The caller
// stores the result, because this function does not touch gEngine.
ProviderHandle registerProvider() noexcept {
    if (!bindHost()) return 0;
    // The handle of the library itself is preferred; only a host without that entry is asked to
    // allocate one. The pointer is tested because the entry may be absent.
    const ProviderHandle provider = gHost.RIB_provider_library_handle
                                        ? gHost.RIB_provider_library_handle()
                                        : gHost.RIB_alloc_provider_handle(0);
    // Without a handle the binding stays: the unload releases it.
    if (provider == 0) return 0;
    // The host's answers are not examined: a handle means registration is done.
    registerSampleServices(provider);
    // Both interfaces go under the same handle, so a single unregister call at unload names them
    // both.
    registerAudioServices(provider);
    return provider;
}

// False means that a host was found but registration gave no handle; DllMain then refuses the
// load, while the constructor in library_posix.cpp ignores the answer.
bool onLibraryLoad() noexcept {
    platform::Services& system = platform::services();
    // Only a host that is already present and can name the library being
    // loaded gets a registration now; finding it adds no reference.
    const platform::ModuleHandle present = system.findLoadedModule(host::kLibraryName);
    // No host, or one without this export, is no failure: the library stays loaded and
    // unregistered.
    if (!present || !system.findSymbol(present, host::kExportNames[1])) return true;
    gEngine.providerHandle = registerProvider();
    // Stored before it is tested, so the unload steps see 0 after a failed registration and skip
    // the unregister call.
    return gEngine.providerHandle != 0;
}

void onLibraryUnload() noexcept {
    // providerHandle outlives the binding; a second unload finds no host.
    if (gEngine.providerHandle != 0 && gHost.RIB_unregister_interface)
        gHost.RIB_unregister_interface(gEngine.providerHandle, nullptr, 0, nullptr);
    // After the unregister call, which goes through gHost. The log stops only once the host has
    // been dealt with.
    unbindHost();
    stopLog();
    releaseReservedSlotArrays();
}

}  // namespace quendra

#if !QUENDRA_OLDER_HOST
// Registers only for a nonzero enable; zero changes nothing here and leaves the withdrawal to
// onLibraryUnload. The answer is 1 either way, so the outcome of a registration shows only in
// providerHandle.
extern "C" uint32_t QAPI RIB_Main(quendra::ProviderHandle, uint32_t enable) noexcept {
    if (enable != 0) quendra::gEngine.providerHandle = quendra::registerProvider();
    return 1;
}
#endif
