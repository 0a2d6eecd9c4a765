#include "ambisonic_design.h"

#include "dsp/spectral.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace quendra::hrtf {

namespace {

using Complex = std::complex<double>;
constexpr size_t kN = kAmbisonicChannels;

// Solves a symmetric positive definite system in place (Cholesky): a is kN x kN.
void solve(std::vector<double> a, std::vector<Complex>& b) {
    for (size_t j = 0; j < kN; ++j) {
        double d = a[j * kN + j];
        for (size_t k = 0; k < j; ++k) d -= a[j * kN + k] * a[j * kN + k];
        d = std::sqrt(d);
        a[j * kN + j] = d;
        for (size_t i = j + 1; i < kN; ++i) {
            double v = a[i * kN + j];
            for (size_t k = 0; k < j; ++k) v -= a[i * kN + k] * a[j * kN + k];
            a[i * kN + j] = v / d;
        }
    }
    for (size_t i = 0; i < kN; ++i) {
        for (size_t k = 0; k < i; ++k) b[i] -= a[i * kN + k] * b[k];
        b[i] /= a[i * kN + i];
    }
    for (size_t i = kN; i-- > 0;) {
        for (size_t k = i + 1; k < kN; ++k) b[i] -= a[k * kN + i] * b[k];
        b[i] /= a[i * kN + i];
    }
}

// The cut loses energy the design had (the least-squares filters ring long
// at low frequencies, and the free phase above 2 kHz spreads them in time):
// one correction for all filters brings the average over the measured
// directions back to the design's, as practice does for such decoders.
void equaliseDiffuse(const MeasuredHead& head, const DecoderChoices& choices, std::vector<float>& filters);

}  // namespace

bool designDecoder(const MeasuredHead& head, const DesignedHead& equalised, const DecoderChoices& choices,
                   std::vector<float>& filters, std::string& error) {
    const size_t points = 512;
    const size_t bins = points / 2 + 1;
    const size_t count = head.directions.size();
    if (choices.taps > points / 2) {
        error = "the decoder's filters are longer than its design allows";
        return false;
    }
    // Every response moved earlier by the earliest onset less a margin, so
    // the filters start near their first tap.
    double earliest = 1e9;
    for (size_t d = 0; d < count; ++d)
        earliest = std::min({earliest, dsp::onsetOf(head.leftOf(d), head.taps, head.rate),
                             dsp::onsetOf(head.rightOf(d), head.taps, head.rate)});
    const size_t shift = static_cast<size_t>(std::max(0.0, std::floor(earliest) - 8.0));

    std::vector<float> y(count * kN);
    for (size_t d = 0; d < count; ++d) encodeGains(head.directions[d].azimuth, head.directions[d].elevation, &y[d * kN]);
    std::vector<double> normal(kN * kN, 0.0);
    for (size_t d = 0; d < count; ++d)
        for (size_t i = 0; i < kN; ++i)
            for (size_t j = 0; j < kN; ++j) normal[i * kN + j] += static_cast<double>(y[d * kN + i]) * y[d * kN + j];
    const double trace = [&] {
        double t = 0.0;
        for (size_t i = 0; i < kN; ++i) t += normal[i * kN + i];
        return t / kN;
    }();
    for (size_t i = 0; i < kN; ++i) normal[i * kN + i] += choices.regularisation * trace;

    filters.assign(2 * kN * choices.taps, 0.0f);
    for (size_t ear = 0; ear < 2; ++ear) {
        // Each direction's equalised spectrum.
        std::vector<std::vector<Complex>> spectra(count, std::vector<Complex>(points));
        for (size_t d = 0; d < count; ++d) {
            const float* ir = ear == 0 ? head.leftOf(d) : head.rightOf(d);
            for (size_t n = shift; n < head.taps && n - shift < points; ++n) spectra[d][n - shift] = ir[n];
            dsp::fft(spectra[d].data(), points, false);
            for (size_t k = 0; k < bins; ++k)
                spectra[d][k] *= equalised.equaliserAt(static_cast<double>(k) * head.rate / points);
            // Below the equaliser's low limit held at its level there, as the table is.
            const size_t low = static_cast<size_t>(std::ceil(choices.lowLimit * points / head.rate));
            for (size_t k = 0; k < low; ++k)
                spectra[d][k] = std::polar(std::abs(spectra[d][low]), k == 0 ? 0.0 : std::arg(spectra[d][k]));
        }
        std::vector<std::vector<Complex>> decoder(kN, std::vector<Complex>(points));
        std::vector<Complex> previous(count);
        for (size_t k = 0; k < bins; ++k) {
            const bool magnitudeOnly = static_cast<double>(k) * head.rate / points > choices.phaseLimit;
            std::vector<Complex> rhs(kN, 0.0);
            for (size_t d = 0; d < count; ++d) {
                Complex target = spectra[d][k];
                // Keep the magnitude, take the phase the decoder gave one bin below.
                if (magnitudeOnly) target = std::polar(std::abs(target), std::arg(previous[d]));
                for (size_t i = 0; i < kN; ++i) rhs[i] += static_cast<double>(y[d * kN + i]) * target;
            }
            solve(normal, rhs);
            for (size_t i = 0; i < kN; ++i) decoder[i][k] = rhs[i];
            for (size_t d = 0; d < count; ++d) {
                Complex v = 0.0;
                for (size_t i = 0; i < kN; ++i) v += static_cast<double>(y[d * kN + i]) * rhs[i];
                previous[d] = v;
            }
        }
        for (size_t i = 0; i < kN; ++i) {
            auto& s = decoder[i];
            s[0] = s[0].real();
            s[points / 2] = s[points / 2].real();
            for (size_t k = 1; k < points / 2; ++k) s[points - k] = std::conj(s[k]);
            dsp::fft(s.data(), points, true);
            std::vector<double> taps(points);
            for (size_t n = 0; n < points; ++n) taps[n] = s[n].real();
            dsp::cutWithFade(taps, choices.taps, choices.taps / 8);
            for (size_t n = 0; n < choices.taps; ++n)
                filters[(ear * kN + i) * choices.taps + n] = static_cast<float>(taps[n]);
        }
    }
    equaliseDiffuse(head, choices, filters);
    return true;
}

