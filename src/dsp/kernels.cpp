/*
 * Runs the inner loops of the voice processing: convolution with one response or two, reads at a
 * moving fractional position, crossfade, interleaving, weighted blending and a two-state low-pass
 * taken in blocks. The convolutions and the moving read pass one frame counter down a chain: AVX2
 * code takes whole groups while gWide is set, SSE2 or plain loops carry on from the count it
 * returns. The low-pass instead picks one path and leaves a partial block to its caller. Filter
 * state and sample history belong to the caller; gWide is the one variable here that changes
 * between calls.
 */
#include "dsp/kernels.h"

#if defined(__i386__) && !defined(__SSE2__)
#error "The DSP core's loops need SSE2: build src/dsp with -msse2 -mfpmath=sse"
#endif
#if defined(__SSE2__) || defined(__x86_64__)
#define QUENDRA_DSP_SSE 1
#include <emmintrin.h>
#else
#define QUENDRA_DSP_SSE 0
#endif
// The convolutions' eight lanes and fused multiply-adds, chosen at run time:
// the processors that have them (most since 2013) convolve in half the time.
#if QUENDRA_DSP_SSE && defined(__GNUC__)
#define QUENDRA_DSP_WIDE 1
#include <immintrin.h>
// Lets the compiler use these instructions in the marked functions alone, so the rest of the file
// still runs on a processor without them. A function so marked may be entered only after gWide has
// been tested.
#define QUENDRA_WIDE __attribute__((target("avx2,fma")))
#else
#define QUENDRA_DSP_WIDE 0
#endif

