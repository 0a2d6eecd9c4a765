// The inner loops of the binaural core, with SSE where the build has it (the
// i686 build is given SSE2 for these files: see CMakeLists.txt).
#pragma once

#include <cstddef>

namespace quendra::dsp {

// y[n] = sum over k < taps of h[k] * x[n - k], for n < frames; x[-taps+1]
// up to x[frames-1] must be readable. `taps` a multiple of 4.
void convolve(const float* x, const float* h, size_t taps, float* y, size_t frames) noexcept;

// The same for two responses over one input at once (a crossfade's both sides).
void convolve2(const float* x, const float* h0, const float* h1, size_t taps, float* y0, float* y1,
               size_t frames) noexcept;

// Reads `line` at a point that moves: out[n] is the point `start + step * n`
// (in samples from line[0], never below `lead`), through the 8-tap kernel of
// its nearest of `phases` fractions: kernels[phase * 8 + j] weighs
// line[whole - lead + 1 + j], lead being 4.
void readMoving(const float* line, const float* kernels, int phases, float start, float step, float* out,
                size_t frames) noexcept;

// y[n] = a[n] + (b[n] - a[n]) * (start + step * (n + 1)): a linear crossfade.
void crossfade(const float* a, const float* b, float start, float step, float* y, size_t frames) noexcept;

// Interleaves two ears into a stereo buffer.
void interleave(const float* left, const float* right, float* out, size_t frames) noexcept;

// out = sum of weights[i] * rows[i], for `count` rows of `taps` values.
void weightedSum(const float* const* rows, const float* weights, size_t count, size_t taps, float* out) noexcept;

// XAudio2's state-variable low-pass over whole blocks, in the block's
// state-space form: the recurrence is linear in its two states, so each of a
// block's outputs is a short FIR of the block's inputs plus the state's part,
// and so is the state after it. The lanes then work side by side where the
// sample-by-sample loop waits on each step. LowPass (dsp/low_pass.h) makes
// the weights.
inline constexpr size_t kLowPassBlock = 8;
struct LowPassBlock {
    // [k][n]: what input k gives output n. The last input reaches no output of
    // its own block: the recurrence's output is its low state after the step,
    // which the step's input reaches only through the band.
    float fromInput[kLowPassBlock - 1][kLowPassBlock];
    // What the state before the block adds to each output beyond its low
    // state: weights near 1 kept as their difference from it, which a float
    // holds far more closely when the filter is nearly closed.
    float fromLow[kLowPassBlock];
    float fromBand[kLowPassBlock];
    // What the band state after the block gains beyond its value before.
    float bandFromInput[kLowPassBlock];
    float bandFromLow, bandFromBand;
};

// Filters the whole blocks of `frames` from x into y (which may be x), the
// state low then band in `state`; returns the frames filtered.
size_t lowPassBlocks(const LowPassBlock& c, float* state, const float* x, float* y, size_t frames) noexcept;

// Whether this build's loops are the SSE ones.
[[nodiscard]] bool kernelsUseSse() noexcept;

// The convolutions in eight lanes with fused multiply-adds (AVX2 and FMA),
// where the processor has them: chosen when the library loads.
[[nodiscard]] bool wideKernelsAvailable() noexcept;
[[nodiscard]] bool wideKernelsInUse() noexcept;
// For the tests and benchmarks that hold the two against each other: in use
// from now on where available, or not. Returns whether they are in use. Not
// while a core processes.
bool useWideKernels(bool on) noexcept;

}  // namespace quendra::dsp
