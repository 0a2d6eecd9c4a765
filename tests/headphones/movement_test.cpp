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

#include "provider_ears.h"

namespace quendra::headphones {
namespace {

// Every tone below fits a whole number of periods into a window.
constexpr size_t kWindow = 96;
// Frames before a render counts: the quantum the start lands in, and the next.
constexpr size_t kSettle = 4 * kQuantum;

double largestStep(const std::vector<float>& s, size_t from) {
    double step = 0.0;
    for (size_t n = std::max<size_t>(from, 1); n < s.size(); ++n)
        step = std::max(step, static_cast<double>(std::fabs(s[n] - s[n - 1])));
    return step;
}

double levelDb(const std::vector<float>& s, size_t from, size_t length) {
    double sum = 0.0;
    for (size_t n = from; n < from + length && n < s.size(); ++n) sum += static_cast<double>(s[n]) * s[n];
    return 10.0 * std::log10(sum / static_cast<double>(length) + 1e-30);
}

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

struct Still {
    double left, right, step;
};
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

struct Jump {
    const char* name;
    double from, to;
};
void PrintTo(const Jump& jump, std::ostream* os) { *os << jump.name; }
const Jump kJumps[] = {{"left_to_right", 90, 270}, {"front_to_back", 0, 180}, {"back_left_to_front_right", 135, 315}};

class Jumping : public ::testing::TestWithParam<std::tuple<double, Jump>> {};

TEST_P(Jumping, HalfWayRoundBetweenTwoQuantaNeitherClicksNorDips) {
    const auto [frequency, jump] = GetParam();
    constexpr uint32_t kAt = 20;  // the quantum that is heard jumping
    const Ears e = heard(frequency, 30, [&](uint32_t q) { return q < kAt ? jump.from : jump.to; });
    ASSERT_EQ(e.left.size(), size_t(30) * kQuantum);
    const Still from = heldStill(frequency, jump.from);
    const Still to = heldStill(frequency, jump.to);
    const double worst = std::max(from.step, to.step);
    EXPECT_LE(largestStep(e.left, kSettle), 1.5 * worst);
    EXPECT_LE(largestStep(e.right, kSettle), 1.5 * worst);
    for (size_t w = size_t(kAt) * kQuantum; w + kWindow <= size_t(kAt + 1) * kQuantum; w += kWindow / 2) {
        EXPECT_GE(levelDb(e.left, w, kWindow), std::min(from.left, to.left) - 1.0) << "left at " << w;
        EXPECT_GE(levelDb(e.right, w, kWindow), std::min(from.right, to.right) - 1.0) << "right at " << w;
    }
    // Settled on either side of the jump, each ear as loud as held still there.
    EXPECT_NEAR(levelDb(e.left, (kAt - 4) * kQuantum, 1920), from.left, 0.1);
    EXPECT_NEAR(levelDb(e.right, (kAt - 4) * kQuantum, 1920), from.right, 0.1);
    EXPECT_NEAR(levelDb(e.left, (kAt + 2) * kQuantum, 1920), to.left, 0.1);
    EXPECT_NEAR(levelDb(e.right, (kAt + 2) * kQuantum, 1920), to.right, 0.1);
    if (std::string(jump.name) == "left_to_right") {
        EXPECT_GT(from.left, from.right + 3.0);
        EXPECT_GT(to.right, to.left + 3.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Tones, Circling, ::testing::Values(500.0, 2000.0, 8000.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)) + "Hz"; });
INSTANTIATE_TEST_SUITE_P(Tones, Jumping,
                         ::testing::Combine(::testing::Values(500.0, 2000.0, 8000.0), ::testing::ValuesIn(kJumps)),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(std::get<0>(info.param))) + "Hz_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace quendra::headphones
