#include "ambisonic.h"

#include "dsp/kernels.h"

#include <cmath>
#include <cstring>

namespace quendra::hrtf {

void encodeGains(double azimuth, double elevation, float gains[kAmbisonicChannels]) {
    constexpr double kPi = 3.14159265358979323846;
    const double phi = azimuth * kPi / 180.0;
    const double s = std::sin(elevation * kPi / 180.0);
    const double c = std::cos(elevation * kPi / 180.0);
    // Associated Legendre functions of sin(elevation), no Condon-Shortley phase.
    double p[kAmbisonicOrder + 1][kAmbisonicOrder + 1] = {};
    p[0][0] = 1.0;
    for (size_t m = 1; m <= kAmbisonicOrder; ++m) p[m][m] = static_cast<double>(2 * m - 1) * c * p[m - 1][m - 1];
    for (size_t m = 0; m < kAmbisonicOrder; ++m) p[m + 1][m] = static_cast<double>(2 * m + 1) * s * p[m][m];
    for (size_t m = 0; m <= kAmbisonicOrder; ++m)
        for (size_t n = m + 2; n <= kAmbisonicOrder; ++n)
            p[n][m] = (static_cast<double>(2 * n - 1) * s * p[n - 1][m] - static_cast<double>(n + m - 1) * p[n - 2][m]) /
                      static_cast<double>(n - m);
    for (int n = 0; n <= static_cast<int>(kAmbisonicOrder); ++n) {
        for (int m = -n; m <= n; ++m) {
            const int a = std::abs(m);
            double ratio = 1.0;  // (n - a)! / (n + a)!
            for (int k = n - a + 1; k <= n + a; ++k) ratio /= k;
            const double norm = std::sqrt((2.0 * n + 1.0) * (a == 0 ? 1.0 : 2.0) * ratio);
            const double angular = m > 0 ? std::cos(m * phi) : m < 0 ? std::sin(a * phi) : 1.0;
            gains[n * n + n + m] = static_cast<float>(norm * p[n][a] * angular);
        }
    }
}

bool AmbisonicDecoder::prepare(const std::vector<float>& filters, size_t taps, uint32_t maxFrames) {
    if (taps == 0 || filters.size() != 2 * kAmbisonicChannels * taps) return false;
    taps_ = taps;
    maxFrames_ = maxFrames;
    filters_ = filters;
    channels_.assign(kAmbisonicChannels * (taps - 1 + maxFrames), 0.0f);
    for (auto& e : ear_) e.assign(maxFrames, 0.0f);
    scratch_.assign(maxFrames, 0.0f);
    return true;
}

void AmbisonicDecoder::process(const float* bus, float* out, uint32_t frames) noexcept {
    const size_t stride = taps_ - 1 + maxFrames_;
    for (size_t c = 0; c < kAmbisonicChannels; ++c) {
        float* line = channels_.data() + c * stride;
        for (uint32_t n = 0; n < frames; ++n) line[taps_ - 1 + n] = bus[n * kAmbisonicChannels + c];
    }
    for (size_t e = 0; e < 2; ++e) {
        std::fill(ear_[e].begin(), ear_[e].begin() + frames, 0.0f);
        for (size_t c = 0; c < kAmbisonicChannels; ++c) {
            dsp::convolve(channels_.data() + c * stride + taps_ - 1, filters_.data() + (e * kAmbisonicChannels + c) * taps_,
                          taps_, scratch_.data(), frames);
            for (uint32_t n = 0; n < frames; ++n) ear_[e][n] += scratch_[n];
        }
    }
    dsp::interleave(ear_[0].data(), ear_[1].data(), out, frames);
    for (size_t c = 0; c < kAmbisonicChannels; ++c) {
        float* line = channels_.data() + c * stride;
        std::memmove(line, line + frames, sizeof(float) * (taps_ - 1));
    }
}

}  // namespace quendra::hrtf