namespace {

void equaliseDiffuse(const MeasuredHead& head, const DecoderChoices& choices, std::vector<float>& filters) {
    const size_t points = 1024;
    std::vector<double> decoded(points / 2 + 1, 0.0);
    std::vector<float> left;
    std::vector<float> right;
    for (const auto& d : head.directions) {
        decodedResponse(filters, choices.taps, d.azimuth, d.elevation, left, right);
        const std::vector<double> ml = dsp::magnitudeOf(left.data(), choices.taps, points);
        const std::vector<double> mr = dsp::magnitudeOf(right.data(), choices.taps, points);
        for (size_t k = 0; k < decoded.size(); ++k) decoded[k] += (ml[k] * ml[k] + mr[k] * mr[k]) / 2.0;
    }
    // The design's own diffuse field is the table's: one half per ear.
    std::vector<double> gain(decoded.size());
    const double halfWidth = std::pow(2.0, 1.0 / 6.0);
    for (size_t k = 0; k < decoded.size(); ++k) {
        const size_t lo = static_cast<size_t>(std::max(1.0, std::floor(static_cast<double>(k) / halfWidth)));
        const size_t hi = std::min(decoded.size() - 1, static_cast<size_t>(std::ceil(static_cast<double>(k) * halfWidth)) + 1);
        double sum = 0.0;
        for (size_t j = lo; j <= hi; ++j) sum += decoded[j];
        const double mean = sum / static_cast<double>(hi - lo + 1) / static_cast<double>(head.directions.size());
        gain[k] = std::clamp(std::sqrt(0.5 / std::max(mean, 1e-12)), 0.25, 4.0);
    }
    // One minimum-phase correction, run through every filter, cut again.
    const std::vector<double> correction = dsp::minimumPhase(gain, points);
    std::vector<double> out(choices.taps);
    for (size_t f = 0; f < 2 * kN; ++f) {
        float* h = filters.data() + f * choices.taps;
        for (size_t n = 0; n < choices.taps; ++n) {
            double acc = 0.0;
            for (size_t k = 0; k <= n; ++k) acc += correction[k] * h[n - k];
            out[n] = acc;
        }
        dsp::cutWithFade(out, choices.taps, choices.taps / 8);
        for (size_t n = 0; n < choices.taps; ++n) h[n] = static_cast<float>(out[n]);
    }
}

}  // namespace

void decodedResponse(const std::vector<float>& filters, size_t taps, double azimuth, double elevation,
                     std::vector<float>& left, std::vector<float>& right) {
    float g[kN];
    encodeGains(azimuth, elevation, g);
    left.assign(taps, 0.0f);
    right.assign(taps, 0.0f);
    for (size_t i = 0; i < kN; ++i)
        for (size_t n = 0; n < taps; ++n) {
            left[n] += g[i] * filters[i * taps + n];
            right[n] += g[i] * filters[(kN + i) * taps + n];
        }
}

}  // namespace quendra::hrtf
