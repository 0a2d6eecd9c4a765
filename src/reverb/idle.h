// Reverb idling, a switch that is off unless asked for: a slot's reverb
// effect is disabled while nothing can reach it and its tail has died away,
// and enabled again before a voice that sends to it exists.
#pragma once

#include <cstdint>

#include "engine/state.h"
#include "platform/xaudio2.h"

namespace quendra {

// Takes effect at the next activation. Off, the engine is built and driven
// exactly as without this file.
void setReverbIdling(bool on) noexcept;
[[nodiscard]] bool reverbIdling() noexcept;

// Activation's hooks; each does nothing unless idling was on at activation.
// The engine the provider keeps: `engine` itself, or a wrapper that wakes a
// slot's reverb before a voice sending to it is created.
[[nodiscard]] IXAudio2* idleEngineFor(IXAudio2* engine) noexcept;
// A slot just built: nothing has reached its reverb, so it rests at once.
void idleSlotBuilt(SampleSlot& slot) noexcept;
// Before the engine goes: its pass count stops.
void idleEngineReleasing() noexcept;

// Rests every reverb whose slot holds no voice and whose tail has had time
// to die away. Bindings call it; a caller with a steady tick may too.
void sweepIdleReverbs() noexcept;
// Slots whose reverb rests now.
[[nodiscard]] int restingReverbs() noexcept;
// Engine passes (10 ms each) a reverb must hear nothing before it rests.
[[nodiscard]] uint64_t reverbTailPasses() noexcept;

}  // namespace quendra
