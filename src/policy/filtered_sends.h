// XAudio2's meaning of a filtered send on any engine. XAudio2 runs a send's
// low-pass filter over the sender's own signal; FAudio, and so Wine's and
// Proton's built-in xaudio2_7, runs it in place over the destination's whole
// mix so far, so one occluded sound muffles or silences every sound mixed
// into the same voice before it.
//
// The wrapper reroutes each filtered send to the mastering voice, or to a
// submix of a later processing stage than a private one could take, through
// a private submix voice of the sender's channel count that carries the
// filter as its own voice filter: the sender feeds it unfiltered at unity,
// its one send goes on to the real destination, and the sender's matrix and
// filter calls for that destination go to it. A filtered send to a submix
// of the lowest stage keeps the engine's own filter: no private submix can
// run before it, and with one feeder the two meanings agree.
//
// Every voice made through the wrapper is a proxy of the real one, so that
// the wrapper sees every send list, destination and destruction; what does
// not concern a rerouted send is passed on unchanged.
#pragma once

#include "platform/xaudio2.h"

namespace quendra::policy {

// Takes over the caller's reference to `engine`; the wrapper's count is the
// engine's. Null, with the reference still the caller's, when no memory is left.
[[nodiscard]] IXAudio2* correctFilteredSends(IXAudio2* engine) noexcept;

}  // namespace quendra::policy
