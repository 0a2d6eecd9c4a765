/*
 * Exercises how the settings file is located, read, rewritten with a default and recovered from a
 * backup, using real files in a temporary folder. A fixture gives each test its own folder tree
 * and a fake platform that records file calls and fails chosen ones. Tests plant bytes, links or
 * folders, run either the reading alone or the whole activation, then compare the bytes on disk
 * with what was planted. Two helper classes stand in for services: one drops written bytes while
 * reporting success, the other keeps the log in memory. Since the tests change the process's
 * current directory, they depend on the fixture putting it back.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "common/settings_cases.h"
#include "fake/alloc_counter.h"
#include "fake/fake_platform.h"
#include "fake/forwarding_services.h"
#include "core/log.h"
#include "platform/log_output.h"
#include "settings/snapshot.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace settings_cases;

// Must stay above kBelow, which is built from it: constants in one source file are initialised in
// the order they are written.
const std::string kSep(1, platform::kPathSeparator);
const std::string kBelow = "System" + kSep + "Vellacorde.ini";  // from a folder that is not System

// Binary mode keeps \r\n and \n as given, which the byte-for-byte comparisons rely on, and trunc
// drops what an earlier pass left. The stream closes on return, so the bytes are in the file
// before the code under test opens it.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives nullopt when there is no regular file at the path, so a comparison can tell a missing file
// from an empty one. The check follows links, so a link to a regular file yields the target's
// bytes, and it keeps a FIFO from being opened, which would block.
std::optional<std::string> readFile(const fs::path& path) {
    if (!fs::is_regular_file(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder per test, holding Game/System; the test runs in Game.
class SettingsFile : public ::testing::Test {
protected:
    // The random number keeps test processes that run side by side apart, and the counter keeps
    // tests within one process apart. The old directory is saved before the change so that
    // TearDown can return to it.
    void SetUp() override {
        static std::atomic<int> counter{0};
        std::random_device random;
        root_ = fs::temp_directory_path() /
                ("quendra-settings-" + std::to_string(random()) + "-" + std::to_string(counter++));
        fs::create_directories(root_ / "Game" / "System");
        previous_ = fs::current_path();
        fs::current_path(root_ / "Game");
    }
    // Leaves the folder before deleting it, so the process is never left in a directory that is
    // gone. Errors go to an error code because a test may have removed the System folder itself.
    void TearDown() override {
        fs::current_path(previous_);
        std::error_code ignored;
        // AReadOnlyFolderLeavesTheFileUnchanged takes the write permission off this folder.
        // Without giving it back, an ordinary user could not delete the files inside.
        fs::permissions(root_ / "Game" / "System", fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }
    fs::path folder() const { return root_ / "Game" / "System"; }
    fs::path settings() const { return folder() / "Vellacorde.ini"; }
    fs::path backup() const { return folder() / "Vellacorde.ini.bak"; }
    // The name the rewrite uses for its new contents. Tests look for it to see whether a rewrite
    // cleaned up, or plant something there to block one.
    fs::path temporary() const { return folder() / "Vellacorde.ini.quendra.tmp"; }
    // The names in the settings folder other than the settings file.
    std::vector<std::string> othersIn(const fs::path& where) const {
        // Lists folders, links and files alike, in no set order, so callers here only ask whether
        // the list is empty.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(where))
            if (entry.path().filename() != "Vellacorde.ini") names.push_back(entry.path().filename().string());
        return names;
    }

    struct Read {
        bool found;
        std::string value;
    };
    // Activation's reading without its rewrite: the recovery, then the snapshot.
    static Read read() {
        // The recovery has to come first: it may move a backup back into place, and the snapshot
        // must then read that file's value.
        recoverSettingsFile();
        const SettingsSnapshot s = readSettingsSnapshot("Quendra");
        // strnlen gives the full field size when it meets no zero byte, so a smaller result proves
        // that the text ends inside the array.
        EXPECT_LT(strnlen(s.reverbVolume, sizeof s.reverbVolume), sizeof s.reverbVolume)
            << "the value is not ended inside its field";
        return {s.reverbVolumeFound, s.reverbVolume};
    }
    // What activation does with the file: the read, then the rewrite when nothing was found.
    static std::string activate() {
        // Unlike read(), this may change the disk, so tests that call it check the files
        // afterwards as well as the value.
        const SettingsSnapshot s = readAndMendSettings("Quendra");
        EXPECT_LT(strnlen(s.reverbVolume, sizeof s.reverbVolume), sizeof s.reverbVolume)
            << "the value is not ended inside its field";
        return s.reverbVolume;
    }

    // Built anew for each test, so recorded calls and planned failures do not carry over from one
    // test to the next. Within a test, loops clear the failures themselves.
    fake::FakePlatform fake_;
    fs::path root_;
    fs::path previous_;
};

TEST_F(SettingsFile, TableOfFilesReadThenRewrittenAsActivationDoes) {
    for (const auto& c : kFileCases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Each case starts without a settings file, so one whose before is unset really tests a
        // missing file. On the first pass there is nothing to remove, hence the ignored error.
        fs::remove(settings(), ignored);
        if (c.before) writeFile(settings(), *c.before);

        const Read first = read();
        EXPECT_EQ(first.found, c.found);
        EXPECT_EQ(first.value, c.value);
        // A value that was found needs no default: reading must leave the bytes alone, and the
        // rewrite half of the test is skipped.
        if (c.found) {
            EXPECT_EQ(readFile(settings()), c.before);
            continue;
        }
        EXPECT_TRUE(writeDefaultSettings());
        EXPECT_EQ(readFile(settings()), c.after);
        EXPECT_TRUE(othersIn(folder()).empty()) << "no backup or temporary file left";
        // Reading again proves that the written default is understood by the same reader: it now
        // counts as found, where the first read had only fallen back to a value.
        const Read second = read();
        EXPECT_TRUE(second.found);
        EXPECT_EQ(second.value, "1.0");
    }
}

// The settings file is never moved away or deleted: the new contents go
// beside it, are pushed to the disk, read back, and replace it in one step.
TEST_F(SettingsFile, TheRewriteReplacesTheFileInOneStep) {
    writeFile(settings(), "[Other]\nx=1\n");
    // Drops the calls recorded so far, so the list below holds the rewrite's calls only.
    fake_.clearCalls();
    EXPECT_TRUE(writeDefaultSettings());
    const std::string file = "System" + kSep + "Vellacorde.ini";
    const std::string temp = file + ".quendra.tmp";
    const std::vector<std::string> calls = fake_.callNames(
        {"moveFile", "replaceFile", "deleteFile", "createTextFile", "syncTextFile", "openTextFile", "closeTextFile"});
    // The old file is opened first and stays open while the temporary file is created and synced,
    // which is why two closes follow each other. The second open reads the new contents back, and
    // only after that close comes the replace. moveFile and deleteFile are watched too, so their
    // absence is part of the check.
    const std::vector<std::string> expected = {"openTextFile", "createTextFile", "syncTextFile", "closeTextFile",
                                               "closeTextFile", "openTextFile", "closeTextFile", "replaceFile"};
    EXPECT_EQ(calls, expected);
    std::vector<std::string> touched;
    // The order of calls does not show which file they act on. The arguments do: only the
    // temporary name is created, and the replace takes the temporary name first and the settings
    // file second.
    for (const auto& call : fake_.calls())
        if (call.method == "createTextFile" || call.method == "replaceFile") touched.push_back(call.args);
    EXPECT_EQ(touched, (std::vector<std::string>{temp, temp + "," + file}));
}

TEST_F(SettingsFile, OtherKeysAreReadByTheSameRulesAndNeverWritten) {
    struct Case {
        const char* name;
        std::string file;
        bool found;
        std::string value;
    } cases[] = {
        {"beside the reverb volume", "[PARAMETERS]\nReverbVolume=0.5\nLogLevel = info\n", true, " info"},
        {"any case, blanks in the key", "[parameters]\nlog level=trace\n", true, "trace"},
        {"in another section", "[PARAMETERS]\n[Other]\nLogLevel=info\n", false, ""},
        {"before the header", "LogLevel=info\n[PARAMETERS]\n", false, ""},
        {"empty", "[PARAMETERS]\nLogLevel=\r\n", false, ""},
        {"a longer key is another key", "[PARAMETERS]\nLogLevelX=info\n", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(settings(), c.file);
        char buffer[kSettingsValueSize];
        // Filled with a character other than zero, so the comparison below passes only if the
        // function itself ends the string, also when it finds nothing.
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        EXPECT_EQ(readSettingsValue("LogLevel", buffer), c.found);
        EXPECT_EQ(std::string(buffer), c.value);
        EXPECT_EQ(readFile(settings()), c.file);
    }
    fs::remove(settings());
    char buffer[kSettingsValueSize];
    EXPECT_FALSE(readSettingsValue("LogLevel", buffer));
    EXPECT_FALSE(fs::exists(settings())) << "reading another key creates no file";
}

TEST_F(SettingsFile, LocationFollowsTheCurrentDirectory) {
    struct Case {
        // A bare file name is expected when the last part of the directory is System in any case,
        // and the path through System otherwise. The whole part must match: /games/System2 and
        // /games/System/sub both lead to kBelow.
        const char16_t* directory;  // null: the directory cannot be read
        std::string path;
    } cases[] = {
        {u"/games/System", "Vellacorde.ini"},
        {u"/games/SYSTEM", "Vellacorde.ini"},
        {u"/games/system", "Vellacorde.ini"},
        {u"/games", kBelow},
        {u"/games/System2", kBelow},
        {u"/games/System/sub", kBelow},
        {u"/", kBelow},
        {u"NoSeparator", "Vellacorde.ini"},
        {nullptr, "Vellacorde.ini"},
    };
    for (const auto& c : cases) {
        fake_.overrideCurrentDirectory = c.directory != nullptr;
        fake_.currentDirectoryOverride = c.directory ? c.directory : u"";
        // Clears the failure planned for an unreadable directory, so that it cannot spill over
        // into a case placed after it.
        fake_.clearFailures();
        if (!c.directory) fake_.failAlways("currentDirectory");
        AString path;
        locateSettingsFile(path);
        EXPECT_EQ(std::string(path.chars()), c.path);
    }
}

TEST_F(SettingsFile, ARealFolderNamedSystemInAnyCaseHoldsTheFile) {
    for (const char* name : {"SYSTEM", "system", "System"}) {
        SCOPED_TRACE(name);
        // The name appears twice, as in SYSTEM/in/SYSTEM, but only the last part is the current
        // directory. The file is written there, so finding 0.75 shows that the lookup stayed in
        // that folder and did not go down into another System.
        const fs::path folder = root_ / name / "in" / name;
        fs::create_directories(folder);
        fs::current_path(folder);
        writeFile(folder / "Vellacorde.ini", "[PARAMETERS]\nReverbVolume=0.75\n");
        const Read r = read();
        EXPECT_TRUE(r.found);
        EXPECT_EQ(r.value, "0.75");
    }
    // From its parent the file is found one folder down.
    fs::current_path(root_ / "Game");
    // The different value, 0.3 instead of 0.75, shows that this file was read and not one from the
    // loop above.
    writeFile(settings(), "[PARAMETERS]\nReverbVolume=0.3\n");
    EXPECT_EQ(read().value, "0.3");
}

// What each failing file call of the rewrite leaves on disk: the old
// settings as they were, and nothing beside them.
TEST_F(SettingsFile, FailingFileOperationsKeepTheOldSettings) {
    // Three lines, which fixes the numbers in the table: copying takes readLine calls 1 to 3 for
    // the lines and call 4 to meet the end, so call 6 falls in the reading back of the new
    // contents. A change to this text means recounting nth.
    const std::string old = "; mine\r\n[Other]\r\nx=1\r\n";
    struct Case {
        const char* name;
        const char* method;
        // Which call of the method fails, counted from 1. For opens to read, the first is the old
        // settings file and the second is the temporary file being read back.
        int nth;
        // Without an old file a failed rewrite must leave no file at all, rather than an empty or
        // partial one.
        bool hadFile;
    } cases[] = {
        {"the settings file cannot be opened", "openTextFile:read", 1, true},
        {"it cannot be told whether the file is a link", "linkTarget", 1, true},
        {"it cannot be told whether the file is read-only", "isReadOnly", 1, true},
        {"the temporary file cannot be created", "createTextFile", 1, true},
        {"the first write fails", "writeBytes", 1, true},
        {"a later write fails", "writeBytes", 3, true},
        {"the last write fails", "writeBytes", 7, true},
        {"the new contents cannot be pushed to the disk", "syncTextFile", 1, true},
        {"the new contents cannot be read back", "openTextFile:read", 2, true},
        {"reading the old file fails at its first line", "readLine", 1, true},
        {"reading the old file fails in the middle", "readLine", 2, true},
        {"reading the old file fails where its end would be", "readLine", 4, true},
        {"reading the new contents back fails", "readLine", 6, true},
        {"the replace fails", "replaceFile", 1, true},
        {"no old file, the temporary file cannot be created", "createTextFile", 1, false},
        {"no old file, a write fails", "writeBytes", 2, false},
        {"no old file, the replace fails", "replaceFile", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(settings(), ignored);
        if (c.hadFile) writeFile(settings(), old);
        // Only one failure is planned per case, so the outcome can be put down to that call.
        fake_.clearFailures();
        fake_.failNth(c.method, c.nth);

        EXPECT_FALSE(writeDefaultSettings());
        EXPECT_EQ(readFile(settings()), c.hadFile ? std::optional<std::string>(old) : std::nullopt);
        EXPECT_TRUE(othersIn(folder()).empty()) << "nothing left beside the settings file";
    }
    fake_.clearFailures();
}

// Should even the clean-up fail, the next activation removes the temporary
// file: the settings file beside it was never touched.
TEST_F(SettingsFile, ATemporaryFileLeftBehindGoesAtTheNextActivation) {
    const std::string old = "[Other]\nx=1\n";
    writeFile(settings(), old);
    // Two failures are needed: the replace, so that the temporary file is still there, and the
    // delete that would then clean it up.
    fake_.failNth("replaceFile", 1);
    fake_.failNth("deleteFile", 1);
    EXPECT_FALSE(writeDefaultSettings());
    EXPECT_EQ(readFile(settings()), old);
    EXPECT_TRUE(fs::exists(temporary()));

    // A kill halfway through writing leaves a piece of the new contents.
    writeFile(temporary(), "[Oth");
    EXPECT_EQ(activate(), "1.0");
    // The old text is followed by the two lines once, so the new contents came from the settings
    // file and not from the piece in the temporary file.
    EXPECT_EQ(readFile(settings()), old + kTwoLines);
    EXPECT_TRUE(othersIn(folder()).empty());
}

// A read that failed (the file briefly locked, a bad sector) takes the value
// for missing, and the rewrite that follows must not replace the user's value.
TEST_F(SettingsFile, ARewriteAfterAFailedReadKeepsTheUsersValue) {
    const std::string old = "[PARAMETERS]\r\nReverbVolume=0.5\r\n[Other]\r\nx=1\r\n";
    for (const char* failing : {"openTextFile:read", "readLine"}) {
        SCOPED_TRACE(failing);
        writeFile(settings(), old);
        fake_.clearFailures();
        // The single failure is used up by the read below, so the rewrite after it can read the
        // file and see that the value is there.
        fake_.failNth(failing, 1);
        const Read r = read();
        EXPECT_FALSE(r.found);
        EXPECT_EQ(r.value, "1.0");
        // True although nothing changed: the rewrite looks for the key in the file itself and does
        // not rely on the failed read. Here 1.0 lived in memory only, while 0.5 stayed on disk.
        EXPECT_TRUE(writeDefaultSettings());
        EXPECT_EQ(readFile(settings()), old);
        EXPECT_EQ(read().value, "0.5");
    }
    fake_.clearFailures();
}

// Memory too short to build the backup's or the temporary file's name must
// not make the settings file stand for either (deleted, or replaced by itself).
TEST_F(SettingsFile, NoMemoryForTheNamesTouchesNothing) {
    const std::string old = "[Other]\nx=1\n";
    writeFile(settings(), old);
    writeFile(backup(), "[Other]\n");
    // The backup's name or the temporary file's, with its terminator.
    for (const size_t size : {sizeof("System/Vellacorde.ini.bak"), sizeof("System/Vellacorde.ini.quendra.tmp")}) {
        fake::ArrayAllocationFailure noRoom(size);
        EXPECT_FALSE(read().found);
        EXPECT_FALSE(writeDefaultSettings());
    }
    EXPECT_EQ(readFile(settings()), old);
    EXPECT_EQ(readFile(backup()), "[Other]\n");
    EXPECT_FALSE(fs::exists(temporary()));
}

// Buffered writes may all succeed and the data still not reach the disk
// (a full disk shows only at the close): the file is read back.
class ShortWrites final : public fake::ForwardingServices {
public:
    using ForwardingServices::ForwardingServices;
    // With 3, the first two writes reach the inner service and the third and later ones are
    // dropped, which leaves a file cut off in the middle.
    int dropFrom = 1;  // this write and every later one lose their bytes, reporting success
    bool writeBytes(platform::TextFile* f, const char* d, size_t n) noexcept override {
        // The count goes up before the comparison, so the first write is number 1. The short
        // circuit is what loses the bytes: once the limit is reached the inner call is never made
        // and true is returned.
        return ++writes_ >= dropFrom || inner_.writeBytes(f, d, n);
    }

private:
    int writes_ = 0;
};

TEST_F(SettingsFile, WritesLostAtTheCloseKeepTheOldSettings) {
    const std::string old = "[PARAMETERS]\na=1\n[Other]\nb=2\n";
    for (int dropFrom : {1, 3, 5}) {
        SCOPED_TRACE(dropFrom);
        writeFile(settings(), old);
        // Made anew for each pass so that its count of writes starts from zero.
        ShortWrites lossy(fake_);
        // All writes report success, so only reading the temporary file back can reveal the loss.
        // The replace must not have happened by then.
        lossy.dropFrom = dropFrom;
        EXPECT_FALSE(writeDefaultSettings());
        EXPECT_EQ(readFile(settings()), old);
        EXPECT_TRUE(othersIn(folder()).empty());
    }
}

TEST_F(SettingsFile, BackupsAreMovedBackKeptOrDeletedByWhatTheyHold) {
    for (const auto& c : kBackupCases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(settings(), ignored);
        if (c.settings) writeFile(settings(), *c.settings);
        // Written on each pass, which also overwrites a backup that the previous case was expected
        // to keep.
        writeFile(backup(), c.backup);

        // The full activation is used because the outcome joins both steps: what the recovery does
        // with the backup decides what the read finds and whether a default is written.
        EXPECT_EQ(activate(), c.value);
        EXPECT_EQ(readFile(settings()), c.settingsAfter);
        EXPECT_EQ(readFile(backup()), c.backupAfter);
        EXPECT_FALSE(fs::exists(temporary()));
        // The next activation finds the same and changes nothing.
        EXPECT_EQ(activate(), c.value);
        EXPECT_EQ(readFile(settings()), c.settingsAfter);
        EXPECT_EQ(readFile(backup()), c.backupAfter);
    }
}

// A backup is not deleted on a guess: when the settings file or the backup
// cannot be read to the end, or the delete fails, it stays.
TEST_F(SettingsFile, ABackupThatCannotBeComparedStays) {
    const std::string file = "[PARAMETERS]\nReverbVolume=0.5\nx=1\n";
    // Each line of the copy is also in the settings file, so nothing would be lost by deleting it.
    // That makes the planned failure the only reason for it to stay, as the last check of this
    // test confirms.
    const std::string copy = "[PARAMETERS]\nReverbVolume=0.5\n";
    const struct {
        const char* method;
        int nth;
    } failures[] = {{"openTextFile:read", 2}, {"openTextFile:read", 3}, {"readLine", 2},
                    {"readLine", 3},          {"deleteFile", 1}};
    for (const auto& f : failures) {
        SCOPED_TRACE(std::string(f.method) + " #" + std::to_string(f.nth));
        // Both files are written again each time, so one pass that wrongly deletes or changes a
        // file does not upset the next.
        writeFile(settings(), file);
        writeFile(backup(), copy);
        fake_.clearFailures();
        fake_.failNth(f.method, f.nth);
        recoverSettingsFile();
        EXPECT_EQ(readFile(backup()), copy);
        EXPECT_EQ(readFile(settings()), file);
    }
    fake_.clearFailures();
    // The same two files with no failure planned: this shows that the passes above kept the backup
    // because of the failures and not because of its contents.
    recoverSettingsFile();
    EXPECT_FALSE(fs::exists(backup())) << "compared in full, it goes";
}

TEST_F(SettingsFile, WhenTheBackupCannotBeMovedBackItStaysWhole) {
    const std::string old = "[PARAMETERS]\nReverbVolume=0.5\n";
    // The two ways back: a missing settings file calls for a move, an empty one for a replace.
    // Each pass blocks the one that its setup leads to.
    for (const char* method : {"moveFile", "replaceFile"}) {
        SCOPED_TRACE(method);
        std::error_code ignored;
        fs::remove(settings(), ignored);
        if (std::string(method) == "replaceFile") writeFile(settings(), "");  // empty: replaced, not moved
        writeFile(backup(), old);
        fake_.clearFailures();
        fake_.failAlways(method);
        EXPECT_EQ(activate(), "1.0");
        fake_.clearFailures();
        EXPECT_EQ(readFile(backup()), old);
        // No new file stands in its way.
        EXPECT_EQ(readFile(settings()), std::string(method) == "replaceFile" ? std::optional<std::string>("")
                                                                             : std::nullopt);
        // The next activation moves it back.
        EXPECT_EQ(activate(), "0.5");
        EXPECT_EQ(readFile(settings()), old);
        EXPECT_FALSE(fs::exists(backup()));
    }
}

// The player's read-only mark is the player's: the file is not rewritten and
// the default lives in memory only. The mark itself is tested, since as root
// every write is allowed.
TEST_F(SettingsFile, AReadOnlyFileIsNotRewritten) {
    // Holds one line more than the settings file, lost=0, so the backup is not a mere copy that
    // could be deleted.
    const std::string lines = "[Other]\nx=1\nlost=0\n";
    for (const bool withBackup : {false, true}) {
        SCOPED_TRACE(withBackup ? "with a backup" : "alone");
        const std::string old = "[Other]\nx=1\n";
        std::error_code ignored;
        // The second pass finds the file read-only from the first, and an ordinary user could not
        // write it again without this. On the first pass there is no file yet and the error is
        // ignored.
        fs::permissions(settings(), fs::perms::owner_write, fs::perm_options::add, ignored);
        writeFile(settings(), old);
        if (withBackup) writeFile(backup(), lines);
        fs::permissions(settings(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        EXPECT_EQ(activate(), "1.0");
        // False tells the caller that the default is not on disk, even though activation has
        // already handed out 1.0.
        EXPECT_FALSE(writeDefaultSettings());
        EXPECT_EQ(readFile(settings()), old);
        EXPECT_EQ(fs::status(settings()).permissions(),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        EXPECT_FALSE(fs::exists(temporary()));
        if (withBackup) {
            EXPECT_EQ(readFile(backup()), lines);
        }
        fs::remove(backup(), ignored);
    }
    // An empty read-only file is not replaced by a backup either.
    fs::permissions(settings(), fs::perms::owner_write, fs::perm_options::add);
    writeFile(settings(), "");
    writeFile(backup(), "[PARAMETERS]\nReverbVolume=0.5\n");
    fs::permissions(settings(), fs::perms::owner_read);
    // The value is 1.0 and not the backup's 0.5: the read-only mark holds back the recovery as
    // well as the rewrite.
    EXPECT_EQ(activate(), "1.0");
    EXPECT_EQ(readFile(settings()), "");
    EXPECT_EQ(readFile(backup()), "[PARAMETERS]\nReverbVolume=0.5\n");
}

TEST_F(SettingsFile, TheRewriteKeepsTheFilesPermissions) {
    writeFile(settings(), "[Other]\n");
    // The rewrite puts a different file in place of the old one, so the mode survives only if it
    // is carried over. Owner read and write alone is narrower than what a new file commonly gets,
    // so a lost mode would show.
    fs::permissions(settings(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(activate(), "1.0");
    EXPECT_EQ(readFile(settings()), "[Other]\n" + kTwoLines);
    EXPECT_EQ(fs::status(settings()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A settings file that is a link is followed: the file it leads to is
// rewritten in its own folder and the link stays.
TEST_F(SettingsFile, ALinkIsFollowedNotReplaced) {
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path real = elsewhere / "mine.ini";
    for (const bool relative : {true, false}) {
        SCOPED_TRACE(relative ? "relative link" : "absolute link");
        std::error_code ignored;
        // Removes the link itself and not the file it leads to.
        fs::remove(settings(), ignored);
        writeFile(real, "[Other]\r\nx=1\r\n");
        // A relative target counts from the link's own folder: from Game/System, two steps up and
        // down into elsewhere reach the real file. Resolved from the current directory, Game, the
        // same text would lead outside the test's root.
        fs::create_symlink(relative ? fs::path("..") / ".." / "elsewhere" / "mine.ini" : real, settings());
        EXPECT_EQ(activate(), "1.0");
        EXPECT_TRUE(fs::is_symlink(settings()));
        // The added lines end in \r\n because the file's own lines do; the files with \n endings
        // elsewhere in these tests get \n.
        EXPECT_EQ(readFile(real), "[Other]\r\nx=1\r\n[PARAMETERS]\r\nReverbVolume=1.0\r\n");
        EXPECT_TRUE(othersIn(folder()).empty());
        // Counts the entries in the target's folder. One means that the temporary file, which is
        // written there and not beside the link, is gone again.
        EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1)
            << "nothing beside the file it leads to";
        EXPECT_EQ(read().value, "1.0");
    }
    // A link to a read-only file changes nothing; a link that leads nowhere neither.
    fs::permissions(real, fs::perms::owner_read);
    EXPECT_FALSE(writeDefaultSettings());
    EXPECT_TRUE(fs::is_symlink(settings()));
    fs::permissions(real, fs::perms::owner_all);
    fs::remove(real);
    // The default is handed out from memory, and the missing target is not created through the
    // link.
    EXPECT_EQ(activate(), "1.0");
    EXPECT_TRUE(fs::is_symlink(settings()));
    EXPECT_FALSE(fs::exists(real));
    EXPECT_TRUE(othersIn(folder()).empty());
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Keeps the log's lines.
class KeptLog final : public platform::LogOutput {
public:
    // The log is started in the constructor's body, when text and previous_ are both built, since
    // starting it may already write lines here. setLogOutput hands back the output it replaces,
    // which the destructor needs.
    KeptLog() : previous_(platform::setLogOutput(this)) { startLog(LogLevel::Info, "kept.log"); }
    ~KeptLog() {
        // The log is stopped while this object is still the output, and only then is the earlier
        // output put back. Swapping the two would send closing lines, if there are any, to the
        // wrong place.
        stopLog();
        platform::setLogOutput(previous_);
    }
    platform::files::LogRefusal open(const char*, const char*, char* opened, size_t size) noexcept override {
        std::snprintf(opened, size, "kept.log");
        return platform::files::LogRefusal::None;
    }
    // The length is used because the bytes need not end in a zero.
    void write(const char* bytes, size_t length) noexcept override { text.append(bytes, length); }
    void close() noexcept override {}
    void tell(const char*) noexcept override {}
    std::string text;

private:
    platform::LogOutput* previous_;
};

// What a folder holds, name by name: a file's bytes, a link's target, the
// kind of anything else. Links are not followed.
std::map<std::string, std::string> snapshot(const fs::path& where) {
    std::map<std::string, std::string> entries;
    // By default this iterator does not go into folders reached through links, so a planted link
    // cannot draw files from elsewhere into the result.
    for (auto it = fs::recursive_directory_iterator(where); it != fs::recursive_directory_iterator(); ++it) {
        // symlink_status describes the link itself, where a plain status would report what it
        // leads to and hide that a link was swapped for a file.
        const fs::file_status status = it->symlink_status();
        const std::string name = fs::relative(it->path(), where).string();
        if (fs::is_symlink(status)) {
            entries[name] = "link to " + fs::read_symlink(it->path()).string();
        } else if (fs::is_regular_file(status)) {
            // Only regular files are opened: reading a FIFO with no writer would block the test.
            // The optional holds a value here because the type was just checked.
            entries[name] = "file " + *readFile(it->path());
        } else if (fs::is_directory(status)) {
            entries[name] = "folder";
        } else {
            entries[name] = "other";
        }
    }
    return entries;
}

// Files planted where the settings file, its backup and its temporary file
// go: links out of the folder, folders, FIFOs, a device. Activation returns,
// nothing outside the settings folder changes but the file a player's link
// for the settings file leads to, nothing the provider did not make
// disappears, and the log names what was left alone.
TEST_F(SettingsFile, PlantedFilesAreLeftAloneAndNamed) {
    const fs::path outside = root_ / "outside";
    const std::string secret = "root:x:0:0:root:/root:/bin/sh\n";
    const std::string mine = "[Other]\nx=1\n";
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and receive both folders as
        // arguments. An ASSERT inside one returns from the lambda only, not from the test.
        void (*plant)(const fs::path& folder, const fs::path& outside);
        std::optional<std::string> settingsAfter;  // the settings file's bytes, when it is a file then
        std::string logged;                        // a part of a warning
        bool targetRewritten = false;              // outside/mine.ini, a player's link's file, gets the key
    };
    const Case cases[] = {
        {"backup a link to a file outside, no settings file",
         [](const fs::path& f, const fs::path& o) { fs::create_symlink(o / "secret", f / "Vellacorde.ini.bak"); },
         kTwoLines, "Vellacorde.ini.bak is a link, not a backup the provider made: left alone"},
        {"backup a link to a file outside, an empty settings file",
         [](const fs::path& f, const fs::path& o) {
             writeFile(f / "Vellacorde.ini", "");
             fs::create_symlink(o / "secret", f / "Vellacorde.ini.bak");
         },
         kTwoLines, "Vellacorde.ini.bak is a link, not a backup the provider made: left alone"},
        {"backup a link to a folder",
         [](const fs::path& f, const fs::path& o) { fs::create_symlink(o / "folder", f / "Vellacorde.ini.bak"); },
         kTwoLines, "Vellacorde.ini.bak is a link, not a backup the provider made: left alone"},
        {"backup a link to a FIFO",
         [](const fs::path& f, const fs::path& o) { fs::create_symlink(o / "fifo", f / "Vellacorde.ini.bak"); },
         kTwoLines, "Vellacorde.ini.bak is a link, not a backup the provider made: left alone"},
        {"backup a FIFO",
         [](const fs::path& f, const fs::path&) { ASSERT_EQ(mkfifo((f / "Vellacorde.ini.bak").c_str(), 0644), 0); },
         kTwoLines, "Vellacorde.ini.bak is a FIFO, a device or a socket, not a backup the provider made: left alone"},
        {"settings file a FIFO",
         [](const fs::path& f, const fs::path&) { ASSERT_EQ(mkfifo((f / "Vellacorde.ini").c_str(), 0644), 0); },
         std::nullopt, "Vellacorde.ini is a FIFO, a device or a socket, not a regular file: not read or written"},
        {"settings file a link to /dev/zero",
         [](const fs::path& f, const fs::path&) { fs::create_symlink("/dev/zero", f / "Vellacorde.ini"); },
         std::nullopt, "Vellacorde.ini is a link to /dev/zero, which is a FIFO, a device or a socket"},
        {"settings file a link to a FIFO, with a backup",
         [](const fs::path& f, const fs::path& o) {
             fs::create_symlink(o / "fifo", f / "Vellacorde.ini");
             // The backup holds 0.5, yet the expected value is still 1.0: with the settings file
             // leading to a FIFO, the backup is neither moved into its place nor read in its
             // stead.
             writeFile(f / "Vellacorde.ini.bak", "[PARAMETERS]\nReverbVolume=0.5\n");
         },
         std::nullopt, "the backup System/Vellacorde.ini.bak was kept: the settings file cannot be read"},
        {"settings file a link to a regular file elsewhere, the player's .tmp and a leftover beside it",
         [](const fs::path& f, const fs::path& o) {
             fs::create_symlink(o / "mine.ini", f / "Vellacorde.ini");
             // Ends in .tmp without the provider's own part of the name, so it belongs to the
             // player and must survive the rewrite that happens beside it.
             writeFile(o / "mine.ini.tmp", "the player's\n");
         },
         std::nullopt, "", true},
        {"a leftover of ours beside the file a link leads to",
         [](const fs::path& f, const fs::path& o) {
             fs::create_symlink(o / "mine.ini", f / "Vellacorde.ini");
             // The link is followed, so the rewrite's temporary name lies in the target's folder.
             // It is already taken there, so the rewrite stops and mine.ini keeps its bytes.
             writeFile(o / "mine.ini.quendra.tmp", "[Oth");
         },
         std::nullopt, "mine.ini.quendra.tmp is a file beside the one a link leads to, where the rewrite writes: left "
                       "alone"},
        {"temporary file a link to a file outside",
         [](const fs::path& f, const fs::path& o) {
             writeFile(f / "Vellacorde.ini", "[Other]\nx=1\n");
             fs::create_symlink(o / "secret", f / "Vellacorde.ini.quendra.tmp");
         },
         "[Other]\nx=1\n", "Vellacorde.ini.quendra.tmp is a link, where the rewrite writes: left alone"},
        {"temporary file a folder",
         [](const fs::path& f, const fs::path&) {
             writeFile(f / "Vellacorde.ini", "[Other]\nx=1\n");
             // Not empty, so removing it would lose the inner folder too; the comparison of the
             // folder's contents would show that.
             fs::create_directories(f / "Vellacorde.ini.quendra.tmp" / "inside");
         },
         "[Other]\nx=1\n", "Vellacorde.ini.quendra.tmp is a folder, where the rewrite writes: left alone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Both trees are built anew for each case. mkfifo fails on a name that exists, so the
        // outside folder has to be cleared before the FIFO is made again.
        fs::remove_all(folder(), ignored);
        fs::remove_all(outside, ignored);
        fs::create_directories(folder());
        fs::create_directories(outside / "folder");
        writeFile(outside / "secret", secret);
        writeFile(outside / "folder" / "inside", secret);
        writeFile(outside / "mine.ini", mine);
        ASSERT_EQ(mkfifo((outside / "fifo").c_str(), 0644), 0);
        c.plant(folder(), outside);
        // Both pictures are taken after planting and before activation, so any difference later
        // comes from the code under test.
        const auto outsideBefore = snapshot(outside);
        const auto folderBefore = snapshot(folder());

        // Declared before the future, so it is destroyed after it: the activation thread never
        // writes to a log that is gone.
        KeptLog log;
        // A read that waits for ever fails the test instead of hanging it.
        auto activation = std::async(std::launch::async, [] { return activate(); });
        // The future that std::async returns waits for its thread when destroyed, so returning
        // from the test would hang as well. Ending the process is the way out, and the flush
        // before it matters because _Exit need not write buffered output.
        if (activation.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "activation does not return";
            std::fflush(nullptr);
            std::_Exit(1);
        }
        // Also the point where the other thread is known to be done, so the log's text and the
        // folders can be read after it.
        EXPECT_EQ(activation.get(), "1.0");

        auto outsideAfter = snapshot(outside);
        // The one change allowed outside is checked exactly, then undone in the copy of the map,
        // so the full comparison below still covers the remaining entries.
        if (c.targetRewritten) {
            EXPECT_EQ(outsideAfter["mine.ini"], "file " + mine + kTwoLines);
            outsideAfter["mine.ini"] = "file " + mine;
        }
        EXPECT_EQ(outsideAfter, outsideBefore) << "outside the settings folder";
        const auto folderAfter = snapshot(folder());
        for (const auto& [name, what] : folderBefore) {
            // Skipped only where the case expects the settings file to be a regular file
            // afterwards; its bytes are then compared on their own further down.
            if (name == "Vellacorde.ini" && c.settingsAfter) continue;
            EXPECT_EQ(folderAfter.count(name) ? folderAfter.at(name) : "gone", what) << name;
        }
        // The other direction of the comparison: apart from the settings file, activation may not
        // add names, such as a temporary file it failed to clean up.
        for (const auto& [name, what] : folderAfter)
            EXPECT_TRUE(folderBefore.count(name) || name == "Vellacorde.ini") << name << " made and left";
        if (c.settingsAfter) {
            EXPECT_EQ(readFile(settings()), c.settingsAfter);
        }
        EXPECT_NE(log.text.find(c.logged), std::string::npos) << c.logged << "\n" << log.text;
    }
    std::error_code ignored;
    fs::remove_all(outside, ignored);
}

TEST_F(SettingsFile, ASettingsFileThatIsAFolderIsLeftAlone) {
    fs::create_directories(settings());
    // A backup with a usable value is present, so 1.0 below shows that it was not moved over or
    // into the folder, even though no settings could be read.
    writeFile(backup(), "[PARAMETERS]\nReverbVolume=0.5\n");
    EXPECT_EQ(read().value, "1.0");
    EXPECT_FALSE(read().found);
    EXPECT_FALSE(writeDefaultSettings());
    EXPECT_TRUE(fs::is_directory(settings()));
    EXPECT_TRUE(fs::is_empty(settings()));
    EXPECT_EQ(readFile(backup()), "[PARAMETERS]\nReverbVolume=0.5\n");
    EXPECT_FALSE(fs::exists(temporary()));
}

TEST_F(SettingsFile, AFolderWhereTheTemporaryFileGoesStopsTheRewrite) {
    const std::string old = "[Other]\n";
    writeFile(settings(), old);
    // Left empty on purpose of the check at the end: some delete calls also remove an empty
    // folder, and this one must survive.
    fs::create_directories(temporary());
    EXPECT_EQ(activate(), "1.0");
    EXPECT_EQ(readFile(settings()), old);
    EXPECT_TRUE(fs::is_directory(temporary()));
}

// As root a folder's mode is not enforced: the rewrite then runs in a child
// that has become an ordinary user.
TEST_F(SettingsFile, AReadOnlyFolderLeavesTheFileUnchanged) {
    const std::string old = "[Other]\nx=1\n";
    writeFile(settings(), old);
    // Owner everything, others read and enter: the ordinary user in the child must be able to pass
    // through both folders to reach System.
    for (const fs::path& p : {root_, root_ / "Game"})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Starts as true so that the check at the end passes only if one of the branches has
    // established the opposite.
    bool rewritten = true;
    if (getuid() != 0) {
        rewritten = writeDefaultSettings();
    } else {
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            constexpr uid_t kNobody = 65534;
            // The group is changed first, since after setuid the process no longer has the right
            // to do it. Exit codes 77 and 78 tell the parent that the setup did not hold, which
            // leads to a skip and not a failure.
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(77);
            // Tries the folder's mode directly. If this user can still create a file there, the
            // mode is not enforced and the test would prove nothing.
            std::FILE* probe = std::fopen("System/probe", "w");
            if (probe) _exit(78);
            const SettingsSnapshot s = readAndMendSettings("Quendra");
            // _exit ends the child without running TearDown, which would delete the folder that
            // the parent still has to check. Code 0 means that the value was neither found nor
            // written.
            _exit(!s.reverbVolumeFound && !s.reverbVolumeWritten ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 78)
            GTEST_SKIP() << "no ordinary user for whom the folder's mode holds";
        // Any code but 0 counts as a rewrite, so an unexpected result in the child fails the test
        // instead of passing unnoticed.
        rewritten = WEXITSTATUS(status) != 0;
    }
    EXPECT_FALSE(rewritten);
    EXPECT_EQ(readFile(settings()), old);
    EXPECT_TRUE(othersIn(folder()).empty());
}

TEST_F(SettingsFile, NoSystemFolderMeansNoFileAndAClearResult) {
    fs::remove_all(root_ / "Game" / "System");
    EXPECT_FALSE(read().found);
    EXPECT_FALSE(writeDefaultSettings());
    // A missing folder is not created for the sake of the default.
    EXPECT_FALSE(fs::exists(root_ / "Game" / "System"));
}

TEST_F(SettingsFile, ANullBufferIsRefused) {
    // The key is present with a value, so the false below can only come from the missing buffer
    // and not from a failed search.
    writeFile(settings(), "[PARAMETERS]\nReverbVolume=0.5\n");
    EXPECT_FALSE(readSettingsValue(kReverbVolumeKey, nullptr));
}

}  // namespace
}  // namespace quendra
