#include "dsp/low_pass.h"

#include <cmath>

namespace quendra::dsp {

namespace {

constexpr size_t kN = kLowPassBlock;

// One step is s' = A s + b x on s = (low, band), the output the new low:
//     A = | 1    f           |      b = | 0 |
//         | -f   1 - f(f+q)  |          | f |
struct Step {
    double a[2][2];
    double b[2];
};

void multiply(const double m[2][2], const double v[2], double out[2]) {
    const double o0 = m[0][0] * v[0] + m[0][1] * v[1];
    const double o1 = m[1][0] * v[0] + m[1][1] * v[1];
    out[0] = o0;
    out[1] = o1;
}

void multiply(const double l[2][2], const double r[2][2], double out[2][2]) {
    double o[2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) o[i][j] = l[i][0] * r[0][j] + l[i][1] * r[1][j];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) out[i][j] = o[i][j];
}

// The block's weights from the powers of A, in double and rounded once.
LowPassBlock blockOf(float frequency, float oneOverQ) {
    const double f = frequency, q = oneOverQ;
    const Step step = {{{1.0, f}, {-f, 1.0 - f * (f + q)}}, {0.0, f}};
    // power[m] = A^m, impulse[m] = A^m b, for m = 0..kN.
    double power[kN + 1][2][2];
    double impulse[kN + 1][2];
    power[0][0][0] = power[0][1][1] = 1.0;
    power[0][0][1] = power[0][1][0] = 0.0;
    impulse[0][0] = step.b[0];
    impulse[0][1] = step.b[1];
    for (size_t m = 1; m <= kN; ++m) {
        multiply(step.a, power[m - 1], power[m]);
        multiply(step.a, impulse[m - 1], impulse[m]);
    }
    LowPassBlock c{};
    // Output n is the low state after step n: A^(n+1) s plus the sum over
    // k <= n of A^(n-k) b x[k].
    for (size_t k = 0; k + 1 < kN; ++k)
        for (size_t n = 0; n < kN; ++n) c.fromInput[k][n] = n >= k ? static_cast<float>(impulse[n - k][0]) : 0.0f;
    for (size_t n = 0; n < kN; ++n) {
        c.fromLow[n] = static_cast<float>(power[n + 1][0][0] - 1.0);
        c.fromBand[n] = static_cast<float>(power[n + 1][0][1]);
        c.bandFromInput[n] = static_cast<float>(impulse[kN - 1 - n][1]);
    }
    c.bandFromLow = static_cast<float>(power[kN][1][0]);
    c.bandFromBand = static_cast<float>(power[kN][1][1] - 1.0);
    return c;
}

}  // namespace

LowPass::LowPass() noexcept
    : frequency_(kLowPassDefaultFrequency),
      oneOverQ_(kLowPassDefaultOneOverQ),
      block_(blockOf(kLowPassDefaultFrequency, kLowPassDefaultOneOverQ)) {}

void LowPass::set(float frequency, float oneOverQ) noexcept {
    if (!std::isfinite(frequency) || !std::isfinite(oneOverQ) || !(oneOverQ > 0.0f)) return;
    frequency = frequency < 0.0f ? 0.0f : frequency > kLowPassHighestFrequency ? kLowPassHighestFrequency : frequency;
    oneOverQ = oneOverQ > kLowPassHighestOneOverQ ? kLowPassHighestOneOverQ : oneOverQ;
    if (frequency == frequency_ && oneOverQ == oneOverQ_) return;
    frequency_ = frequency;
    oneOverQ_ = oneOverQ;
    block_ = blockOf(frequency, oneOverQ);
}

void LowPass::run(const float* in, float* out, size_t frames) noexcept {
    const size_t done = lowPassBlocks(block_, state_, in, out, frames);
    // The rest one sample at a time, as the engine's filter runs.
    const float f = frequency_, q = oneOverQ_;
    float low = state_[0], band = state_[1];
    for (size_t n = done; n < frames; ++n) {
        low = low + f * band;
        const float high = in[n] - low - q * band;
        band = f * high + band;
        out[n] = low;
    }
    state_[0] = low;
    state_[1] = band;
}

void LowPass::clear() noexcept { state_[0] = state_[1] = 0.0f; }

bool LowPass::faint() const noexcept { return std::fabs(state_[0]) < 1e-20f && std::fabs(state_[1]) < 1e-20f; }

}  // namespace quendra::dsp
