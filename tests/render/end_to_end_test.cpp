// Renders the test scenes with the quendra-render command through our host
// and the native provider, and checks the files it writes.
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "audio_file.h"


namespace render {
namespace {

// The tests run the command in a shell as a separate process and judge it from outside: by exit
// status, by what it printed, and by the files it left. A render returns an Outcome holding copies
// of both output streams. The samples are then loaded and measured by level, pitch and onset in
// windows given in seconds, while header checks and exact comparisons work on the raw bytes. Every
// file goes into one folder per test process, and each render overwrites the captured output of
// the one before, so renders must run one after another.
struct Outcome {
    // Stays -1 when the shell did not exit normally, which matches no status a test expects.
    int status = -1;
    std::string out, err;
};

// The folder is made on the first call and its path kept for later ones. The process id in the
// name keeps test processes running at the same time out of each other's files.
std::string folder() {
    static const std::string f = [] {
        std::string d = testing::TempDir() + "render_e2e_" + std::to_string(getpid());
        std::system(("mkdir -p '" + d + "'").c_str());
        return d;
    }();
    return f;
}

// Reads in binary, so that comparing two results compares the files byte for byte. A file that
// cannot be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The paths are put in single quotes and so may hold spaces but no single quote. `extra` goes in
// unquoted on purpose: the shell has to split "--no-picture --provider older" into separate
// arguments.
Outcome renderFile(const std::string& scenePath, const std::string& wav, const std::string& extra = "") {
    const std::string out = folder() + "/stdout", err = folder() + "/stderr";
    const std::string command = std::string("'") + RENDER_COMMAND + "' " + extra + " -o '" + wav + "' '" +
                                scenePath + "' >'" + out + "' 2>'" + err + "'";
    Outcome o;
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so the code has to be unpacked before
    // a test can compare it with 0 or 1.
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
}

// The scene is named relative to the tests folder of the scenes. It need not exist: one test asks
// for a missing one to see the error.
Outcome render(const std::string& scene, const std::string& wav, const std::string& extra = "") {
    return renderFile(std::string(RENDER_SCENES_DIR) + "/tests/" + scene, wav, extra);
}

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is handed to the command.
std::string writeScene(const std::string& name, const std::string& text) {
    const std::string path = folder() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// The fmt chunk of a WAV file: its format tag and, for WAVE_FORMAT_EXTENSIBLE, the channel mask.
struct WavFormatChunk {
    bool found = false;
    uint16_t tag = 0, channels = 0;
    uint32_t mask = 0;
};

// Walks the RIFF chunks from byte 12, past "RIFF", the file size and "WAVE". Anything without
// those two marks comes back with `found` false.
WavFormatChunk formatOf(const std::string& bytes) {
    // The casts to uint8_t matter where char is signed: a byte such as 0xFE would otherwise widen
    // to a negative number and set all the high bits.
    const auto u16 = [&](size_t at) { return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
    const auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    WavFormatChunk f;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return f;
    // A chunk is an 8-byte header and a body padded to an even length: a body of 25 bytes moves on
    // by 8 + 26 = 34. The `continue` below still takes this step.
    for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + ((u32(at + 4) + 1) & ~1u)) {
        if (bytes.compare(at, 4, "fmt ") != 0) continue;
        f.found = true;
        f.tag = u16(at + 8);
        f.channels = u16(at + 10);
        // The mask exists only in the extensible layout, whose body is 40 bytes. It lies 20 bytes
        // into the body, after the 16 common bytes, the extension's size and the valid bits. For
        // other layouts it stays 0.
        if (f.tag == 0xFFFE && u32(at + 4) >= 40) f.mask = u32(at + 8 + 20);
        break;
    }
    return f;
}

// Lists the chunk names in file order, stepping over bodies and padding as formatOf does. It does
// not check the RIFF header itself, so it is meant for a file already known to be a WAV.
std::vector<std::string> chunksOf(const std::string& bytes) {
    std::vector<std::string> names;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        names.push_back(bytes.substr(at, 4));
        const uint32_t size = uint32_t(uint8_t(bytes[at + 4])) | uint32_t(uint8_t(bytes[at + 5])) << 8 |
                              uint32_t(uint8_t(bytes[at + 6])) << 16 | uint32_t(uint8_t(bytes[at + 7])) << 24;
        at += 8 + ((size + 1) & ~1u);
    }
    return names;
}

// A read error marks the test failed but does not stop it: gtest's ASSERT macros cannot be used in
// a function that returns a value.
Interleaved read(const std::string& path) {
    Interleaved a;
    std::string error;
    EXPECT_TRUE(readInterleaved(path, a, error)) << error;
    return a;
}

// The level of one channel from `from` up to but not including `to`, both in seconds. The window
// must lie inside the file and hold at least one frame, as neither is checked. A full-scale sine
// gives about 0.707.
double rms(const Interleaved& a, uint32_t channel, double from, double to) {
    const size_t b = static_cast<size_t>(from * a.rate), e = static_cast<size_t>(to * a.rate);
    double sum = 0;
    for (size_t i = b; i < e; ++i) sum += std::pow(a.samples[i * a.channels + channel], 2);
    return std::sqrt(sum / static_cast<double>(e - b));
}

// Measures pitch from upward zero crossings. N crossings enclose N - 1 whole periods, so the span
// from first to last is used, not the window's width, and cut periods at the edges do no harm. At
// 48 kHz, 400 crossings of a 1 kHz tone span 399 * 48 = 19152 frames, and 399 * 48000 / 19152 =
// 1000. Fewer than two crossings give 0.
double hz(const Interleaved& a, uint32_t channel, double from, double to) {
    const size_t b = static_cast<size_t>(from * a.rate), e = static_cast<size_t>(to * a.rate);
    long first = -1, last = -1, count = 0;
    // Starts one frame in, because each frame is compared with the one before it and that must lie
    // in the window too.
    for (size_t i = b + 1; i < e; ++i)
        if (a.samples[(i - 1) * a.channels + channel] < 0 && a.samples[i * a.channels + channel] >= 0) {
            if (first < 0) first = static_cast<long>(i);
            last = static_cast<long>(i);
            ++count;
        }
    return count > 1 ? (count - 1) * static_cast<double>(a.rate) / (last - first) : 0.0;
}

// The time returned counts from the start of the file, not from `from`. It is -1 when nothing
// passes a hundredth of full scale, which also fails the callers' checks.
double firstSound(const Interleaved& a, uint32_t channel, double from) {
    for (size_t i = static_cast<size_t>(from * a.rate); i < a.samples.size() / a.channels; ++i)
        if (std::fabs(a.samples[i * a.channels + channel]) > 0.01) return static_cast<double>(i) / a.rate;
    return -1;
}

// The parameter is the name handed to --provider.
class EndToEnd : public testing::TestWithParam<const char*> {};

TEST_P(EndToEnd, PlaysTheSceneAtItsTimesAndPlaces) {
    // The provider is part of the name, so the two runs do not overwrite each other's WAV and
    // picture.
    const std::string wav = folder() + "/answer_" + GetParam() + ".wav";
    const Outcome o = render("answer.scene", wav, std::string("--provider ") + GetParam());
    ASSERT_EQ(o.status, 0) << o.err;
    const Interleaved a = read(wav);
    ASSERT_EQ(a.rate, 48000u);
    ASSERT_EQ(a.channels, 2u);
    // 1.5 s at 48 kHz is 72000 frames, of two samples each.
    ASSERT_EQ(a.samples.size(), 2u * 72000);
    constexpr uint32_t L = 0, R = 1;
    EXPECT_LT(rms(a, L, 0, 0.24) + rms(a, R, 0, 0.24), 1e-4);
    // The right voice: 1 kHz, louder on the right.
    EXPECT_NEAR(hz(a, R, 0.3, 0.7), 1000, 5);
    EXPECT_GT(rms(a, R, 0.3, 0.7), 2 * rms(a, L, 0.3, 0.7));
    EXPECT_NEAR(firstSound(a, R, 0.2), 0.25, 0.002);
    // Its end starts the left voice within two engine quanta.
    const double leftStart = firstSound(a, L, 0.76);
    // The search begins at 0.76 s, so this catches the -1 of a left voice that never sounded.
    EXPECT_GE(leftStart, 0.75);
    // Two quanta of 10 ms and 2 ms of allowance: 0.772 s at the latest.
    EXPECT_LE(leftStart, 0.75 + 2 * 0.01 + 0.002);
    EXPECT_NEAR(hz(a, L, 0.85, 1.2), 500, 3);
    EXPECT_GT(rms(a, L, 0.85, 1.2), 2 * rms(a, R, 0.85, 1.2));
    EXPECT_NE(o.out.find("s: end of 'right'"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("s: end of 'left'"), std::string::npos) << o.out;
    // A picture beside the WAV file.
    const std::string png = slurp(folder() + "/answer_" + GetParam() + ".png");
    ASSERT_GT(png.size(), 1000u);
    // A PNG's first byte is not a letter; its name follows in bytes 1 to 3.
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

// gtest runs a TEST_P only for the values instantiated here.
INSTANTIATE_TEST_SUITE_P(BothBuilds, EndToEnd, testing::Values("newer", "older"));

TEST(EndToEndRender, IsTheSameEveryTimeAndInBothBuilds) {
    const std::string a = folder() + "/same_a.wav", b = folder() + "/same_b.wav", c = folder() + "/same_c.wav";
    ASSERT_EQ(render("answer.scene", a, "--no-picture").status, 0);
    ASSERT_EQ(render("answer.scene", b, "--no-picture").status, 0);
    ASSERT_EQ(render("answer.scene", c, "--no-picture --provider older").status, 0);
    // Byte for byte, so that a checksum proves it: no time of writing in the file.
    EXPECT_TRUE(slurp(a) == slurp(b)) << "the two WAV files differ";
    // libsndfile's PEAK chunk carries a time stamp. Two renders within the same second would match
    // even with it, so the comparison above is not enough and the chunk is looked for by name.
    for (const std::string& chunk : chunksOf(slurp(a))) EXPECT_NE(chunk, "PEAK");
    const Interleaved x = read(a), y = read(b), z = read(c);
    EXPECT_EQ(x.samples, y.samples);
    // Volume 1.0 is 127 in the older build: the same gain.
    ASSERT_EQ(x.samples.size(), z.samples.size());
    double worst = 0;
    // The older build gets a tolerance where the repeated render must match exactly. The sizes
    // were asserted equal first, as the loop indexes both by the length of one.
    for (size_t i = 0; i < x.samples.size(); ++i) worst = std::max(worst, std::fabs(double(x.samples[i]) - z.samples[i]));
    EXPECT_LT(worst, 1e-6);
}

TEST(EndToEndRender, SurroundOutputHasSixChannelsAndMovesToTheBack) {
    const std::string wav = folder() + "/surround.wav";
    const Outcome o = render("surround.scene", wav, "--format 16");
    ASSERT_EQ(o.status, 0) << o.err;
    // libsndfile wants the format field zero when it opens a file for reading, hence the braces.
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    const Interleaved a = read(wav);
    ASSERT_EQ(a.channels, 6u);
    ASSERT_EQ(a.samples.size(), 6u * 24000);
    constexpr uint32_t C = 2, SL = 4, SR = 5;
    // The two windows lie near the start and the end of the half second: first the centre must
    // outweigh both surrounds together by two to one, then the reverse.
    EXPECT_GT(rms(a, C, 0.02, 0.1), 2 * (rms(a, SL, 0.02, 0.1) + rms(a, SR, 0.02, 0.1)));
    EXPECT_GT(rms(a, SL, 0.42, 0.49) + rms(a, SR, 0.42, 0.49), 2 * rms(a, C, 0.42, 0.49));
}

// On headphones the sound on the right is still on the right, the answer
// still follows the end; a 5.1 device gets the two ears on its front left
// and right and nothing elsewhere.
TEST(EndToEndRender, OnHeadphones) {
    const std::string speakers = folder() + "/answer_speakers.wav", ears = folder() + "/answer_ears.wav";
    ASSERT_EQ(render("answer.scene", speakers, "--no-picture").status, 0);
    const Outcome o = render("answer.scene", ears, "--headphones");
    ASSERT_EQ(o.status, 0) << o.err;
    const Interleaved a = read(ears);
    ASSERT_EQ(a.samples.size(), 2u * 72000);
    constexpr uint32_t L = 0, R = 1;
    // A head shadows 500 Hz and 1 kHz by about 5 dB at the side.
    EXPECT_GT(rms(a, R, 0.3, 0.7), 1.5 * rms(a, L, 0.3, 0.7));
    EXPECT_GT(rms(a, L, 0.85, 1.2), 1.5 * rms(a, R, 0.85, 1.2));
    EXPECT_NEAR(firstSound(a, R, 0.2), 0.25, 0.002);
    // The checks above would also pass if --headphones were ignored, since the speaker pan favours
    // the same sides. Only a difference in the samples shows that the option took effect.
    EXPECT_NE(read(speakers).samples, a.samples) << "the speaker pan, not the measured head";
    const std::string png = slurp(folder() + "/answer_ears.png");
    EXPECT_EQ(png.substr(1, 3), "PNG");

    const std::string surround = folder() + "/surround_ears.wav";
    ASSERT_EQ(render("surround.scene", surround, "--headphones --no-picture").status, 0);
    const Interleaved b = read(surround);
    ASSERT_EQ(b.channels, 6u);
    // Shows that the file holds sound at all, without which the silence asked of the other
    // channels would prove nothing.
    EXPECT_GT(rms(b, 0, 0.02, 0.49) + rms(b, 1, 0.02, 0.49), 0.01);
    // Exactly zero, not merely quiet: a single nonzero sample in channels 2 to 5 fails this.
    for (uint32_t c = 2; c < 6; ++c) EXPECT_EQ(rms(b, c, 0.0, 0.49), 0.0) << "channel " << c;
}

TEST(EndToEndRender, FilesSayTheirSpeakers) {
    // WAVE_FORMAT_EXTENSIBLE with the engines' masks: 5.1 is FL FR FC LFE BL BR.
    const struct {
        const char* scene;
        const char* format;
        uint16_t channels;
        // One bit for each speaker, so the number of set bits matches the channels: 0x3F has six,
        // 0x3 two.
        uint32_t mask;
    } cases[] = {
        {"surround.scene", "float", 6, 0x3F},
        {"surround.scene", "16", 6, 0x3F},
        {"answer.scene", "float", 2, 0x3},
    };
    for (const auto& c : cases) {
        const std::string wav = folder() + "/mask.wav";
        // The cases share one file name, so the render must succeed before the header is read, or
        // the previous case's file would be judged.
        ASSERT_EQ(render(c.scene, wav, std::string("--no-picture --format ") + c.format).status, 0) << c.scene;
        const WavFormatChunk f = formatOf(slurp(wav));
        ASSERT_TRUE(f.found) << c.scene;
        EXPECT_EQ(f.tag, 0xFFFE) << c.scene << " " << c.format;
        EXPECT_EQ(f.channels, c.channels) << c.scene;
        EXPECT_EQ(f.mask, c.mask) << c.scene << " " << c.format;
    }
}

TEST(EndToEndRender, SaysNothingOfItsOwnWhenQuiet) {
    // SDL's disk driver announces itself on every offline render: not here.
    const Outcome quiet = render("answer.scene", folder() + "/q.wav", "-q --no-picture");
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
    // -v shows what the engine's libraries log, as the renderer's own lines.
    const Outcome verbose = render("answer.scene", folder() + "/v.wav", "-q -v --no-picture");
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    // -q was given as well, so this also shows that it does not silence what -v asks for.
    EXPECT_NE(verbose.err.find("quendra-render: SDL critical: You are using the SDL disk i/o audio driver!"),
              std::string::npos)
        << verbose.err;
}

TEST(EndToEndRender, WarnsOfOutOfRangeValuesAndStillRenders) {
    const std::string scene = writeScene("warned.scene",
                                         "duration 0.5\n"
                                         "sound t length 0.3 rate 48000 tone 700\n"
                                         "voice v t\n"
                                         "at 0 v position 0 0 2\n"
                                         "at 0 v occlusion 1.5\n"
                                         "at 0 v start\n"
                                         "at 0.6 v stop\n");
    const std::string wav = folder() + "/warned.wav";
    const Outcome o = renderFile(scene, wav, "-q --no-picture");
    ASSERT_EQ(o.status, 0) << o.err;
    // Warnings come through even with -q.
    EXPECT_NE(o.err.find("quendra-render: warning: " + scene + ":5: occlusion: 1.5 is outside 0 to 1; played as given"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("quendra-render: warning: " + scene + ":7: time: 0.6 is not before the scene's end"),
              std::string::npos)
        << o.err;
    // Still the scene's 0.5 s, 24000 frames: the stop at 0.6 s does not lengthen the render.
    EXPECT_EQ(read(wav).samples.size(), 2u * 24000);
}

TEST(EndToEndRender, OneScenePlayedInSeveralRooms) {
    // A short dry-less click: the cave rings on long after it, the padded cell does not.
    const std::string scene = writeScene("rooms.scene",
                                         "duration 1\n"
                                         "sound t length 0.1 rate 48000 noise 0.5\n"
                                         "voice v t\n"
                                         "at 0 room GENERIC\n"
                                         "at 0 v position 0 0 2\n"
                                         "at 0 v start\n");
    const std::string wav = folder() + "/rooms.wav";
    // Rooms may be given by name or number, and 1 is the padded cell. With several rooms each file
    // name gets the room's name in lower case.
    const Outcome o = renderFile(scene, wav, "-q --room CAVE --room 1");
    ASSERT_EQ(o.status, 0) << o.err;
    const Interleaved cave = read(folder() + "/rooms-cave.wav"), padded = read(folder() + "/rooms-paddedcell.wav");
    // The sound is over at 0.1 s, so this window holds only what the room adds.
    const double caveTail = rms(cave, 0, 0.4, 0.9), paddedTail = rms(padded, 0, 0.4, 0.9);
    EXPECT_GT(caveTail, 10 * paddedTail) << caveTail << " " << paddedTail;
    // Each room has its picture, and one sheet holds both, one above the other.
    const std::string one = slurp(folder() + "/rooms-cave.png"), sheet = slurp(folder() + "/rooms-rooms.png");
    ASSERT_GT(one.size(), 24u);
    ASSERT_GT(sheet.size(), 24u);
    // The height is a big-endian number at byte 20, after the 8-byte signature, the first chunk's
    // length and type, and the width. That is why both files were first asserted to be longer than
    // 24 bytes.
    const auto height = [](const std::string& png) {
        return uint32_t(uint8_t(png[20])) << 24 | uint32_t(uint8_t(png[21])) << 16 | uint32_t(uint8_t(png[22])) << 8 |
               uint8_t(png[23]);
    };
    EXPECT_EQ(height(sheet), 2 * height(one));
    // One room given: the file names are the ones asked for, and the scene's own room is overridden.
    const std::string single = folder() + "/single.wav";
    ASSERT_EQ(renderFile(scene, single, "--no-picture --room cave").status, 0);
    // Rendering a room alone gives the same bytes as rendering it among several, so nothing
    // carries over from one room to the next.
    EXPECT_TRUE(slurp(single) == slurp(folder() + "/rooms-cave.wav"));
    const Outcome own = renderFile(scene, folder() + "/own.wav", "--no-picture");
    EXPECT_NE(own.out.find("0.000 s: room GENERIC"), std::string::npos) << own.out;
    EXPECT_FALSE(slurp(folder() + "/own.wav") == slurp(single));
}

TEST(EndToEndRender, ReportsTheSixtyFifthVoiceAndBadLines) {
    const struct {
        const char* scene;
        const char* message;
    } cases[] = {
        {"too-many-voices.scene",
         "too-many-voices.scene:69: voice 'v65': the provider returned a null sample handle for voice 65"},
        {"bad.scene", "bad.scene:5: volume: expected a number, got 'loud'"},
        {"missing.scene", "missing.scene: cannot open the scene file"},
    };
    for (const auto& c : cases) {
        const std::string wav = folder() + "/failed.wav";
        // Removes what an earlier case or test run may have left, so that a file found below can
        // only come from this render.
        std::remove(wav.c_str());
        const Outcome o = render(c.scene, wav);
        // A scene that cannot be played gives 1; a faulty command line gives 2, as the last test
        // checks.
        EXPECT_EQ(o.status, 1) << c.scene;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_FALSE(std::ifstream(wav).good()) << c.scene;
    }
}

TEST(EndToEndRender, ShowsProgressOnlyOnATerminal) {
    const Outcome plain = render("answer.scene", folder() + "/quiet.wav", "--no-picture");
    ASSERT_EQ(plain.status, 0);
    // Standard error goes to a file here, not to a terminal, so no progress may appear.
    EXPECT_EQ(plain.err.find("rendering"), std::string::npos) << plain.err;
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no 'script' to give a terminal";
    // script(1) runs the command on a pseudo-terminal.
    const std::string log = folder() + "/tty";
    // No quotes around the paths, because the whole command goes inside single quotes below. They
    // must therefore hold no spaces.
    const std::string inner = std::string(RENDER_COMMAND) + " --no-picture -o " + folder() + "/tty.wav " +
                              RENDER_SCENES_DIR + "/tests/answer.scene";
    // With -e, script passes on the command's own exit status. Its recording goes to /dev/null, as
    // the same output is caught from standard output.
    ASSERT_EQ(std::system(("script -qec '" + inner + "' /dev/null >'" + log + "' 2>&1").c_str()), 0);
    const std::string shown = slurp(log);
    // The carriage return redraws the line in place. Half of 1.5 s is 0.75, shown as 0.8.
    EXPECT_NE(shown.find("\rrendering  50%  0.8 of 1.5 s"), std::string::npos);
    EXPECT_NE(shown.find("\rrendering 100%  1.5 of 1.5 s"), std::string::npos);
}

TEST(EndToEndRender, UsageErrorsHelpAndVersion) {
    const std::string help = folder() + "/help";
    EXPECT_EQ(std::system((std::string("'") + RENDER_COMMAND + "' --help >'" + help + "'").c_str()), 0);
    EXPECT_NE(slurp(help).find("usage: quendra-render"), std::string::npos);
    EXPECT_EQ(std::system((std::string("'") + RENDER_COMMAND + "' --version >'" + help + "'").c_str()), 0);
    EXPECT_EQ(slurp(help), std::string("quendra-render ") + RENDER_VERSION + "\n");
    for (const char* bad : {"--format wav x.scene", "--room ATTIC x.scene"}) {
        const int raw = std::system((std::string("'") + RENDER_COMMAND + "' " + bad + " 2>'" + help + "'").c_str());
        EXPECT_EQ(WEXITSTATUS(raw), 2) << bad;
    }
    // Each pass of the loop overwrote the file, so it now holds the message of the last case. The
    // --room case has to stay last in the list.
    EXPECT_NE(slurp(help).find("--room takes a number 0 to 22, all, or GENERIC, PADDEDCELL,"), std::string::npos);
}

}  // namespace
}  // namespace render
