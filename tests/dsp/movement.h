// What the movement tests measure, for the core alone (tests/dsp) and through
// the whole provider (tests/headphones): the largest step between samples,
// a window's level, and the jumps half way round.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis.h"

namespace quendra::dsptest {

// Every tone the tests move fits a whole number of periods into a window.
constexpr size_t kWindow = 96;

inline double largestStep(const std::vector<float>& s, size_t from,
                          size_t to = std::numeric_limits<size_t>::max()) {
    double step = 0.0;
    for (size_t n = std::max<size_t>(from, 1); n < std::min(to, s.size()); ++n)
        step = std::max(step, static_cast<double>(std::fabs(s[n] - s[n - 1])));
    return step;
}

inline double levelDb(const std::vector<float>& s, size_t from, size_t length) {
    double sum = 0.0;
    for (size_t n = from; n < from + length && n < s.size(); ++n) sum += static_cast<double>(s[n]) * s[n];
    return 10.0 * std::log10(sum / static_cast<double>(length) + 1e-30);
}

// Half way round between one quantum and the next.
struct Jump {
    const char* name;
    double from, to;  // azimuths
};
inline void PrintTo(const Jump& jump, std::ostream* os) { *os << jump.name; }
inline const Jump kJumps[] = {
    {"left_to_right", 90, 270}, {"front_to_back", 0, 180}, {"back_left_to_front_right", 135, 315}};
inline const double kMovedTones[] = {500.0, 2000.0, 8000.0};

// A source held still: its level in each ear and its largest step, once settled.
struct Still {
    double left, right, step;
};

// A jump heard in `e` at quantum `at` (of `quantum` frames), the steps
// counted from frame `settled` on: no step larger than 1.5 times the worst
// of the two directions held still, no window of the crossing more than
// 1 dB below the quieter of the two, each ear as loud as held still on
// either side of it, and a jump from the left to the right heard so.
inline void expectJumpHeard(const hrtf::Ears& e, size_t at, size_t quantum, size_t settled, const Still& from,
                            const Still& to, const Jump& jump) {
    const double worst = std::max(from.step, to.step);
    EXPECT_LE(largestStep(e.left, settled), 1.5 * worst);
    EXPECT_LE(largestStep(e.right, settled), 1.5 * worst);
    for (size_t w = at * quantum; w + kWindow <= (at + 1) * quantum; w += kWindow / 2) {
        EXPECT_GE(levelDb(e.left, w, kWindow), std::min(from.left, to.left) - 1.0) << "left at " << w;
        EXPECT_GE(levelDb(e.right, w, kWindow), std::min(from.right, to.right) - 1.0) << "right at " << w;
    }
    EXPECT_NEAR(levelDb(e.left, (at - 4) * quantum, 4 * quantum), from.left, 0.1);
    EXPECT_NEAR(levelDb(e.right, (at - 4) * quantum, 4 * quantum), from.right, 0.1);
    EXPECT_NEAR(levelDb(e.left, (at + 2) * quantum, 4 * quantum), to.left, 0.1);
    EXPECT_NEAR(levelDb(e.right, (at + 2) * quantum, 4 * quantum), to.right, 0.1);
    if (std::string(jump.name) == "left_to_right") {
        EXPECT_GT(from.left, from.right + 3.0);
        EXPECT_GT(to.right, to.left + 3.0);
    }
}

}  // namespace quendra::dsptest
