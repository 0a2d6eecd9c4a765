// The verdicts of quendra-check: each situation a player can be in gives its
// own verdict, and each failure comes with something to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "check_probes.h"
#include "diagnosis.h"
#include "tone.h"

namespace quendra::check {
namespace {

using probes::engine;
using probes::has;

// Feeds the judge functions of quendra-check with situations made by hand and compares the verdict
// and wording that come back. Nearly every test is a table of rows and a loop: a row fills a probe
// or setting, a judge turns it into one or more steps, and the verdict is compared exactly while
// the text is searched for a fragment with has. An empty fragment is found in any text, so it
// asserts nothing. The tests of player settings also run policy::decideEngine between the setting
// and the judge, so that policy and wording are held together; settingOf builds the setting they
// start from. The last test checks the samples of the tone itself.
ChoiceSetting settingOf(Choice choice, ChoiceSetting::Source source, const char* given, bool unrecognised) {
    ChoiceSetting setting;
    setting.choice = choice;
    setting.source = source;
    setting.unrecognised = unrecognised;
    // The word is copied into the setting's own fixed array; snprintf cuts one that is too long
    // and still ends it with a zero.
    std::snprintf(setting.given, sizeof setting.given, "%s", given);
    return setting;
}

// The texts are fragments, so the wording around them can change without touching a row. The
// fragments pin what a player must be told: the failing call, its code and the remedy.
struct EngineCase {
    EngineProbe probe;
    Verdict verdict;
    const char* what;
    const char* advice;
};

// Each failing row lets the engine get one stage further than the one before: not registered, not
// created, not started, devices not listed, none found.
TEST(CheckVerdicts, EngineSituationsEachHaveTheirOwnVerdict) {
    // The value does not fit a positive int32_t, so the cast keeps its bits as a negative number.
    // The judge has to print it as unsigned hex again, 0x80004005, for the rows to match.
    const int32_t failHr = static_cast<int32_t>(0x80004005u);
    // Rows four and five differ only in counted: a device count of 0 means "no audio device" when
    // the count succeeded, and "could not list" when it did not. The rows with 1 and 3 devices
    // include the full stop, so "1 audio devices." would not pass.
    const EngineCase cases[] = {
        {engine(kClassNotRegistered, 0, false, 0), Verdict::Fail, "not registered (CoCreateInstance: 0x80040154",
         "DirectX End-User Runtime (June 2010)"},
        {engine(failHr, 0, false, 0), Verdict::Fail, "could not be created (0x80004005)", "June 2010"},
        {engine(0, failHr, false, 0), Verdict::Fail, "did not start (Initialize: 0x80004005)", "Restart"},
        {engine(0, 0, false, 0), Verdict::Fail, "could not list the audio devices", "sound settings"},
        {engine(0, 0, true, 0), Verdict::Fail, "there is no audio device", "speakers or headphones"},
        {engine(0, 0, true, 1), Verdict::Ok, "sees 1 audio device.", ""},
        {engine(0, 0, true, 3), Verdict::Ok, "sees 3 audio devices.", ""},
    };
    for (const EngineCase& c : cases) {
        Step s = judgeEngine(c.probe, Platform::Windows);
        EXPECT_EQ(s.verdict, c.verdict) << s.what;
        EXPECT_TRUE(has(s.what, c.what)) << s.what;
        EXPECT_TRUE(has(s.advice, c.advice)) << s.advice;
        // Guards the rule that a failure comes with advice even for a row whose advice fragment is
        // left empty, which the search above would let through.
        if (c.verdict == Verdict::Fail) {
            EXPECT_FALSE(s.advice.empty()) << s.what;
        }
    }
    // The Linux build names its own engine and remedy.
    Step native = judgeEngine(engine(kClassNotRegistered, 0, false, 0), Platform::Linux);
    // The probe is the same as in the first row of the table; the platform argument alone has to
    // change the engine's name and the remedy.
    EXPECT_TRUE(has(native.what, "FAudio"));
    EXPECT_TRUE(has(native.advice, "libfaudio0"));
}

// Which engine, whether its sends are corrected, and why: what was found, or
// which setting forced it; a value that means nothing is named.
TEST(CheckVerdicts, FilteredSendsSayWhatWasDecidedAndWhy) {
    using platform::EngineKind;
    using Source = ChoiceSetting::Source;
    // A forced choice gives a Note even when it agrees with what the engine needs: On with
    // WineBuiltin is a Note, while Automatic with the same engine is Ok. The text names the place
    // the setting came from, the environment variable or the key in the settings file, and repeats
    // the word as the player wrote it.
    struct Case {
        const char* name;
        EngineKind kind;
        const char* module;
        Choice choice;
        Source source;
        const char* given;
        bool unrecognised;
        Verdict verdict;
        const char* what;
        const char* advice;
    } cases[] = {
        {"Wine's builtin", EngineKind::WineBuiltin, "C:\\windows\\system32\\xaudio2_7.dll", Choice::Automatic,
         Source::None, "", false, Verdict::Ok,
         "engine is Wine's builtin DLL (C:\\windows\\system32\\xaudio2_7.dll): its filtered sends are corrected, as "
         "this engine needs (automatic).",
         ""},
        {"Microsoft's", EngineKind::WindowsDll, "C:\\x\\xaudio2_7.dll", Choice::Automatic, Source::None, "", false,
         Verdict::Ok, "a Windows DLL, not Wine's builtin one (C:\\x\\xaudio2_7.dll): its filtered sends are left as "
         "they are, as this engine needs (automatic).", ""},
        {"unknown", EngineKind::Unknown, "", Choice::Automatic, Source::None, "", false, Verdict::Ok,
         "of a kind the check cannot tell: its filtered sends are left as they are", ""},
        {"forced off", EngineKind::FAudio, "/lib/libFAudio.so.0", Choice::Off, Source::Environment, "off", false,
         Verdict::Note, "left as they are: QUENDRA_CORRECT_FILTERED_SENDS=off forces that.", "muffles or silences"},
        {"forced on", EngineKind::WindowsDll, "", Choice::On, Source::SettingsFile, "yes", false, Verdict::Note,
         "corrected: CorrectFilteredSends=yes in S\\Vellacorde.ini forces that.", "costs a little processor time"},
        {"forced on where needed", EngineKind::WineBuiltin, "", Choice::On, Source::SettingsFile, "on", false,
         Verdict::Note, "corrected: CorrectFilteredSends=on in", ""},
        {"a word nobody knows", EngineKind::WineBuiltin, "", Choice::Automatic, Source::Environment, "sometimes", true,
         Verdict::Ok, "corrected, as this engine needs (automatic).", ""},
    };
    for (const Case& c : cases) {
        // All rows share the same check lines, so a failure is told apart by the row's name, which
        // the trace adds to the message.
        SCOPED_TRACE(c.name);
        const ChoiceSetting setting = settingOf(c.choice, c.source, c.given, c.unrecognised);
        // This local hides the engine() probe builder inside the loop body, so the builder cannot
        // be called by its short name here.
        platform::EngineIdentity engine;
        engine.kind = c.kind;
        std::snprintf(engine.module, sizeof engine.module, "%s", c.module);
        policy::EngineSwitches switches;
        switches.correctFilteredSends = setting.choice;
        // The choices come from the real policy instead of being written into the row. A change in
        // what decideEngine picks for an engine kind therefore shows up here as a wrong verdict or
        // text.
        const policy::EngineChoices choices = policy::decideEngine(switches, engine);
        const std::vector<Step> steps = judgeSendCorrection(setting, engine, choices, "S\\Vellacorde.ini");
        // An unrecognised word adds a second step after the normal one. This has to be an ASSERT
        // because the lines below index steps[0] and steps[1]; a wrong size ends the whole test,
        // with the later rows left unrun.
        ASSERT_EQ(steps.size(), c.unrecognised ? 2u : 1u);
        EXPECT_EQ(steps[0].verdict, c.verdict) << steps[0].what;
        EXPECT_TRUE(has(steps[0].what, c.what)) << steps[0].what;
        EXPECT_TRUE(has(steps[0].advice, c.advice)) << steps[0].advice;
        // The unknown word leaves the choice at Automatic, so the first step stays Ok and the
        // complaint stands in a step of its own. The expected text has "sometimes" written into
        // it, so another unrecognised row would need the same word and source.
        if (c.unrecognised) {
            EXPECT_EQ(steps[1].verdict, Verdict::Note);
            EXPECT_TRUE(has(steps[1].what, "QUENDRA_CORRECT_FILTERED_SENDS=sometimes is none of auto, on or off"))
                << steps[1].what;
        }
    }
}

// With Automatic, sharing is on exactly where the sends are corrected; On and Off override that in
// either direction. The rows "forced off where it is off" and "forced on" show that a forced
// setting is a Note whether or not it changes the result.
TEST(CheckVerdicts, SharedReverbFollowsTheFilteredSendsUnlessForced) {
    using Source = ChoiceSetting::Source;
    // Here sendsCorrected is an input, turned into an engine kind in the loop, while on is the
    // decision expected from the policy.
    struct Case {
        const char* name;
        bool sendsCorrected;
        Choice choice;
        Source source;
        const char* given;
        bool unrecognised;
        bool on;
        Verdict verdict;
        const char* what;
        const char* advice;
    } cases[] = {
        {"corrected sends", true, Choice::Automatic, Source::None, "", false, true, Verdict::Ok,
         "equal reverb parameters share one reverb (automatic).", ""},
        {"an engine left as it is", false, Choice::Automatic, Source::None, "", false, false, Verdict::Ok,
         "Every sample slot keeps a reverb of its own (automatic).", ""},
        {"forced off where it would be on", true, Choice::Off, Source::Environment, "0", false, false, Verdict::Note,
         "of its own: QUENDRA_SHARED_REVERB=0 forces that.", "many times the processor time"},
        {"forced off where it is off", false, Choice::Off, Source::SettingsFile, "off", false, false, Verdict::Note,
         "of its own: SharedReverb=off in S\\Vellacorde.ini forces that.", ""},
        {"forced on", false, Choice::On, Source::SettingsFile, "on", false, true, Verdict::Note,
         "share one reverb: SharedReverb=on in S\\Vellacorde.ini forces that.", ""},
        {"a word nobody knows", true, Choice::Automatic, Source::Environment, "often", true, true, Verdict::Ok,
         "share one reverb (automatic).", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChoiceSetting setting = settingOf(c.choice, c.source, c.given, c.unrecognised);
        // The engine decides whether the sends are corrected.
        platform::EngineIdentity engine;
        engine.kind = c.sendsCorrected ? platform::EngineKind::WineBuiltin : platform::EngineKind::WindowsDll;
        // Only sharedReverb is set. The switch for the filtered sends keeps its default, so that
        // the engine kind decides about them.
        policy::EngineSwitches switches;
        switches.sharedReverb = setting.choice;
        const policy::EngineChoices choices = policy::decideEngine(switches, engine);
        // Checks the row's premise before its result: WineBuiltin must give corrected sends and
        // WindowsDll must not. If the policy stopped doing so, the sharing expected below would be
        // tested against the wrong situation, so the test stops here.
        ASSERT_EQ(choices.correctSends.on, c.sendsCorrected);
        EXPECT_EQ(choices.shareReverbs.on, c.on);
        const std::vector<Step> steps = judgeReverbSharing(setting, choices, "S\\Vellacorde.ini");
        ASSERT_EQ(steps.size(), c.unrecognised ? 2u : 1u);
        EXPECT_EQ(steps[0].verdict, c.verdict) << steps[0].what;
        EXPECT_TRUE(has(steps[0].what, c.what)) << steps[0].what;
        EXPECT_TRUE(has(steps[0].advice, c.advice)) << steps[0].advice;
        if (c.unrecognised) {
            EXPECT_TRUE(has(steps[1].what, "QUENDRA_SHARED_REVERB=often is none of")) << steps[1].what;
        }
    }
}

// Whether each game call's voice changes go as one operation set, and why:
// the engine's kind, and the filtered-send correction it takes.
TEST(CheckVerdicts, OperationSetsSayWhetherAndWhy) {
    using platform::EngineKind;
    // One operation set needs both an engine of kind WineBuiltin or FAudio and corrected sends.
    // Thus WineBuiltin with Off loses it and the text gives the sends as the reason, while
    // WindowsDll with On does not gain it: forcing the correction does not change the engine's
    // kind.
    const struct {
        EngineKind kind;
        Choice sends;
        const char* what;
    } cases[] = {
        {EngineKind::WineBuiltin, Choice::Automatic, "go to the engine as one operation set, heard in one pass"},
        {EngineKind::FAudio, Choice::On, "go to the engine as one operation set, heard in one pass"},
        {EngineKind::WineBuiltin, Choice::Off, "with its filtered sends left as they are"},
        {EngineKind::WindowsDll, Choice::Automatic, "as this engine has always had them"},
        {EngineKind::WindowsDll, Choice::On, "as this engine has always had them"},
        {EngineKind::Unknown, Choice::Automatic, "as this engine has always had them"},
    };
    // The row struct has no name, hence auto.
    for (const auto& c : cases) {
        platform::EngineIdentity engine;
        engine.kind = c.kind;
        policy::EngineSwitches switches;
        switches.correctFilteredSends = c.sends;
        const Step step = judgeOperationSets(policy::decideEngine(switches, engine));
        // Either way of sending the changes is normal, so the step informs and is Ok in every row,
        // even where a setting was forced.
        EXPECT_EQ(step.verdict, Verdict::Ok);
        EXPECT_TRUE(has(step.what, c.what)) << step.what;
    }
}

// Automatic means off here, unlike the filtered sends and the shared reverb, where it follows the
// engine. Switching headphones on is Ok and not a Note, since it is the player's ordinary choice
// and not an override.
TEST(CheckVerdicts, HeadphonesOnlyWhenSwitchedOnOnADeviceOfTwoChannelsOrMore) {
    using Source = ChoiceSetting::Source;
    // The wish and the device are kept apart: wanted is what the policy decides from the switch,
    // and channels matters only to the judge. With On and 1 channel the decision is still on, and
    // the judge turns it into a Warn; with 6 channels it stays Ok and the text says where the two
    // ears go.
    struct Case {
        const char* name;
        Choice choice;
        Source source;
        const char* given;
        bool unrecognised;
        uint32_t channels;
        bool wanted;
        Verdict verdict;
        const char* what;
    } cases[] = {
        {"not set", Choice::Automatic, Source::None, "", false, 2, false, Verdict::Ok,
         "Headphones are off: sounds are panned for speakers. On headphones, write Headphones=on in the "
         "[PARAMETERS] section of S\\Vellacorde.ini, or set QUENDRA_HEADPHONES=on."},
        {"auto", Choice::Automatic, Source::SettingsFile, "auto", false, 2, false, Verdict::Ok,
         "Headphones are off: sounds are panned for speakers."},
        {"switched off", Choice::Off, Source::SettingsFile, "off", false, 2, false, Verdict::Ok,
         "Headphones are off: Headphones=off in S\\Vellacorde.ini switches them off."},
        {"switched on", Choice::On, Source::Environment, "yes", false, 2, true, Verdict::Ok,
         "Headphones are on: QUENDRA_HEADPHONES=yes switches them on, and every sound goes through the measured "
         "head."},
        {"on a 5.1 device", Choice::On, Source::SettingsFile, "on", false, 6, true, Verdict::Ok,
         "The audio device has 6 channels: the two ears go to its front left and right."},
        {"on a device of one channel", Choice::On, Source::SettingsFile, "on", false, 1, true, Verdict::Warn,
         "Headphones are asked for (Headphones=on in S\\Vellacorde.ini), but the audio device has one channel"},
        {"a word nobody knows", Choice::Automatic, Source::Environment, "loud", true, 2, false, Verdict::Ok,
         "Headphones are off: sounds are panned for speakers."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChoiceSetting setting = settingOf(c.choice, c.source, c.given, c.unrecognised);
        policy::EngineSwitches switches;
        switches.headphones = setting.choice;
        // The rows name no engine, so a default identity is passed and the switch alone has to
        // give the answer. The decision is copied out, as the choices it belongs to are a
        // temporary that ends with this statement.
        const policy::Decision decision = policy::decideEngine(switches, platform::EngineIdentity{}).headphones;
        EXPECT_EQ(decision.on, c.wanted);
        const std::vector<Step> steps = judgeHeadphones(setting, decision, c.channels, "S\\Vellacorde.ini");
        ASSERT_EQ(steps.size(), c.unrecognised ? 2u : 1u);
        EXPECT_EQ(steps[0].verdict, c.verdict) << steps[0].what;
        EXPECT_TRUE(has(steps[0].what, c.what)) << steps[0].what;
        // The table has no advice column, because the one-channel row is the only one whose advice
        // is checked.
        if (c.verdict == Verdict::Warn) EXPECT_TRUE(has(steps[0].advice, "stereo output device")) << steps[0].advice;
        if (c.unrecognised) {
            EXPECT_EQ(steps[1].verdict, Verdict::Note);
            // The message offers on or off and leaves out auto, unlike the one for filtered sends,
            // and also says what follows from the unknown word. "loud" is part of the expected
            // text, so it is tied to the single unrecognised row.
            EXPECT_TRUE(has(steps[1].what, "QUENDRA_HEADPHONES=loud is none of on or off: headphones are off."))
                << steps[1].what;
        }
    }
}

// A file of the right name is not enough: found without complete is a failure with its own text.
// The fourth combination, complete but not found, has no row because a library that is absent
// cannot be complete.
TEST(CheckVerdicts, SpatialLibraryMissingIncompleteOrPresent) {
    struct Case {
        bool found, complete;
        Verdict verdict;
        const char* what;
    } cases[] = {
        {false, false, Verdict::Fail, "X3DAudio1_7.dll was not found."},
        {true, false, Verdict::Fail, "it is not X3DAudio 1.7"},
        {true, true, Verdict::Ok, "X3DAudio1_7.dll is there."},
    };
    for (const Case& c : cases) {
        SpatialProbe p;
        p.found = c.found;
        p.complete = c.complete;
        Step s = judgeSpatial(p, Platform::Windows);
        EXPECT_EQ(s.verdict, c.verdict) << s.what;
        EXPECT_TRUE(has(s.what, c.what)) << s.what;
        // Missing and incomplete libraries share one remedy, the June 2010 runtime.
        if (c.verdict == Verdict::Fail) {
            EXPECT_TRUE(has(s.advice, "June 2010")) << s.advice;
        }
    }
}

TEST(CheckVerdicts, SettingsFolderFollowsTheProvidersRule) {
    struct Case {
        const char* current;
        char separator;
        const char* folder;
    } cases[] = {
        {"C:\\Game\\System", '\\', "C:\\Game\\System"},
        {"C:\\Game\\SYSTEM\\", '\\', "C:\\Game\\SYSTEM"},
        {"C:\\Game\\system", '\\', "C:\\Game\\system"},
        {"C:\\Game", '\\', "C:\\Game\\System"},
        {"C:\\Systems", '\\', "C:\\Systems\\System"},
        {"Z:\\games\\x\\Syste", '\\', "Z:\\games\\x\\Syste\\System"},
        {"/home/p/game/System", '/', "/home/p/game/System"},
        {"/home/p/game", '/', "/home/p/game/System"},
    };
    // The whole path is compared here, not a fragment, so a doubled or leftover separator fails
    // the row.
    for (const Case& c : cases) EXPECT_EQ(settingsFolderFor(c.current, c.separator), c.folder) << c.current;
}

TEST(CheckVerdicts, SettingsFileReadableWritableOrNot) {
    // The flags go from the folder to the file. A missing file in a writable folder is Ok, because
    // the provider will create it. A writable file in a read-only folder is still "not changed":
    // the provider writes new contents to a temporary file beside the settings file, so the
    // folder's permission counts as well.
    struct Case {
        bool folderExists, folderWritable, fileExists, readable, writable;
        Verdict verdict;
        const char* what;
    } cases[] = {
        {false, false, false, false, false, Verdict::Note, "No settings folder"},
        {true, true, false, false, false, Verdict::Ok, "will create"},
        {true, false, false, false, false, Verdict::Note, "its folder is read-only"},
        {true, true, true, false, false, Verdict::Fail, "cannot be read"},
        {true, true, true, true, false, Verdict::Note, "can be read but not changed: the provider"},
        {true, false, true, true, true, Verdict::Note, "not changed (its folder is read-only)"},
        {true, true, true, true, true, Verdict::Ok, "can be read and changed"},
    };
    for (const Case& c : cases) {
        // fileRegular is not set from the row and keeps its default; the next test clears it to
        // reach the case of something that is no text file.
        SettingsProbe p;
        p.folder = "C:\\Game\\System";
        p.folderExists = c.folderExists;
        p.folderWritable = c.folderWritable;
        p.fileExists = c.fileExists;
        p.fileReadable = c.readable;
        p.fileWritable = c.writable;
        Step s = judgeSettings(p, '\\');
        EXPECT_EQ(s.verdict, c.verdict) << s.what;
        EXPECT_TRUE(has(s.what, c.what)) << s.what;
        // Stricter than the engine test: a Note needs advice here too, not only a Fail.
        if (c.verdict != Verdict::Ok) {
            EXPECT_FALSE(s.advice.empty()) << s.what;
        }
        // Once the file exists the text must give its full path, joined from the folder, the
        // separator passed in and the file name.
        if (c.fileExists) {
            EXPECT_TRUE(has(s.what, "C:\\Game\\System\\Vellacorde.ini")) << s.what;
        }
    }
}

TEST(CheckVerdicts, ASettingsFileThatIsNoTextFileIsAWarningNotAFailure) {
    SettingsProbe p;
    p.folder = "C:\\Game\\System";
    // Readable and writable stay at their defaults, so the verdict has to come from fileRegular,
    // set to false below.
    p.folderExists = p.folderWritable = p.fileExists = true;
    p.fileRegular = false;
    const Step s = judgeSettings(p, '\\');
    EXPECT_EQ(s.verdict, Verdict::Warn);
    EXPECT_TRUE(has(s.what, "C:\\Game\\System\\Vellacorde.ini is not a text file")) << s.what;
    EXPECT_FALSE(s.advice.empty());
}

// What stands beside the settings file, and where the log goes: one line each.
TEST(CheckVerdicts, SettingsFilesLeftAloneAndTheLog) {
    SettingsFilesSeen seen;
    // With nothing found beside the settings file there is no step at all, not an Ok line.
    EXPECT_TRUE(judgeSettingsFiles(seen).empty());
    // Both troubles are set at once to show that each gets its own step, the backup first. The
    // reason is a phrase that the judge places after "is", as in "Vellacorde.ini.bak is a link".
    seen.backup = "System\\Vellacorde.ini.bak";
    seen.backupLeftAlone = "a link";
    seen.temporary = "System\\Vellacorde.ini.quendra.tmp";
    seen.temporaryInTheWay = "a folder";
    std::vector<Step> steps = judgeSettingsFiles(seen);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].verdict, Verdict::Warn);
    EXPECT_TRUE(has(steps[0].what, "System\\Vellacorde.ini.bak is a link, not a backup the provider made"));
    EXPECT_EQ(steps[1].verdict, Verdict::Warn);
    EXPECT_TRUE(has(steps[1].what, "Vellacorde.ini.quendra.tmp, where the provider writes the settings file's new "
                                   "contents, is a folder"));
    // Clears the backup and the reason from above, which would otherwise add steps of their own to
    // the next result.
    seen = {};
    seen.temporary = "System\\Vellacorde.ini.quendra.tmp";
    // A temporary file merely left over is a Note, whereas something else standing in its place,
    // as above, is a Warn.
    seen.temporaryLeftOver = true;
    steps = judgeSettingsFiles(seen);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].verdict, Verdict::Note);

