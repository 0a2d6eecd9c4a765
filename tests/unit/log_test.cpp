// The log: its level and file, the lines of activation with and without a
// device, the summaries of refused calls, and that it never changes a call.
#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/entries.h"
#include "core/voices.h"
#include "fake/provider_fixture.h"
#include "platform/log_output.h"
#include "provider/logging.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;

#if QUENDRA_OLDER_HOST
// The log's heading line, the module name in it and the default log file's name are all built from
// this one word, so the expected texts below hold in either build.
const std::string kProvider = "Quendrah";
const std::string kBuild = "the older host";
#else
const std::string kProvider = "Quendra";
const std::string kBuild = "the newer host";
#endif
const std::string kVersion = QUENDRA_VERSION_TEXT;
// Joined with the platform's separator because the log prints the path the way the provider builds
// it. It is relative, so it means the file in whichever folder is current, which the fixture sets
// for each test.
const std::string kSettings = std::string("System") + platform::kPathSeparator + "Vellacorde.ini";

// Keeps what the log writes instead of writing it anywhere.
class CapturedLog final : public platform::LogOutput {
public:
    // Installing the capture hands back the output that was there before. It is kept so the
    // destructor can put it back and no later test writes to a destroyed object.
    CapturedLog() { previous_ = platform::setLogOutput(this); }
    ~CapturedLog() {
        // Stopped while this object is still the output, so the close lands here; only then is the
        // earlier output put back.
        stopLog();
        platform::setLogOutput(previous_);
    }
    // Stands in for opening a file. A null path means the debugger and is recorded under a made-up
    // name. The path is recorded even when the opening is refused, and the text starts empty, so
    // it holds only what came after the latest opening. The name written back is empty for the
    // debugger and for a refusal.
    platform::files::LogRefusal open(const char* path, const char*, char* written, size_t size) noexcept override {
        opened.push_back(path ? path : "<debugger>");
        text.clear();
        std::snprintf(written, size, "%s", path && !refuseOpen ? path : "");
        return refuseOpen ? platform::files::LogRefusal::CannotCreate : platform::files::LogRefusal::None;
    }
    void write(const char* bytes, size_t length) noexcept override { text.append(bytes, length); }
    void close() noexcept override { ++closes; }
    void tell(const char* line) noexcept override { told += line; }
    // Splits the text at line ends. A closing line end adds no empty entry: "a\nb\n" gives two
    // lines, not three.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
    // Matches a whole line, level and indentation included. A line with anything extra at its end
    // does not count, so a test that wants only a part searches the text instead.
    bool has(const std::string& line) const {
        for (const std::string& l : lines())
            if (l == line) return true;
        return false;
    }

    // One entry for each opening, kept across openings, so a test can tell one opening from
    // several with the same name.
    std::vector<std::string> opened;
    std::string text;
    std::string told;  // for a player without a log
    int closes = 0;
    bool refuseOpen = false;

private:
    platform::LogOutput* previous_ = nullptr;
};

// Each test in a folder of its own: activation reads and writes the settings file.
class LogTest : public fake::ProviderTest {
protected:
    // The capture is a member of the fixture, so it is already installed when this runs. Whatever
    // the base set-up or the stopping of the log left in it is wiped, so that each test counts
    // from nothing.
    void SetUp() override {
        ProviderTest::SetUp();
        // Off, whatever the run forces.
        stopLog();
        log.opened.clear();
        log.text.clear();
        log.closes = 0;
        // With both variables gone a test starts with no level and no file asked for; one that
        // wants a log sets them itself before start-up.
        fake.environment.erase(kLogLevelVariable);
        fake.environment.erase(kLogFileVariable);
        previous_ = fs::current_path();
        // The folder's name carries the build and a random number, so the two builds, or two runs
        // at once, do not share a settings file.
        std::random_device random;
        folder_ = fs::temp_directory_path() /
                  ("quendra-log-" + std::to_string(QUENDRA_OLDER_HOST) + "-" + std::to_string(random()));
        // The settings file and the default log both lie in this subfolder.
        fs::create_directories(folder_ / "System");
        // The provider is given relative paths, so moving into the folder is what keeps its reads
        // and writes inside it.
        fs::current_path(folder_);
    }
    // Cleans up after tests that end early too: a failed ASSERT returns at once and can leave the
    // engine active and start-ups uncounted. Deactivation comes first, then one shut-down for each
    // start-up still open.
    void TearDown() override {
        if (gEngine.startupCount > 0) {
            M3D_activate(0);
            while (gEngine.startupCount > 0) M3D_shutdown();
        }
        // The folder is left before it is deleted, since some platforms refuse to remove the
        // current folder. The error code form of the removal keeps a failure there from throwing
        // out of the teardown.
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        ProviderTest::TearDown();
    }
    // Replaces the whole file. The stream is a temporary, closed at the end of the statement, so
    // the provider started next finds all of the text on the disk.
    void writeSettings(const std::string& text) { std::ofstream(folder_ / "System" / "Vellacorde.ini") << text; }
    // The variables are read at start-up, so this has to be called before M3D_startup for the log
    // to hold the start-up line.
    void traceTo(const char* file = "quendra-test.log") {
        fake.environment[kLogLevelVariable] = "trace";
        fake.environment[kLogFileVariable] = file;
    }
    // Started and activated with the log at `level`, and a sample bound to kData.
    ObjectHandle boundSample(const char* level) {
        traceTo();
        // Overrides the "trace" just set by traceTo; only the file name is kept from it.
        fake.environment[kLogLevelVariable] = level;
        EXPECT_EQ(M3D_startup(), 0);
        EXPECT_EQ(M3D_activate(1), 0);
        const ObjectHandle sample = M3D_allocate_3D_sample_handle();
        EXPECT_EQ(M3D_set_3D_sample_data(sample, &kInfo), 1);
        return sample;
    }

    // 256 samples of two bytes are 512 bytes, the size named in the refusal of an offset of 600
    // further down.
    static constexpr int16_t kData[256] = {};
    // Format 1, mono, 16 bits at 22050 Hz: data the provider accepts. The tests of refusals copy
    // it and spoil one field at a time, so each refusal has a single cause.
    static constexpr SampleDataInfo kInfo = {1, kData, sizeof kData, 22050, 16, 1};

