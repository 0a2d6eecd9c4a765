// The DSP tests' view of the measurements (tools/hrtf/analysis.h) and of the
// measured head's data.
#pragma once

#include "analysis.h"
#include "dsp/spectral.h"

#include <gtest/gtest.h>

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

#define QUENDRA_NEED_DATA(head)                                                              \
    const hrtf::MeasuredHead* head = measuredHead();                                         \
    if (!head) GTEST_SKIP() << "no SOFA file at " QUENDRA_SOFA_FILE " (libmysofa1 ships it)"; \
    ASSERT_NE(hrtf::equaliserOf(*head), nullptr)

}  // namespace quendra::dsptest
