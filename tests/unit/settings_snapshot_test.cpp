// The settings of one activation in one reading: every key as its own
// reading would give it, the file opened once, and each field from its
// variable or its key.
#include "settings/snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/settings_cases.h"
#include "fake/provider_fixture.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;

// A relative path, while write() puts the file under folder_: the two name the same file only as
// long as folder_ is the current directory.
const std::string kSettings = std::string("System") + platform::kPathSeparator + "Vellacorde.ini";

class SettingsSnapshotTest : public fake::StartedInFolderTest {
protected:
    SettingsSnapshotTest() : StartedInFolderTest("snapshot") {}
    // Puts a file of exactly these bytes in place, or leaves none at all for nullopt, which is a
    // different case from an empty file. The System folder must already exist, since ofstream
    // creates no directories.
    void write(const std::optional<std::string>& bytes) {
        // Removing comes first so that nullopt cannot leave the previous case's file behind; a
        // file that isn't there is no error for fs::remove.
        fs::remove(folder_ / "System" / "Vellacorde.ini");
        if (!bytes) return;
        // Binary mode keeps each line ending as the case spells it; text mode on Windows would
        // turn \n into \r\n and blur the two kinds.
        std::ofstream out(folder_ / "System" / "Vellacorde.ini", std::ios::binary);
        out << *bytes;
    }
    // Counts from the last fake.clearCalls(), so clear right before the reading under test and ask
    // before anything else reads.
    int opens() const {
        int n = 0;
        for (const fake::Call& call : fake.calls()) n += call.method == "openTextFile";
        return n;
    }
};

TEST_F(SettingsSnapshotTest, OneReadingGivesEachKeyWhatItsOwnReadingGives) {
    const std::string longValue(300, 'x');
    // No values are expected here, only agreement between the two ways of reading, so a case can
    // be added without working out its result. In the long line, "Comment=" and 1015 letters put
    // ReverbVolume=9 at offset 1023.
    std::vector<std::optional<std::string>> files = {
        std::nullopt,
        "[PARAMETERS]\nLogLevel=info\nReverbVolume=0.5\nCorrectFilteredSends=off\nSharedReverb= on \nLogFile=x.log\n",
        "[parameters]\nlog level = trace\nshared reverb=no\n",
        "[PARAMETERS]\nLogLevel=\nLogLevel=warn\nReverbVolume=\r\nReverbVolume=2\n",
        "[PARAMETERS]\nLogLevel=info\n[Other]\nSharedReverb=on\n[PARAMETERS]\nSharedReverb=off\nLogLevel=trace\n",
        "[PARAMETERS]\nLogFile=" + longValue + "\nReverbVolume=2\n",
        // A long line's later piece that looks like a key line is no key line.
        "[PARAMETERS]\nComment=" + std::string(1015, 'a') + "ReverbVolume=9\nSharedReverb=on\n",
        "[PARAMETERS]\r\nLogLevel=info\r\nCorrectFilteredSends=yes\r\n",
        "LogLevel=info\n[PARAMETERS]\nLogFile= debugger \n",
    };
    for (const settings_cases::FileCase& c : settings_cases::kFileCases) files.push_back(c.before);
    const char* const keys[] = {kReverbVolumeKey, kLogLevelKey, kLogFileKey, kCorrectFilteredSendsKey,
                                kSharedReverbKey};
    for (const auto& file : files) {
        SCOPED_TRACE(file ? *file : "no file");
        write(file);
        // Fresh for each file, so a result cannot linger from the one before. The length must
        // match keys and the count passed to the reader.
        SettingsValue values[5];
        for (size_t i = 0; i < 5; ++i) values[i].key = keys[i];
        fake.clearCalls();
        readSettingsValues(kSettings.c_str(), values, 5);
        EXPECT_EQ(opens(), 1);
        for (const SettingsValue& value : values) {
            SCOPED_TRACE(value.key);
            // Starts uninitialised: the comparison below counts on readSettingsValue leaving a
            // terminated string even when the key or the file is missing.
            char alone[kSettingsValueSize];
            bool cut = false;
            EXPECT_EQ(value.found, readSettingsValue(value.key, alone, &cut));
            EXPECT_STREQ(value.text, alone);
            EXPECT_EQ(value.cut, cut);
        }
    }
}

