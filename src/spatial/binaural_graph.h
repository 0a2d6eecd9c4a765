// Headphones: each slot's binaural submix, a mono submix of stage 0 whose
// one effect, last in its chain, turns its input into the two ears through
// the measured head (dsp::BinauralCore), and which sends to the mastering
// voice: to its front left and right on a device of more channels. A voice
// of the slot sends its direct path there, filtered, instead of to the
// mastering voice (its reverb send is unchanged), and the mix gives that
// send the speaker pan's power sum and the effect the direction
// (spatial/mix.cpp). Off, nothing here makes a call.
//
// A slot's submix is made at its first binding, as the shared reverbs' own
// submixes are: an activation whose game plays three sounds pays for three.
// Deactivation destroys them once every source voice is gone, before the
// mastering voice.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "platform/xaudio2.h"

namespace quendra {

// What beginning the graph found.
enum class BinauralStart {
    Off,        // not asked for
    On,
    // A device of one channel keeps the speaker pan: one channel carries no
    // difference between the ears, and the two mixed into it would
    // comb-filter by their delay.
    OneChannel,
    NoMemory,   // no memory for the effect or its submix: off
    Refused,    // the engine made no submix with the effect, or does not run it: off
};

// At activation, after the mastering voice, on a host thread. With `wanted`
// it makes one binaural submix and destroys it again, so that an engine
// that cannot run the effect is known before any sound plays; the graph is
// on only when that one ran. The first core made at a rate the measured
// head's table does not carry makes that rate's set here, not mid-game.
[[nodiscard]] BinauralStart beginBinauralGraph(bool wanted, uint32_t engineRate, uint32_t outputChannels) noexcept;
// At deactivation (and a failed activation), once no source voice is left,
// before the mastering voice goes.
void endBinauralGraph() noexcept;
[[nodiscard]] bool binauralGraphOn() noexcept;

// At a binding, before its voice is made: the slot's binaural submix, made
// at the slot's first binding. Null when headphones are off, or when the
// slot's submix could not be made (the voice then sends to the mastering
// voice and plays through the speaker pan, as without headphones; noted
// for the log, tried once an activation).
[[nodiscard]] IXAudio2SubmixVoice* binauralSendOf(SampleSlot& slot) noexcept;

}  // namespace quendra
