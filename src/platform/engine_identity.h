// Which engine a class factory served, as far as it matters to a player: one
// that runs a send's low-pass filter over the destination's whole mix so far
// (FAudio, and so Wine's and Proton's built-in xaudio2_7) gets its filtered
// sends corrected (platform/filtered_sends.h), and the voice changes of each
// host call in one operation set.
#pragma once

#include <cstddef>

namespace quendra::platform {

enum class EngineKind {
    Unknown,      // nothing found out (a stand-in, or the module could not be named)
    WindowsDll,   // a DLL without Wine's builtin marker: Microsoft's, or one copied into a prefix
    WineBuiltin,  // Wine's own DLL, built on FAudio
    FAudio,       // the native build's engine
};

struct EngineIdentity {
    EngineKind kind = EngineKind::Unknown;
    // The fault: a filtered send is filtered over the destination's whole mix.
    bool filtersWholeMix = false;
    // A voice call given an operation set is queued and applied, with every
    // other call of that set, at the start of the first pass after its
    // commit: the caller never waits for a pass in progress. Microsoft's
    // engine has operation sets too; its calls are left exactly as they are.
    bool defersOperationSets = false;
    // The module the engine object was served from, UTF-8; empty when unknown.
    char module[512] = {};
};

[[nodiscard]] const char* engineKindName(EngineKind kind) noexcept;

#if defined(_WIN32)
// The module holding `object`'s first virtual table, and whether its image
// carries Wine's builtin marker. Needs nothing but kernel32.
void identifyEngineObject(const void* object, EngineIdentity& identity) noexcept;
#endif

}  // namespace quendra::platform
