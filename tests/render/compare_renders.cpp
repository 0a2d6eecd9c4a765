// quendra-compare-renders: do two renders of one scene sound alike? Both
// lose their leading silence; then each is split into the nine octave bands
// from 63 Hz to 16 kHz (fourth-order Butterworth band-passes) and the level
// of every band over every half second is compared. A band is left out where
// both renders have it under the floor, -60 dBFS (an RMS of a thousandth of
// full scale), where hardly anything of a scene's sound is.
//
//   quendra-compare-renders [--tolerance DB] [--floor DBFS] [--slack QUANTA] REFERENCE.wav OTHER.wav
//   quendra-compare-renders --samples BOUND REFERENCE.wav OTHER.wav
//
// --samples compares two offline renders of one build sample for sample,
// as they are (no silence taken off, no shift): alike when no sample differs
// by more than BOUND of full scale, or of the reference's peak where that is
// beyond full scale (rounding grows with the level).
//
// A render played in real time applies the scene's changes within a few
// quanta of their time: it is paced by the growth of the device's capture,
// answers a sample's end a quantum later than an offline render, and on a
// busy machine wakes late. Where a band's level moves fast (an occlusion
// swell, a room change) that alone is up to a decibel. So each half second
// of the other render may be taken up to `--slack` quanta (default 6, 60 ms)
// earlier or later, one shift for all its bands and channels, the one that
// fits best. A level that is wrong, or a sound muffled, stays wrong whatever
// the shift. The halves of a second have sharp edges, so that a shift moves
// only its own share of a band. The 31.5 Hz band is not among them: the
// scenes' sounds start above it, and what it holds (a reverb's response to a
// room change) moves by up to 1.6 dB with the quantum an event lands in.
//
// Exit 0 when every band compared agrees within the tolerance, 1 when one
// does not, 2 for a usage or file error.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "audio_file.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kWindowSeconds = 0.5;
// Below this a first sample counts as silence: under the 2 ms fade-in of a
// generated sound's first frame, well over a float capture's zero.
constexpr float kSilence = 1e-4f;
constexpr double kBandCentres[] = {63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
constexpr size_t kBands = std::size(kBandCentres);

size_t firstSound(const render::Interleaved& a) {
    for (size_t i = 0; i < a.samples.size(); ++i)
        if (std::fabs(a.samples[i]) >= kSilence) return i / a.channels;
    return a.samples.size() / a.channels;
}

// A second-order section (the bilinear transform of a Butterworth pole pair).
struct Biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double step(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

Biquad section(double hz, double rate, double q, bool highPass) {
    const double w = 2.0 * kPi * hz / rate, alpha = std::sin(w) / (2.0 * q), c = std::cos(w);
    const double a0 = 1.0 + alpha;
    Biquad s{};
    s.b0 = (highPass ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
    s.b1 = (highPass ? -(1.0 + c) : (1.0 - c)) / a0;
    s.b2 = s.b0;
    s.a1 = -2.0 * c / a0;
    s.a2 = (1.0 - alpha) / a0;
    return s;
}

// Fourth order each way: the two pole pairs of a Butterworth filter.
constexpr double kButterworthQ[2] = {0.54119610, 1.3065630};

// The mean square of each band of one channel over each half second from
// `from`, as a level against full scale (a full-scale sine is -3 dB).
std::vector<std::vector<double>> bandLevels(const render::Interleaved& a, size_t from, size_t windows,
                                            size_t window, uint32_t channel) {
    std::vector<std::vector<double>> levels(windows, std::vector<double>(kBands, 0.0));
    for (size_t band = 0; band < kBands; ++band) {
        const double low = kBandCentres[band] / std::sqrt(2.0), high = kBandCentres[band] * std::sqrt(2.0);
        std::vector<Biquad> chain;
        for (double q : kButterworthQ) chain.push_back(section(low, a.rate, q, true));
        // The top band runs to the Nyquist frequency.
        if (high < 0.45 * a.rate)
            for (double q : kButterworthQ) chain.push_back(section(high, a.rate, q, false));
        // From the start of the file, so the filters have settled by `from`.
        const size_t end = from + windows * window;
        for (size_t i = 0; i < end; ++i) {
            double y = a.samples[i * a.channels + channel];
            for (Biquad& s : chain) y = s.step(y);
            if (i >= from) levels[(i - from) / window][band] += y * y;
        }
    }
    for (auto& row : levels)
        for (double& e : row) e = e > 0.0 ? 10.0 * std::log10(e / double(window)) : -400.0;
    return levels;
}

int usage() {
    std::fprintf(stderr,
                 "usage: quendra-compare-renders [--tolerance DB] [--floor DBFS] REFERENCE.wav OTHER.wav\n"
                 "       quendra-compare-renders --samples BOUND REFERENCE.wav OTHER.wav\n");
    return 2;
}

int compareSamples(const render::Interleaved& reference, const render::Interleaved& other, double bound) {
    if (reference.samples.size() != other.samples.size()) {
        std::printf("DIFFERS: %zu and %zu samples\n", reference.samples.size(), other.samples.size());
        return 1;
    }
    double peak = 0.0, worst = 0.0;
    size_t at = 0;
    for (size_t i = 0; i < reference.samples.size(); ++i) {
        peak = std::max(peak, double(std::fabs(reference.samples[i])));
        const double d = std::fabs(double(reference.samples[i]) - double(other.samples[i]));
        if (d > worst) worst = d, at = i;
    }
    const double allowed = bound * std::max(1.0, peak);
    std::printf("%s: largest sample difference %.3g at %.3f s (peak %.3g, bound %.3g)\n",
                worst <= allowed ? "ALIKE" : "DIFFERS", worst, double(at / reference.channels) / reference.rate,
                peak, allowed);
    return worst <= allowed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    double tolerance = 1.0, floor = -60.0, slack = 6, sampleBound = -1.0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--samples" && i + 1 < argc)
            sampleBound = std::atof(argv[++i]);
        else if ((a == "--tolerance" || a == "--floor" || a == "--slack") && i + 1 < argc)
            (a == "--tolerance" ? tolerance : a == "--floor" ? floor : slack) = std::atof(argv[++i]);
        else if (!a.empty() && a[0] == '-')
            return usage();
        else
            files.push_back(a);
    }
    if (files.size() != 2) return usage();
    render::Interleaved renders[2];
    for (int i = 0; i < 2; ++i) {
        std::string error;
        if (!render::readInterleaved(files[i], renders[i], error)) {
            std::fprintf(stderr, "quendra-compare-renders: %s: %s\n", files[i].c_str(), error.c_str());
            return 2;
        }
    }
    const render::Interleaved& reference = renders[0];
    const render::Interleaved& other = renders[1];
    if (reference.rate != other.rate || reference.channels != other.channels || reference.channels == 0) {
        std::fprintf(stderr, "quendra-compare-renders: the renders differ in rate or channels (%u Hz x %u, %u Hz x %u)\n",
                     reference.rate, reference.channels, other.rate, other.channels);
        return 2;
    }
    if (sampleBound >= 0.0) return compareSamples(reference, other, sampleBound);
    const size_t starts[2] = {firstSound(reference), firstSound(other)};
    const size_t lengths[2] = {reference.samples.size() / reference.channels - starts[0],
                               other.samples.size() / other.channels - starts[1]};
    const size_t window = size_t(kWindowSeconds * reference.rate);
    const size_t quantum = reference.rate / 100;
    const long most = long(slack) * long(quantum);
    // Room for the latest shift at the end; the earliest may reach into the
    // other render's leading silence.
    const size_t windows =
        lengths[1] > size_t(most) ? std::min(lengths[0], lengths[1] - size_t(most)) / window : 0;
    std::printf("leading silence: %zu and %zu frames; %zu windows of %.1f s, %zu octave bands, %u channels\n",
                starts[0], starts[1], windows, kWindowSeconds, kBands, reference.channels);
    std::printf("a band is compared where either render has it above %.0f dBFS; tolerance %.1f dB, each half "
                "second of the other render shifted by up to %.0f quanta\n",
                floor, tolerance, slack);
    // [channel][window][band]; the other render at every shift.
    using Levels = std::vector<std::vector<std::vector<double>>>;
    Levels ours(reference.channels);
    std::vector<Levels> theirs;
    std::vector<long> shifts;
    for (long shift = -most; shift <= most; shift += long(quantum))
        if (long(starts[1]) + shift >= 0) shifts.push_back(shift);
    for (uint32_t ch = 0; ch < reference.channels; ++ch) ours[ch] = bandLevels(reference, starts[0], windows, window, ch);
    for (long shift : shifts) {
        theirs.emplace_back(reference.channels);
        for (uint32_t ch = 0; ch < reference.channels; ++ch)
            theirs.back()[ch] = bandLevels(other, size_t(long(starts[1]) + shift), windows, window, ch);
    }
    const auto compares = [&](double a, double b) { return a >= floor || b >= floor; };
    // The largest difference of a half second at one shift.
    const auto largest = [&](size_t w, size_t s) {
        double most = 0.0;
        for (uint32_t ch = 0; ch < reference.channels; ++ch)
            for (size_t band = 0; band < kBands; ++band)
                if (compares(ours[ch][w][band], theirs[s][ch][w][band]))
                    most = std::max(most, std::fabs(theirs[s][ch][w][band] - ours[ch][w][band]));
        return most;
    };
    size_t unshifted = 0;
    while (unshifted < shifts.size() && shifts[unshifted] != 0) ++unshifted;
    size_t compared = 0, skipped = 0, outside = 0;
    double worst = 0.0;
    for (size_t w = 0; w < windows; ++w) {
        // No shift unless one fits better.
        size_t best = unshifted < shifts.size() ? unshifted : 0;
        for (size_t s = 0; s < shifts.size(); ++s)
            if (largest(w, s) < largest(w, best)) best = s;
        if (shifts[best] != 0)
            std::printf("%5.1f s: the other render taken %+ld frames off (%+.2f dB at most, %+.2f unshifted)\n",
                        double(w) * kWindowSeconds, shifts[best], largest(w, best),
                        unshifted < shifts.size() ? largest(w, unshifted) : 0.0);
        for (uint32_t ch = 0; ch < reference.channels; ++ch) {
            for (size_t band = 0; band < kBands; ++band) {
                const double a = ours[ch][w][band], b = theirs[best][ch][w][band];
                if (!compares(a, b)) {
                    ++skipped;
                    continue;
                }
                ++compared;
                const double difference = b - a;
                worst = std::max(worst, std::fabs(difference));
                if (std::fabs(difference) > tolerance) {
                    ++outside;
                    std::printf("DIFFERS: %5.1f s, channel %u, %5.0f Hz band: %7.2f against %7.2f dBFS (%+.2f dB)\n",
                                double(w) * kWindowSeconds, ch, kBandCentres[band], b, a, difference);
                }
            }
        }
    }
    std::printf("%zu bands compared, %zu under the floor, %zu outside the tolerance; largest difference %.2f dB\n",
                compared, skipped, outside, worst);
    if (windows == 0 || compared == 0) {
        std::printf("nothing to compare\n");
        return 1;
    }
    return outside ? 1 : 0;
}
