// The DSP tests' view of the measurements (tools/hrtf/analysis.h) and of the
// measured head's data.
#pragma once

#include "analysis.h"
#include "dsp/spectral.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace quendra::dsptest {

using hrtf::bandDb;
using hrtf::bandPower;
using hrtf::dataFigures;
using hrtf::Ears;
using hrtf::Figures;
using hrtf::figuresOf;
using hrtf::kIldCentres;
using hrtf::octaveHigh;
using hrtf::octaveLow;
using hrtf::render;
using hrtf::responseAt;
using hrtf::towards;

}  // namespace quendra::dsptest

namespace quendra::hrtf {
// A direction's name in the tests' listings.
inline void PrintTo(const Place& place, std::ostream* os) { *os << place.name; }
}  // namespace quendra::hrtf

namespace quendra::dsptest {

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

// The measured directions a place is held against: its own, or the two it
// lies halfway between (b -1 for one); false when the data lacks them.
inline bool measuredAt(const hrtf::MeasuredHead& head, const hrtf::Place& place, int& a, int& b) {
    a = hrtf::findDirection(head, place.aAzimuth, place.aElevation);
    b = place.bAzimuth == hrtf::kNone ? -1 : hrtf::findDirection(head, place.bAzimuth, place.bElevation);
    return a >= 0 && (place.bAzimuth == hrtf::kNone || b >= 0);
}

// A place's name in the test listings.
inline std::string placeName(const ::testing::TestParamInfo<hrtf::Place>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// Front against back at 4-12 kHz, each ear, held within 2 dB of the
// data's for each pair of kFrontBackPairs; `heardAt(azimuth, elevation)`
// gives the two ears' response to a click there, at 48 kHz.
template <typename HeardAt>
void expectFrontAgainstBackAsMeasured(const hrtf::MeasuredHead& head, HeardAt heardAt) {
    for (const auto& pair : hrtf::kFrontBackPairs) {
        const int front = hrtf::findDirection(head, pair[0], pair[2]);
        const int back = hrtf::findDirection(head, pair[1], pair[2]);
        ASSERT_GE(front, 0);
        ASSERT_GE(back, 0);
        const Figures df = dataFigures(head, front, -1);
        const Figures db = dataFigures(head, back, -1);
        const Ears ef = heardAt(pair[0], pair[2]);
        const Ears eb = heardAt(pair[1], pair[2]);
        ASSERT_FALSE(ef.left.empty() || eb.left.empty()) << "nothing heard at " << pair[0] << " or " << pair[1];
        const Figures rf = figuresOf(ef.left.data(), ef.right.data(), ef.left.size(), 48000);
        const Figures rb = figuresOf(eb.left.data(), eb.right.data(), eb.left.size(), 48000);
        EXPECT_NEAR(rf.leftHigh - rb.leftHigh, df.leftHigh - db.leftHigh, 2.0) << pair[0] << " against " << pair[1];
        EXPECT_NEAR(rf.rightHigh - rb.rightHigh, df.rightHigh - db.rightHigh, 2.0) << pair[0] << " against " << pair[1];
    }
}

#define QUENDRA_NEED_DATA(head)                                                              \
    const hrtf::MeasuredHead* head = measuredHead();                                         \
    if (!head) GTEST_SKIP() << "no SOFA file at " QUENDRA_SOFA_FILE " (libmysofa1 ships it)"; \
    ASSERT_NE(hrtf::equaliserOf(*head), nullptr)

}  // namespace quendra::dsptest