namespace quendra::dsp {

namespace {

// The read's point in whole samples and its phase. The phases are a power of
// two (512) in every core: a shift and a mask then, not two divisions a read.
struct PointSplit {
    // Also the value that sends whole() and phase() to division and remainder, so any other
    // positive number of phases still works, only slower.
    int shift = -1;  // -1: not a power of two
    int mask = 0;
    explicit PointSplit(int phases) noexcept {
        // A power of two has a single bit set, so clearing its lowest bit leaves zero. For 512 the
        // loop stops at shift 9 and the mask is 511.
        if (phases > 0 && (phases & (phases - 1)) == 0) {
            shift = 0;
            while ((1 << shift) < phases) ++shift;
            mask = phases - 1;
        }
    }
    // `at` is never negative.
    [[nodiscard]] int whole(int at, int phases) const noexcept { return shift >= 0 ? at >> shift : at / phases; }
    // With 512 phases, at = 1541 gives whole 3 and phase 5, since 3 * 512 + 5 = 1541. For a
    // negative value shift and division would round differently, hence the rule above.
    [[nodiscard]] int phase(int at, int phases) const noexcept { return shift >= 0 ? at & mask : at % phases; }
};

#if QUENDRA_DSP_WIDE
// Read once, when the library loads: never on the engine's thread.
bool detectWide() noexcept {
    // Fills in the data __builtin_cpu_supports reads. It is called explicitly because this runs
    // during static initialization.
    __builtin_cpu_init();
    // Both are needed: the convolutions and the low-pass are compiled for AVX2 and FMA together,
    // and one flag governs every wide path.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
// Must stay defined before gWide, which copies it: variables of one file are initialized in order
// of definition. Until then both read false, which selects the narrower loops.
const bool kWideAvailable = detectWide();
bool gWide = kWideAvailable;

// Sixteen frames at a time, two accumulators; the caller's loops finish.
QUENDRA_WIDE size_t convolveWide(const float* x, const float* h, size_t taps, float* y, size_t frames) noexcept {
    size_t n = 0;
    // Only whole groups of sixteen: of 45 frames this takes 32 and returns 32, and the caller's
    // loops do the other 13.
    for (; n + 16 <= frames; n += 16) {
        __m256 a0 = _mm256_setzero_ps();
        __m256 a1 = _mm256_setzero_ps();
        const float* p = x + n;
        for (size_t k = 0; k < taps; ++k) {
            const __m256 hk = _mm256_broadcast_ss(h + k);
            // Lane i holds x[n + i - k], so one pass over the taps builds sixteen outputs side by
            // side. At n = 0 the last tap reads from x[1 - taps]: the caller must keep taps - 1
            // samples before x.
            a0 = _mm256_fmadd_ps(hk, _mm256_loadu_ps(p - k), a0);
            a1 = _mm256_fmadd_ps(hk, _mm256_loadu_ps(p + 8 - k), a1);
        }
        _mm256_storeu_ps(y + n, a0);
        _mm256_storeu_ps(y + n + 8, a1);
    }
    // Clears the upper register halves, so that the SSE code run next doesn't pay for mixing the
    // two instruction sets.
    _mm256_zeroupper();
    return n;
}

// Filters one input with two responses in a single pass: each pair of input loads serves both,
// which two calls of convolveWide would do twice. The history before x is needed just the same.
QUENDRA_WIDE size_t convolve2Wide(const float* x, const float* h0, const float* h1, size_t taps, float* y0,
                                  float* y1, size_t frames) noexcept {
    size_t n = 0;
    for (; n + 16 <= frames; n += 16) {
        __m256 a0 = _mm256_setzero_ps();
        __m256 a1 = _mm256_setzero_ps();
        __m256 b0 = _mm256_setzero_ps();
        __m256 b1 = _mm256_setzero_ps();
        const float* p = x + n;
        for (size_t k = 0; k < taps; ++k) {
            const __m256 v0 = _mm256_loadu_ps(p - k);
            const __m256 v1 = _mm256_loadu_ps(p + 8 - k);
            const __m256 g0 = _mm256_broadcast_ss(h0 + k);
            const __m256 g1 = _mm256_broadcast_ss(h1 + k);
            a0 = _mm256_fmadd_ps(g0, v0, a0);
            a1 = _mm256_fmadd_ps(g0, v1, a1);
            b0 = _mm256_fmadd_ps(g1, v0, b0);
            b1 = _mm256_fmadd_ps(g1, v1, b1);
        }
        _mm256_storeu_ps(y0 + n, a0);
        _mm256_storeu_ps(y0 + n + 8, a1);
        _mm256_storeu_ps(y1 + n, b0);
        _mm256_storeu_ps(y1 + n + 8, b1);
    }
    _mm256_zeroupper();
    return n;
}

// Eight reads at a time: eight products, summed across by a transposing
// tree of horizontal adds. Each point is the same float expression as the
// loop below, in the same order and never fused, so each read takes the
// same phase.
__attribute__((target("avx2"), optimize("fp-contract=off"))) size_t readMovingWide(
    const float* line, const float* kernels, int phases, float start, float step, float* out, size_t frames) noexcept {
    const PointSplit split(phases);
    const __m256 starts = _mm256_set1_ps(start), steps = _mm256_set1_ps(step);
    const __m256 scale = _mm256_set1_ps(static_cast<float>(phases)), half = _mm256_set1_ps(0.5f);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Aligned because _mm256_store_si256 requires a 32-byte boundary.
    alignas(32) int points[8];
    size_t n = 0;
    for (; n + 8 <= frames; n += 8) {
        // The eight points at once, each rounded as the loop below rounds it.
        const __m256 index = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(n)), lanes));
        // The position is computed from the frame index rather than by adding step repeatedly, so
        // rounding errors don't pile up along the block and the scalar loop can take over at any
        // n.
        const __m256 at = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(starts, _mm256_mul_ps(steps, index)), scale), half);
        _mm256_store_si256(reinterpret_cast<__m256i*>(points), _mm256_cvttps_epi32(at));
        __m256 p[8];
        // The eight reads may fall on different phases and different samples, so each loads its
        // own kernel row and its own stretch of the line.
        for (int i = 0; i < 8; ++i)
            p[i] = _mm256_mul_ps(_mm256_loadu_ps(kernels + split.phase(points[i], phases) * 8),
                                 _mm256_loadu_ps(line + split.whole(points[i], phases) - 3));
        // A horizontal add stays within its 128-bit half, so two levels leave four partial sums
        // per half, one for each read. The order of summing differs from the SSE loop's, so the
        // last bits may differ although the phase does not.
        const __m256 s0123 = _mm256_hadd_ps(_mm256_hadd_ps(p[0], p[1]), _mm256_hadd_ps(p[2], p[3]));
        const __m256 s4567 = _mm256_hadd_ps(_mm256_hadd_ps(p[4], p[5]), _mm256_hadd_ps(p[6], p[7]));
        // Each read's first four products' sum in the low half, its last four's in the high.
        _mm256_storeu_ps(out + n, _mm256_add_ps(_mm256_permute2f128_ps(s0123, s4567, 0x20),
                                                _mm256_permute2f128_ps(s0123, s4567, 0x31)));
    }
    _mm256_zeroupper();
    return n;
}

