#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "fake/alloc_counter.h"
#include "fake/fake_platform.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kSep(1, platform::kPathSeparator);
const std::string kBelow = "System" + kSep + "Vellacorde.ini";  // from a folder that is not System
const std::string kTwoLines = "[PARAMETERS]\nReverbVolume=1.0\n";

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::string> readFile(const fs::path& path) {
    if (!fs::is_regular_file(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder per test, holding Game/System; the test runs in Game.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        std::random_device random;
        root_ = fs::temp_directory_path() /
                ("quendra-settings-" + std::to_string(random()) + "-" + std::to_string(counter++));
        fs::create_directories(root_ / "Game" / "System");
        previous_ = fs::current_path();
        fs::current_path(root_ / "Game");
    }
    void TearDown() override {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::permissions(root_ / "Game" / "System", fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }
    fs::path settings() const { return root_ / "Game" / "System" / "Vellacorde.ini"; }
    fs::path backup() const { return root_ / "Game" / "System" / "Vellacorde.ini.bak"; }

    struct Read {
        bool found;
        std::string value;
    };
    static Read read() {
        char buffer[kSettingsValueSize + 8];
        std::fill(std::begin(buffer), std::end(buffer), '\x55');
        const bool found = readReverbVolume(buffer);
        EXPECT_EQ(buffer[kSettingsValueSize], '\x55') << "wrote past the caller's buffer";
        return {found, buffer};
    }

    fake::FakePlatform fake_;
    fs::path root_;
    fs::path previous_;
};

struct FileCase {
    const char* name;
    std::optional<std::string> before;  // none: no settings file
    bool found;
    std::string value;  // what the read leaves in the buffer
    std::string after;  // the file after the rewrite that activation makes when nothing was found
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

const FileCase kFileCases[] = {
    {"key with blanks, section and key in any case", "[Parameters]\nreverb volume = 0.5\n", true, " 0.5", ""},
    {"plain", "[PARAMETERS]\nReverbVolume=0.25\n", true, "0.25", ""},
    {"text after the header's 12 characters", "[parameters] x\nREVERBVOLUME=2\n", true, "2", ""},
    {"a value that is no number is still found", "[PARAMETERS]\nReverbVolume=loud\n", true, "loud", ""},
    {"tabs around the key", "[PARAMETERS]\n\tReverbVolume\t=0.5\n", false, "1.0",
     "[PARAMETERS]\n\tReverbVolume\t=0.5\nReverbVolume=1.0\n"},
    {"key spelt differently", "[PARAMETERS]\nReverb_Volume=0.5\n", false, "1.0",
     "[PARAMETERS]\nReverb_Volume=0.5\nReverbVolume=1.0\n"},
    {"something in front of the bracket", " [PARAMETERS]\nReverbVolume=0.5\n", false, "1.0",
     " [PARAMETERS]\nReverbVolume=0.5\n[PARAMETERS]\nReverbVolume=1.0\n"},
    {"key before the header", "ReverbVolume=0.5\n[PARAMETERS]\n", false, "1.0",
     "ReverbVolume=0.5\n[PARAMETERS]\nReverbVolume=1.0\n"},
    {"key in another section: inserted in front of it", "[PARAMETERS]\n[Other]\nReverbVolume=0.5\n", false, "1.0",
     "[PARAMETERS]\nReverbVolume=1.0\n[Other]\nReverbVolume=0.5\n"},
    {"empty value replaced in place", "; top\n[PARAMETERS]\na=1\nReverbVolume=\nb=2\n[X]\n", false, "1.0",
     "; top\n[PARAMETERS]\na=1\nReverbVolume=1.0\nb=2\n[X]\n"},
    {"inserted before the next section", "[PARAMETERS]\na=1\n\n[Next]\nc=3\n", false, "1.0",
     "[PARAMETERS]\na=1\n\nReverbVolume=1.0\n[Next]\nc=3\n"},
    {"section appended", "; comment\n[Other]\nx=1\n", false, "1.0", "; comment\n[Other]\nx=1\n" + kTwoLines},
    {"no file: exactly two lines", std::nullopt, false, "1.0", kTwoLines},
    {"empty file: exactly two lines", "", false, "1.0", kTwoLines},
    {"section appended after a last line without a line feed", "[Other]\nx=1", false, "1.0",
     "[Other]\nx=1\n" + kTwoLines},
    {"key appended after a last line without a line feed", "[PARAMETERS]\na=1", false, "1.0",
     "[PARAMETERS]\na=1\nReverbVolume=1.0\n"},
    {"only the first section receives the key", "[PARAMETERS]\n[PARAMETERS]\nReverbVolume=\n", false, "1.0",
     "[PARAMETERS]\nReverbVolume=1.0\n[PARAMETERS]\nReverbVolume=\n"},
    {"a later header starts the section again", "[PARAMETERS]\n[X]\n[parameters]\nReverbVolume=3\n", true, "3", ""},
    {"CR LF kept, added lines follow the file", "[Other]\r\nx=1\r\n", false, "1.0",
     "[Other]\r\nx=1\r\n[PARAMETERS]\r\nReverbVolume=1.0\r\n"},
    {"CR LF value read without its CR", "[PARAMETERS]\r\nReverbVolume=0.5\r\n", true, "0.5", ""},
    {"CR LF empty value is empty", "[PARAMETERS]\r\nReverbVolume=\r\nz=9\r\n", false, "1.0",
     "[PARAMETERS]\r\nReverbVolume=1.0\r\nz=9\r\n"},
    {"a lone CR stays in the value", "[PARAMETERS]\nReverbVolume=0.5\r \n", true, "0.5\r ", ""},
    {"NUL, Ctrl-Z and high bytes survive",
     "[Other]\nbin\0ary\x1a=\xff\n\x1a\n[PARAMETERS]\nReverbVolume=\n\0\0\n"s, false, "1.0",
     "[Other]\nbin\0ary\x1a=\xff\n\x1a\n[PARAMETERS]\nReverbVolume=1.0\n\0\0\n"s},
    {"a NUL ends the value", "[PARAMETERS]\nReverbVolume=\0 0.5\n"s, false, "1.0", kTwoLines},
    {"a value of 300 characters is cut to 255", "[PARAMETERS]\nReverbVolume=0.5" + repeat('7', 297) + "\n", true,
     "0.5" + repeat('7', 252), ""},
    {"a value of 2000 characters in pieces is cut to 255",
     "[PARAMETERS]\nReverbVolume=" + repeat('8', 2000) + "\n", true, repeat('8', 255), ""},
    {"a value that begins in the second piece",
     "[PARAMETERS]\nReverb" + repeat(' ', 1010) + "Volume=0.5\n", true, "0.5", ""},
    {"lines of 100 000 characters survive",
     repeat('x', 100000) + "\n[Other]\n" + repeat('=', 100000), false, "1.0",
     repeat('x', 100000) + "\n[Other]\n" + repeat('=', 100000) + "\n" + kTwoLines},
    {"a '[' in the rest of a long line does not end the section",
     "[PARAMETERS]\n" + repeat('a', 1023) + "[Next]\nReverbVolume=\n", false, "1.0",
     "[PARAMETERS]\n" + repeat('a', 1023) + "[Next]\nReverbVolume=1.0\n"},
    {"a header in the rest of a long line is no header",
     repeat('b', 1023) + "[PARAMETERS]\nReverbVolume=0.5\n", false, "1.0",
     repeat('b', 1023) + "[PARAMETERS]\nReverbVolume=0.5\n" + kTwoLines},
    {"a replaced key line goes with all of its pieces",
     "[PARAMETERS]\nReverbVolume=\0"s + repeat('z', 2000) + "\nnext=1\n", false, "1.0",
     "[PARAMETERS]\nReverbVolume=1.0\nnext=1\n"},
};

TEST_F(SettingsFile, TableOfFilesReadThenRewrittenAsActivationDoes) {
    for (const auto& c : kFileCases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(settings(), ignored);
        if (c.before) writeFile(settings(), *c.before);

        const Read first = read();
        EXPECT_EQ(first.found, c.found);
        EXPECT_EQ(first.value, c.value);
        if (c.found) {
            EXPECT_EQ(readFile(settings()), c.before);
            continue;
        }
        EXPECT_TRUE(writeDefaultSettings());
        EXPECT_EQ(readFile(settings()), c.after);
        EXPECT_FALSE(fs::exists(backup()));
        const Read second = read();
        EXPECT_TRUE(second.found);
        EXPECT_EQ(second.value, "1.0");
    }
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
    writeFile(settings(), "[PARAMETERS]\nReverbVolume=0.3\n");
    EXPECT_EQ(read().value, "0.3");
}

// What each failing file operation leaves on disk: never less than the old settings.
TEST_F(SettingsFile, FailingFileOperationsKeepTheOldSettings) {
    const std::string old = "; mine\r\n[Other]\r\nx=1\r\n";
    struct Case {
        const char* name;
        const char* method;
        int nth;
        bool hadFile;
        bool staleBackup;
    } cases[] = {
        {"move to the backup fails", "moveFile", 1, true, false},
        {"the stale backup cannot be deleted, so the move fails", "deleteFile", 1, true, true},
        {"the backup cannot be opened", "openTextFile:read", 1, true, false},
        {"the new file cannot be created", "openTextFile:write", 1, true, false},
        {"the first write fails", "writeBytes", 1, true, false},
        {"a later write fails", "writeBytes", 3, true, false},
        {"the last write fails", "writeBytes", 6, true, false},
        {"the new file cannot be read back", "openTextFile:read", 2, true, false},
        {"reading the backup fails at its first line", "readLine", 1, true, false},
        {"reading the backup fails in the middle", "readLine", 2, true, false},
        {"reading the backup fails where its end would be", "readLine", 4, true, false},
        {"reading the new file back fails", "readLine", 6, true, false},
        {"no old file, the new one cannot be created", "openTextFile:write", 1, false, false},
        {"no old file, a write fails", "writeBytes", 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(settings(), ignored);
        fs::remove(backup(), ignored);
        if (c.hadFile) writeFile(settings(), old);
        if (c.staleBackup) writeFile(backup(), "stale");
        fake_.clearFailures();
        fake_.failNth(c.method, c.nth);

        EXPECT_FALSE(writeDefaultSettings());
        EXPECT_EQ(readFile(settings()), c.hadFile ? std::optional<std::string>(old) : std::nullopt);
        EXPECT_EQ(readFile(backup()), c.staleBackup ? std::optional<std::string>("stale") : std::nullopt);
    }
    fake_.clearFailures();
}

// A read that failed (the file briefly locked, a bad sector) takes the value
// for missing, and the rewrite that follows must not replace the user's value.
TEST_F(SettingsFile, ARewriteAfterAFailedReadKeepsTheUsersValue) {
    const std::string old = "[PARAMETERS]\r\nReverbVolume=0.5\r\n[Other]\r\nx=1\r\n";
    for (const char* failing : {"openTextFile:read", "readLine"}) {
        SCOPED_TRACE(failing);
        writeFile(settings(), old);
        fake_.clearFailures();
        fake_.failNth(failing, 1);
        const Read r = read();
        EXPECT_FALSE(r.found);
        EXPECT_EQ(r.value, "1.0");
        EXPECT_TRUE(writeDefaultSettings());
        EXPECT_EQ(readFile(settings()), old);
        EXPECT_EQ(read().value, "0.5");
    }
    fake_.clearFailures();
}

// Memory too short to build the backup's name must not make the settings file
// its own backup (deleted, then moved onto itself).
TEST_F(SettingsFile, NoMemoryForTheBackupNameTouchesNothing) {
    const std::string old = "[Other]\nx=1\n";
    writeFile(settings(), old);
    {
        // "System/Vellacorde.ini.bak" and its terminator.
        fake::ArrayAllocationFailure noRoom(sizeof("System/Vellacorde.ini.bak"));
        EXPECT_FALSE(writeDefaultSettings());
    }
    EXPECT_EQ(readFile(settings()), old);
    EXPECT_EQ(readFile(backup()), std::nullopt);
}

TEST_F(SettingsFile, WhenTheOldFileCannotGoBackTheBackupKeepsItWhole) {
    const std::string old = "[Other]\nx=1\n";
    writeFile(settings(), old);
    fake_.failNth("openTextFile:write", 1);
    fake_.failNth("moveFile", 2);  // the move back
    EXPECT_FALSE(writeDefaultSettings());
    EXPECT_EQ(readFile(backup()), old);
    EXPECT_EQ(readFile(settings()), std::nullopt);
}

// Buffered writes may all succeed and the data still not reach the disk
// (a full disk shows only at the close): the file is read back.
class ShortWrites final : public platform::Services {
public:
    explicit ShortWrites(platform::Services& inner) : inner_(inner), previous_(platform::setServices(this)) {}
    ~ShortWrites() { platform::setServices(previous_); }
    int dropFrom = 1;  // this write and every later one lose their bytes, reporting success

    HRESULT coInitialize() noexcept override { return inner_.coInitialize(); }
    void coUninitialize() noexcept override { inner_.coUninitialize(); }
    HRESULT createInstance(const GUID& c, const GUID& i, void** o) noexcept override {
        return inner_.createInstance(c, i, o);
    }
    void x3dInitialize(uint32_t m, float s, X3DAUDIO_HANDLE& h) noexcept override { inner_.x3dInitialize(m, s, h); }
    void x3dCalculate(const X3DAUDIO_HANDLE& h, const X3DAUDIO_LISTENER* l, const X3DAUDIO_EMITTER* e,
                      uint32_t f, X3DAUDIO_DSP_SETTINGS* d) noexcept override {
        inner_.x3dCalculate(h, l, e, f, d);
    }
    platform::ModuleHandle loadModule(const char16_t* n) noexcept override { return inner_.loadModule(n); }
    platform::ModuleHandle findLoadedModule(const char16_t* n) noexcept override { return inner_.findLoadedModule(n); }
    void* findSymbol(platform::ModuleHandle m, const char* n) noexcept override { return inner_.findSymbol(m, n); }
    void releaseModule(platform::ModuleHandle m) noexcept override { inner_.releaseModule(m); }
    uint32_t currentDirectory(uint32_t s, char16_t* b) noexcept override { return inner_.currentDirectory(s, b); }
    bool fileExists(const char* p) noexcept override { return inner_.fileExists(p); }
    bool deleteFile(const char* p) noexcept override { return inner_.deleteFile(p); }
    bool moveFile(const char* f, const char* t) noexcept override { return inner_.moveFile(f, t); }
    platform::TextFile* openTextFile(const char* p, bool w) noexcept override { return inner_.openTextFile(p, w); }
    int readLine(platform::TextFile* f, char* b, int s) noexcept override { return inner_.readLine(f, b, s); }
    bool writeBytes(platform::TextFile* f, const char* d, size_t n) noexcept override {
        return ++writes_ >= dropFrom || inner_.writeBytes(f, d, n);
    }
    void closeTextFile(platform::TextFile* f) noexcept override { inner_.closeTextFile(f); }

private:
    platform::Services& inner_;
    platform::Services* previous_;
    int writes_ = 0;
};

TEST_F(SettingsFile, WritesLostAtTheCloseKeepTheOldSettings) {
    const std::string old = "[PARAMETERS]\na=1\n[Other]\nb=2\n";
    for (int dropFrom : {1, 3, 5}) {
        SCOPED_TRACE(dropFrom);
        writeFile(settings(), old);
        ShortWrites lossy(fake_);
        lossy.dropFrom = dropFrom;
        EXPECT_FALSE(writeDefaultSettings());
        EXPECT_EQ(readFile(settings()), old);
        EXPECT_FALSE(fs::exists(backup()));
    }
}

TEST_F(SettingsFile, ASettingsFileThatIsAFolderIsLeftAlone) {
    fs::create_directories(settings());
    EXPECT_EQ(read().value, "1.0");
    EXPECT_FALSE(read().found);
    EXPECT_FALSE(writeDefaultSettings());
    EXPECT_TRUE(fs::is_directory(settings()));
    EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(SettingsFile, AReadOnlyFolderLeavesTheFileUnchanged) {
    const std::string old = "[Other]\nx=1\n";
    writeFile(settings(), old);
    fs::permissions(root_ / "Game" / "System", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    {
        std::ofstream probe(root_ / "Game" / "System" / "probe");
        if (probe) GTEST_SKIP() << "permissions are not enforced for this user";
    }
    EXPECT_FALSE(writeDefaultSettings());
    EXPECT_EQ(readFile(settings()), old);
    EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(SettingsFile, AStaleBackupIsReplacedByTheRewrite) {
    writeFile(settings(), "[Other]\n");
    writeFile(backup(), "stale");
    EXPECT_TRUE(writeDefaultSettings());
    EXPECT_EQ(readFile(settings()), "[Other]\n" + kTwoLines);
    EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(SettingsFile, WithoutASettingsFileAStaleBackupIsLeftAlone) {
    writeFile(backup(), "stale");
    EXPECT_TRUE(writeDefaultSettings());
    EXPECT_EQ(readFile(settings()), kTwoLines);
    EXPECT_EQ(readFile(backup()), "stale");
}

TEST_F(SettingsFile, NoSystemFolderMeansNoFileAndAClearResult) {
    fs::remove_all(root_ / "Game" / "System");
    EXPECT_FALSE(read().found);
    EXPECT_FALSE(writeDefaultSettings());
    EXPECT_FALSE(fs::exists(root_ / "Game" / "System"));
}

TEST_F(SettingsFile, ANullBufferIsRefused) { EXPECT_FALSE(readReverbVolume(nullptr)); }

}  // namespace
}  // namespace quendra