TEST_F(SettingsSnapshotTest, EachFieldFromItsVariableOrElseItsKey) {
    using Source = ChoiceSetting::Source;
    // The path due when a level is set but no log file is named; its stem is the name given to
    // readSettingsSnapshot below.
    const std::string byDefault = std::string("System") + platform::kPathSeparator + "Quendra.log";
    struct Case {
        const char* name;
        // Null means no settings file at all.
        const char* file;
        std::vector<std::pair<std::string, std::string>> environment;
        // "1.0" is the text due when the file gives no volume; volumeFound tells that fallback
        // from a value really read.
        const char* volume;
        bool volumeFound;
        LogLevel level;
        Source levelSource;
        // Empty for three reasons, told apart by the next two fields: no level (None, false), the
        // value "debugger" (Environment, false) and a 300-character name (Environment, true).
        std::string logFile;
        Source fileSource;
        bool fileTooLong;
        Choice sends;
        Source sendsSource;
        Choice sharing;
        // Tells a misspelt choice from an absent one: SharedReverb=maybe and no key both give
        // Automatic, but only the first sets this.
        bool sharingUnrecognised;
    } cases[] = {
        {"nothing anywhere", nullptr, {}, "1.0", false, LogLevel::None, Source::None, "", Source::None, false,
         Choice::Automatic, Source::None, Choice::Automatic, false},
        {"all from the file", "[PARAMETERS]\nReverbVolume=0.5\nLogLevel=warn\nLogFile=mine.log\n"
                              "CorrectFilteredSends=off\nSharedReverb=maybe\n",
         {}, "0.5", true, LogLevel::Warning, Source::SettingsFile, "mine.log", Source::SettingsFile, false,
         Choice::Off, Source::SettingsFile, Choice::Automatic, true},
        {"the variables win", "[PARAMETERS]\nLogLevel=none\nLogFile=mine.log\nCorrectFilteredSends=on\n",
         {{kLogLevelVariable, "trace"}, {kLogFileVariable, "debugger"}, {kCorrectFilteredSendsVariable, "0"},
          {kSharedReverbVariable, "yes"}},
         "1.0", false, LogLevel::Trace, Source::Environment, "", Source::Environment, false, Choice::Off,
         Source::Environment, Choice::On, false},
        {"a level and no file: the default beside the settings", "[PARAMETERS]\nLogLevel=info\nLogFile=\n", {},
         "1.0", false, LogLevel::Info, Source::SettingsFile, byDefault, Source::None, false, Choice::Automatic,
         Source::None, Choice::Automatic, false},
        {"a file name too long", "[PARAMETERS]\nLogLevel=info\n", {{kLogFileVariable, std::string(300, 'f')}},
         "1.0", false, LogLevel::Info, Source::SettingsFile, "", Source::Environment, true, Choice::Automatic,
         Source::None, Choice::Automatic, false},
        {"no level: no file", "[PARAMETERS]\nLogFile=mine.log\n", {}, "1.0", false, LogLevel::None, Source::None,
         "", Source::None, false, Choice::Automatic, Source::None, Choice::Automatic, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.file ? std::optional<std::string>(c.file) : std::nullopt);
        // Without this the "trace" of the third case would still override the LogLevel=info of the
        // fourth.
        fake.environment.clear();
        for (const auto& [name, value] : c.environment) fake.environment[name] = value;
        fake.clearCalls();
        const SettingsSnapshot s = readSettingsSnapshot("Quendra");
        EXPECT_EQ(opens(), 1);
        EXPECT_EQ(std::string(s.path), kSettings);
        EXPECT_STREQ(s.reverbVolume, c.volume);
        EXPECT_EQ(s.reverbVolumeFound, c.volumeFound);
        // Holds in every case, as reading alone must not report a volume as written.
        EXPECT_FALSE(s.reverbVolumeWritten);
        EXPECT_EQ(s.log.level, c.level);
        EXPECT_EQ(s.log.levelSource, c.levelSource);
        EXPECT_EQ(std::string(s.log.file), c.logFile);
        EXPECT_EQ(s.log.fileSource, c.fileSource);
        EXPECT_EQ(s.log.fileTooLong, c.fileTooLong);
        EXPECT_EQ(s.correctFilteredSends.choice, c.sends);
        EXPECT_EQ(s.correctFilteredSends.source, c.sendsSource);
        EXPECT_EQ(s.sharedReverb.choice, c.sharing);
        EXPECT_EQ(s.sharedReverb.unrecognised, c.sharingUnrecognised);
        // The switches must carry the choices already resolved, so "maybe" arrives here as
        // Automatic and a variable's "0" as Off, despite the file's "on".
        const policy::EngineSwitches switches = switchesOf(s);
        EXPECT_EQ(switches.correctFilteredSends, c.sends);
        EXPECT_EQ(switches.sharedReverb, c.sharing);
    }
}

}  // namespace
}  // namespace quendra