// The block's outputs in eight lanes; the state after it by two scalar steps
// off the lanes, so one block waits on the last only for those.
QUENDRA_WIDE size_t lowPassWide(const LowPassBlock& c, float* state, const float* x, float* y,
                                size_t frames) noexcept {
    // Kept in locals for the whole run and written back after the last block. With fewer than
    // eight frames the state stays as it was.
    float low = state[0], band = state[1];
    const __m256 fromLow = _mm256_loadu_ps(c.fromLow), fromBand = _mm256_loadu_ps(c.fromBand);
    const __m256 bandWeights = _mm256_loadu_ps(c.bandFromInput);
    size_t n = 0;
    for (; n + kLowPassBlock <= frames; n += kLowPassBlock) {
        const float* in = x + n;
        __m256 z = _mm256_setzero_ps();
        // Stops before the eighth input, which reaches no output of its own block, only the band
        // state. Whole rows are added here, while the plain loop in lowPassBlocks starts at i = k
        // + 1, so the entries up to i = k must be zero for the two to agree.
        for (size_t k = 0; k + 1 < kLowPassBlock; ++k)
            z = _mm256_fmadd_ps(_mm256_broadcast_ss(in + k), _mm256_loadu_ps(c.fromInput[k]), z);
        // The band state hears all eight inputs, each with its own weight; the lines below add the
        // eight products into one number.
        const __m256 b = _mm256_mul_ps(_mm256_loadu_ps(in), bandWeights);
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(b), _mm256_extractf128_ps(b, 1));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        const float bandIn = _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
        const __m128 high = _mm256_extractf128_ps(z, 1);
        // Lane 7 of z, the inputs' share in the block's last output, which is also their share in
        // the new low state.
        const float lowIn = _mm_cvtss_f32(_mm_shuffle_ps(high, high, 3));
        const __m256 l = _mm256_set1_ps(low);
        _mm256_storeu_ps(y + n, _mm256_add_ps(l, _mm256_fmadd_ps(fromBand, _mm256_set1_ps(band),
                                                                 _mm256_fmadd_ps(fromLow, l, z))));
        // The coefficients describe the change of the state, so the small terms are added to one
        // another before they meet low. The result repeats the block's last output in scalar form.
        const float nextLow =
            low + (lowIn + c.fromLow[kLowPassBlock - 1] * low + c.fromBand[kLowPassBlock - 1] * band);
        // Needs the old low, which is why the new one waits in nextLow until this line is done.
        band = band + (bandIn + c.bandFromLow * low + c.bandFromBand * band);
        low = nextLow;
    }
    _mm256_zeroupper();
    state[0] = low;
    state[1] = band;
    return n;
}
#endif

}  // namespace

// Tells what the processor and the build can do; useWideKernels does not alter it.
bool wideKernelsAvailable() noexcept {
#if QUENDRA_DSP_WIDE
    return kWideAvailable;
#else
    return false;
#endif
}

// Returns what is in force afterwards, not what was asked: true on a processor without the
// instructions still gives false. The flag is a plain bool, so switch it only while no other
// thread is in a kernel.
bool useWideKernels(bool on) noexcept {
#if QUENDRA_DSP_WIDE
    gWide = on && kWideAvailable;
    return gWide;
#else
    (void)on;
    return false;
#endif
}

bool wideKernelsInUse() noexcept {
#if QUENDRA_DSP_WIDE
    return gWide;
#else
    return false;
#endif
}

