/*
 * Measures a pair of ear responses and reduces them to figures that can be compared, whether the
 * pair was rendered or came from the measured head. A direction becomes a listener-frame record,
 * an impulse rendered with it gives two responses, and onsets and band powers of those give the
 * figures. Measured data takes the same path through the generator's equaliser, which is designed
 * on first use and kept for later calls.
 */
#include "analysis.h"

#include "dsp/spectral.h"

#include <cmath>
#include <complex>
#include <memory>

namespace quendra::hrtf {

// The axes are x to the right, y up and z to the front: azimuth 90 at elevation 0 gives x = -1,
// the left.
dsp::BinauralParameters towards(double azimuth, double elevation) {
    const double a = azimuth * 3.14159265358979323846 / 180.0;
    const double e = elevation * 3.14159265358979323846 / 180.0;
    return {static_cast<float>(-std::sin(a) * std::cos(e)), static_cast<float>(std::sin(e)),
            static_cast<float>(std::cos(a) * std::cos(e)), 0};
}

Ears responseAt(const dsp::BinauralParameters& p, uint32_t rate, size_t length) {
    dsp::BinauralCore core;
    if (!core.prepare(rate, 1, 2, 480)) return {};
    std::vector<float> impulse(length, 0.0f);
    impulse[0] = 1.0f;
    // The record stays the same for each quantum; the default 512 samples go through as blocks of
    // 480 and 32.
    return render(core, impulse, 480, [&](size_t) { return p; });
}

double bandPower(const float* response, size_t taps, double rate, double low, double high,
                 const DesignedHead* equaliser) {
    constexpr size_t kPoints = 8192;
    const std::vector<double> m = dsp::magnitudeOf(response, taps, kPoints);
    double sum = 0.0;
    size_t count = 0;
    for (size_t k = 0; k <= kPoints / 2; ++k) {
        const double f = static_cast<double>(k) * rate / kPoints;
        // The upper bound is excluded, so adjoining octaves share no bin.
        if (f < low || f >= high) continue;
        const double g = equaliser ? equaliser->equaliserAt(f) : 1.0;
        sum += m[k] * m[k] * g * g;
        ++count;
    }
    return count ? sum / static_cast<double>(count) : 0.0;
}

double bandDb(const float* response, size_t taps, double rate, double low, double high,
              const DesignedHead* equaliser) {
    // The floor keeps the logarithm finite: a band with no bins reads -300 dB.
    return 10.0 * std::log10(bandPower(response, taps, rate, low, high, equaliser) + 1e-30);
}

Figures figuresOf(const float* left, const float* right, size_t taps, double rate, const DesignedHead* equaliser) {
    Figures f;
    f.itd = (dsp::onsetOf(left, taps, rate) - dsp::onsetOf(right, taps, rate)) / rate;
    for (double c : kIldCentres) {
        // At 44.1 kHz the 16 kHz octave would reach 22627 Hz, so it stops at 22050.
        const double high = std::min(octaveHigh(c), rate / 2.0);
        f.ild.push_back(bandDb(left, taps, rate, octaveLow(c), high, equaliser) -
                        bandDb(right, taps, rate, octaveLow(c), high, equaliser));
    }
    f.leftHigh = bandDb(left, taps, rate, 4000, 12000, equaliser);
    f.rightHigh = bandDb(right, taps, rate, 4000, 12000, equaliser);
    return f;
}

// The cache is keyed by the head's address, so the data must not change in place between calls. A
// failed design is remembered as null, and asking for another head destroys the design earlier
// pointers refer to.
const DesignedHead* equaliserOf(const MeasuredHead& head) {
    static const MeasuredHead* madeFor = nullptr;
    static std::unique_ptr<DesignedHead> designed;
    if (madeFor != &head) {
        designed = std::make_unique<DesignedHead>();
        DesignChoices choices;
        choices.rates = {48000.0};
        std::string error;
        if (!designHead(head, choices, *designed, error)) designed.reset();
        madeFor = &head;
    }
    return designed.get();
}

Figures dataFigures(const MeasuredHead& head, int a, int b) {
    const DesignedHead* eq = equaliserOf(head);
    Figures fa = figuresOf(head.leftOf(a), head.rightOf(a), head.taps, head.rate, eq);
    if (b < 0) return fa;
    const Figures fb = figuresOf(head.leftOf(b), head.rightOf(b), head.taps, head.rate, eq);
    // Levels are averaged in dB, not as power.
    fa.itd = (fa.itd + fb.itd) / 2.0;
    for (size_t i = 0; i < fa.ild.size(); ++i) fa.ild[i] = (fa.ild[i] + fb.ild[i]) / 2.0;
    fa.leftHigh = (fa.leftHigh + fb.leftHigh) / 2.0;
    fa.rightHigh = (fa.rightHigh + fb.rightHigh) / 2.0;
    return fa;
}

}  // namespace quendra::hrtf
