// With headphones the direct path's low-pass runs in the binaural effect
// instead of on the voice's send. Held, through the whole provider on FAudio,
// against the engine's own filter, which the speaker pan's path still runs
// (there in the filtered-send layer's private submix): a tone's level as the
// occlusion moves, pass by pass. The measured head is one fixed filter for a
// source held still, so what the occlusion changes is the low-pass alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/entries.h"
#include "provider_ears.h"

namespace quendra::headphones {
namespace {

// The occlusion before each quantum: the low-pass opened, closed part way
// and nearly shut, held and stepped.
float occlusionAt(uint32_t q) {
    static const float kSteps[] = {0.0f, 0.5f, 0.9f, 0.2f, 0.97f, 0.0f, 0.7f, 1.0f, 0.0f};
    return kSteps[(q / 4) % std::size(kSteps)];
}
constexpr uint32_t kQuanta = 4 * 9;
// The first frames of a pass carry the measured head's delay: each pass is
// read after them, 384 frames, whole periods of every tone below.
constexpr uint32_t kSettled = 96;

// The power of the tone alone in frames [from, to) of a channel: what the
// step's transient and a closed filter's held value put at other
// frequencies, the measured head weighs otherwise than the speaker pan.
double tonePower(const std::vector<float>& channel, size_t from, size_t to, double frequency) {
    double c = 0.0, s = 0.0;
    for (size_t n = from; n < to; ++n) {
        const double phase = 2.0 * 3.14159265358979323846 * frequency * double(n) / kRate;
        c += channel[n] * std::cos(phase);
        s += channel[n] * std::sin(phase);
    }
    return c * c + s * s;
}

// Each quantum's level of the tone, both channels together, in dB against
// the first (clear) quantum's.
std::vector<double> levelsOf(bool headphones, double frequency) {
    ProviderEars ears(headphones);
    const std::vector<int16_t> pcm = tone(frequency, kRate);
    const ObjectHandle s = ears.sample(pcm, 0);
    if (!ears.active() || !s) return {};
    ProviderEars::place(s, placeAt(-50.0, 10.0, 2.0));
    ProviderEars::start(s);
    ears.render(4);  // playing, the filter's state settled
    const Ears heard = ears.render(kQuanta, [&](uint32_t q) { M3D_set_3D_sample_occlusion(s, occlusionAt(q)); });
    if (heard.left.size() != size_t(kQuanta) * kQuantum) return {};
    std::vector<double> levels;
    for (uint32_t q = 0; q < kQuanta; ++q) {
        const size_t from = size_t(q) * kQuantum + kSettled, to = size_t(q + 1) * kQuantum;
        const double power =
            tonePower(heard.left, from, to, frequency) + tonePower(heard.right, from, to, frequency);
        levels.push_back(10.0 * std::log10(power + 1e-30));
    }
    const double clear = levels[0];
    for (double& l : levels) l -= clear;
    return levels;
}

// Pass by pass, what the occlusion does to a tone on headphones is what it
// does through the engine's filter: the same levels once a step has
// settled, and a step heard in the same pass (its first still rings, and
// the measured head weighs the ringing otherwise: there within a quarter of
// the step; a pass late it would be the whole step off).
TEST(HeadphoneLowPass, TheOcclusionSoundsAsThroughTheEnginesFilter) {
    for (const double frequency : {500.0, 3000.0, 8000.0, 14000.0}) {
        SCOPED_TRACE(::testing::Message() << frequency << " Hz");
        const std::vector<double> speakers = levelsOf(false, frequency);
        const std::vector<double> heard = levelsOf(true, frequency);
        ASSERT_EQ(speakers.size(), size_t(kQuanta));
        ASSERT_EQ(heard.size(), speakers.size());
        double deepest = 0.0, largestStep = 0.0;
        for (uint32_t q = 0; q < kQuanta; ++q) {
            SCOPED_TRACE(::testing::Message() << "quantum " << q << ", occlusion " << occlusionAt(q));
            if (occlusionAt(q) == 1.0f) {
                // Closed, the filter passes nothing of the tone either way.
                EXPECT_LT(speakers[q], -80.0);
                EXPECT_LT(heard[q], -80.0);
                continue;
            }
            deepest = std::min(deepest, speakers[q]);
            if (q % 4 != 0) {
                // More than 40 dB down what is left of the ringing counts.
                EXPECT_NEAR(heard[q], speakers[q], speakers[q] > -40.0 ? 0.1 : 0.25);
            } else if (q > 0 && occlusionAt(q - 1) != 1.0f) {
                const double step = std::fabs(speakers[q] - speakers[q - 1]);
                largestStep = std::max(largestStep, step);
                EXPECT_NEAR(heard[q], speakers[q], 0.5 + step / 4);
            }
        }
        // Not a test of nothing: the occlusion was heard, in steps.
        EXPECT_LT(deepest, frequency > 1000.0 ? -10.0 : -3.0);
        if (frequency > 1000.0) EXPECT_GT(largestStep, 5.0);
    }
}

}  // namespace
}  // namespace quendra::headphones
