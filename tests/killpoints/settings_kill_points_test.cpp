// The settings step of activation (the read, then the rewrite when nothing was
// found) run in a child process that dies just before one of its file calls,
// for each call in turn; then a fresh activation's step in the parent. At
// every kill point no line of the original files is missing from what is on
// disk and the settings file is whole (old or new); after the next complete
// step the disk is exactly as after a step that was never killed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fake/forwarding_services.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr int kKilled = 86;

// Every file call passes here; the one numbered `dieAt` ends the process first,
// as a crash, a kill or a power cut would: buffered writes are lost with it.
class DyingServices final : public fake::ForwardingServices {
public:
    explicit DyingServices(int dieAt) : ForwardingServices(platform::defaultServices()), dieAt_(dieAt) {}
    std::vector<std::string> kinds;  // of every call made, in order

    platform::FileFacts fileFacts(const char* p) noexcept override { return before("fileFacts"), inner_.fileFacts(p); }
    bool deleteFile(const char* p) noexcept override { return before("deleteFile"), inner_.deleteFile(p); }
    bool moveFile(const char* f, const char* t) noexcept override { return before("moveFile"), inner_.moveFile(f, t); }
    bool replaceFile(const char* f, const char* t) noexcept override {
        return before("replaceFile"), inner_.replaceFile(f, t);
    }
    bool isReadOnly(const char* p) noexcept override { return before("isReadOnly"), inner_.isReadOnly(p); }
    bool linkTarget(const char* p, char* t, uint32_t s) noexcept override {
        return before("linkTarget"), inner_.linkTarget(p, t, s);
    }
    platform::TextFile* openTextFile(const char* p, bool w) noexcept override {
        return before("openTextFile"), inner_.openTextFile(p, w);
    }
    platform::TextFile* createTextFile(const char* p) noexcept override {
        return before("createTextFile"), inner_.createTextFile(p);
    }
    int readLine(platform::TextFile* f, char* b, int s) noexcept override {
        return before("readLine"), inner_.readLine(f, b, s);
    }
    bool writeBytes(platform::TextFile* f, const char* d, size_t n) noexcept override {
        return before("writeBytes"), inner_.writeBytes(f, d, n);
    }
    bool syncTextFile(platform::TextFile* f) noexcept override { return before("syncTextFile"), inner_.syncTextFile(f); }
    void closeTextFile(platform::TextFile* f) noexcept override {
        before("closeTextFile");
        inner_.closeTextFile(f);
    }

private:
    void before(const char* kind) noexcept {
        if (++calls_ == dieAt_) _exit(kKilled);
        if (dieAt_ == 0) kinds.emplace_back(kind);
    }
    int dieAt_;
    int calls_ = 0;
};

// Activation's reading of the file, and its rewrite when nothing was found.
void settingsStep() { (void)readAndMendSettings("Quendra"); }

std::optional<std::string> readFile(const fs::path& path) {
    if (!fs::is_regular_file(path)) return std::nullopt;
    // In one read: character by character is slow in the sanitizer builds.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A reverb volume key line without a value: the rewrite replaces it by design.
bool emptyKeyLine(const std::string& line) {
    const std::string text(line.c_str());  // up to a NUL, as the reader sees it
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals + 1 != text.size()) return false;
    std::string key;
    for (char c : text.substr(0, equals))
        if (c != ' ') key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return key == "reverbvolume";
}

// The lines of a file without their endings, as views into `text`.
std::vector<std::string_view> linesOf(const std::optional<std::string>& text) {
    std::vector<std::string_view> lines;
    if (!text) return lines;
    const std::string_view all(*text);
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\n', start);
        const size_t next = end == std::string_view::npos ? all.size() : end + 1;
        std::string_view line = all.substr(start, next - start);
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = next;
    }
    return lines;
}

struct Start {
    const char* name;
    std::optional<std::string> settings;  // none: no settings file
    std::optional<std::string> backup;    // none: no backup
};

std::string largeFile() {
    // About 128 KB: many short lines, some long ones spread over read pieces,
    // the PARAMETERS section in the middle without the key.
    std::string text = "; a large settings file\r\n";
    for (int i = 0; text.size() < 128 * 1024; ++i) {
        if (i == 1000) text += "[PARAMETERS]\r\nOther=7\r\n[Video]\r\n";
        if (i % 500 == 250) text += "long" + std::to_string(i) + "=" + std::string(3000, 'a' + i % 26) + "\r\n";
        text += "key" + std::to_string(i) + "=value " + std::to_string(i * 7919 % 10007) + "\r\n";
    }
    return text;
}

const Start kStarts[] = {
    {"no file", std::nullopt, std::nullopt},
    {"no section", "; mine\r\n[Audio]\r\nDevice=2\r\n", std::nullopt},
    {"section without the key", "[PARAMETERS]\nOther=7\n[Video]\nW=640\n", std::nullopt},
    {"empty value", "[PARAMETERS]\nReverbVolume=\nx=1\n", std::nullopt},
    {"large file", largeFile(), std::nullopt},
    {"NUL and Ctrl-Z", "[Other]\nbin\0ary\x1a=\xff\n\x1a\n[PARAMETERS]\nReverbVolume=\n\0\0\n"s, std::nullopt},
    {"last line without a line feed", "[Other]\nx=1", std::nullopt},
    {"old backup holding a line of its own", "[Other]\nx=1\n", "[Other]\nx=1\nold=1\n"},
    {"old backup that is an earlier copy", "[PARAMETERS]\nReverbVolume=\ny=2\n", "[PARAMETERS]\ny=2\n"},
    {"old backup, no settings file", std::nullopt, "[PARAMETERS]\r\nReverbVolume=\r\nkeep=1\r\n"},
    {"old backup, empty settings file", "", "; kept\n[Other]\nz=3\n"},
};