    CapturedLog log;
    fs::path previous_, folder_;
};

// Case and surrounding blanks do not matter, "Warn" means warning and "DEBUG" means trace. A known
// word with more letters after it, a number and an empty text are not levels.
TEST(LogLevels, WordsInAnyCase) {
    struct Case {
        const char* text;
        bool known;
        LogLevel level;
    } cases[] = {
        {"none", true, LogLevel::None},      {"ERROR", true, LogLevel::Error},
        {" warning\t", true, LogLevel::Warning}, {"Warn", true, LogLevel::Warning},
        {"info", true, LogLevel::Info},      {"trace", true, LogLevel::Trace},
        {"DEBUG", true, LogLevel::Trace},    {"verbose", false, LogLevel::None},
        {"", false, LogLevel::None},         {"tracer", false, LogLevel::None},
        {"3", false, LogLevel::None},
    };
    for (const Case& c : cases) {
        LogLevel level = LogLevel::None;
        EXPECT_EQ(parseLogLevel(c.text, level), c.known) << c.text;
        // The level is compared only for known words; what an unknown one leaves in it is not part
        // of the contract tested here.
        if (c.known) {
            EXPECT_EQ(level, c.level) << c.text;
        }
    }
}

TEST_F(LogTest, AbsentNothingIsOpened) {
    // Neither a variable nor a settings file gives a level, so the log must stay shut through
    // start-up and activation. Error is the level asked about because a log open at any level
    // would let errors through.
    ASSERT_EQ(M3D_startup(), 0);
    ASSERT_EQ(M3D_activate(1), 0);
    EXPECT_TRUE(log.opened.empty());
    EXPECT_FALSE(logs(LogLevel::Error));
}

TEST_F(LogTest, ActivationWithADevice) {
    traceTo();
    fake.deviceDetails.OutputFormat.Format.nChannels = 6;
    // Six bits set, one for each of the six channels; the log prints the mask in hexadecimal as
    // 0x3f.
    fake.deviceDetails.OutputFormat.dwChannelMask = 0x3F;
    // The last letter is there for the conversion: one UTF-16 unit, 0x00e9, has to come out as the
    // two UTF-8 bytes c3 a9. The copy below runs to the end of the array and so takes the closing
    // zero along.
    const char16_t name[] = u"Speakers (HD Audio) \u00e9";
    std::copy(std::begin(name), std::end(name), fake.deviceDetails.DisplayName);
    ASSERT_EQ(M3D_startup(), 0);
    ASSERT_EQ(M3D_activate(1), 0);
    ASSERT_EQ(M3D_activate(0), 0);
    ASSERT_EQ(M3D_shutdown(), 0);
    // One opening for the whole run: the log opened at start-up serves the activation, the
    // deactivation and the shut-down.
    EXPECT_EQ(log.opened, std::vector<std::string>{"quendra-test.log"});
    // The complete log in its order. It is compared as a whole, so a line added, dropped or moved
    // in the provider fails here and has to be changed here as well.
    const std::vector<std::string> expected = {
        kProvider + " " + kVersion + ", the provider for " + kBuild + " (" + kProvider +
            ".m3d): log opened",
        "info: start-up",
        "info: " + kProvider + " " + kVersion + " (" + kBuild + "): activation reads the settings file " + kSettings,
        "info:   ReverbVolume not found: 1.0, written into the settings file",
        "info:   LogLevel=trace (the environment, QUENDRA_LOG_LEVEL)",
        "info:   LogFile=quendra-test.log (the environment, QUENDRA_LOG_FILE)",
        "info:   CorrectFilteredSends: automatic (not set)",
        "info: engine: unknown",
        "info: filtered sends: left to the engine, which filters each send alone",
        "info:   SharedReverb: automatic (not set)",
        "info: reverbs: one for each sample, since the engine filters each send alone",
        "info: operation sets: none, every voice change made at once, as this engine's calls have always been",
        "info: device: \"Speakers (HD Audio) \xc3\xa9\", 6 channels, channel mask 0x3f, 48000 Hz; the engine mixes "
        "at 48000 Hz",
        "info:   Headphones: automatic (not set)",
        "info: headphones: off, the speaker pan (QUENDRA_HEADPHONES=on or Headphones=on switches them on)",
        "info: activation: done, 64 samples ready, reverb volume 1",
        "info: deactivation: the engine is gone",
        "info: since the activation: nothing refused or changed",
        "info: shut-down",
    };
    EXPECT_EQ(log.lines(), expected);
}

