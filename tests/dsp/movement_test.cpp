// A moving source: no click, no dip while crossing over, the louder ear on
// the right side.
#include "measure.h"
#include "movement.h"

#include <algorithm>
#include <ostream>

namespace quendra::dsptest {
namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kQuantum = 480;

std::vector<float> tone(double frequency, double seconds) {
    std::vector<float> s(static_cast<size_t>(seconds * kRate));
    for (size_t n = 0; n < s.size(); ++n) s[n] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * frequency * n / kRate));
    return s;
}

Still heldStill(double frequency, double azimuth, double elevation = 0.0) {
    dsp::BinauralCore core;
    EXPECT_TRUE(core.prepare(kRate, 1, 2, kQuantum));
    const auto p = towards(azimuth, elevation);
    const Ears e = render(core, tone(frequency, 0.1), kQuantum, [&](size_t) { return p; });
    const size_t settled = 2400;
    return {levelDb(e.left, settled, 1920), levelDb(e.right, settled, 1920),
            std::max(largestStep(e.left, settled, e.left.size()), largestStep(e.right, settled, e.right.size()))};
}

class Moving : public ::testing::TestWithParam<double> {};

// Once round the head in a second, a new direction every quantum.
TEST_P(Moving, CirclingOnceASecondNeitherClicksNorDips) {
    const double frequency = GetParam();
    auto azimuthOf = [](size_t q) { return 360.0 * static_cast<double>(q * kQuantum) / kRate; };
    dsp::BinauralCore core;
    ASSERT_TRUE(core.prepare(kRate, 1, 2, kQuantum));
    ASSERT_LE(core.fadeFrames(), kQuantum);
    const Ears e = render(core, tone(frequency, 1.2), kQuantum, [&](size_t q) { return towards(azimuthOf(q), 0.0); });

    double worst = 0.0;
    for (double a = 0; a < 360; a += 5) worst = std::max(worst, heldStill(frequency, a).step);
    EXPECT_LE(largestStep(e.left, kQuantum, e.left.size()), 1.5 * worst);
    EXPECT_LE(largestStep(e.right, kQuantum, e.right.size()), 1.5 * worst);

    // Each quantum crosses from the last direction to its own: no window of
    // it below the quieter of the two, held still, by more than 1 dB.
    for (size_t q = 2; q < 100; ++q) {
        const Still from = heldStill(frequency, azimuthOf(q - 1));
        const Still to = heldStill(frequency, azimuthOf(q));
        for (size_t w = q * kQuantum; w + kWindow <= (q + 1) * kQuantum; w += kWindow / 2) {
            EXPECT_GE(levelDb(e.left, w, kWindow), std::min(from.left, to.left) - 1.0) << "left, quantum " << q;
            EXPECT_GE(levelDb(e.right, w, kWindow), std::min(from.right, to.right) - 1.0) << "right, quantum " << q;
        }
    }

    // The left ear louder while the source passes the left, the right while it passes the right.
    const size_t left = kRate / 4;
    const size_t right = 3 * kRate / 4;
    EXPECT_GT(levelDb(e.left, left - 960, 1920), levelDb(e.right, left - 960, 1920) + 3.0);
    EXPECT_GT(levelDb(e.right, right - 960, 1920), levelDb(e.left, right - 960, 1920) + 3.0);
}

class Jumping : public ::testing::TestWithParam<std::tuple<double, Jump>> {};

// Half way round between one quantum and the next.
TEST_P(Jumping, HalfWayRoundAtOnceNeitherClicksNorDips) {
    const auto [frequency, jump] = GetParam();
    constexpr size_t kAt = 20;  // the quantum that jumps
    dsp::BinauralCore core;
    ASSERT_TRUE(core.prepare(kRate, 1, 2, kQuantum));
    const Ears e = render(core, tone(frequency, 0.4), kQuantum,
                          [&](size_t q) { return towards(q < kAt ? jump.from : jump.to, 0.0); });
    const Still from = heldStill(frequency, jump.from);
    const Still to = heldStill(frequency, jump.to);
    expectJumpHeard(e, kAt, kQuantum, kQuantum, from, to, jump);
}

INSTANTIATE_TEST_SUITE_P(Tones, Moving, ::testing::ValuesIn(kMovedTones),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)) + "Hz"; });
INSTANTIATE_TEST_SUITE_P(Tones, Jumping, ::testing::Combine(::testing::ValuesIn(kMovedTones), ::testing::ValuesIn(kJumps)),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(std::get<0>(info.param))) + "Hz_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace quendra::dsptest
