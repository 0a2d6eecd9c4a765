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