// Each output is the sum of h[k] * x[n - k], so x needs taps - 1 valid samples before it. y must
// not overlap x, because later frames read earlier input again. With the wide path, 45 frames
// split into 32, then 8 by SSE, then 5 one by one.
void convolve(const float* x, const float* h, size_t taps, float* y, size_t frames) noexcept {
    size_t n = 0;
#if QUENDRA_DSP_WIDE
    if (gWide) n = convolveWide(x, h, taps, y, frames);
#endif
#if QUENDRA_DSP_SSE
    for (; n + 8 <= frames; n += 8) {
        __m128 a0 = _mm_setzero_ps();
        __m128 a1 = _mm_setzero_ps();
        const float* p = x + n;
        for (size_t k = 0; k < taps; ++k) {
            const __m128 hk = _mm_set1_ps(h[k]);
            a0 = _mm_add_ps(a0, _mm_mul_ps(hk, _mm_loadu_ps(p - k)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(hk, _mm_loadu_ps(p + 4 - k)));
        }
        _mm_storeu_ps(y + n, a0);
        _mm_storeu_ps(y + n + 4, a1);
    }
#endif
    for (; n < frames; ++n) {
        float acc = 0.0f;
        for (size_t k = 0; k < taps; ++k) acc += h[k] * x[n - k];
        y[n] = acc;
    }
}

// Gives what two calls of convolve would, up to rounding, with the input loaded once for both
// responses. The same history is needed before x, and neither output may overlap it.
void convolve2(const float* x, const float* h0, const float* h1, size_t taps, float* y0, float* y1,
               size_t frames) noexcept {
    size_t n = 0;
#if QUENDRA_DSP_WIDE
    if (gWide) n = convolve2Wide(x, h0, h1, taps, y0, y1, frames);
#endif
#if QUENDRA_DSP_SSE && defined(__i386__)
    // Eight SSE registers on i686: four frames at a time keep them all in hand.
    for (; n + 4 <= frames; n += 4) {
        __m128 a0 = _mm_setzero_ps();
        __m128 b0 = _mm_setzero_ps();
        const float* p = x + n;
        for (size_t k = 0; k < taps; ++k) {
            const __m128 v = _mm_loadu_ps(p - k);
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_set1_ps(h0[k]), v));
            b0 = _mm_add_ps(b0, _mm_mul_ps(_mm_set1_ps(h1[k]), v));
        }
        _mm_storeu_ps(y0 + n, a0);
        _mm_storeu_ps(y1 + n, b0);
    }
#elif QUENDRA_DSP_SSE
    for (; n + 8 <= frames; n += 8) {
        __m128 a0 = _mm_setzero_ps();
        __m128 a1 = _mm_setzero_ps();
        __m128 b0 = _mm_setzero_ps();
        __m128 b1 = _mm_setzero_ps();
        const float* p = x + n;
        for (size_t k = 0; k < taps; ++k) {
            const __m128 v0 = _mm_loadu_ps(p - k);
            const __m128 v1 = _mm_loadu_ps(p + 4 - k);
            const __m128 g0 = _mm_set1_ps(h0[k]);
            const __m128 g1 = _mm_set1_ps(h1[k]);
            a0 = _mm_add_ps(a0, _mm_mul_ps(g0, v0));
            a1 = _mm_add_ps(a1, _mm_mul_ps(g0, v1));
            b0 = _mm_add_ps(b0, _mm_mul_ps(g1, v0));
            b1 = _mm_add_ps(b1, _mm_mul_ps(g1, v1));
        }
        _mm_storeu_ps(y0 + n, a0);
        _mm_storeu_ps(y0 + n + 4, a1);
        _mm_storeu_ps(y1 + n, b0);
        _mm_storeu_ps(y1 + n + 4, b1);
    }
#endif
    for (; n < frames; ++n) {
        float a0 = 0.0f;
        float a1 = 0.0f;
        for (size_t k = 0; k < taps; ++k) {
            a0 += h0[k] * x[n - k];
            a1 += h1[k] * x[n - k];
        }
        y0[n] = a0;
        y1[n] = a1;
    }
}

