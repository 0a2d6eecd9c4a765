#include "dsp/spectral.h"

#include <algorithm>
#include <cmath>

namespace quendra::dsp {

namespace {

constexpr double kPi = 3.14159265358979323846;

size_t nextPowerOfTwo(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// `response` low-passed and interpolated `factor`-fold, after `lead` zeros
// (the low-pass reaches back in time; nothing may wrap round to the end).
// The low-pass is a raised cosine falling from 1 at 0 Hz to 0 at `cutoff`
// of the rate: no side lobe near an onset threshold.
std::vector<double> smoothedUp(const float* response, size_t taps, size_t lead, size_t factor, double cutoff) {
    const size_t n = nextPowerOfTwo((taps + lead) * 2);
    std::vector<std::complex<double>> spectrum(n * factor);
    for (size_t i = 0; i < taps; ++i) spectrum[lead + i] = response[i];
    fft(spectrum.data(), n, false);
    const double edge = cutoff * static_cast<double>(n);
    for (size_t k = 0; k <= n / 2; ++k) {
        const double x = static_cast<double>(k) / edge;
        const double w = x >= 1.0 ? 0.0 : 0.5 * (1.0 + std::cos(kPi * x));
        spectrum[k] *= w;
        if (k > 0 && k < n / 2) spectrum[n - k] *= w;
    }
    // Move the upper half of the spectrum to the top of the longer one.
    for (size_t k = n / 2 + 1; k < n; ++k) {
        spectrum[n * factor - (n - k)] = spectrum[k];
        spectrum[k] = 0.0;
    }
    spectrum[n / 2] = 0.0;
    fft(spectrum.data(), n * factor, true);
    std::vector<double> out(n * factor);
    for (size_t i = 0; i < out.size(); ++i) out[i] = spectrum[i].real() * static_cast<double>(factor);
    return out;
}

}  // namespace

void fft(std::complex<double>* data, size_t n, bool inverse) {
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = (inverse ? 2.0 : -2.0) * kPi / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t start = 0; start < n; start += len) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> a = data[start + k];
                const std::complex<double> b = data[start + k + len / 2] * w;
                data[start + k] = a + b;
                data[start + k + len / 2] = a - b;
                w *= step;
            }
        }
    }
    if (inverse) {
        const double scale = 1.0 / static_cast<double>(n);
        for (size_t i = 0; i < n; ++i) data[i] *= scale;
    }
}

std::vector<double> minimumPhase(const std::vector<double>& magnitude, size_t n) {
    const size_t half = n / 2;
    double peak = 0.0;
    for (size_t k = 0; k <= half && k < magnitude.size(); ++k) peak = std::max(peak, magnitude[k]);
    const double floor = std::max(peak * 1e-6, 1e-30);

    std::vector<std::complex<double>> work(n);
    for (size_t k = 0; k <= half; ++k) {
        const double m = k < magnitude.size() ? magnitude[k] : 0.0;
        work[k] = std::log(std::max(m, floor));
        if (k > 0 && k < half) work[n - k] = work[k];
    }
    fft(work.data(), n, true);
    // Fold the cepstrum onto positive quefrencies: the causal half that has
    // the same magnitude and all its zeros inside the unit circle.
    for (size_t i = 1; i < half; ++i) work[i] *= 2.0;
    for (size_t i = half + 1; i < n; ++i) work[i] = 0.0;
    work[0] = work[0].real();
    work[half] = work[half].real();
    fft(work.data(), n, false);
    for (size_t k = 0; k < n; ++k) work[k] = std::exp(work[k]);
    fft(work.data(), n, true);
    std::vector<double> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = work[i].real();
    return out;
}

std::vector<double> magnitudeOf(const float* response, size_t taps, size_t n) {
    std::vector<std::complex<double>> work(n);
    for (size_t i = 0; i < taps && i < n; ++i) work[i] = response[i];
    fft(work.data(), n, false);
    std::vector<double> out(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) out[k] = std::abs(work[k]);
    return out;
}

void cutWithFade(std::vector<double>& response, size_t taps, size_t fade) {
    response.resize(taps, 0.0);
    fade = std::min(fade, taps);
    for (size_t i = 0; i < fade; ++i) {
        // From just under 1 to just over 0: the last tap is not wasted on a zero.
        const double x = (static_cast<double>(i) + 1.0) / (static_cast<double>(fade) + 1.0);
        response[taps - fade + i] *= 0.5 * (1.0 + std::cos(kPi * x));
    }
}

double onsetOf(const float* response, size_t taps, double rate, double threshold) {
    constexpr size_t kFactor = 8;
    const size_t lead = static_cast<size_t>(std::ceil(rate / kOnsetLowPass * 2.0)) + 4;
    const std::vector<double> fine =
        smoothedUp(response, taps, lead, kFactor, std::min(0.5, kOnsetLowPass / rate));
    double peak = 0.0;
    for (double v : fine) peak = std::max(peak, std::fabs(v));
    const double level = peak * threshold;
    for (size_t i = 1; i < fine.size(); ++i) {
        if (std::fabs(fine[i]) < level) continue;
        const double before = std::fabs(fine[i - 1]);
        const double t = (level - before) / (std::fabs(fine[i]) - before);
        return (static_cast<double>(i - 1) + t) / static_cast<double>(kFactor) - static_cast<double>(lead);
    }
    return 0.0;
}

}  // namespace quendra::dsp
