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

namespace quendra::dsp {

void convolve(const float* x, const float* h, size_t taps, float* y, size_t frames) noexcept {
    size_t n = 0;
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

void convolve2(const float* x, const float* h0, const float* h1, size_t taps, float* y0, float* y1,
               size_t frames) noexcept {
    size_t n = 0;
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

void readMoving(const float* line, const float* kernels, int phases, float start, float step, float* out,
                size_t frames) noexcept {
    for (size_t n = 0; n < frames; ++n) {
        // Rounded to the nearest fraction; the point is never negative, so
        // truncation rounds as floor would.
        const int at = static_cast<int>((start + step * static_cast<float>(n)) * static_cast<float>(phases) + 0.5f);
        const float* k = kernels + (at % phases) * 8;
        const float* x = line + (at / phases) - 3;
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

void crossfade(const float* a, const float* b, float start, float step, float* y, size_t frames) noexcept {
    size_t n = 0;
#if QUENDRA_DSP_SSE
    const __m128 step4 = _mm_set1_ps(step * 4.0f);
    __m128 g = _mm_setr_ps(start + step, start + 2.0f * step, start + 3.0f * step, start + 4.0f * step);
    for (; n + 4 <= frames; n += 4) {
        const __m128 va = _mm_loadu_ps(a + n);
        _mm_storeu_ps(y + n, _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b + n), va), g)));
        g = _mm_add_ps(g, step4);
    }
#endif
    for (; n < frames; ++n) y[n] = a[n] + (b[n] - a[n]) * (start + step * static_cast<float>(n + 1));
}

void interleave(const float* left, const float* right, float* out, size_t frames) noexcept {
    size_t n = 0;
#if QUENDRA_DSP_SSE
    for (; n + 4 <= frames; n += 4) {
        const __m128 l = _mm_loadu_ps(left + n);
        const __m128 r = _mm_loadu_ps(right + n);
        _mm_storeu_ps(out + 2 * n, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(out + 2 * n + 4, _mm_unpackhi_ps(l, r));
    }
#endif
    for (; n < frames; ++n) {
        out[2 * n] = left[n];
        out[2 * n + 1] = right[n];
    }
}

void weightedSum(const float* const* rows, const float* weights, size_t count, size_t taps, float* out) noexcept {
    for (size_t k = 0; k < taps; ++k) out[k] = 0.0f;
    for (size_t i = 0; i < count; ++i) {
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

bool kernelsUseSse() noexcept { return QUENDRA_DSP_SSE != 0; }

}  // namespace quendra::dsp