// Frame n is read at start + step * n samples into line, with eight weights taken from the row of
// the nearest phase. At 20.25 with 512 phases the point is 10368: whole sample 20, phase 128,
// reading line[17] to line[24]. So three samples before and four after each whole sample must
// exist.
void readMoving(const float* line, const float* kernels, int phases, float start, float step, float* out,
                size_t frames) noexcept {
    size_t n = 0;
#if QUENDRA_DSP_WIDE
    if (gWide) n = readMovingWide(line, kernels, phases, start, step, out, frames);
#endif
    const PointSplit split(phases);
    for (; n < frames; ++n) {
        // Rounded to the nearest fraction; the point is never negative, so
        // truncation rounds as floor would.
        const int at = static_cast<int>((start + step * static_cast<float>(n)) * static_cast<float>(phases) + 0.5f);
        // Rounding up past the last phase carries into the next sample: a fraction of 0.9995
        // becomes point 512, one whole sample and phase 0. The table therefore needs no row beyond
        // phases - 1.
        const float* k = kernels + split.phase(at, phases) * 8;
        const float* x = line + split.whole(at, phases) - 3;
#if QUENDRA_DSP_SSE
        __m128 s = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(k), _mm_loadu_ps(x)), _mm_mul_ps(_mm_loadu_ps(k + 4), _mm_loadu_ps(x + 4)));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
        _mm_store_ss(out + n, s);
#else
        float s = 0.0f;
        for (int j = 0; j < 8; ++j) s += k[j] * x[j];
        out[n] = s;
#endif
    }
}

// Moves from a to b with a gain that has already advanced one step at the first frame: start 0 and
// step 0.25 give 0.25, 0.5, 0.75 and 1 over four frames. The next block continues from start +
// step * frames. The gain is not clamped, so the caller must end the fade in time.
void crossfade(const float* a, const float* b, float start, float step, float* y, size_t frames) noexcept {
    size_t n = 0;
#if QUENDRA_DSP_SSE
    const __m128 step4 = _mm_set1_ps(step * 4.0f);
    __m128 g = _mm_setr_ps(start + step, start + 2.0f * step, start + 3.0f * step, start + 4.0f * step);
    for (; n + 4 <= frames; n += 4) {
        const __m128 va = _mm_loadu_ps(a + n);
        _mm_storeu_ps(y + n, _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b + n), va), g)));
        // The gain is accumulated here but computed afresh in the loop below, so the two may
        // differ by a rounding error.
        g = _mm_add_ps(g, step4);
    }
#endif
    for (; n < frames; ++n) y[n] = a[n] + (b[n] - a[n]) * (start + step * static_cast<float>(n + 1));
}

// out must hold 2 * frames floats and overlap neither input.
void interleave(const float* left, const float* right, float* out, size_t frames) noexcept {
    size_t n = 0;
#if QUENDRA_DSP_SSE
    for (; n + 4 <= frames; n += 4) {
        const __m128 l = _mm_loadu_ps(left + n);
        const __m128 r = _mm_loadu_ps(right + n);
        // The low halves give l0 r0 l1 r1, the high halves l2 r2 l3 r3.
        _mm_storeu_ps(out + 2 * n, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(out + 2 * n + 4, _mm_unpackhi_ps(l, r));
    }
#endif
    for (; n < frames; ++n) {
        out[2 * n] = left[n];
        out[2 * n + 1] = right[n];
    }
}

// Clears out and then adds row after row, so out must not be one of the rows. A count of 0 leaves
// zeros.
void weightedSum(const float* const* rows, const float* weights, size_t count, size_t taps, float* out) noexcept {
    for (size_t k = 0; k < taps; ++k) out[k] = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        // A row of weight zero is not read at all. blendAt produces such weights, for instance for
        // the second neighbour on a ring of one direction.
        if (weights[i] == 0.0f) continue;
        size_t k = 0;
#if QUENDRA_DSP_SSE
        const __m128 w = _mm_set1_ps(weights[i]);
        for (; k + 4 <= taps; k += 4)
            _mm_storeu_ps(out + k, _mm_add_ps(_mm_loadu_ps(out + k), _mm_mul_ps(w, _mm_loadu_ps(rows[i] + k))));
#endif
        for (; k < taps; ++k) out[k] += weights[i] * rows[i][k];
    }
}

