// The provider with headphones held against the measured head's own data,
// natively through its entries: a click placed in each direction, rendered by
// the engine through the sample's voice, its filtered send and its slot's
// binaural submix, and read as the DSP tests read the core alone
// (tools/hrtf/analysis.h). And the timbre against the same scene without
// headphones, the speaker pan.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/measure.h"
#include "provider_ears.h"

namespace quendra::headphones {
namespace {

using dsptest::measuredHead;
using hrtf::dataFigures;
using hrtf::figuresOf;
using hrtf::Figures;
using hrtf::kIldCentres;

class ThroughTheProvider : public ::testing::TestWithParam<hrtf::Place> {
protected:
    static void SetUpTestSuite() {
        ears_ = new ProviderEars(true);
        pcm_ = new std::vector<int16_t>(click());
        click_ = ears_->sample(*pcm_);
    }
    static void TearDownTestSuite() {
        delete ears_;
        delete pcm_;
        ears_ = nullptr;
    }
    static ProviderEars* ears_;
    static std::vector<int16_t>* pcm_;
    static ObjectHandle click_;
};
ProviderEars* ThroughTheProvider::ears_ = nullptr;
std::vector<int16_t>* ThroughTheProvider::pcm_ = nullptr;
ObjectHandle ThroughTheProvider::click_ = 0;

TEST_P(ThroughTheProvider, DelayAndLevelDifferencesAreTheMeasuredHeads) {
    QUENDRA_NEED_DATA(head);
    ASSERT_TRUE(ears_->active());
    ASSERT_NE(click_, 0u);
    const hrtf::Place& place = GetParam();
    int a = -1, b = -1;
    ASSERT_TRUE(dsptest::measuredAt(*head, place, a, b));
    const Figures data = dataFigures(*head, a, b);
    const Ears heard = ears_->responseAt(click_, placeAt(place.azimuth, place.elevation));
    ASSERT_FALSE(heard.left.empty()) << "nothing was heard";
    const Figures rendered = figuresOf(heard.left.data(), heard.right.data(), heard.left.size(), kRate);
    EXPECT_NEAR(rendered.itd, data.itd, 1.0 / kRate)
        << "interaural delay, ms: heard " << rendered.itd * 1e3 << ", data " << data.itd * 1e3;
    for (size_t i = 0; i < data.ild.size(); ++i)
        EXPECT_NEAR(rendered.ild[i], data.ild[i], 1.5) << "level difference at " << kIldCentres[i] << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Places, ThroughTheProvider, ::testing::ValuesIn(hrtf::kPlaces), dsptest::placeName);

// Front against back at 4-12 kHz, each ear, as the measured head has it.
TEST_F(ThroughTheProvider, FrontAgainstBackIsTheMeasuredHeads) {
    QUENDRA_NEED_DATA(head);
    ASSERT_TRUE(ears_->active());
    dsptest::expectFrontAgainstBackAsMeasured(*head, [](double azimuth, double elevation) {
        return ears_->responseAt(click_, placeAt(azimuth, elevation));
    });
}

// Power per octave over every measured direction, both ears or both speakers.
std::vector<double> octavesOverTheSphere(const hrtf::MeasuredHead& head, bool headphones) {
    const auto& centres = hrtf::kTimbreCentres;
    std::vector<double> sum(std::size(centres), 0.0);
    ProviderEars ears(headphones);
    const std::vector<int16_t> pcm = click();
    const ObjectHandle s = ears.sample(pcm);
    if (!ears.active() || !s) return {};
    for (const auto& d : head.directions) {
        const Ears heard = ears.responseAt(s, placeAt(d.azimuth, d.elevation), 1024);
        if (heard.left.empty()) return {};
        for (size_t i = 0; i < std::size(centres); ++i)
            for (const auto* ear : {&heard.left, &heard.right})
                sum[i] += hrtf::bandPower(ear->data(), ear->size(), kRate, hrtf::octaveLow(centres[i]),
                                          hrtf::octaveHigh(centres[i]));
    }
    return sum;
}

// Averaged over the sphere, each octave as loud as the same scene through
// the speaker pan: headphones change where a sound is, not its colour.
TEST(HeadphoneTimbre, AveragedOverTheSphereItIsTheSpeakerPans) {
    QUENDRA_NEED_DATA(head);
    const std::vector<double> pan = octavesOverTheSphere(*head, false);
    const std::vector<double> heard = octavesOverTheSphere(*head, true);
    ASSERT_EQ(pan.size(), std::size(hrtf::kTimbreCentres));
    ASSERT_EQ(heard.size(), pan.size());
    for (size_t i = 0; i < pan.size(); ++i) {
        const double db = 10.0 * std::log10(heard[i] / pan[i]);
        RecordProperty("octave_" + std::to_string(int(hrtf::kTimbreCentres[i])) + "_db", std::to_string(db));
        EXPECT_NEAR(db, 0.0, 2.0) << "octave at " << hrtf::kTimbreCentres[i] << " Hz";
    }
}

}  // namespace
}  // namespace quendra::headphones