// Each cause of a failed activation has a line of its own, while the host gets the same answer, 8,
// for all of them. The log is the only place where the causes can be told apart.
TEST_F(LogTest, ActivationFailures) {
    struct Case {
        const char* name;
        // A plain function pointer, which a lambda without captures converts to; a case can change
        // nothing but the fake it is handed.
        void (*arrange)(fake::FakePlatform&);
        std::string line;
    } cases[] = {
        {"no device", [](fake::FakePlatform& f) { f.deviceCount = 0; },
         "error: activation failed: no audio device: the engine finds none"},
        {"no engine class",
         [](fake::FakePlatform& f) { f.failAlways("createInstance:XAudio2", static_cast<HRESULT>(0x80040154u)); },
         "error: activation failed: no XAudio2 2.7 engine (its class gave 0x80040154); is the DirectX runtime "
         "installed?"},
        {"no device details", [](fake::FakePlatform& f) { f.failAlways("GetDeviceDetails"); },
         "error: activation failed: the engine could not describe the audio device (0x80004005)"},
        {"no mastering voice",
         [](fake::FakePlatform& f) { f.failAlways("CreateMasteringVoice", static_cast<HRESULT>(0x88960004u)); },
         "error: activation failed: the device could not be opened (no mastering voice) (0x88960004)"},
        {"no reverb", [](fake::FakePlatform& f) { f.failNth("createInstance:AudioReverb", 3); },
         "error: activation failed: a sample's reverb or its submix voice could not be made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Failures and the device count are put back before each case, or the missing device of
        // the first one would hide every later cause.
        fake.clearFailures();
        fake.deviceCount = 1;
        traceTo();
        c.arrange(fake);
        ASSERT_EQ(M3D_startup(), 0);
        EXPECT_EQ(M3D_activate(1), 8);
        EXPECT_TRUE(log.has(c.line)) << log.text;
        // A failed activation must not also report success. The text is not cleared between cases,
        // so this covers the earlier ones too.
        EXPECT_FALSE(log.has("info: activation: done, 64 samples ready, reverb volume 1"));
        // Pairs with the start-up of this case. There is nothing to deactivate, because the
        // activation failed.
        M3D_shutdown();
    }
}

// Whether headphones are on, and why; a value not understood is named.
TEST_F(LogTest, HeadphonesSayWhetherAndWhy) {
    // Kept apart because it is looked for in every case: its absence matters as much as its
    // presence.
    const std::string heard = "info: headphones: on (the environment, QUENDRA_HEADPHONES): every sample through the "
                              "measured head (MIT Media Lab KEMAR, Bill Gardner and Keith Martin, 1994)";
    const std::string instead = "; the speaker pan plays instead";
    struct Case {
        const char* name;
        const char* value;  // of the variable; null: not set
        void (*arrange)(fake::FakePlatform&);
        std::vector<std::string> lines;
    } cases[] = {
        {"not asked", nullptr, [](fake::FakePlatform&) {},
         {"info:   Headphones: automatic (not set)",
          "info: headphones: off, the speaker pan (QUENDRA_HEADPHONES=on or Headphones=on switches them on)"}},
        {"asked", "on", [](fake::FakePlatform&) {},
         {"info:   Headphones: on (the environment, QUENDRA_HEADPHONES)", heard}},
        {"not understood", "stereo", [](fake::FakePlatform&) {},
         {"warning:   Headphones \"stereo\" (the environment, QUENDRA_HEADPHONES) is none of on, off: off",
          "info: headphones: off, the speaker pan (QUENDRA_HEADPHONES=on or Headphones=on switches them on)"}},
        {"six channels", "on",
         [](fake::FakePlatform& f) {
             f.deviceDetails.OutputFormat.Format.nChannels = 6;
             f.deviceDetails.OutputFormat.dwChannelMask = 0x3F;
         },
         {heard, "info: headphones: the device has 6 channels; the two ears go to its front left and right only"}},
        {"one channel", "on",
         [](fake::FakePlatform& f) {
             f.deviceDetails.OutputFormat.Format.nChannels = 1;
             f.deviceDetails.OutputFormat.dwChannelMask = 0x4;
         },
         {"warning: headphones: off: the device has 1 channel, which cannot carry two ears" + instead}},
        {"no memory", "on", [](fake::FakePlatform& f) { f.failNth("createEffect", 1, hr::outOfMemory); },
         {"warning: headphones: off: no memory for the binaural effect" + instead}},
        {"not run", "on", [](fake::FakePlatform& f) { f.effectsRun = false; },
         {"warning: headphones: off: the engine does not run the binaural effect" + instead}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearFailures();
        fake.effectsRun = true;
        // Each case starts from plain stereo, mask 0x3, with effects that run; the arrangement
        // called below then changes one of these.
        fake.deviceDetails.OutputFormat.Format.nChannels = 2;
        fake.deviceDetails.OutputFormat.dwChannelMask = 0x3;
        traceTo();
        // The log stays open from one case to the next, so no opening clears the text. Without
        // this line a sentence from an earlier case could satisfy a later one.
        log.text.clear();
        if (c.value) fake.environment["QUENDRA_HEADPHONES"] = c.value;
        else fake.environment.erase("QUENDRA_HEADPHONES");
        c.arrange(fake);
        ASSERT_EQ(M3D_startup(), 0);
        ASSERT_EQ(M3D_activate(1), 0);
        for (const std::string& line : c.lines) EXPECT_TRUE(log.has(line)) << line << "\n" << log.text;
        // The line saying that headphones are on must appear exactly when the case lists it. Only
        // the first and last entries are looked at, which suffices for lists of one or two; in the
        // middle of a longer list it would be missed.
        EXPECT_EQ(log.has(heard), c.lines.back() == heard || c.lines.front() == heard);
        M3D_activate(0);
        M3D_shutdown();
    }
    // A slot whose submix cannot be made is named, and counted.
    fake.clearFailures();
    // The last case left the effects not running, so they are switched on again before the slot is
    // tested.
    fake.effectsRun = true;
    fake.environment["QUENDRA_HEADPHONES"] = "on";
    traceTo();
    ASSERT_EQ(M3D_startup(), 0);
    ASSERT_EQ(M3D_activate(1), 0);
    // Set only after the activation, so the activation's own effect is made and headphones are on.
    // The failure then hits the next effect, the one wanted when the sample gets its data.
    fake.failNth("createEffect", 1, hr::outOfMemory);
    const ObjectHandle sample = M3D_allocate_3D_sample_handle();
    // The binding still succeeds: losing the binaural submix costs the sample only its headphone
    // sound, and it falls back to the speaker pan.
    ASSERT_EQ(M3D_set_3D_sample_data(sample, &kInfo), 1);
    ASSERT_EQ(M3D_activate(0), 0);
    EXPECT_TRUE(log.has("warning: M3D_set_3D_sample_data: no binaural submix could be made for this sample "
                        "(0x8007000e): it plays through the speaker pan"))
        << log.text;
    EXPECT_TRUE(log.has("warning: since the activation: 1 samples played through the speaker pan")) << log.text;
    M3D_shutdown();
}

TEST_F(LogTest, KeysOfTheSettingsFileAndTheDefaultFile) {
    // The blanks around Warn are deliberate, as are the two switches with words that are not
    // understood. No LogFile is given, so the default name is used.
    writeSettings("[PARAMETERS]\nReverbVolume=0.5\nLogLevel= Warn \nCorrectFilteredSends=sometimes\nSharedReverb=mostly\n");
    ASSERT_EQ(M3D_startup(), 0);
    EXPECT_TRUE(log.opened.empty());  // start-up reads no file
    ASSERT_EQ(M3D_activate(1), 0);
    const std::string byDefault = std::string("System") + platform::kPathSeparator + kProvider + ".log";
    EXPECT_EQ(log.opened, std::vector<std::string>{byDefault});
    // At warning level the unrecognised switch is named, the rest is not written.
    const std::vector<std::string> expected = {
        kProvider + " " + kVersion + ", the provider for " + kBuild + " (" + kProvider +
            ".m3d): log opened",
        "warning:   CorrectFilteredSends \"sometimes\" (the settings file) is none of auto, on, off: automatic",
        "warning:   SharedReverb \"mostly\" (the settings file) is none of auto, on, off: automatic",
    };
    // Compared whole, so this also shows that the heading is written at warning level although it
    // carries no level, and that the info lines stay out.
    EXPECT_EQ(log.lines(), expected);
    // Never written by the provider.
    std::ifstream in(folder_ / "System" / "Vellacorde.ini");
    // ReverbVolume is present, so activation has no default to add. The text must come back
    // exactly, the blanks around Warn included.
    const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents, "[PARAMETERS]\nReverbVolume=0.5\nLogLevel= Warn \nCorrectFilteredSends=sometimes\nSharedReverb=mostly\n");
}

TEST_F(LogTest, TheVariableWinsAndAnUnknownLevelIsInfo) {
    // The key asks for no log at all, so any line in it proves that the variable was preferred,
    // even with a word that is no level. The file name has no variable here and is taken from the
    // key.
    writeSettings("[PARAMETERS]\nLogLevel=none\nLogFile=from-the-file.log\n");
    fake.environment[kLogLevelVariable] = "loud";
    // The variable opens the log at start-up, in the file the key names.
    ASSERT_EQ(M3D_startup(), 0);
    EXPECT_TRUE(log.has("info: start-up"));
    ASSERT_EQ(M3D_activate(1), 0);
    EXPECT_EQ(log.opened, std::vector<std::string>{"from-the-file.log"});
    EXPECT_TRUE(log.has("warning:   LogLevel \"loud\" (the environment, QUENDRA_LOG_LEVEL) is none of none, error, "
                        "warning, info, trace: info"));
    EXPECT_TRUE(log.has("info:   LogFile=from-the-file.log (the settings file)"));
    EXPECT_TRUE(log.has("info: activation: done, 64 samples ready, reverb volume 1"));
    // Info lines are written and trace is off, which pins the fallback to info and not to
    // something wider.
    EXPECT_FALSE(logs(LogLevel::Trace));
}

// What the recovery before the read did with a backup or a temporary file.
TEST_F(LogTest, WhatBecameOfABackup) {
    writeSettings("[PARAMETERS]\nReverbVolume=0.5\n");
    // The backup has one line more, Mine=1, than the settings file. That line would be lost with
    // the backup, so it is kept and named, while the half-written temporary file beside it is
    // deleted.
    std::ofstream(folder_ / "System" / "Vellacorde.ini.bak") << "[PARAMETERS]\nReverbVolume=0.5\nMine=1\n";
    std::ofstream(folder_ / "System" / "Vellacorde.ini.quendra.tmp") << "half\n";
    traceTo();
    ASSERT_EQ(M3D_startup(), 0);
    ASSERT_EQ(M3D_activate(1), 0);
    const std::string folder = std::string("System") + platform::kPathSeparator;
    EXPECT_TRUE(log.has("info: deleted " + folder + "Vellacorde.ini.quendra.tmp, left by an interrupted rewrite")) << log.text;
    EXPECT_TRUE(
        log.has("warning: the backup " + folder + "Vellacorde.ini.bak holds lines the settings file lacks: kept"));
    EXPECT_TRUE(log.has("info:   ReverbVolume=0.5, from the settings file"));
}

TEST_F(LogTest, TheDebuggerAndOneFileForTheWholeProcess) {
    fake.environment[kLogLevelVariable] = "info";
    // The word is recognised with a capital letter. It is no file name: the output is opened with
    // a null path, which the capture records as the debugger.
    fake.environment[kLogFileVariable] = "Debugger";
    ASSERT_EQ(M3D_startup(), 0);
    ASSERT_EQ(M3D_activate(1), 0);
    ASSERT_EQ(M3D_activate(0), 0);
    ASSERT_EQ(M3D_activate(1), 0);
    // Called while the engine is active, without a deactivation first. The log has to outlive this
    // and the new start-up.
    M3D_shutdown();
    ASSERT_EQ(M3D_startup(), 0);
    // One output, opened once: a second activation or start-up appends.
    EXPECT_EQ(log.opened, std::vector<std::string>{"<debugger>"});
    EXPECT_EQ(log.closes, 0);
    // The log switched off at an activation stays off, and the file is closed by nobody.
    fake.environment[kLogLevelVariable] = "none";
    ASSERT_EQ(M3D_activate(1), 0);
    EXPECT_FALSE(logs(LogLevel::Error));
}

TEST_F(LogTest, AFileThatCannotBeOpenedIsIgnored) {
    // The build's own output, on a folder that does not exist.
    platform::LogOutput* captured = platform::setLogOutput(nullptr);
    traceTo("no-such-folder/deeper/quendra.log");
    ASSERT_EQ(M3D_startup(), 0);
    EXPECT_EQ(M3D_activate(1), 0);
    EXPECT_FALSE(logs(LogLevel::Error));
    // Without a log the provider must still work: it activates, hands out a sample and deactivates
    // as usual.
    const ObjectHandle sample = M3D_allocate_3D_sample_handle();
    EXPECT_NE(sample, 0u);
    EXPECT_EQ(M3D_activate(0), 0);
    // The missing folders are not created for the log's sake.
    EXPECT_FALSE(fs::exists("no-such-folder"));
    platform::setLogOutput(captured);
}

// The build's own output, with what it tells a player who has no log kept.
class RealOutput final : public platform::LogOutput {
public:
    // The order matters. The first call restores the build's own output and returns the one before
    // it; the second installs this object and returns the build's own. Members are initialised in
    // the order they are declared, so previous_ must stay declared ahead of real_.
    RealOutput() : previous_(platform::setLogOutput(nullptr)), real_(*platform::setLogOutput(this)) {}
    ~RealOutput() {
        stopLog();
        platform::setLogOutput(previous_);
    }
    platform::files::LogRefusal open(const char* path, const char* settingsFile, char* opened,
                                     size_t size) noexcept override {
        return real_.open(path, settingsFile, opened, size);
    }
    void write(const char* text, size_t length) noexcept override { real_.write(text, length); }
    void close() noexcept override { real_.close(); }
    // The one call not passed on: what a player would be shown is collected for the test instead.
    void tell(const char* line) noexcept override { told += line; }
    std::string told;

private:
    platform::LogOutput* previous_;
    platform::LogOutput& real_;
};

// Read as binary, so line ends come back as they were written. A file that cannot be opened gives
// an empty text as well, so an empty result alone does not prove that the file exists.
std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The log never replaces what is not its own: the file it is pointed at is
// unchanged, activation answers 0, and the player is told why there is none.
TEST_F(LogTest, AFileThatIsNotALogOfOursIsLeftAsItIs) {
    const fs::path outside = folder_ / "outside";
    fs::create_directories(outside);
    // ReverbVolume is there so that activation has nothing to add to the settings file; otherwise
    // the comparison of before and after would fail for a reason unrelated to the log.
    const std::string theirs = "[PARAMETERS]\nReverbVolume=0.5\n";
    struct Case {
        const char* name;
        std::string variable;  // QUENDRA_LOG_FILE; empty: LogFile in the settings file
        std::string key;
        // Makes the obstacle inside the test's folder; null where the case needs none, such as a
        // device or a name that is too long.
        void (*plant)(const fs::path& folder);
        const char* told;
    } cases[] = {
        {"the settings file", "", "System/Vellacorde.ini", nullptr, "is a file that is not a log of ours"},
        {"another file", "outside/notes.txt", "", [](const fs::path& f) { std::ofstream(f / "outside" / "notes.txt") << "mine\n"; },
         "is a file that is not a log of ours"},
        {"a link to a log of ours", "System/Quendra.log", "",
         [](const fs::path& f) {
             // The target carries a genuine heading and could be replaced if it were named
             // directly. It is refused because the way to it is a link, and the comparison below
             // shows the target untouched.
             std::ofstream(f / "outside" / "old.log") << "Quendra 0.0.9, the provider (Quendra.m3d): log opened\n";
             fs::create_symlink(f / "outside" / "old.log", f / "System" / "Quendra.log");
         },
         "is a link, and the log writes through none"},
        {"a link that leads nowhere", "System/Quendra.log", "",
         [](const fs::path& f) { fs::create_symlink(f / "outside" / "nothing.log", f / "System" / "Quendra.log"); },
         "is a link, and the log writes through none"},
        {"a FIFO", "outside/fifo", "", [](const fs::path& f) { mkfifo((f / "outside" / "fifo").c_str(), 0644); },
         "is a folder, a FIFO or a device, not a file"},
        {"a device", "/dev/null", "", nullptr, "is a folder, a FIFO or a device, not a file"},
        {"a folder", "outside", "", nullptr, "is a folder, a FIFO or a device, not a file"},
        {"a 10,000-character key", "", std::string(10000, 'c'), nullptr,
         "LogFile in the settings file is 256 characters or more"},
        {"a 300-character variable", std::string(300, 'v'), "fallback.log", nullptr,
         "QUENDRA_LOG_FILE is 256 characters or more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(theirs + (c.key.empty() ? "" : "LogFile=" + c.key + "\n"));
        if (c.plant) c.plant(folder_);
        // Takes a picture of the folder: each path with its bytes, or just its kind. Links are
        // asked about first, since the test for a regular file follows them. Only regular files
        // are read, because opening a FIFO that nobody writes to would block the test.
        const auto before = [&] {
            std::map<std::string, std::string> all;
            for (auto it = fs::recursive_directory_iterator(folder_); it != fs::recursive_directory_iterator(); ++it)
                all[it->path().string()] = fs::is_symlink(it->symlink_status()) ? "link"
                                           : it->is_regular_file()                ? bytesOf(it->path())
                                                                                  : "other";
            return all;
        };
        // Taken after the obstacle is planted and before the provider starts, so any difference
        // later is the provider's doing.
        const auto was = before();
        RealOutput output;
        fake.environment[kLogLevelVariable] = "info";
        if (c.variable.empty())
            fake.environment.erase(kLogFileVariable);
        else
            fake.environment[kLogFileVariable] = c.variable;
        ASSERT_EQ(M3D_startup(), 0);
        EXPECT_EQ(M3D_activate(1), 0);
        EXPECT_FALSE(logs(LogLevel::Error));
        EXPECT_EQ(M3D_activate(0), 0);
        EXPECT_EQ(M3D_shutdown(), 0);
        // Paths are compared along with contents, so a new file fails too. For the 300-character
        // variable this shows that fallback.log, named by the key, is not used in its place.
        EXPECT_EQ(before(), was) << "every file as it was";
        EXPECT_NE(output.told.find(c.told), std::string::npos) << output.told;
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the provider's name and "no log".
        EXPECT_EQ(output.told.rfind(kProvider + ": no log: ", 0), 0u) << output.told;
        // The two link cases use the same name, and creating a link over an existing one throws.
        // Removing a name that is not there does nothing, so one list serves every case, and a
        // link is removed without its target.
        for (const char* planted : {"outside/notes.txt", "outside/empty.log", "outside/old.log", "outside/fifo",
                                    "System/Quendra.log"})
            fs::remove(folder_ / planted);
    }
}

// An empty file holds nothing to destroy: the one a second process made and
// had not locked yet when this one locked it first, or one left by a process
// killed before its heading. The log takes it, by any of its names, but never
// the settings file: empty, it is still the player's. The check's probe
// answers the same.
TEST_F(LogTest, AnEmptyFileIsTakenButNeverTheSettingsFile) {
    using platform::files::LogRefusal;
    // Relative like the path the provider uses, so the third case can reach the same file by a
    // detour through "..". Comparing the two names as text would not find them equal.
    const fs::path settings = fs::path("System") / "Vellacorde.ini";
    struct Case {
        const char* name;
        fs::path empty;  // made empty first
        fs::path log;
        LogRefusal refusal;
    } cases[] = {
        {"an empty file at the log's path", fs::path("System") / "Quendra.log", fs::path("System") / "Quendra.log",
         LogRefusal::None},
        {"the settings file, empty, named as the log", settings, settings, LogRefusal::NotOurs},
        {"the settings file, empty, by another name", settings, fs::path("System") / ".." / settings,
         LogRefusal::NotOurs},
    };
    const std::string heading = "Quendra 9, a test: log opened";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(c.empty).close();
        ASSERT_EQ(fs::file_size(c.empty), 0u);
        // Asked before the log is started, with the same path and the same settings file, so that
        // the probe and the real opening are held to one answer.
        EXPECT_EQ(platform::files::probeLogFile(c.log.c_str(), platform::isLogHeading, settings.c_str()), c.refusal);
        RealOutput output;
        // Starts with a reason that no case expects, so a startLog that never set it would be
        // noticed.
        LogRefusal why = LogRefusal::CannotCreate;
        EXPECT_EQ(startLog(LogLevel::Info, c.log.c_str(), heading.c_str(), &why, settings.c_str()),
                  c.refusal == LogRefusal::None);
        EXPECT_EQ(why, c.refusal);
        // Written in every case. Where the log was refused, the line must go nowhere, and the file
        // is still empty afterwards.
        logLine(LogLevel::Info, "a line");
        stopLog();
        EXPECT_EQ(bytesOf(c.empty), c.refusal == LogRefusal::None ? heading + "\ninfo: a line\n" : "");
        fs::remove(c.empty);
    }
    // Through the provider at start-up, before any activation writes the
    // settings file: the variable names the empty settings file.
    std::ofstream(settings).close();
    RealOutput output;
    fake.environment[kLogLevelVariable] = "info";
    fake.environment[kLogFileVariable] = settings.string();
    ASSERT_EQ(M3D_startup(), 0);
    EXPECT_FALSE(logs(LogLevel::Error));
    EXPECT_EQ(bytesOf(settings), "");
    EXPECT_NE(output.told.find("is a file that is not a log of ours"), std::string::npos) << output.told;
    EXPECT_EQ(M3D_shutdown(), 0);
}

// A log of ours, of any version and either build, is replaced; so is the
// heading's file after a second process took the name beside it.
TEST_F(LogTest, ALogOfOursIsReplaced) {
    const fs::path file = folder_ / "System" / "Quendra.log";
    // The two headings differ in name, version and host. The second also ends in a carriage
    // return, so a heading with Windows line ends is recognised as well.
    for (const char* heading : {"Quendra 0.0.9, the provider for the newer host (Quendra.m3d): log opened",
                                "Quendrah 0.1.0, the provider for the older host (Quendrah.m3d): log opened\r"}) {
        SCOPED_TRACE(heading);
        std::ofstream(file) << heading << "\ninfo: an old line\n";
        RealOutput output;
        ASSERT_TRUE(startLog(LogLevel::Info, file.c_str(), "Quendra 9, a test: log opened"));
        logLine(LogLevel::Info, "a new line");
        stopLog();
        // The whole file is compared: the old heading and the old line must both be gone, not
        // merely followed by new ones.
        EXPECT_EQ(bytesOf(file), "Quendra 9, a test: log opened\ninfo: a new line\n");
        EXPECT_TRUE(output.told.empty());
    }
}

// Two processes with one log path: each writes a whole log of its own.
TEST_F(LogTest, TwoProcessesWriteTwoReadableLogs) {
    const fs::path file = folder_ / "System" / "Quendra.log";
    constexpr int kLines = 3000;
    // Emptied before forking, so a child does not inherit a copy of the parent's pending output
    // and print it a second time.
    std::fflush(nullptr);
    pid_t children[2];
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    for (int child = 0; child < 2; ++child) {
        children[child] = fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            // Made inside the child, so each process opens the log for itself and competes for the
            // name as two separate players would.
            RealOutput output;
            platform::files::LogRefusal why;
            const bool opened = startLog(LogLevel::Info, file.c_str(), "Quendra test: log opened", &why);
            char byte = opened ? 1 : 0;
            if (write(ready[1], &byte, 1) != 1) _exit(3);
            // Both hold their files before either writes.
            usleep(100000);
            for (int i = 0; i < kLines; ++i) logLine(LogLevel::Info, "process %d, line %d of the test's lines", child, i);
            stopLog();
            // Leaves at once, without destructors or the fixture's teardown, which would delete
            // the folder that the parent and the other child still use. The status tells the
            // parent what went wrong: 2 for a log that did not open, 3 for a failed write to the
            // pipe.
            _exit(opened ? 0 : 2);
        }
    }
    // Both children have ended before a file is read, so the logs are complete.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    close(ready[0]);
    close(ready[1]);
    // The process that finds the name taken puts a 2 before the extension. With two processes
    // there must be no third file.
    const fs::path beside = folder_ / "System" / "Quendra.2.log";
    ASSERT_TRUE(fs::exists(beside));
    EXPECT_FALSE(fs::exists(folder_ / "System" / "Quendra.3.log"));
    std::set<int> writers;
    // Here log is a path and hides the fixture's captured log. Which child got which file is left
    // to chance, so the checks do not assume it.
    for (const fs::path& log : {file, beside}) {
        SCOPED_TRACE(log.string());
        std::istringstream in(bytesOf(log));
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "Quendra test: log opened");
        // Only the second log explains its unusual name, directly after the heading, and names
        // both files.
        if (log == beside) {
            ASSERT_TRUE(std::getline(in, line));
            EXPECT_EQ(line, "warning: " + file.string() + " is in use by another process: this log is " +
                                beside.string());
        }
        // Learned from the first line; every later line must then come from the same process and
        // carry the next number. A lost, repeated or mixed-in line breaks the count, and the total
        // must be 3000.
        int writer = -1;
        int n = 0;
        for (; std::getline(in, line); ++n) {
            int process = -1, number = -1;
            ASSERT_EQ(std::sscanf(line.c_str(), "info: process %d, line %d of the test's lines", &process, &number), 2)
                << line;
            if (writer < 0) writer = process;
            EXPECT_EQ(process, writer);
            EXPECT_EQ(number, n);
        }
        EXPECT_EQ(n, kLines);
        writers.insert(writer);
    }
    // Two different writers for two files: neither child wrote both.
    EXPECT_EQ(writers.size(), 2u);
}