    using platform::files::LogRefusal;
    // LogSeen is filled by position, so adding or moving one of its fields changes what these rows
    // mean. The verdict follows whether a log is still written: a refused file that is not ours
    // means no log and a Warn, while a file in use with a second path to go to is a Note.
    struct Case {
        LogSeen seen;
        size_t steps;
        Verdict verdict;
        const char* what;
    } cases[] = {
        {{false, "", "System\\Quendra.log", LogRefusal::None, "", ""}, 0, Verdict::Ok, ""},
        {{true, "", "System\\Quendra.log", LogRefusal::None, "", ""}, 1, Verdict::Ok,
         "Quendra.m3d writes its log to System\\Quendra.log."},
        {{true, "", "", LogRefusal::None, "", ""}, 1, Verdict::Ok, "to the debugger's output"},
        {{true, "QUENDRA_LOG_FILE", "", LogRefusal::None, "", ""}, 1, Verdict::Warn,
         "Quendra.m3d writes no log: QUENDRA_LOG_FILE is 256 characters or more"},
        {{true, "", "System\\Vellacorde.ini", LogRefusal::NotOurs, "is a file that is not a log of ours", ""}, 1,
         Verdict::Warn, "Quendra.m3d writes no log: System\\Vellacorde.ini is a file that is not a log of ours."},
        {{true, "", "System\\Quendra.log", LogRefusal::InUse, "", "System\\Quendra.2.log"}, 1, Verdict::Note,
         "writes its log to System\\Quendra.2.log beside it"},
    };
    for (const Case& c : cases) {
        steps = judgeLog("Quendra.m3d", c.seen);
        ASSERT_EQ(steps.size(), c.steps) << c.what;
        // The row that expects no step has no steps[0] to look at; its verdict and text are only
        // fillers.
        if (!c.steps) continue;
        EXPECT_EQ(steps[0].verdict, c.verdict) << steps[0].what;
        EXPECT_TRUE(has(steps[0].what, c.what)) << steps[0].what;
        if (c.verdict != Verdict::Ok) {
            EXPECT_FALSE(steps[0].advice.empty());
        }
    }
}

