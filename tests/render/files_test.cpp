#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

#include "audio_file.h"
#include "picture.h"
#include "png.h"
#include "signals.h"

#if RENDER_TEST_ZLIB
#include <zlib.h>
#endif

namespace render {
namespace {

std::string tempPath(const std::string& name) {
    return (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "render_" +
           std::to_string(getpid()) + "_" + name;
}

TEST(WavFiles, RoundTripThroughLibsndfile) {
    const struct {
        WavFormat format;
        uint32_t channels;
        uint32_t rate;
        float tolerance;
    } cases[] = {{WavFormat::Float32, 2, 48000, 0.0f},
                 {WavFormat::Float32, 6, 44100, 0.0f},
                 {WavFormat::Pcm16, 2, 48000, 1.0f / 32767}};
    for (const auto& c : cases) {
        std::vector<float> samples(c.channels * 1000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(std::sin(0.01 * i) * 0.9 * ((i % c.channels) + 1) / c.channels);
        const std::string path = tempPath("round.wav");
        std::string error;
        ASSERT_TRUE(writeWav(path, samples, c.channels, c.rate, c.format, error)) << error;
        Interleaved back;
        ASSERT_TRUE(readInterleaved(path, back, error)) << error;
        EXPECT_EQ(back.rate, c.rate);
        EXPECT_EQ(back.channels, c.channels);
        ASSERT_EQ(back.samples.size(), samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_NEAR(back.samples[i], samples[i], c.tolerance) << i;
        std::remove(path.c_str());
    }
}

TEST(WavFiles, SixteenBitFilesClipInsteadOfWrapping) {
    const std::string path = tempPath("clip.wav");
    std::string error;
    ASSERT_TRUE(writeWav(path, {1.5f, -1.5f}, 2, 48000, WavFormat::Pcm16, error)) << error;
    Interleaved back;
    ASSERT_TRUE(readInterleaved(path, back, error)) << error;
    EXPECT_GT(back.samples[0], 0.99f);
    EXPECT_LT(back.samples[1], -0.99f);
    std::remove(path.c_str());
}

TEST(WavFiles, MonoReadingAveragesChannels) {
    const std::string path = tempPath("mono.wav");
    std::string error;
    ASSERT_TRUE(writeWav(path, {0.5f, 0.0f, 0.2f, 0.4f}, 2, 8000, WavFormat::Float32, error)) << error;
    MonoAudio mono;
    ASSERT_TRUE(readMono(path, mono, error)) << error;
    EXPECT_EQ(mono.rate, 8000u);
    ASSERT_EQ(mono.samples.size(), 2u);
    EXPECT_FLOAT_EQ(mono.samples[0], 0.25f);
    EXPECT_FLOAT_EQ(mono.samples[1], 0.3f);
    EXPECT_FALSE(readMono(tempPath("absent.wav"), mono, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
    std::remove(path.c_str());
}

TEST(Png, CrcMatchesTheStandardCheckValue) {
    const char* check = "123456789";
    EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
}

#if RENDER_TEST_ZLIB
std::vector<uint8_t> inflateAll(const std::vector<uint8_t>& z, size_t expected) {
    std::vector<uint8_t> out(expected + 16);
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &size, z.data(), static_cast<uLong>(z.size())), Z_OK);
    out.resize(size);
    return out;
}

TEST(Png, OurDeflateStreamsDecodeWithZlib) {
    std::vector<std::vector<uint8_t>> inputs = {{}, {42}, std::vector<uint8_t>(100000, 7)};
    std::vector<uint8_t> mixed;
    uint32_t x = 1;
    for (int i = 0; i < 70000; ++i) {
        x = x * 1103515245u + 12345u;
        // Runs, repeats far back, and literals of every value.
        mixed.push_back(i % 3000 < 1000 ? static_cast<uint8_t>(i % 251) : static_cast<uint8_t>(x >> 24));
    }
    inputs.push_back(mixed);
    for (const auto& in : inputs) {
        const auto z = zlibCompress(in);
        EXPECT_EQ(inflateAll(z, in.size()), in) << in.size();
    }
    EXPECT_LT(zlibCompress(inputs[2]).size(), 2000u);  // runs do compress
}

TEST(Png, AnImageDecodesToItsPixels) {
    Image image(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) image.set(x, y, static_cast<uint32_t>(x * 0x330000 + y * 0x55 + 0x100));
    const auto png = encodePng(image);
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_TRUE(std::equal(signature, signature + 8, png.begin()));
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(png[19], 5);  // width, big-endian
    EXPECT_EQ(png[23], 3);
    const uint32_t idatLength = (png[33] << 24) | (png[34] << 16) | (png[35] << 8) | png[36];
    ASSERT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
    const std::vector<uint8_t> z(png.begin() + 41, png.begin() + 41 + idatLength);
    const auto raw = inflateAll(z, 3 * 16);
    ASSERT_EQ(raw.size(), 3u * 16);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(raw[y * 16], 0);  // filter byte
        for (int x = 0; x < 5; ++x) {
            const uint32_t c = image.get(x, y);
            EXPECT_EQ(raw[y * 16 + 1 + x * 3], c >> 16);
            EXPECT_EQ(raw[y * 16 + 2 + x * 3], (c >> 8) & 0xFF);
            EXPECT_EQ(raw[y * 16 + 3 + x * 3], c & 0xFF);
        }
    }
}
#endif

TEST(Picture, LevelsFollowEachChannel) {
    // Left: full-scale square wave for the first half, right silent then 0.1.
    const uint32_t rate = 1000;
    std::vector<float> s(2 * rate);
    for (uint32_t i = 0; i < rate; ++i) {
        s[2 * i] = i < rate / 2 ? (i % 2 ? 1.0f : -1.0f) : 0.0f;
        s[2 * i + 1] = i < rate / 2 ? 0.0f : 0.1f;
    }
    const auto left = levelsDb(s, 2, 0, 4), right = levelsDb(s, 2, 1, 4);
    EXPECT_NEAR(left[0], 0.0, 1e-9);
    EXPECT_NEAR(left[1], 0.0, 1e-9);
    EXPECT_EQ(left[3], -120.0);
    EXPECT_EQ(right[0], -120.0);
    EXPECT_NEAR(right[2], -20.0, 1e-6);
}

TEST(Picture, SpectrumPeaksAtTheTone) {
    const uint32_t rate = 48000;
    const auto t = tone(3000, 1.0, rate, 4096);
    std::vector<float> stereo;
    for (float v : t) stereo.insert(stereo.end(), {v, v});
    const auto bins = spectrumDb(stereo, 2, 0, 2048);
    const size_t peak = static_cast<size_t>(std::max_element(bins.begin(), bins.end()) - bins.begin());
    EXPECT_EQ(peak, 128u);  // 3000 Hz / (48000 / 2048)
    EXPECT_NEAR(bins[peak], 0.0, 0.5);
    EXPECT_LT(bins[600], -60.0);
}

TEST(Picture, HasASpectrogramAndOneStripPerChannel) {
    const uint32_t rate = 8000;
    std::vector<float> s(6 * rate, 0.0f);
    for (uint32_t i = 0; i < rate; ++i) s[6 * i] = static_cast<float>(std::sin(i * 0.7));
    const Image stereo = drawPicture(std::vector<float>(2 * rate, 0.0f), 2, rate);
    const Image surround = drawPicture(s, 6, rate);
    EXPECT_EQ(surround.width, stereo.width);
    EXPECT_EQ(surround.height - stereo.height, 4 * (56 + 6));
    // The loud left channel has a bar at its strip's foot; the silent right has none.
    const int stripsTop = 8 + 320 + 6;
    const int x = 44 + 600;
    EXPECT_NE(surround.get(x, stripsTop + 55), 0x101418u);
    EXPECT_EQ(surround.get(x, stripsTop + 62 + 55), 0x101418u);
}

}  // namespace
}  // namespace render