// Handles whole blocks only and returns the frames done: 45 frames give 40, with state standing at
// frame 40 and the last five left to the caller. y may be x itself, since a block's inputs are
// read before its outputs are written.
size_t lowPassBlocks(const LowPassBlock& c, float* state, const float* x, float* y, size_t frames) noexcept {
    static_assert(kLowPassBlock == 8, "the SSE loop takes a block as two halves of four");
#if QUENDRA_DSP_WIDE
    // Returns directly: the wide path has already taken every whole block, so the loop below would
    // find none.
    if (gWide) return lowPassWide(c, state, x, y, frames);
#endif
    float low = state[0], band = state[1];
    size_t n = 0;
    for (; n + kLowPassBlock <= frames; n += kLowPassBlock) {
        const float* in = x + n;
        float lowIn, bandIn;
#if QUENDRA_DSP_SSE
        // An output of the first half hears only the inputs before it.
        __m128 first = _mm_setzero_ps(), second = _mm_setzero_ps();
        // Inputs 0 to 2 reach both halves of the block; inputs 3 to 6 reach only outputs 4 to 7,
        // so the next loop updates the second half alone.
        for (size_t k = 0; k < 3; ++k) {
            const __m128 v = _mm_set1_ps(in[k]);
            first = _mm_add_ps(first, _mm_mul_ps(v, _mm_loadu_ps(c.fromInput[k])));
            second = _mm_add_ps(second, _mm_mul_ps(v, _mm_loadu_ps(c.fromInput[k] + 4)));
        }
        for (size_t k = 3; k + 1 < kLowPassBlock; ++k)
            second = _mm_add_ps(second, _mm_mul_ps(_mm_set1_ps(in[k]), _mm_loadu_ps(c.fromInput[k] + 4)));
        __m128 s = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(in), _mm_loadu_ps(c.bandFromInput)),
                              _mm_mul_ps(_mm_loadu_ps(in + 4), _mm_loadu_ps(c.bandFromInput + 4)));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        bandIn = _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
        lowIn = _mm_cvtss_f32(_mm_shuffle_ps(second, second, 3));
        const __m128 l = _mm_set1_ps(low), b = _mm_set1_ps(band);
        _mm_storeu_ps(y + n, _mm_add_ps(l, _mm_add_ps(first, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(c.fromLow), l),
                                                                        _mm_mul_ps(_mm_loadu_ps(c.fromBand), b)))));
        _mm_storeu_ps(y + n + 4,
                      _mm_add_ps(l, _mm_add_ps(second, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(c.fromLow + 4), l),
                                                                  _mm_mul_ps(_mm_loadu_ps(c.fromBand + 4), b)))));
#else
        // The same sums without SSE: z[i] gathers the inputs before i, so z[0] stays zero and the
        // first output depends on the state alone.
        float z[kLowPassBlock] = {};
        for (size_t k = 0; k + 1 < kLowPassBlock; ++k)
            for (size_t i = k + 1; i < kLowPassBlock; ++i) z[i] += c.fromInput[k][i] * in[k];
        bandIn = 0.0f;
        for (size_t k = 0; k < kLowPassBlock; ++k) bandIn += c.bandFromInput[k] * in[k];
        lowIn = z[kLowPassBlock - 1];
        for (size_t i = 0; i < kLowPassBlock; ++i)
            y[n + i] = low + (z[i] + (c.fromLow[i] * low + c.fromBand[i] * band));
#endif
        // Equals the block's last output. Both new states are computed from the old pair, so low
        // is replaced only after band.
        const float nextLow =
            low + (lowIn + (c.fromLow[kLowPassBlock - 1] * low + c.fromBand[kLowPassBlock - 1] * band));
        band = band + (bandIn + (c.bandFromLow * low + c.bandFromBand * band));
        low = nextLow;
    }
    state[0] = low;
    state[1] = band;
    return n;
}

// Fixed when the file is compiled, and independent of whether the wide kernels are switched on.
bool kernelsUseSse() noexcept { return QUENDRA_DSP_SSE != 0; }

}  // namespace quendra::dsp
