// Activation as a few steps, each in the layer it belongs to: the settings
// read once (settings/snapshot.h), the engine made and identified
// (core/engine.h), its choices decided once (policy/engine_choices.h), the
// engine kept as they say, the device, the mastering voice, X3DAudio and
// the listener (spatial/positioning.h), the pool and its reverbs
// (samples/pool.h); then the pool opens. Teardown undoes them in reverse.
#pragma once

#include <cstdint>

namespace quendra {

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
