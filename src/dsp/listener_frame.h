// The direction of an emitter as the listener's head meets it.
#pragma once

#include <cstdint>

namespace quendra::dsp {

struct Vector3 {
    float x, y, z;
};

// The record the binaural effect takes: the direction toward the emitter in
// the listener's frame, x to the right ear, y up, z to the front (any length;
// normalised by the effect). Zero, non-finite or kCentred: plays centred,
// the same in both ears.
//
// With kLowPass the signal in goes first through XAudio2's low-pass of this
// frequency and 1/Q (dsp/low_pass.h), where a voice's send filter would have
// run: the defaults are the engine's for a send. kKeepLowPass beside it keeps
// the low-pass as it was, and neither field is read. Without kLowPass
// nothing is filtered.
struct BinauralParameters {
    float right;
    float up;
    float front;
    uint32_t flags;
    float frequency = 1.0f;
    float oneOverQ = 1.0f;
};
inline constexpr uint32_t kCentred = 1;
inline constexpr uint32_t kLowPass = 2;
inline constexpr uint32_t kKeepLowPass = 4;

// From the listener's orientation and the two positions, in X3DAudio's
// left-handed frame (the right ear is top × front). Orientation vectors need
// not be unit length or at right angles: front wins, top is made square to
// it, and a zero, non-finite or parallel one is replaced by the default
// (front (0,0,1), top (0,1,0)). An emitter on the listener, or a position
// that is not finite, gives kCentred.
[[nodiscard]] BinauralParameters binauralDirection(Vector3 front, Vector3 top, Vector3 listener,
                                                   Vector3 emitter) noexcept;

}  // namespace quendra::dsp