// The test's name says which start it is.
void PrintTo(const Start& start, std::ostream* out) { *out << start.name; }

class SettingsKillPoints : public ::testing::TestWithParam<Start> {
protected:
    void SetUp() override {
        char folder[] = "/tmp/quendra-kill-points-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root_ = folder;
        fs::create_directories(root_ / "System");
        previous_ = fs::current_path();
        fs::current_path(root_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path settings() const { return root_ / "System" / "Vellacorde.ini"; }
    fs::path backup() const { return root_ / "System" / "Vellacorde.ini.bak"; }
    fs::path temporary() const { return root_ / "System" / "Vellacorde.ini.quendra.tmp"; }

    void prepare(const Start& start) const {
        std::error_code ignored;
        for (const fs::path& p : {settings(), backup(), temporary()}) fs::remove(p, ignored);
        if (start.settings) writeFile(settings(), *start.settings);
        if (start.backup) writeFile(backup(), *start.backup);
    }
    // Everything in the settings folder, by name.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(root_ / "System")) out.push_back(entry.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path root_;
    fs::path previous_;
};

TEST_P(SettingsKillPoints, NoLineIsEverLostAndTheNextActivationFinishes) {
    const Start& start = GetParam();

    // A step that is never killed: its file calls, and what it leaves.
    prepare(start);
    std::vector<std::string> kinds;
    {
        DyingServices counting(0);
        settingsStep();
        kinds = counting.kinds;
    }
    const std::optional<std::string> finalSettings = readFile(settings());
    const std::optional<std::string> finalBackup = readFile(backup());
    const std::vector<std::string> finalNames = names();
    ASSERT_TRUE(finalSettings.has_value());
    EXPECT_FALSE(fs::exists(temporary()));

    // The lines that must never be missing from the disk.
    std::set<std::string> original;
    for (const auto& text : {start.settings, start.backup})
        for (const std::string_view line : linesOf(text))
            if (!emptyKeyLine(std::string(line))) original.emplace(line);

    // Every call where the process may die; of long runs of reads and writes
    // of lines, a spread and the ones next to other calls.
    const auto streaming = [&](size_t i) { return kinds[i] == "readLine" || kinds[i] == "writeBytes"; };
    const size_t streamed = static_cast<size_t>(std::count_if(kinds.begin(), kinds.end(),
                                                              [](const std::string& k) { return k == "readLine" || k == "writeBytes"; }));
    const size_t stride = std::max<size_t>(1, streamed / 48);
    std::vector<int> killPoints;
    for (size_t i = 0, nth = 0; i < kinds.size(); ++i) {
        const bool edge = (i > 0 && !streaming(i - 1)) || (i + 1 < kinds.size() && !streaming(i + 1));
        if (!streaming(i) || edge || nth++ % stride == 0) killPoints.push_back(static_cast<int>(i) + 1);
    }

    for (const int dieAt : killPoints) {
        SCOPED_TRACE("killed before call " + std::to_string(dieAt) + ", " + kinds[static_cast<size_t>(dieAt) - 1]);
        prepare(start);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            DyingServices dying(dieAt);
            settingsStep();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), kKilled);

        // Whole or not at all: the settings file is the old one, the backup
        // moved back, or the new one.
        const std::optional<std::string> now = readFile(settings());
        EXPECT_TRUE(now == start.settings || now == start.backup || now == finalSettings)
            << "a settings file of " << (now ? now->size() : 0) << " bytes that is neither old nor new";
        const std::optional<std::string> files[] = {now, readFile(backup()), readFile(temporary())};
        std::unordered_set<std::string_view> onDisk;
        for (const auto& text : files)
            for (const std::string_view line : linesOf(text)) onDisk.insert(line);
        size_t missing = 0;
        for (const std::string& line : original) missing += onDisk.count(line) == 0;
        EXPECT_EQ(missing, 0u) << "lines of the original missing from the disk";

        // A fresh activation finishes the work.
        settingsStep();
        EXPECT_EQ(readFile(settings()), finalSettings);
        EXPECT_EQ(readFile(backup()), finalBackup);
        EXPECT_EQ(names(), finalNames);
        if (HasFailure()) break;
    }
    std::printf("kill points tried for \"%s\": %zu of %zu file calls\n", start.name, killPoints.size(), kinds.size());
    RecordProperty("kill_points", static_cast<int>(killPoints.size()));
}

INSTANTIATE_TEST_SUITE_P(Starts, SettingsKillPoints, ::testing::ValuesIn(kStarts),
                         [](const ::testing::TestParamInfo<Start>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ? *c : '_';
                             return name;
                         });

}  // namespace
}  // namespace quendra
