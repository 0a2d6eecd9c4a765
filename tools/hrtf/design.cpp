#include "design.h"

#include "dsp/spectral.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>

namespace quendra::hrtf {

namespace {

constexpr size_t kAnalysisPoints = 2048;  // at the data's rate: 21.5 Hz bins
constexpr size_t kPhasePoints = 2048;     // minimum phase at each output rate
constexpr size_t kFadeTaps = 6;

// Linear interpolation of a bin grid of spacing `step` Hz at `f`.
double atFrequency(const std::vector<double>& bins, double step, double f) {
    const double x = f / step;
    const size_t i = static_cast<size_t>(x);
    if (i + 1 >= bins.size()) return bins.back();
    const double t = x - static_cast<double>(i);
    return bins[i] * (1.0 - t) + bins[i + 1] * t;
}

bool findRings(const MeasuredHead& head, std::vector<Ring>& rings, std::vector<size_t>& order, std::string& error) {
    std::map<double, std::vector<size_t>> byElevation;
    for (size_t d = 0; d < head.directions.size(); ++d)
        byElevation[std::round(head.directions[d].elevation * 1000.0) / 1000.0].push_back(d);
    order.clear();
    for (auto& [elevation, members] : byElevation) {
        const size_t count = members.size();
        std::vector<size_t> slots(count, SIZE_MAX);
        for (size_t d : members) {
            const double k = head.directions[d].azimuth * static_cast<double>(count) / 360.0;
            const size_t slot = static_cast<size_t>(std::lround(k)) % count;
            if (std::fabs(k - std::round(k)) > 1e-3 || slots[slot] != SIZE_MAX) {
                error = "the ring at " + std::to_string(elevation) + " degrees is not equally spaced from the front";
                return false;
            }
            slots[slot] = d;
        }
        rings.push_back({elevation, order.size(), count});
        order.insert(order.end(), slots.begin(), slots.end());
    }
    return true;
}

// The data's own index of the mirror image of `slot` on `ring`.
size_t mirrorOf(const Ring& ring, size_t k) { return (ring.count - k) % ring.count; }

// Power of `magnitude` smoothed over a third of an octave round each bin.
std::vector<double> smoothedPower(const std::vector<double>& magnitude) {
    std::vector<double> prefix(magnitude.size() + 1, 0.0);
    for (size_t k = 0; k < magnitude.size(); ++k) prefix[k + 1] = prefix[k] + magnitude[k] * magnitude[k];
    const double halfWidth = std::pow(2.0, 1.0 / 6.0);
    std::vector<double> out(magnitude.size());
    for (size_t k = 0; k < magnitude.size(); ++k) {
        const double f = static_cast<double>(k);
        const size_t lo = static_cast<size_t>(std::max(0.0, std::min(f / halfWidth, f - 2.0)));
        const size_t hi = std::min(magnitude.size() - 1, static_cast<size_t>(std::max(f * halfWidth, f + 2.0)));
        out[k] = (prefix[hi + 1] - prefix[lo]) / static_cast<double>(hi - lo + 1);
    }
    return out;
}

// The shortest response of `taps` whose level in every third of an octave is
// the data's: a cut drops what came late (in the far ear, a good part of its
// weak high frequencies), so the magnitude asked of the minimum phase is
// raised by what the cut lost, a few times over.
std::vector<double> shortResponse(const std::vector<double>& magnitude, size_t points, size_t taps) {
    const std::vector<double> wanted = smoothedPower(magnitude);
    std::vector<double> asked = magnitude;
    std::vector<double> response;
    for (int round = 0;; ++round) {
        response = dsp::minimumPhase(asked, points);
        dsp::cutWithFade(response, taps, kFadeTaps);
        if (round == 4) break;
        std::vector<float> cut(response.begin(), response.end());
        const std::vector<double> got = smoothedPower(dsp::magnitudeOf(cut.data(), taps, points));
        for (size_t k = 0; k < asked.size(); ++k)
            asked[k] *= std::clamp(std::sqrt(wanted[k] / std::max(got[k], 1e-30)), 0.5, 2.0);
    }
    return response;
}

}  // namespace

double lowFrequencyItd(const float* left, const float* right, size_t taps, double rate) {
    constexpr size_t kFactor = 8;
    size_t n = 1;
    while (n < 2 * taps) n <<= 1;
    std::vector<std::complex<double>> l(n), r(n);
    for (size_t i = 0; i < taps; ++i) {
        l[i] = left[i];
        r[i] = right[i];
    }
    dsp::fft(l.data(), n, false);
    dsp::fft(r.data(), n, false);
    // The cross-spectrum below 1.5 kHz (a raised cosine to it), placed in a
    // spectrum eight times longer: the correlation comes out interpolated.
    std::vector<std::complex<double>> x(n * kFactor);
    for (size_t k = 0; k < n / 2; ++k) {
        const double f = static_cast<double>(k) * rate / static_cast<double>(n);
        const double w = f >= 1500.0 ? 0.0 : 0.5 * (1.0 + std::cos(3.14159265358979323846 * f / 1500.0));
        x[k] = l[k] * std::conj(r[k]) * w;
        if (k > 0) x[n * kFactor - k] = std::conj(x[k]);
    }
    dsp::fft(x.data(), n * kFactor, true);
    const long reach = static_cast<long>(1.2e-3 * rate * kFactor);
    long best = 0;
    double peak = -1e300;
    for (long lag = -reach; lag <= reach; ++lag) {
        const double v = x[static_cast<size_t>((lag + static_cast<long>(n * kFactor)) % static_cast<long>(n * kFactor))].real();
        if (v > peak) {
            peak = v;
            best = lag;
        }
    }
    // A parabola through the peak and its neighbours places it between them.
    auto at = [&](long lag) {
        return x[static_cast<size_t>((lag + static_cast<long>(n * kFactor)) % static_cast<long>(n * kFactor))].real();
    };
    const double before = at(best - 1);
    const double after = at(best + 1);
    const double curve = before - 2.0 * peak + after;
    const double offset = curve < 0.0 ? 0.5 * (before - after) / curve : 0.0;
    return (static_cast<double>(best) + offset) / (rate * kFactor);
}

double DesignedHead::equaliserAt(double frequency) const {
    return atFrequency(equaliser, equaliserStep, frequency);
}

bool designHead(const MeasuredHead& head, const DesignChoices& choices, DesignedHead& out, std::string& error) {
    std::vector<Ring> rings;
    std::vector<size_t> order;
    if (!findRings(head, rings, order, error)) return false;
    const size_t count = order.size();

    // The ears must be mirror images for one of them to serve both.
    for (const Ring& ring : rings)
        for (size_t k = 0; k < ring.count; ++k) {
            const float* left = head.leftOf(order[ring.first + k]);
            const float* right = head.rightOf(order[ring.first + mirrorOf(ring, k)]);
            for (size_t n = 0; n < head.taps; ++n)
                if (std::fabs(left[n] - right[n]) > 1e-4f) {
                    error = "the ears are not mirror images at elevation " + std::to_string(ring.elevation);
                    return false;
                }
        }

    // The diffuse field: power averaged over every direction and both ears,
    // each direction weighing the same (the rings are near equal-area).
    const double step = head.rate / static_cast<double>(kAnalysisPoints);
    std::vector<std::vector<double>> magnitudes(count);
    std::vector<double> diffuse(kAnalysisPoints / 2 + 1, 0.0);
    for (size_t i = 0; i < count; ++i) {
        magnitudes[i] = dsp::magnitudeOf(head.leftOf(order[i]), head.taps, kAnalysisPoints);
        for (size_t k = 0; k < diffuse.size(); ++k) diffuse[k] += magnitudes[i][k] * magnitudes[i][k];
    }
    for (double& p : diffuse) p /= static_cast<double>(count);  // the right ears average the same

    // Smoothed, inverted to an even power of one half per ear (both ears
    // together as loud as the speaker pan's power sum), bounded in shape.
    const double halfWidth = std::pow(2.0, choices.smoothingOctaves / 2.0);
    std::vector<double> correction(diffuse.size());
    for (size_t k = 0; k < diffuse.size(); ++k) {
        const double f = std::clamp(static_cast<double>(k) * step, choices.lowLimit, choices.highLimit);
        const size_t lo = static_cast<size_t>(std::floor(f / halfWidth / step));
        const size_t hi = std::min(diffuse.size() - 1, static_cast<size_t>(std::ceil(f * halfWidth / step)));
        double sum = 0.0;
        for (size_t j = lo; j <= hi; ++j) sum += diffuse[j];
        correction[k] = std::sqrt(0.5 / (sum / static_cast<double>(hi - lo + 1)));
    }
    const double reference = atFrequency(correction, step, 1000.0);
    const double bound = std::pow(10.0, choices.boundDb / 20.0);
    for (double& c : correction) c = std::clamp(c, reference / bound, reference * bound);
    out.equaliser = correction;
    out.equaliserStep = step;

    // Equalised magnitudes. Below the low limit each is held flat: the
    // loudspeaker's roll-off is no part of the head, which sound that low
    // passes unchanged. Above the high limit the correction holds (above,
    // where the correction is computed) and the data keeps its own roll-off:
    // nothing is made up where nothing was measured.
    const size_t loBin = static_cast<size_t>(std::lround(choices.lowLimit / step));
    for (auto& m : magnitudes) {
        for (size_t k = 0; k < m.size(); ++k) m[k] *= correction[k];
        for (size_t k = 0; k < loBin; ++k) m[k] = m[loBin];
    }

    // The pole below the data: the lowest ring's power averaged, so every
    // azimuth meets one response with no interaural difference there.
    const Ring& lowest = rings.front();
    std::vector<double> pole(kAnalysisPoints / 2 + 1, 0.0);
    for (size_t k = 0; k < pole.size(); ++k) {
        for (size_t j = 0; j < lowest.count; ++j) pole[k] += magnitudes[lowest.first + j][k] * magnitudes[lowest.first + j][k];
        pole[k] = std::sqrt(pole[k] / static_cast<double>(lowest.count));
    }
    std::vector<double> rawOnsets(count);
    for (size_t i = 0; i < count; ++i) rawOnsets[i] = dsp::onsetOf(head.leftOf(order[i]), head.taps, head.rate) / head.rate;
    double poleOnset = 0.0;
    for (size_t j = 0; j < lowest.count; ++j) {
        // Mean of both ears: the pole is on the median plane.
        poleOnset += rawOnsets[lowest.first + j] + rawOnsets[lowest.first + mirrorOf(lowest, j)];
    }
    poleOnset /= 2.0 * static_cast<double>(lowest.count);

    out.rings.clear();
    out.rings.push_back({-90.0, 0, 1});
    for (Ring r : rings) {
        r.first += 1;
        out.rings.push_back(r);
    }
    std::vector<const std::vector<double>*> sources{&pole};
    std::vector<double> onsets{poleOnset};
    for (size_t i = 0; i < count; ++i) {
        sources.push_back(&magnitudes[i]);
        onsets.push_back(rawOnsets[i]);
    }

    out.sets.clear();
    for (double rate : choices.rates) {
        DesignedSet set;
        set.rate = rate;
        set.taps = choices.taps;
        set.responses.resize(sources.size() * choices.taps);
        set.delays.resize(sources.size());
        const double outStep = rate / static_cast<double>(kPhasePoints);
        std::vector<double> magnitude(kPhasePoints / 2 + 1);
        for (size_t i = 0; i < sources.size(); ++i) {
            for (size_t k = 0; k < magnitude.size(); ++k)
                magnitude[k] = atFrequency(*sources[i], step, static_cast<double>(k) * outStep);
            const std::vector<double> response = shortResponse(magnitude, kPhasePoints, choices.taps);
            float* dst = set.responses.data() + i * choices.taps;
            for (size_t n = 0; n < choices.taps; ++n) dst[n] = static_cast<float>(response[n]);
            // The rendered onset lands where the data's was.
            set.delays[i] = static_cast<float>(onsets[i] * rate - dsp::onsetOf(dst, choices.taps, rate));
        }
        // The interaural delay is read two ways: by the onsets, which the
        // delays above follow, and by the low frequencies' cross-correlation,
        // which minimum phase moves by up to two samples at 45 degrees.
        // Each direction's difference between the ears goes half way to what
        // the second reading asks, so both hold within a sample. The two
        // ears of a direction are a direction and its mirror image.
        for (const Ring& ring : out.rings) {
            for (size_t k = 0; k < ring.count; ++k) {
                const size_t m = mirrorOf(ring, k);
                if (m <= k || ring.elevation < -89.0) continue;  // the median plane has no difference
                const size_t i = ring.first + k;
                const size_t j = ring.first + m;
                const size_t raw = order[i - 1];
                const double wanted = lowFrequencyItd(head.leftOf(raw), head.rightOf(raw), head.taps, head.rate);
                const double shapes = lowFrequencyItd(set.responses.data() + i * choices.taps,
                                                      set.responses.data() + j * choices.taps, choices.taps, rate);
                const double now = static_cast<double>(set.delays[i]) - set.delays[j];
                const double half = 0.5 * ((wanted - shapes) * rate - now);
                set.delays[i] += static_cast<float>(half / 2.0);
                set.delays[j] -= static_cast<float>(half / 2.0);
            }
        }
        const float least = *std::min_element(set.delays.begin(), set.delays.end());
        for (float& d : set.delays) d -= least;
        out.sets.push_back(std::move(set));
    }
    return true;
}

}  // namespace quendra::hrtf