TEST(CheckVerdicts, ProviderFileThatDoesNotLoad) {
    // The rows refer to these lists instead of copying them, so they are named locals that live as
    // long as the table. The empty one is used again after the loop.
    const std::vector<std::string> none, runtime{"X3DAudio1_7.dll"}, other{"quendra_absent.dll"},
        faudio{"libFAudio.so.0"};
    // The name of the missing library picks the remedy: X3DAudio1_7.dll leads to the runtime, an
    // unfamiliar name to unpacking the release anew, and on Linux libFAudio.so.0 to its package.
    // With no name known, the text falls back to "a library it needs is missing".
    struct Case {
        LoadFailure failure;
        const std::vector<std::string>& missing;
        Platform platform;
        const char* what;
        const char* advice;
    } cases[] = {
        {LoadFailure::NotALibrary, none, Platform::Windows, "is damaged or is not a 32-bit Windows library",
         "Download the release again"},
        // The missing runtime: named, and what the player sees in the game.
        {LoadFailure::MissingDependency, runtime, Platform::Windows,
         "cannot load: it needs X3DAudio1_7.dll, which is not installed (no reason). Without it no game "
         "lists \"DirectSound3D Hardware Support\".",
         "June 2010"},
        {LoadFailure::MissingDependency, other, Platform::Windows,
         "cannot load: it needs quendra_absent.dll, which cannot be found (no reason).", "release zip anew"},
        {LoadFailure::MissingDependency, none, Platform::Windows, "a library it needs is missing", "June 2010"},
        {LoadFailure::Other, none, Platform::Windows, "cannot be loaded (no reason)", "report"},
        {LoadFailure::MissingDependency, faudio, Platform::Linux,
         "it needs libFAudio.so.0, which is not installed", "libfaudio0"},
    };
    for (const Case& c : cases) {
        // Error and reason are the same for every row, so the different texts must come from the
        // failure kind, the missing names and the platform. "no reason" is a recognisable phrase
        // that shows where the system's message is quoted, in brackets.
        LoadResult r;
        r.error = 193;
        r.reason = "no reason";
        Step s = judgeProviderLoad("Quendra.m3d", r, c.failure, c.missing, c.platform);
        EXPECT_EQ(s.verdict, Verdict::Fail);
        EXPECT_TRUE(has(s.what, "Quendra.m3d")) << s.what;
        EXPECT_TRUE(has(s.what, c.what)) << s.what;
        EXPECT_TRUE(has(s.advice, c.advice)) << s.advice;
    }
    // Its address is just a non-null pointer for the load result, so that success can be judged
    // without loading a library.
    int marker = 0;
    EXPECT_EQ(judgeProviderLoad("Quendra.m3d", LoadResult{&marker, 0, {}}, LoadFailure::None, none,
                                Platform::Windows)
                  .verdict,
              Verdict::Ok);
}

