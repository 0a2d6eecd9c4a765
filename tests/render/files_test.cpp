/*
 * Checks that audio files, PNG images and the pictures drawn from audio hold what was put into
 * them. The WAV tests write a temporary file, read it back and compare samples. The PNG tests
 * check the CRC alone and, when RENDER_TEST_ZLIB is set, use zlib as an independent decoder for
 * the compressed streams and for a whole image. The picture tests first check the numbers behind a
 * picture, then call drawPicture and probe single pixels or rectangles at places computed from
 * pictureLayout, so they follow a change of layout. Each test builds its own input, so they can
 * run in any order.
 */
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

// The process id in the name keeps test processes that run at the same time from overwriting each
// other's files. Within one process the same name gives the same path, so the tests use different
// names and remove the file when they are done.
std::string tempPath(const std::string& name) {
    return (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "render_" +
           std::to_string(getpid()) + "_" + name;
}

TEST(WavFiles, RoundTripThroughLibsndfile) {
    const struct {
        // A tolerance of 0 demands that floats come back exactly. Sixteen-bit samples may be off
        // by one step, 1/32767, because they are rounded to integers.
        WavFormat format;
        uint32_t channels;
        uint32_t rate;
        float tolerance;
    } cases[] = {{WavFormat::Float32, 2, 48000, 0.0f},
                 {WavFormat::Float32, 6, 44100, 0.0f},
                 {WavFormat::Pcm16, 2, 48000, 1.0f / 32767}};
    for (const auto& c : cases) {
        std::vector<float> samples(c.channels * 1000);
        // Each channel gets its own amplitude, so swapped or shifted channels show up. With two
        // channels the factors are 0.9 * 1 / 2 = 0.45 and 0.9 * 2 / 2 = 0.9; no sample goes beyond
        // 0.9, so the 16-bit case does not clip.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(std::sin(0.01 * i) * 0.9 * ((i % c.channels) + 1) / c.channels);
        const std::string path = tempPath("round.wav");
        std::string error;
        ASSERT_TRUE(writeWav(path, samples, c.channels, c.rate, c.format, error)) << error;
        Interleaved back;
        ASSERT_TRUE(readInterleaved(path, back, error)) << error;
        EXPECT_EQ(back.rate, c.rate);
        EXPECT_EQ(back.channels, c.channels);
        // This must stop the test on a mismatch, since the loop below indexes both vectors by the
        // same i.
        ASSERT_EQ(back.samples.size(), samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_NEAR(back.samples[i], samples[i], c.tolerance) << i;
        std::remove(path.c_str());
    }
}

TEST(WavFiles, SixteenBitFilesClipInsteadOfWrapping) {
    const std::string path = tempPath("clip.wav");
    std::string error;
    // Scaled to 16 bits, 1.5 is about 49150, which wraps to about -16386 and would read back as
    // roughly -0.5. Clipping gives nearly 1 instead, so the sign and size below tell the two
    // apart.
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
    // Four interleaved samples in two channels are two frames: (0.5 + 0) / 2 = 0.25 and (0.2 +
    // 0.4) / 2 = 0.3.
    ASSERT_TRUE(writeWav(path, {0.5f, 0.0f, 0.2f, 0.4f}, 2, 8000, WavFormat::Float32, error)) << error;
    MonoAudio mono;
    ASSERT_TRUE(readMono(path, mono, error)) << error;
    EXPECT_EQ(mono.rate, 8000u);
    ASSERT_EQ(mono.samples.size(), 2u);
    EXPECT_FLOAT_EQ(mono.samples[0], 0.25f);
    EXPECT_FLOAT_EQ(mono.samples[1], 0.3f);
    // A path that was not written must fail by return value and leave a message in error, not
    // throw.
    EXPECT_FALSE(readMono(tempPath("absent.wav"), mono, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
    std::remove(path.c_str());
}

TEST(Png, CrcMatchesTheStandardCheckValue) {
    const char* check = "123456789";
    // The length 9 leaves out the string's terminating zero, which would change the sum.
    EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
}

#if RENDER_TEST_ZLIB
// Decodes one zlib stream and returns exactly the bytes it held. The 16 spare bytes let a stream
// that decodes slightly too long show up as a wrong size or content, and keep the buffer non-empty
// when expected is 0. EXPECT is used because ASSERT cannot return from a function that yields a
// value.
std::vector<uint8_t> inflateAll(const std::vector<uint8_t>& z, size_t expected) {
    std::vector<uint8_t> out(expected + 16);
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &size, z.data(), static_cast<uLong>(z.size())), Z_OK);
    out.resize(size);
    return out;
}

TEST(Png, OurDeflateStreamsDecodeWithZlib) {
    // The edge cases are no input at all, a single byte, and one run far longer than a single
    // deflate match, which covers at most 258 bytes.
    std::vector<std::vector<uint8_t>> inputs = {{}, {42}, std::vector<uint8_t>(100000, 7)};
    std::vector<uint8_t> mixed;
    uint32_t x = 1;
    for (int i = 0; i < 70000; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so this generator gives the same bytes on each
        // run and a failure can be repeated. The top byte is taken because the low bits of such a
        // generator follow short cycles.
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
    // Red depends on x, blue on y, and green is 1 throughout, so swapped axes or colour bytes are
    // noticed. The last pixel, x = 4 and y = 2, is 0xCC0000 + 0xAA + 0x100 = 0xCC01AA; no part
    // carries into its neighbour.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) image.set(x, y, static_cast<uint32_t>(x * 0x330000 + y * 0x55 + 0x100));
    const auto png = encodePng(image);
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_TRUE(std::equal(signature, signature + 8, png.begin()));
    // After the 8 signature bytes comes a chunk: 4 bytes of length, 4 of type, the data, 4 of CRC.
    // So the type is at 12, the width at 16 to 19 and the height at 20 to 23; the checks below
    // read the lowest byte of each.
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(png[19], 5);  // width, big-endian
    EXPECT_EQ(png[23], 3);
    // IHDR holds 13 bytes from offset 16, and its CRC ends at 32, so the next chunk's length
    // starts at 33, its type at 37 and its data at 41. The test needs IDAT to follow directly and
    // to hold the whole compressed stream.
    const uint32_t idatLength = (png[33] << 24) | (png[34] << 16) | (png[35] << 8) | png[36];
    ASSERT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
    const std::vector<uint8_t> z(png.begin() + 41, png.begin() + 41 + idatLength);
    // A row is one filter byte and 5 * 3 colour bytes, 16 in all, and there are three rows.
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
    // One second of interleaved stereo. Split into 4 columns, each covers 250 frames, so the
    // change at frame 500 falls exactly between columns 1 and 2.
    std::vector<float> s(2 * rate);
    for (uint32_t i = 0; i < rate; ++i) {
        s[2 * i] = i < rate / 2 ? (i % 2 ? 1.0f : -1.0f) : 0.0f;
        s[2 * i + 1] = i < rate / 2 ? 0.0f : 0.1f;
    }
    const auto left = levelsDb(s, 2, 0, 4), right = levelsDb(s, 2, 1, 4);
    // Where the signal sounds it keeps a constant magnitude, so its peak and its RMS agree: 1.0 is
    // 0 dB and 0.1 is -20 dB. Silence has no finite level and is given as the floor, -120.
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
    // Both channels carry the same tone, as interleaved pairs.
    for (float v : t) stereo.insert(stereo.end(), {v, v});
    const auto bins = spectrumDb(stereo, 2, 0, 2048);
    const size_t peak = static_cast<size_t>(std::max_element(bins.begin(), bins.end()) - bins.begin());
    EXPECT_EQ(peak, 128u);  // 3000 Hz / (48000 / 2048)
    // The tone falls exactly on a bin centre, 128 * 23.4375 = 3000, so almost no level is lost
    // between bins and full scale reads close to 0 dB. Bin 600 is 14062.5 Hz, far from the tone,
    // where just leakage could remain.
    EXPECT_NEAR(bins[peak], 0.0, 0.5);
    EXPECT_LT(bins[600], -60.0);
}

TEST(Picture, HasASpectrogramAndOneStripPerChannel) {
    const uint32_t rate = 8000;
    std::vector<float> s(6 * rate, 0.0f);
    // Channel 0 alone gets a signal; the other five stay at zero.
    for (uint32_t i = 0; i < rate; ++i) s[6 * i] = static_cast<float>(std::sin(i * 0.7));
    const Image stereo = drawPicture(std::vector<float>(2 * rate, 0.0f), 2, rate);
    const Image surround = drawPicture(s, 6, rate);
    const PictureLayout l = pictureLayout(6);
    EXPECT_EQ(surround.width, stereo.width);
    EXPECT_EQ(surround.height, l.height);
    // Six channels against two make four more strips, each with its gap; the rest of the picture
    // keeps its height.
    EXPECT_EQ(surround.height - stereo.height, 4 * (l.stripHeight + l.stripGap));
    // The loud left channel has a bar at its strip's foot; the silent right has none.
    const int x = l.plotLeft + l.plotWidth / 2;
    // This row lies just past the foot of the first strip, in the gap, so it gives the colour to
    // compare with.
    const uint32_t background = surround.get(x, l.stripsTop + l.stripHeight + 1);
    EXPECT_NE(surround.get(x, l.stripsTop + l.stripHeight - 1), background);
    EXPECT_EQ(surround.get(x, l.stripsTop + l.stripHeight + l.stripGap + l.stripHeight - 1), background);
}

// The count of pixels in a rectangle that differ from `colour`.
int differing(const Image& image, int x0, int y0, int x1, int y1, uint32_t colour) {
    // The right and lower edges are excluded, so a column one pixel wide is passed as x and x + 1.
    // Each comparison adds 0 or 1.
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += image.get(x, y) != colour;
    return n;
}

// The plain sum of the three colour bytes, 0 to 765, which is enough to order the colours of the
// scale.
int brightness(uint32_t c) { return int(c >> 16) + int((c >> 8) & 0xFF) + int(c & 0xFF); }

TEST(Picture, ColourScaleRunsFromTheFloorToFullScale) {
    const PictureLayout l = pictureLayout(2);
    const Image image = drawPicture(std::vector<float>(2 * 8000, 0.0f), 2, 8000);
    // Brightest at the top (0 dB), darkest at the foot, never darker going up.
    const int x = l.scaleLeft + l.scaleWidth / 2;
    // Starts one row down because each row is compared with the one above it. Equal neighbours
    // pass, since several rows may share a colour.
    for (int y = l.spectrumTop + 1; y < l.spectrumTop + l.spectrumHeight; ++y)
        ASSERT_GE(brightness(image.get(x, y - 1)), brightness(image.get(x, y))) << y;
    EXPECT_EQ(image.get(x, l.spectrumTop), heatColour(1.0));
    EXPECT_EQ(image.get(x, l.spectrumTop + l.spectrumHeight - 1), heatColour(0.0));
    // Silence is drawn in the scale's floor colour.
    EXPECT_EQ(image.get(l.plotLeft + 10, l.spectrumTop + 10), heatColour(0.0));
}

TEST(Picture, MarksStartsEndsAndRoomChangesWhereTheyHappen) {
    const uint32_t rate = 8000;
    // Silence leaves the spectrogram in one flat colour, so a pixel there that differs can be put
    // down to a marker.
    const std::vector<float> silence(2 * 2 * rate, 0.0f);  // 2 s
    const PictureLayout l = pictureLayout(2);
    PictureText text;
    text.markers = {{PictureMarker::Kind::Start, 0.5, ""},
                    {PictureMarker::Kind::End, 1.0, ""},
                    {PictureMarker::Kind::Room, 1.5, "CAVE"}};
    const Image plain = drawPicture(silence, 2, rate);
    const Image marked = drawPicture(silence, 2, rate, text);
    // Maps a time to its pixel column over the 2 seconds of sound: 0.5 s lies a quarter of the way
    // across the plot.
    const auto at = [&](double seconds) { return l.plotLeft + static_cast<int>(l.plotWidth * seconds / 2.0); };
    const int laneTop = l.markersTop, laneFoot = l.markersTop + l.markersHeight;
    // Looks down a single column of the marker lane, so it tests where a marker stands as well as
    // its colour.
    const auto laneHas = [&](int x, uint32_t colour) {
        for (int y = laneTop; y < laneFoot; ++y)
            if (marked.get(x, y) == colour) return true;
        return false;
    };
    EXPECT_TRUE(laneHas(at(0.5), markerColour(PictureMarker::Kind::Start)));
    EXPECT_TRUE(laneHas(at(1.0), markerColour(PictureMarker::Kind::End)));
    EXPECT_TRUE(laneHas(at(1.5), markerColour(PictureMarker::Kind::Room)));
    EXPECT_FALSE(laneHas(at(0.25), markerColour(PictureMarker::Kind::Start)));
    // Three kinds, three colours.
    EXPECT_NE(markerColour(PictureMarker::Kind::Start), markerColour(PictureMarker::Kind::End));
    EXPECT_NE(markerColour(PictureMarker::Kind::End), markerColour(PictureMarker::Kind::Room));
    // A room change runs through the spectrogram and the strips; a start does not.
    EXPECT_GT(differing(marked, at(1.5), l.spectrumTop, at(1.5) + 1, l.spectrumTop + l.spectrumHeight,
                        heatColour(0.0)),
              l.spectrumHeight / 3);
    // The column is one pixel wide, and not one pixel of it may differ. For the room above, more
    // than a third had to, so a line with gaps passes too.
    EXPECT_EQ(differing(marked, at(0.5), l.spectrumTop, at(0.5) + 1, l.spectrumTop + l.spectrumHeight,
                        heatColour(0.0)),
              0);
    // The room is named beside its line, in its colour.
    const uint32_t lane = plain.get(at(1.5) + 20, laneTop + 5);
    // The lane colour comes from the picture without markers, and the check after this one shows
    // that the same rectangle is empty there, so what is counted here comes from the label.
    EXPECT_GT(differing(marked, at(1.5) + 2, laneTop, at(1.5) + 40, laneFoot, lane), 10);
    EXPECT_EQ(differing(plain, at(1.5) + 2, laneTop, at(1.5) + 40, laneFoot, lane), 0);
    // Starts and ends stay in their lane: the strips below them are as without markers.
    for (double t : {0.5, 1.0})
        for (int y = l.stripsTop; y < l.height; ++y) ASSERT_EQ(marked.get(at(t), y), plain.get(at(t), y)) << t;
}

TEST(Picture, ShowsTheTitleAndStacksPicturesForASheet) {
    const std::vector<float> silence(2 * 8000, 0.0f);
    const PictureLayout l = pictureLayout(2);
    PictureText named;
    named.title = "demo in CAVE";
    const Image plain = drawPicture(silence, 2, 8000), titled = drawPicture(silence, 2, 8000, named);
    // Sampled 300 pixels along, well to the right of the title, which is 12 * 8 = 96 pixels wide.
    const uint32_t background = plain.get(l.plotLeft + 300, l.titleTop + 2);
    EXPECT_EQ(differing(plain, l.plotLeft, l.titleTop, l.plotLeft + 200, l.titleTop + l.titleHeight, background), 0);
    // Twelve characters of 8 pixels, each with some ink.
    for (int c = 0; c < 12; ++c) {
        // A space has no ink, so its cell would fail the check.
        if (named.title[c] == ' ') continue;
        EXPECT_GT(differing(titled, l.plotLeft + 8 * c, l.titleTop, l.plotLeft + 8 * c + 8,
                            l.titleTop + l.titleHeight, background),
                  0)
            << named.title[c];
    }
    const Image sheet = stackPictures({plain, titled});
    EXPECT_EQ(sheet.width, plain.width);
    EXPECT_EQ(sheet.height, 2 * plain.height);
    // The second picture starts at row plain.height, so a row of the sheet is that offset plus the
    // row in the titled picture.
    EXPECT_EQ(sheet.get(l.plotLeft, plain.height + l.titleTop + 8), titled.get(l.plotLeft, l.titleTop + 8));
}

}  // namespace
}  // namespace render
