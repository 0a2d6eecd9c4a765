#pragma once

#include "platform/abi.h"
#include "platform/engine_identity.h"

namespace quendra {

// Whether the voice changes of one host call go to the engine as one
// operation set, committed once (EngineState::operationSets): where the
// engine defers such sets. Elsewhere each call applies at once, as always.
[[nodiscard]] constexpr bool decideOperationSets(const platform::EngineIdentity& engine) noexcept {
    return engine.defersOperationSets;
}

// Creates and initialises the XAudio2 engine into gEngine.xaudio2.
HRESULT createEngine() noexcept;
// 0 active, 2 already active, 8 failed.
int32_t activateEngine() noexcept;
// 0 torn down, 8 not active. On the engine's own thread (inside the
// end-of-buffer notification) the engine is only ended: its pool closes,
// every voice stops, and the rest waits for finishDeferredTeardown.
int32_t deactivateEngine() noexcept;
// On a host thread holding the gate alone: tears down an engine ended on its
// own thread.
void finishDeferredTeardown() noexcept;

}  // namespace quendra
