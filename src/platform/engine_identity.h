// Which engine a class factory served, as the platform can tell it: its kind
// and the module it came from. What a kind means to the provider (the faults
// it corrects, the operation sets it uses) is policy/engine_facts.h.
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
