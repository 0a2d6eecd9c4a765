// What the DSP tests measure, the same way on the rendering and on the data.
#pragma once

#include "design.h"
#include "dsp/binaural.h"
#include "dsp/spectral.h"
#include "sofa_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace quendra::dsptest {

struct Ears {
    std::vector<float> left;
    std::vector<float> right;
};

// The listener-frame record for SOFA's azimuth (counter-clockwise, 90 the
// left) and elevation, in degrees.
inline dsp::BinauralParameters towards(double azimuth, double elevation) {
    const double a = azimuth * M_PI / 180.0;
    const double e = elevation * M_PI / 180.0;
    return {static_cast<float>(-std::sin(a) * std::cos(e)), static_cast<float>(std::sin(e)),
            static_cast<float>(std::cos(a) * std::cos(e)), 0};
}

// Renders `input` through `core` one quantum at a time, with `parameterAt`
// giving each quantum's record.
template <typename ParameterAt>
Ears render(dsp::BinauralCore& core, const std::vector<float>& input, uint32_t quantum, ParameterAt parameterAt) {
    Ears out;
    std::vector<float> stereo(2 * quantum);
    for (size_t start = 0, q = 0; start < input.size(); start += quantum, ++q) {
        const uint32_t frames = static_cast<uint32_t>(std::min<size_t>(quantum, input.size() - start));
        const dsp::BinauralParameters p = parameterAt(q);
        core.process(&p, input.data() + start, false, stereo.data(), frames);
        for (uint32_t n = 0; n < frames; ++n) {
            out.left.push_back(stereo[2 * n]);
            out.right.push_back(stereo[2 * n + 1]);
        }
    }
    return out;
}

// The two ears' impulse responses of a source held still.
inline Ears responseAt(const dsp::BinauralParameters& p, uint32_t rate = 48000, size_t length = 512) {
    dsp::BinauralCore core;
    EXPECT_TRUE(core.prepare(rate, 1, 2, 480));
    std::vector<float> impulse(length, 0.0f);
    impulse[0] = 1.0f;
    return render(core, impulse, 480, [&](size_t) { return p; });
}

// Mean power per bin of `response` between two frequencies, each bin
// weighted by the square of `equaliser` when there is one.
inline double bandPower(const float* response, size_t taps, double rate, double low, double high,
                        const hrtf::DesignedHead* equaliser = nullptr) {
    constexpr size_t kPoints = 8192;
    const std::vector<double> m = dsp::magnitudeOf(response, taps, kPoints);
    double sum = 0.0;
    size_t count = 0;
    for (size_t k = 0; k <= kPoints / 2; ++k) {
        const double f = static_cast<double>(k) * rate / kPoints;
        if (f < low || f >= high) continue;
        const double g = equaliser ? equaliser->equaliserAt(f) : 1.0;
        sum += m[k] * m[k] * g * g;
        ++count;
    }
    return count ? sum / static_cast<double>(count) : 0.0;
}
inline double bandDb(const float* response, size_t taps, double rate, double low, double high,
                     const hrtf::DesignedHead* equaliser = nullptr) {
    return 10.0 * std::log10(bandPower(response, taps, rate, low, high, equaliser) + 1e-30);
}

// An octave band by its centre.
inline double octaveLow(double centre) { return centre / std::sqrt(2.0); }
inline double octaveHigh(double centre) { return centre * std::sqrt(2.0); }

// The figures the tests compare.
struct Figures {
    double itd = 0.0;               // seconds the left ear lags the right
    std::vector<double> ild;        // left over right, dB, per octave 500 Hz .. 16 kHz
    double leftHigh = 0.0;          // 4-12 kHz level of each ear, dB
    double rightHigh = 0.0;
};
inline const double kIldCentres[] = {500, 1000, 2000, 4000, 8000, 16000};

// Onsets as the generator finds them (dsp::onsetOf); band levels as a listener's ear
// meets them, through `equaliser` when given.
inline Figures figuresOf(const float* left, const float* right, size_t taps, double rate,
                         const hrtf::DesignedHead* equaliser = nullptr) {
    Figures f;
    f.itd = (dsp::onsetOf(left, taps, rate) - dsp::onsetOf(right, taps, rate)) / rate;
    for (double c : kIldCentres) {
        const double high = std::min(octaveHigh(c), rate / 2.0);
        f.ild.push_back(bandDb(left, taps, rate, octaveLow(c), high, equaliser) -
                        bandDb(right, taps, rate, octaveLow(c), high, equaliser));
    }
    f.leftHigh = bandDb(left, taps, rate, 4000, 12000, equaliser);
    f.rightHigh = bandDb(right, taps, rate, 4000, 12000, equaliser);
    return f;
}

// The equaliser the generator applies, made again from the data.
inline const hrtf::DesignedHead& designedFrom(const hrtf::MeasuredHead& head) {
    static hrtf::DesignedHead designed;
    static const bool made = [&] {
        std::string error;
        hrtf::DesignChoices choices;
        choices.rates = {48000.0};
        return hrtf::designHead(head, choices, designed, error);
    }();
    EXPECT_TRUE(made);
    return designed;
}

// Figures of the data at a measured direction, or the mean of two (a point
// halfway between them), as the rendering should blend them. The band levels
// are read through the generator's equaliser: one filter for every direction
// and both ears, so it changes no interaural figure, but within a band it
// weighs the bins, and a band's level difference depends on which bins weigh
// most. Both sides of a comparison are weighed alike.
inline Figures dataFigures(const hrtf::MeasuredHead& head, int a, int b) {
    const hrtf::DesignedHead* eq = &designedFrom(head);
    Figures fa = figuresOf(head.leftOf(a), head.rightOf(a), head.taps, head.rate, eq);
    if (b < 0) return fa;
    Figures fb = figuresOf(head.leftOf(b), head.rightOf(b), head.taps, head.rate, eq);
    fa.itd = (fa.itd + fb.itd) / 2.0;
    for (size_t i = 0; i < fa.ild.size(); ++i) fa.ild[i] = (fa.ild[i] + fb.ild[i]) / 2.0;
    fa.leftHigh = (fa.leftHigh + fb.leftHigh) / 2.0;
    fa.rightHigh = (fa.rightHigh + fb.rightHigh) / 2.0;
    return fa;
}

// The measured head, read once; null (and the test skipped) where the
// machine has no SOFA file.
inline const hrtf::MeasuredHead* measuredHead() {
    static hrtf::MeasuredHead head;
    static const bool read = [] {
        std::string error;
        return hrtf::readMeasuredHead(QUENDRA_SOFA_FILE, head, error);
    }();
    return read ? &head : nullptr;
}

#define QUENDRA_NEED_DATA(head)                                                              \
    const hrtf::MeasuredHead* head = measuredHead();                                         \
    if (!head) GTEST_SKIP() << "no SOFA file at " QUENDRA_SOFA_FILE " (libmysofa1 ships it)"

}  // namespace quendra::dsptest
