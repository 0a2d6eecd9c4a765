/*
 * Checks generated sounds by measuring them: pitch from zero crossings, level from the peak, noise
 * from its mean and RMS. The generators and resample are tested on float samples, then makeSound
 * on the integer PCM it mixes from a SoundDef and on its error for an unreadable file. measuredHz
 * can look at a window of a signal, which is how the sweep's changing pitch is followed.
 */
#include "signals.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace render {
namespace {

// Frequency from upward zero crossings between the first and the last one.
double measuredHz(const std::vector<float>& s, uint32_t rate, size_t from = 0, size_t to = 0) {
    if (to == 0) to = s.size();
    long first = -1, last = -1, count = 0;
    // Starting one past from keeps s[i - 1] inside the window.
    for (size_t i = from + 1; i < to; ++i)
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (first < 0) first = static_cast<long>(i);
            last = static_cast<long>(i);
            ++count;
        }
    // A single crossing spans no period, and first equal to last would divide by zero.
    if (count < 2) return 0;
    // Crossings enclose one period fewer than their count: at 8000 Hz, three crossings over 160
    // samples give 2 * 8000 / 160 = 100 Hz.
    return (count - 1) * static_cast<double>(rate) / (last - first);
}

TEST(Signals, ToneHasItsFrequencyAndLevel) {
    const struct {
        double hz;
        uint32_t rate;
    } cases[] = {{100, 8000}, {440, 22050}, {1000, 44100}, {3150, 48000}, {7000, 22050}};
    for (const auto& c : cases) {
        const auto s = tone(c.hz, 0.5, c.rate, c.rate);  // one second
        EXPECT_NEAR(measuredHz(s, c.rate), c.hz, c.hz * 0.002) << c.hz << " at " << c.rate;
        EXPECT_NEAR(*std::max_element(s.begin(), s.end()), 0.5, 0.01);
    }
}

TEST(Signals, SweepStartsAndEndsAtItsFrequencies) {
    const uint32_t rate = 48000;
    const auto up = sweep(200, 4000, 0.8, rate, 2 * rate);
    const size_t w = rate / 20;  // 50 ms windows
    // A window shows the pitch at its middle: 25 ms of 2 s is 0.0125 of the way, so 247.5 Hz. The
    // 2100 Hz expected at half time holds only for a linear sweep.
    EXPECT_NEAR(measuredHz(up, rate, 0, w), 200 + 3800 * 0.0125, 30);
    EXPECT_NEAR(measuredHz(up, rate, up.size() - w, up.size()), 4000 - 3800 * 0.0125, 30);
    EXPECT_NEAR(measuredHz(up, rate, rate - w / 2, rate + w / 2), 2100, 30);
    const auto down = sweep(3000, 500, 0.8, rate, rate);
    EXPECT_GT(measuredHz(down, rate, 0, w), 2800);
    EXPECT_LT(measuredHz(down, rate, down.size() - w, down.size()), 700);
}

TEST(Signals, NoiseIsRepeatableBoundedAndZeroMean) {
    const auto a = noise(7, 0.3, 48000), b = noise(7, 0.3, 48000), c = noise(8, 0.3, 48000);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    double sum = 0, squares = 0;
    for (float v : a) {
        ASSERT_LE(std::fabs(v), 0.3f);
        sum += v;
        squares += v * v;
    }
    EXPECT_NEAR(sum / a.size(), 0.0, 0.01);
    EXPECT_NEAR(std::sqrt(squares / a.size()), 0.3 / std::sqrt(3.0), 0.01);  // uniform
}

TEST(Signals, ResamplingKeepsLengthInSecondsAndPitch) {
    const auto s = tone(500, 0.5, 44100, 44100);
    const auto r = resample(s, 44100, 22050);
    EXPECT_EQ(r.size(), 22050u);
    EXPECT_NEAR(measuredHz(r, 22050), 500, 1.5);
}

TEST(Signals, SoundsBecomeClippedMonoPcmOfTheirLength) {
    SoundDef def;
    def.seconds = 0.5;
    def.rate = 16000;
    def.components = {{SoundComponent::Kind::Tone, 250, 0, 0.9, 1, ""},
                      {SoundComponent::Kind::Tone, 250, 0, 0.9, 1, ""}};
    const Pcm pcm = makeSound(def, "t");
    EXPECT_EQ(pcm.rate, 16000u);
    ASSERT_EQ(pcm.samples.size(), 8000u);
    EXPECT_EQ(*std::max_element(pcm.samples.begin(), pcm.samples.end()), 32767);  // 1.8 clipped
    // Not -32768: clipping is symmetric around zero.
    EXPECT_EQ(*std::min_element(pcm.samples.begin(), pcm.samples.end()), -32767);
    EXPECT_EQ(pcm.samples.front(), 0);  // faded in
}

TEST(Signals, AnUnreadableFileNamesTheSoundsLine) {
    SoundDef def;
    def.line = 9;
    def.components = {{SoundComponent::Kind::File, 0, 0, 1, 1, "/nonexistent.wav"}};
    try {
        makeSound(def, "s.scene");
        ADD_FAILURE() << "read a missing file";
    } catch (const SceneError& e) {
        // rfind with position 0 tests for a prefix, so the message may go on with a reason.
        EXPECT_EQ(std::string(e.what()).rfind("s.scene:9: file path: cannot read '/nonexistent.wav'", 0), 0u)
            << e.what();
    }
}

}  // namespace
}  // namespace render
