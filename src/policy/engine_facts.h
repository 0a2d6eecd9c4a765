// What a kind of engine does that the provider's choices turn on. The
// platform finds the kind (platform/engine_identity.h); this says what it means.
#pragma once

#include "platform/engine_identity.h"

namespace quendra::policy {

struct EngineFacts {
    // The fault: a filtered send is filtered over the destination's whole
    // mix so far (FAudio, and so Wine's and Proton's builtin xaudio2_7).
    bool filtersWholeMix = false;
    // A voice call given an operation set is queued and applied, with every
    // other call of that set, at the start of the first pass after its
    // commit: the caller never waits for a pass in progress. Microsoft's
    // engine has operation sets too, but its calls are left exactly as they
    // were, so it does not count here.
    bool defersOperationSets = false;
};

// Both facts are FAudio's, and Wine's builtin DLL is FAudio underneath.
[[nodiscard]] constexpr EngineFacts factsOf(platform::EngineKind kind) noexcept {
    const bool faudio = kind == platform::EngineKind::FAudio || kind == platform::EngineKind::WineBuiltin;
    return {faudio, faudio};
}

}  // namespace quendra::policy
