// A moving source with headphones, natively through the provider's entries:
// circling the head once a second, a new position every quantum, and jumping
// half way round between two quanta. No click (no step between samples
// larger than 1.5 times the source's held still at its worst direction), no
// dip of more than 1 dB while a crossing is heard, and the louder ear on the
// source's side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "dsp/movement.h"
#include "provider_ears.h"

namespace quendra::headphones {
namespace {

using dsptest::kJumps;
using dsptest::kMovedTones;
using dsptest::kWindow;
using dsptest::largestStep;
using dsptest::levelDb;
using dsptest::expectJumpHeard;
using dsptest::Still;
using Jump = dsptest::Jump;
// Frames before a render counts: the quantum the start lands in, and the next.
constexpr size_t kSettle = 4 * kQuantum;

// A looping tone, with headphones, placed by `azimuthAt(q)` before each quantum q.
template <typename AzimuthAt>
Ears heard(double frequency, uint32_t quanta, AzimuthAt azimuthAt) {
    ProviderEars ears(true);
    const std::vector<int16_t> pcm = tone(frequency, kRate);
    const ObjectHandle s = ears.sample(pcm, 0);
    if (!ears.active() || !s) return {};
    ProviderEars::place(s, placeAt(azimuthAt(0), 0.0, 2.0));
    ProviderEars::start(s);
    return ears.render(quanta, [&](uint32_t q) { ProviderEars::place(s, placeAt(azimuthAt(q), 0.0, 2.0)); });
}

Still heldStill(double frequency, double azimuth) {
    const Ears e = heard(frequency, 10, [&](uint32_t) { return azimuth; });
    if (e.left.empty()) return {-300, -300, 0};
    return {levelDb(e.left, kSettle, 1920), levelDb(e.right, kSettle, 1920),
            std::max(largestStep(e.left, kSettle), largestStep(e.right, kSettle))};
}

class Circling : public ::testing::TestWithParam<double> {};

// Once round in a second, counter-clockwise from the front: the left at a
// quarter, the right at three quarters.
TEST_P(Circling, OnceASecondNeitherClicksNorDips) {
    const double frequency = GetParam();
    constexpr uint32_t kQuanta = 110;
    auto azimuthAt = [](uint32_t q) { return 360.0 * static_cast<double>(q) * kQuantum / kRate; };
    const Ears e = heard(frequency, kQuanta, azimuthAt);
    ASSERT_EQ(e.left.size(), size_t(kQuanta) * kQuantum);
    double worst = 0.0;
    for (double a = 0; a < 360; a += 15) worst = std::max(worst, heldStill(frequency, a).step);
    ASSERT_GT(worst, 0.0);
    EXPECT_LE(largestStep(e.left, kSettle), 1.5 * worst);
    EXPECT_LE(largestStep(e.right, kSettle), 1.5 * worst);

    // A position set before quantum q is heard from quantum q on, crossing
    // over from the one before: no window of it below the quieter of the two,
    // held still, by more than 1 dB. Every fifth quantum, to keep it short.
    for (uint32_t q = 5; q < 100; q += 5) {
        const Still from = heldStill(frequency, azimuthAt(q - 1));
        const Still to = heldStill(frequency, azimuthAt(q));
        for (size_t w = size_t(q) * kQuantum; w + kWindow <= size_t(q + 1) * kQuantum; w += kWindow / 2) {
            EXPECT_GE(levelDb(e.left, w, kWindow), std::min(from.left, to.left) - 1.0) << "left, quantum " << q;
            EXPECT_GE(levelDb(e.right, w, kWindow), std::min(from.right, to.right) - 1.0) << "right, quantum " << q;
        }
    }
    const size_t left = kRate / 4, right = 3 * kRate / 4;
    EXPECT_GT(levelDb(e.left, left - 960, 1920), levelDb(e.right, left - 960, 1920) + 3.0);
    EXPECT_GT(levelDb(e.right, right - 960, 1920), levelDb(e.left, right - 960, 1920) + 3.0);
}

class Jumping : public ::testing::TestWithParam<std::tuple<double, Jump>> {};

TEST_P(Jumping, HalfWayRoundBetweenTwoQuantaNeitherClicksNorDips) {
    const auto [frequency, jump] = GetParam();
    constexpr uint32_t kAt = 20;  // the quantum that is heard jumping
    const Ears e = heard(frequency, 30, [&](uint32_t q) { return q < kAt ? jump.from : jump.to; });
    ASSERT_EQ(e.left.size(), size_t(30) * kQuantum);
    const Still from = heldStill(frequency, jump.from);
    const Still to = heldStill(frequency, jump.to);
    expectJumpHeard(e, kAt, kQuantum, kSettle, from, to, jump);
}

INSTANTIATE_TEST_SUITE_P(Tones, Circling, ::testing::ValuesIn(kMovedTones),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)) + "Hz"; });
INSTANTIATE_TEST_SUITE_P(Tones, Jumping,
                         ::testing::Combine(::testing::ValuesIn(kMovedTones), ::testing::ValuesIn(kJumps)),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(std::get<0>(info.param))) + "Hz_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace quendra::headphones
