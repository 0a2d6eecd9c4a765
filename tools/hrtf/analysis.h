// What the measurements of the binaural rendering read, the same way on a
// rendering and on the measured head's own data: the DSP tests and the
// comparison of the two designs (quendra-hrtf-compare) use it alike.
#pragma once

#include "design.h"
#include "dsp/binaural.h"
#include "sofa_reader.h"

#include <cstdint>
#include <vector>

namespace quendra::hrtf {

struct Ears {
    std::vector<float> left;
    std::vector<float> right;
};

// The listener-frame record for SOFA's azimuth (counter-clockwise, 90 the
// left) and elevation, in degrees.
[[nodiscard]] dsp::BinauralParameters towards(double azimuth, double elevation);

// Renders `input` through `core` one quantum at a time, with `parameterAt(q)`
// giving quantum q's record.
template <typename ParameterAt>
Ears render(dsp::BinauralCore& core, const std::vector<float>& input, uint32_t quantum, ParameterAt parameterAt) {
    Ears out;
    std::vector<float> stereo(2 * static_cast<size_t>(quantum));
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

// The two ears' impulse responses of a source held still; empty when the
// core does not run at `rate`.
[[nodiscard]] Ears responseAt(const dsp::BinauralParameters& p, uint32_t rate = 48000, size_t length = 512);

// Mean power per bin of `response` between two frequencies, each bin
// weighted by the square of the design's equaliser when one is given.
[[nodiscard]] double bandPower(const float* response, size_t taps, double rate, double low, double high,
                               const DesignedHead* equaliser = nullptr);
[[nodiscard]] double bandDb(const float* response, size_t taps, double rate, double low, double high,
                            const DesignedHead* equaliser = nullptr);

[[nodiscard]] inline double octaveLow(double centre) { return centre / 1.4142135623730951; }
[[nodiscard]] inline double octaveHigh(double centre) { return centre * 1.4142135623730951; }

// The octaves of the level difference between the ears, and of the timbre.
inline constexpr double kIldCentres[] = {500, 1000, 2000, 4000, 8000, 16000};
inline constexpr double kTimbreCentres[] = {125, 250, 500, 1000, 2000, 4000, 8000, 16000};

struct Figures {
    double itd = 0.0;         // seconds the left ear lags the right
    std::vector<double> ild;  // left over right, dB, per octave of kIldCentres
    double leftHigh = 0.0;    // 4-12 kHz level of each ear, dB
    double rightHigh = 0.0;
};

// Onsets as the generator reads them (dsp::onsetOf); band levels as an ear
// meets them, through `equaliser` when given.
[[nodiscard]] Figures figuresOf(const float* left, const float* right, size_t taps, double rate,
                                const DesignedHead* equaliser = nullptr);

// The generator's equaliser, made again from the data once.
[[nodiscard]] const DesignedHead* equaliserOf(const MeasuredHead& head);

// Figures of the data at a measured direction, or the mean of two (a point
// halfway between them), as a rendering should blend them. The band levels
// are read through the generator's equaliser: one filter for every direction
// and both ears, so it changes no interaural figure, but within a band it
// weighs the bins, and a band's level difference depends on which bins weigh
// most. Both sides of a comparison are weighed alike.
[[nodiscard]] Figures dataFigures(const MeasuredHead& head, int a, int b);

// The directions the rendering is held against the data at: front, back,
// both sides, up, 40 below, and points between measured ones.
struct Place {
    const char* name;
    double azimuth, elevation;  // where the source is
    // The measured directions whose figures it should have: one, or two it lies halfway between.
    double aAzimuth, aElevation, bAzimuth, bElevation;
};

inline constexpr double kNone = -999.0;
inline const Place kPlaces[] = {
    {"front", 0, 0, 0, 0, kNone, 0},
    {"back", 180, 0, 180, 0, kNone, 0},
    {"left", 90, 0, 90, 0, kNone, 0},
    {"right", 270, 0, 270, 0, kNone, 0},
    {"up", 0, 90, 0, 90, kNone, 0},
    {"40 below, front", 0, -40, 0, -40, kNone, 0},
    {"40 below, left", 90, -40, 90, -40, kNone, 0},
    {"40 below, back", 180, -40, 180, -40, kNone, 0},
    {"front left", 45, 0, 45, 0, kNone, 0},
    {"back left", 135, 0, 135, 0, kNone, 0},
    {"back right", 225, 0, 225, 0, kNone, 0},
    {"front right", 315, 0, 315, 0, kNone, 0},
    {"right, 30 below", 270, -30, 270, -30, kNone, 0},
    {"front left, 20 up", 30, 20, 30, 20, kNone, 0},
    {"back right, 40 up", 225, 40, 225, 40, kNone, 0},
    {"left, 60 up", 90, 60, 90, 60, kNone, 0},
    {"front, 80 up", 0, 80, 0, 80, kNone, 0},
    {"between, beside the front", 2.5, 0, 0, 0, 5, 0},
    {"between, beside the left", 92.5, 0, 90, 0, 95, 0},
    {"between, right of the back", 177.5, 0, 175, 0, 180, 0},
    {"between, front right", 302.5, 0, 300, 0, 305, 0},
    {"between rings, front", 0, 5, 0, 0, 0, 10},
    {"between rings, left", 90, -35, 90, -40, 90, -30},
    {"between rings, back", 180, 15, 180, 10, 180, 20},
    {"between rings, right", 270, 35, 270, 30, 270, 40},
    {"between rings, above the left", 90, 75, 90, 70, 90, 80},
};

// Front and back at the same elevation: azimuth in front, behind, elevation.
inline constexpr double kFrontBackPairs[][3] = {{0, 180, 0},   {30, 150, 0},   {330, 210, 0},
                                               {0, 180, 20}, {60, 120, -20}, {0, 180, -40}};

}  // namespace quendra::hrtf
