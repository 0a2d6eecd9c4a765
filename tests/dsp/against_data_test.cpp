// The rendering held against the measured head's own data.
#include "measure.h"

#include <cstdio>

namespace quendra::dsptest {
namespace {

using hrtf::Place;

class AgainstData : public ::testing::TestWithParam<Place> {};

TEST_P(AgainstData, DelayAndLevelDifferencesAreTheMeasuredHeads) {
    QUENDRA_NEED_DATA(head);
    const Place& place = GetParam();
    int a = -1, b = -1;
    ASSERT_TRUE(measuredAt(*head, place, a, b));
    const Figures data = dataFigures(*head, a, b);
    const Ears ears = responseAt(towards(place.azimuth, place.elevation));
    const Figures rendered = figuresOf(ears.left.data(), ears.right.data(), ears.left.size(), 48000);

    EXPECT_NEAR(rendered.itd, data.itd, 1.0 / 48000) << "interaural delay, ms: rendered " << rendered.itd * 1e3
                                                     << ", data " << data.itd * 1e3;
    for (size_t i = 0; i < data.ild.size(); ++i)
        EXPECT_NEAR(rendered.ild[i], data.ild[i], 1.5) << "level difference at " << kIldCentres[i] << " Hz";

    // Read again by the low frequencies' cross-correlation. The generator
    // sets each difference half way between what the two readings ask; at
    // 60 degrees up on the left they ask two samples apart, so this one holds
    // within a sample and a quarter.
    double dataLow = hrtf::lowFrequencyItd(head->leftOf(a), head->rightOf(a), head->taps, head->rate);
    if (b >= 0) dataLow = (dataLow + hrtf::lowFrequencyItd(head->leftOf(b), head->rightOf(b), head->taps, head->rate)) / 2.0;
    EXPECT_NEAR(hrtf::lowFrequencyItd(ears.left.data(), ears.right.data(), ears.left.size(), 48000), dataLow, 1.25 / 48000)
        << "interaural delay below 1.5 kHz";
}

INSTANTIATE_TEST_SUITE_P(Places, AgainstData, ::testing::ValuesIn(hrtf::kPlaces), placeName);

// The other rates: the table's own 44.1 kHz set, and sets made from the
// 48 kHz one when an engine runs at a rate the table does not carry.
TEST(AgainstDataTest, EveryRateKeepsTheMeasuredDifferences) {
    QUENDRA_NEED_DATA(head);
    const double places[][2] = {{90, 0}, {45, 0}, {180, 0}, {300, -30}, {135, 40}, {0, 90}};
    for (uint32_t rate : {44100u, 32000u, 22050u}) {
        for (const auto& place : places) {
            const int d = hrtf::findDirection(*head, place[0], place[1]);
            ASSERT_GE(d, 0);
            const Figures data = dataFigures(*head, d, -1);
            const Ears ears = responseAt(towards(place[0], place[1]), rate);
            const Figures rendered = figuresOf(ears.left.data(), ears.right.data(), ears.left.size(), rate);
            EXPECT_NEAR(rendered.itd, data.itd, 1.0 / 48000) << rate << " Hz at " << place[0] << ", " << place[1];
            for (size_t i = 0; i < data.ild.size(); ++i) {
                // Octaves that reach past this rate's half hold less than the data's.
                if (octaveHigh(kIldCentres[i]) > rate / 2.0) continue;
                EXPECT_NEAR(rendered.ild[i], data.ild[i], 1.5)
                    << rate << " Hz at " << place[0] << ", " << place[1] << ", octave " << kIldCentres[i];
            }
        }
    }
}

// Front against back at 4-12 kHz, each ear: what tells a sound behind from one in front.
TEST(AgainstDataTest, FrontAgainstBackIsTheMeasuredHeads) {
    QUENDRA_NEED_DATA(head);
    expectFrontAgainstBackAsMeasured(*head, [](double azimuth, double elevation) {
        return responseAt(towards(azimuth, elevation));
    });
}

// Averaged over every measured direction, each octave as loud as the same
// sound through the speaker pan (power sum 1): the equaliser's work.
TEST(AgainstDataTest, TimbreAveragedOverTheSphereIsTheUnprocessedSignals) {
    QUENDRA_NEED_DATA(head);
    const auto& centres = hrtf::kTimbreCentres;
    std::vector<double> sum(std::size(centres), 0.0);
    for (const auto& d : head->directions) {
        const Ears ears = responseAt(towards(d.azimuth, d.elevation));
        for (size_t i = 0; i < std::size(centres); ++i)
            sum[i] += bandPower(ears.left.data(), ears.left.size(), 48000, octaveLow(centres[i]), octaveHigh(centres[i])) +
                      bandPower(ears.right.data(), ears.right.size(), 48000, octaveLow(centres[i]), octaveHigh(centres[i]));
    }
    for (size_t i = 0; i < std::size(centres); ++i)
        EXPECT_NEAR(10.0 * std::log10(sum[i] / static_cast<double>(head->directions.size())), 0.0, 2.0)
            << "octave at " << centres[i] << " Hz";
}

}  // namespace
}  // namespace quendra::dsptest