// Activation, a refused binding and a played sample make exactly the calls
// they make without the log.
TEST_F(LogTest, TheLogChangesNoCall) {
    // The calls of the run without the log come first, those of the run with it second.
    std::vector<std::string> runs[2];
    for (int withLog = 0; withLog < 2; ++withLog) {
        // A fake of its own for each run, so that the objects' names agree.
        fake::FakePlatform run;
        run.environment.erase(kLogLevelVariable);
        run.environment.erase(kLogFileVariable);
        if (withLog) {
            run.environment[kLogLevelVariable] = "trace";
            run.environment[kLogFileVariable] = "quendra-test.log";
        }
        // Activation writes a missing ReverbVolume into the settings file, so the file the first
        // run leaves is removed and both runs begin alike.
        fs::remove(folder_ / "System" / "Vellacorde.ini");
        ASSERT_EQ(M3D_startup(), 0);
        ASSERT_EQ(M3D_activate(1), 0);
        const ObjectHandle sample = M3D_allocate_3D_sample_handle();
        SampleDataInfo info = kInfo;
        // A refused format gives the log something to note at a point where a stray engine call
        // would show in the comparison. The offset of 100000 in 512 bytes and the handle one past
        // the sample's do the same.
        info.format = 3;
        EXPECT_EQ(M3D_set_3D_sample_data(sample, &info), 0);
        info.format = 1;
        EXPECT_EQ(M3D_set_3D_sample_data(sample, &info), 1);
        M3D_start_3D_sample(sample);
        M3D_set_3D_sample_offset(sample, 100000);
        M3D_set_3D_sample_volume(sample + 1, 1);
        ASSERT_EQ(M3D_activate(0), 0);
        ASSERT_EQ(M3D_shutdown(), 0);
        // The engine's calls: the log's own settings are read from the file when no variable gives them.
        for (const fake::Call& call : run.calls())
            if (!call.object.empty() || call.method.rfind("createInstance", 0) == 0 ||
                call.method.rfind("X3DAudio", 0) == 0)
                runs[withLog].push_back(call.text());
    }
    // Guards against two empty lists comparing equal; the last check likewise proves that a log
    // really was written.
    EXPECT_GT(runs[0].size(), 200u);
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_FALSE(log.text.empty());
}