// The verdict rests on what the library says about itself, not on its file name, which is the same
// in every row. The questions go in order: does it offer the service, does it give a name, and is
// that name exactly ours. A missing name is shown as "(no name)" instead of empty quotes.
TEST(CheckVerdicts, OnlyOurNameCountsAsOurs) {
    struct Case {
        Identity id;
        Verdict verdict;
        const char* what;
    } cases[] = {
        {{false, false, ""}, Verdict::Fail, "not one of our providers: it offers no \"MSS 3D audio services\""},
        {{true, false, ""}, Verdict::Fail, "calls itself \"(no name)\""},
        {{true, true, "Some Other 3D"}, Verdict::Fail, "not ours: it calls itself \"Some Other 3D\""},
        {{true, true, "DirectSound3D Hardware Support"}, Verdict::Ok, "is ours"},
    };
    for (const Case& c : cases) {
        Step s = judgeIdentity("Quendrah.m3d", c.id);
        EXPECT_EQ(s.verdict, c.verdict) << s.what;
        EXPECT_TRUE(has(s.what, c.what)) << s.what;
    }
}

TEST(CheckVerdicts, ActivationFailureNamesItsCause) {
    // The result decides between Ok and Fail, and the probe explains a failure. With result 8, no
    // devices and an unregistered class each give their own cause; a probe that found 2 devices
    // and no fault leaves the general "the audio engine did not start".
    struct Case {
        int32_t result;
        EngineProbe probe;
        Verdict verdict;
        const char* what;
    } cases[] = {
        {0, engine(0, 0, true, 1), Verdict::Ok, "running"},
        {8, engine(0, 0, true, 0), Verdict::Fail, "returned 8: there is no audio device"},
        {8, engine(kClassNotRegistered, 0, false, 0), Verdict::Fail, "returned 8: the XAudio2 2.7 engine is not available"},
        {8, engine(0, 0, true, 2), Verdict::Fail, "returned 8: the audio engine did not start"},
        {2, engine(0, 0, true, 2), Verdict::Fail, "returned 2"},
    };
    for (const Case& c : cases) {
        Step s = judgeActivation(c.result, c.probe);
        EXPECT_EQ(s.verdict, c.verdict) << s.what;
        EXPECT_TRUE(has(s.what, c.what)) << s.what;
    }
    // The provider's own error text is passed on in quotes, so the player can repeat it when
    // asking for help.
    EXPECT_TRUE(has(judgeStartup(2, "Already started").what, "\"Already started\""));
    EXPECT_EQ(judgeStartup(0, "").verdict, Verdict::Ok);
    EXPECT_EQ(judgeShutdown(8).verdict, Verdict::Fail);
    EXPECT_EQ(judgeShutdown(0).verdict, Verdict::Ok);
}

