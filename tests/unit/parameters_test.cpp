/*
 * Checks how a switch's text becomes a choice, first by handing strings to parseChoice and then
 * through readSettingsSnapshot. The fixture gives each test a temporary directory with a System
 * folder and makes it the working directory, while the fake platform supplies the environment
 * variables. Both file tests walk kSwitches, so a row added to that table is covered without a
 * change here. The rows share one directory and one fake, so each round first removes or replaces
 * what the last one left.
 */
#include "settings/parameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "fake/fake_platform.h"
#include "settings/snapshot.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;

TEST(Parameters, TheRecognisedWordsInAnyCaseWithBlanks) {
    struct Case {
        const char* text;
        bool recognised;
        Choice choice;
    } cases[] = {
        {"auto", true, Choice::Automatic}, {" Automatic\r", true, Choice::Automatic},
        {"on", true, Choice::On},          {"ON", true, Choice::On},
        {"\t1 ", true, Choice::On},        {"True", true, Choice::On},
        {"yes", true, Choice::On},         {"off", true, Choice::Off},
        {"0", true, Choice::Off},          {"FALSE", true, Choice::Off},
        {"no", true, Choice::Off},         {"", false, Choice::Automatic},
        {"onn", false, Choice::Automatic}, {"o n", false, Choice::Automatic},
        {"2", false, Choice::Automatic},   {"enabled", false, Choice::Automatic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Compared only for recognised words, so the Automatic in the table's other rows is just a
        // filler.
        Choice choice = Choice::Automatic;
        EXPECT_EQ(parseChoice(c.text, choice), c.recognised);
        if (c.recognised) {
            EXPECT_EQ(choice, c.choice);
        }
    }
    // Starts as On rather than Automatic, so a parser that reset its output on failure would be
    // noticed.
    Choice untouched = Choice::On;
    EXPECT_FALSE(parseChoice(nullptr, untouched));
    EXPECT_EQ(untouched, Choice::On);
}

class ParametersFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter separates tests within one process, the random number separates processes
        // running at the same time.
        static std::atomic<int> counter{0};
        std::random_device random;
        root_ = fs::temp_directory_path() /
                ("quendra-parameters-" + std::to_string(random()) + "-" + std::to_string(counter++));
        fs::create_directories(root_ / "System");
        previous_ = fs::current_path();
        fs::current_path(root_);
    }
    void TearDown() override {
        // Windows does not remove a directory that is some process's working directory, so the old
        // one comes back first.
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    void writeSettings(const std::string& text) {
        // The stream is a temporary: it is flushed and closed at the end of the statement, before
        // anything reads the file.
        std::ofstream(root_ / "System" / "Vellacorde.ini", std::ios::binary) << text;
    }
    fake::FakePlatform fake_;
    fs::path root_;
    fs::path previous_;
};

// Through activation's own reading, for every switch a player may force.
TEST_F(ParametersFile, TheEnvironmentWinsOverTheFileAndAbsentIsAutomatic) {
    for (const SwitchRow& row : kSwitches) {
        SCOPED_TRACE(row.key);
        fake_.environment.clear();
        fs::remove(root_ / "System" / "Vellacorde.ini");
        // The row holds a pointer to member, which picks this switch's field out of the snapshot.
        const ChoiceSetting none = readSettingsSnapshot("Quendra").*row.setting;
        EXPECT_EQ(none.choice, Choice::Automatic);
        EXPECT_EQ(none.source, ChoiceSetting::Source::None);
        EXPECT_FALSE(none.unrecognised);

        writeSettings(std::string("[PARAMETERS]\n") + row.key + "=off\n");
        const ChoiceSetting file = readSettingsSnapshot("Quendra").*row.setting;
        EXPECT_EQ(file.choice, Choice::Off);
        EXPECT_EQ(file.source, ChoiceSetting::Source::SettingsFile);
        EXPECT_STREQ(file.given, "off");

        // The file still says off, so On can only have come from the variable.
        fake_.environment[row.variable] = "on";
        const ChoiceSetting environment = readSettingsSnapshot("Quendra").*row.setting;
        EXPECT_EQ(environment.choice, Choice::On);
        EXPECT_EQ(environment.source, ChoiceSetting::Source::Environment);

        // Set but empty counts as not set: the file speaks.
        fake_.environment[row.variable] = "";
        EXPECT_EQ((readSettingsSnapshot("Quendra").*row.setting).choice, Choice::Off);
    }
}

TEST_F(ParametersFile, AnUnrecognisedValueIsAutomaticAndSaysWhatWasGiven) {
    for (const SwitchRow& row : kSwitches) {
        SCOPED_TRACE(row.key);
        fake_.environment.clear();
        writeSettings(std::string("[PARAMETERS]\n") + row.key + "=sometimes\n");
        const ChoiceSetting fromFile = readSettingsSnapshot("Quendra").*row.setting;
        EXPECT_EQ(fromFile.choice, Choice::Automatic);
        EXPECT_TRUE(fromFile.unrecognised);
        EXPECT_STREQ(fromFile.given, "sometimes");

        fake_.environment[row.variable] = std::string(100, 'y');
        const ChoiceSetting long_ = readSettingsSnapshot("Quendra").*row.setting;
        EXPECT_TRUE(long_.unrecognised);
        EXPECT_EQ(long_.source, ChoiceSetting::Source::Environment);
        // The 100 characters do not fit in the field: it keeps as many as leave room for the
        // terminating zero.
        EXPECT_EQ(std::string(long_.given), std::string(sizeof long_.given - 1, 'y'));
    }
}

}  // namespace
}  // namespace quendra