TEST_F(LogTest, RefusedCallsFirstWithDetailsThenCounts) {
    const ObjectHandle sample = boundSample("warning");
    SampleDataInfo info = kInfo;
    info.format = 2;
    // The same refusal three times gives one detailed line, and a count of 3 when the engine is
    // deactivated.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(M3D_set_3D_sample_data(sample, &info), 0);
    info.format = 1;
    info.channels = 2;
    EXPECT_EQ(M3D_set_3D_sample_data(sample, &info), 0);
    info.channels = 1;
    info.rate = 500;
    EXPECT_EQ(M3D_set_3D_sample_data(sample, &info), 0);
    EXPECT_EQ(M3D_set_3D_sample_data(sample, nullptr), 0);
    info.rate = 22050;
    // Bound properly again, so that the offsets below are measured against 512 bytes of data. Both
    // are refused, which the sums show as 2.
    ASSERT_EQ(M3D_set_3D_sample_data(sample, &info), 1);
    M3D_set_3D_sample_offset(sample, 600);
    M3D_set_3D_sample_offset(sample, 600);
    M3D_set_3D_sample_volume(0, 1);
    M3D_set_3D_sample_volume(0xdead0, 1);
    const ObjectHandle released = M3D_allocate_3D_sample_handle();
    M3D_release_3D_sample_handle(released);
    M3D_set_3D_sample_volume(released, 1);
    M3D_3D_sample_volume(M3D_3D_open_listener());  // the listener is no refused handle
    // Written by the next entry, before anything is summed up.
    M3D_active_3D_sample_count();
    const std::vector<std::string> firsts = {
        "warning: M3D_set_3D_sample_data refused data of format 2: only 1 (PCM) is played",
        "warning: M3D_set_3D_sample_data refused data of 2 channels: only mono is played",
        "warning: M3D_set_3D_sample_data refused data at 500 Hz: the engine plays 1000 to 200000 Hz",
        "warning: M3D_set_3D_sample_data was given no description of the data",
        "warning: M3D_set_3D_sample_offset refused an offset of 600 bytes beyond the data's 512",
        "warning: M3D_set_3D_sample_volume was given a null handle",
        "warning: M3D_set_3D_sample_volume was given a handle (0x000dead0) that names no sample of this "
        "activation: foreign, or from an earlier one",
    };
    for (const std::string& line : firsts) EXPECT_TRUE(log.has(line)) << line << "\n" << log.text;
    char releasedLine[160];
    // The handle differs from run to run, so this line is built here, in the form the log uses:
    // eight hexadecimal digits with leading zeros.
    std::snprintf(releasedLine, sizeof releasedLine,
                  "warning: M3D_set_3D_sample_volume was given the handle of a released sample (0x%08x)",
                  static_cast<unsigned>(released));
    EXPECT_TRUE(log.has(releasedLine)) << log.text;
    const size_t before = log.lines().size();
    M3D_active_3D_sample_count();
    EXPECT_EQ(log.lines().size(), before);  // each first once
    ASSERT_EQ(M3D_activate(0), 0);
    const std::vector<std::string> counts = {
        "warning: since the activation: 1 null handles",
        "warning: since the activation: 1 handles of no sample",
        "warning: since the activation: 1 handles of released samples",
        "warning: since the activation: 1 data without a description",
        "warning: since the activation: 3 data of another format",
        "warning: since the activation: 1 data of more than one channel",
        "warning: since the activation: 1 data at a rate out of range",
        "warning: since the activation: 2 offsets beyond the data",
    };
    const std::vector<std::string> all = log.lines();
    // Everything after the marked place, compared exactly: at warning level the deactivation
    // writes only the sums, in this order, and leaves out the kinds that never occurred.
    const std::vector<std::string> tail(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(tail, counts);
    // The next activation starts afresh: its first refusal is told again.
    ASSERT_EQ(M3D_activate(1), 0);
    M3D_set_3D_sample_volume(0, 1);
    M3D_active_3D_sample_count();
    EXPECT_EQ(log.lines().back(), "warning: M3D_set_3D_sample_volume was given a null handle");
}

// Values the mix brings into the engine's range, or leaves out, are counted.
TEST_F(LogTest, TheMixCountsWhatItChanges) {
    const ObjectHandle sample = boundSample("warning");
    M3D_start_3D_sample(sample);
    // 1000000 divided by 22050 is about 45, far above the highest pitch of 2.
    M3D_set_3D_sample_playback_rate(sample, 1000000);  // 45 times the data's rate
    M3D_set_3D_sample_occlusion(sample, -1.0f);       // a filter opened past its top
    M3D_set_3D_position(sample, std::nanf(""), 0.0f, 0.0f);
    ASSERT_EQ(M3D_activate(0), 0);
    for (const char* line : {"warning: a mix: a pitch (playback rate times Doppler) outside 1/1024 to 2 was brought "
                             "into it",
                             "warning: a mix: a filter frequency outside 0 to 1 was brought into it",
                             "warning: a mix: a value that is not finite was left out; the voice keeps its last "
                             "setting"})
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.text;
    // Only the wording of the sums is looked for; how many mixes ran, and so the numbers, is left
    // open.
    EXPECT_NE(log.text.find("pitches brought into range"), std::string::npos) << log.text;
    EXPECT_NE(log.text.find("filter frequencies brought into range"), std::string::npos);
    EXPECT_NE(log.text.find("values not finite"), std::string::npos);
}

TEST_F(LogTest, TraceCountsAtPowersOfTwo) {
    traceTo();
    ASSERT_EQ(M3D_startup(), 0);
    ASSERT_EQ(M3D_activate(1), 0);
    // Nine null handles: the first gets the detailed warning, then the counts 2, 4 and 8 are
    // reported, and the ninth passes silently. The second call in each round is the entry that
    // writes what the first one noted.
    for (int i = 0; i < 9; ++i) {
        M3D_set_3D_sample_volume(0, 1);
        M3D_active_3D_sample_count();
    }
    std::vector<std::string> counts;
    for (const std::string& line : log.lines())
        if (line.find("null handles so far") != std::string::npos) counts.push_back(line);
    EXPECT_EQ(counts, (std::vector<std::string>{"trace: 2 null handles so far", "trace: 4 null handles so far",
                                                 "trace: 8 null handles so far"}));
}

// Outside the fixture because the callback is a plain function and cannot reach the test's
// members.
int endsSeen = 0;
// Plays a host that restarts the engine from its own callback: the deactivation is accepted with
// 0, the activation is refused with 8.
void QAPI deactivateInside(HostValue) {
    ++endsSeen;
    EXPECT_EQ(M3D_activate(0), 0);
    EXPECT_EQ(M3D_activate(1), 8);
}

// Inside the end-of-sample callback nothing is written; the next host entry tells it.
TEST_F(LogTest, TheEngineThreadOnlyNotes) {
    const ObjectHandle sample = boundSample("trace");
    M3D_set_3D_EOS(0, sample, deactivateInside);
    M3D_start_3D_sample(sample);
    // A handle is the address of its slot, which is how the test gets at the voice whose buffer
    // the fake is to finish.
    IXAudio2SourceVoice* voice = reinterpret_cast<SampleSlot*>(sample)->sourceVoice;
    const std::string before = log.text;
    endsSeen = 0;
    fake.finishBuffer(voice);
    // The callback has run by the time finishBuffer returns, so the comparison that follows really
    // covers it.
    ASSERT_EQ(endsSeen, 1);
    EXPECT_EQ(log.text, before);
    // An ordinary host entry, enough to finish the teardown and to write the three notes.
    M3D_active_3D_sample_count();
    EXPECT_TRUE(log.has("info: a deactivation or shut-down inside an end-of-sample callback ended the engine; a host "
                        "thread tears it down"))
        << log.text;
    EXPECT_TRUE(log.has("warning: M3D_activate(1) inside an end-of-sample callback was refused: no engine is built "
                        "there"));
    EXPECT_TRUE(log.has("info: the teardown left by the engine's thread is finished"));
}

TEST_F(LogTest, BoundedInSize) {
    traceTo();
    ASSERT_EQ(M3D_startup(), 0);
    const std::string long_(900, 'x');
    // Each line takes 908 bytes: "trace: ", 900 letters and a line end. Ten thousand of them come
    // to about 9.1 million bytes, more than the limit of 8388608, so the limit is reached after
    // some 9200.
    for (int i = 0; i < 10000; ++i) logLine(LogLevel::Trace, "%s", long_.c_str());
    // The 200 bytes above the limit leave room for the closing warning. The 1000 below it allow
    // for one line of 908 that no longer fitted, so a log that stopped much too early fails as
    // well.
    EXPECT_LE(log.text.size(), (8u << 20) + 200);
    EXPECT_GT(log.text.size(), (8u << 20) - 1000);
    EXPECT_EQ(log.lines().back(), "warning: the log reached its limit of 8 MiB; nothing more is written");
}

}  // namespace
}  // namespace quendra