TEST(CheckVerdicts, ToneOutcomes) {
    // The outcome is filled by position and its flags turn true one after the other, so the first
    // false one names the stage that failed. The last number is milliseconds: 5000 has to appear
    // as "5 s".
    struct Case {
        ToneOutcome t;
        Verdict verdict;
        const char* what;
    } cases[] = {
        {{false, false, false, 0}, Verdict::Fail, "handed out no sample"},
        {{true, false, false, 0}, Verdict::Fail, "refused the sample data"},
        {{true, true, false, 5000}, Verdict::Fail, "did not finish within 5 s"},
        {{true, true, true, 420}, Verdict::Ok, "Tone on the left played"},
    };
    for (const Case& c : cases) {
        Step s = judgeTone("left", c.t);
        EXPECT_EQ(s.verdict, c.verdict) << s.what;
        EXPECT_TRUE(has(s.what, c.what)) << s.what;
    }
}

TEST(CheckVerdicts, ExitCodeIsZeroOnlyWhenNothingFailed) {
    Step ok{Verdict::Ok, "a", ""}, note{Verdict::Note, "b", "c"}, fail{Verdict::Fail, "d", "e"};
    // An empty list counts as a failure: a run that checked nothing must not look like one that
    // passed.
    EXPECT_EQ(exitCodeFor({}), 1);
    // A Note leaves the exit code at 0, and one Fail among Ok steps is enough for 1, wherever it
    // stands.
    EXPECT_EQ(exitCodeFor({ok, note, ok}), 0);
    EXPECT_EQ(exitCodeFor({ok, fail, ok}), 1);
    EXPECT_EQ(exitCodeFor({fail}), 1);
}

