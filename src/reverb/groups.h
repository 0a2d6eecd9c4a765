// Reverb shared by equal parameters. Where it is on, no slot owns a reverb:
// each slot that has held a voice has a private mono submix of stage 0 (its
// `submixVoice`, which its voice's filtered reverb send feeds alone, so the
// send's filter is the voice's own on every engine), and that submix feeds
// the group of the slot's parameters: one reverb submix, of stage 1, for all
// the slots whose last reverb parameters are equal bit for bit. A slot moves
// to another group when its parameters change; its earlier sound rings on in
// the group it leaves. A group's reverb runs while a slot that feeds it
// sounds or its tail can still be heard, then rests (its effect disabled) and
// wakes before a voice feeds it again. Off, every slot keeps its own reverb
// submix, made by activation, and nothing here makes a call. What each change
// does to the groups is the planner's (reverb/planner.h); this carries its
// plans out on the engine.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "platform/xaudio2.h"

namespace quendra {

// A mono submix of `stage` carrying a reverb of its own, with `parameters`,
// the effect running or resting; each graph makes its reverbs this way.
// False, with nothing left behind, when either cannot be made.
[[nodiscard]] bool makeReverbSubmix(uint32_t rate, uint32_t stage, bool running,
                                    const XAUDIO2FX_REVERB_PARAMETERS& parameters, IXAudio2SubmixVoice*& submix,
                                    IUnknown*& effect) noexcept;

// At activation, before any slot is used: every slot's reverb parameters are
// `preset`. Registers the pass counter when `on`; false if that fails.
[[nodiscard]] bool beginReverbGroups(bool on, uint32_t engineRate, const XAUDIO2FX_REVERB_PARAMETERS& preset) noexcept;
// At deactivation, once every slot's submix is gone (they send into the
// groups), before the mastering voice goes.
void endReverbGroups() noexcept;
[[nodiscard]] bool reverbGroupsOn() noexcept;

// The submix a new voice of the slot sends its reverb to: the slot's own.
// Shared, it is made (and its group) at the slot's first binding; null when
// that fails.
[[nodiscard]] IXAudio2SubmixVoice* reverbSendOf(SampleSlot& slot) noexcept;

// Shared: the slots' new reverb parameters, all at once (a room change
// changes every slot handed out together, and their tails with them).
void setSlotReverbs(const int* slots, const XAUDIO2FX_REVERB_PARAMETERS* parameters, int count) noexcept;

// Whether the slot's voice feeds its reverb: it runs with a submission
// queued. A group rests only while none of its slots does. Starts and the
// end of a buffer tell it under the engine lock, so that it follows what is
// queued; neither makes an engine call.
void reverbStartsSounding(const SampleSlot& slot) noexcept;
void reverbStopsSounding(const SampleSlot& slot) noexcept;
// Wakes the group a sounding slot feeds, if it rests: after
// reverbStartsSounding, before the voice can be heard, and outside the
// engine and mix locks (it calls the engine).
void wakeReverbOf(const SampleSlot& slot) noexcept;

// What the groups hold now, for tests and the benchmarks.
struct ReverbGroupCounts {
    int made = 0;     // submixes with a reverb made so far
    int awake = 0;    // of them, with the reverb running
    // Changes since activation that left a tail ringing with other
    // parameters than a reverb of the slot's own would give it.
    int inexact = 0;
};
[[nodiscard]] ReverbGroupCounts reverbGroupCounts() noexcept;

}  // namespace quendra