TEST(CheckTone, ShortSineWithoutClicks) {
    std::vector<int16_t> pcm = makeTone(22050, 400, 660.0, 0.5);
    // 22050 samples a second for 400 ms: 22050 × 400 / 1000 = 8820.
    ASSERT_EQ(pcm.size(), 8820u);
    EXPECT_EQ(pcm.front(), 0);
    // The end has to fade out to nearly nothing, since a jump from a loud sample to silence is
    // heard as a click.
    EXPECT_LE(std::abs(pcm.back()), 1);
    int peak = 0;
    for (int16_t s : pcm) peak = std::max(peak, std::abs(int(s)));
    // Half of full scale is 0.5 × 32768 = 16384. The margin allows for rounding and for samples
    // that fall just beside the crest of the wave, which has about 33 samples per period.
    EXPECT_NEAR(peak, 16384, 60);
    // Faded: the first 10 ms stay well below the peak at their start.
    for (size_t i = 0; i < 22; ++i) EXPECT_LT(std::abs(int(pcm[i])), 16384 / 10 + 1) << i;
    // It is a tone, not silence or a constant: it crosses zero about 2 × 660 × 0.4 times.
    int crossings = 0;
    // Counts changes between negative and non-negative. A sample of exactly 0 belongs to the
    // non-negative side, so passing through it counts once, not twice.
    for (size_t i = 1; i < pcm.size(); ++i) crossings += (pcm[i - 1] < 0) != (pcm[i] < 0);
    // 2 × 660 × 0.4 = 528. The margin of 4 covers the two ends, where faded samples can round to 0
    // and hide a crossing.
    EXPECT_NEAR(crossings, 528, 4);
    // A length of zero gives an empty vector, on which front() and back() must not be called.
    EXPECT_TRUE(makeTone(22050, 0, 660.0, 0.5).empty());
}

}  // namespace
}  // namespace quendra::check
