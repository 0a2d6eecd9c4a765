// Every platform call of binding, playback, the mix and the settings file made
// to fail in turn. Activation's engine calls are covered in activation_test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fake/provider_fixture.h"
#include "core/entries.h"
#include "core/host_binding.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;

const fs::path kSettings = fs::path("System") / "Vellacorde.ini";
const fs::path kBackup = fs::path("System") / "Vellacorde.ini.bak";

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class FaultInjectionTest : public fake::ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        previous_ = fs::current_path();
        std::random_device random;
        folder_ = fs::temp_directory_path() / ("quendra-faults-" + std::to_string(QUENDRA_OLDER_HOST) + "-" +
                                               std::to_string(random()) + std::to_string(random()));
        fs::create_directories(folder_ / "System");
        fs::current_path(folder_);
        ASSERT_EQ(M3D_startup(), 0);
    }
    void TearDown() override {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        ProviderTest::TearDown();
    }
    // Activate, allocate, bind, start: Playing; then everything goes again.
    void expectUsable() {
        fake.clearFailures();
        ASSERT_EQ(M3D_activate(1), 0);
        const ObjectHandle sample = M3D_allocate_3D_sample_handle();
        ASSERT_NE(sample, 0u);
        const SampleDataInfo info = {1, data_[0], sizeof data_[0], 22050, 16, 1};
        ASSERT_EQ(M3D_set_3D_sample_data(sample, &info), 1);
        M3D_start_3D_sample(sample);
        EXPECT_EQ(M3D_3D_sample_status(sample), static_cast<uint32_t>(Playing));
        EXPECT_EQ(M3D_activate(0), 0);
        EXPECT_EQ(fake.liveObjects(), 0);
    }
    fs::path previous_;
    fs::path folder_;
    int16_t data_[3][32] = {};
};

// Three samples bound, started, mixed, stopped, resumed, ended and released.
// `failedBinding` is the sample whose CreateSourceVoice fails, or -1;
// `refusedStart` the one whose start's submission the engine refuses.
void playScene(int16_t (&data)[3][32], int failedBinding, int refusedStart = -1) {
    ObjectHandle samples[3] = {};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        samples[i] = M3D_allocate_3D_sample_handle();
        ASSERT_NE(samples[i], 0u);
        const SampleDataInfo info = {1, data[i], sizeof data[i], 22050, 16, 1};
        const bool refused = i == failedBinding;
        EXPECT_EQ(M3D_set_3D_sample_data(samples[i], &info), refused ? 0 : 1);
        const SampleSlot* slot = slotFromHandle(samples[i]);
        ASSERT_NE(slot, nullptr);
        if (refused) {
            EXPECT_EQ(slot->sourceVoice, nullptr);
            EXPECT_EQ(slot->data, nullptr);
            EXPECT_EQ(slot->format.nBlockAlign, 0);
        }
        // Without a voice the slot stays Done; a start with nothing queued
        // leaves it as bound, Stopped; other voice calls' results are not looked at.
        const uint32_t done = Done;
        M3D_start_3D_sample(samples[i]);
        const uint32_t started = i == refusedStart ? static_cast<uint32_t>(Stopped) : static_cast<uint32_t>(Playing);
        EXPECT_EQ(M3D_3D_sample_status(samples[i]), refused ? done : started);
        M3D_set_3D_sample_volume(samples[i], SampleVolume(1));
        M3D_set_3D_position(samples[i], 1.0f, 0.0f, 2.0f);
        M3D_stop_3D_sample(samples[i]);
        EXPECT_EQ(M3D_3D_sample_status(samples[i]), refused ? done : static_cast<uint32_t>(Stopped));
        M3D_resume_3D_sample(samples[i]);
        EXPECT_EQ(M3D_3D_sample_status(samples[i]), refused ? done : static_cast<uint32_t>(Playing));
    }
    M3D_set_3D_position(M3D_3D_open_listener(), 0.5f, 0.0f, 0.0f);
    M3D_end_3D_sample(samples[0]);
    EXPECT_EQ(M3D_3D_sample_status(samples[0]), static_cast<uint32_t>(Done));
    for (ObjectHandle sample : samples) M3D_release_3D_sample_handle(sample);
    EXPECT_EQ(M3D_active_3D_sample_count(), 0);
}

TEST_F(FaultInjectionTest, EveryBindingPlaybackAndMixCallFailingInTurn) {
    // How often the scene makes each call.
    ASSERT_EQ(M3D_activate(1), 0);
    const int engineObjects = fake.liveObjects();
    fake.clearCalls();
    playScene(data_, -1);
    const std::vector<std::string> kinds = {
        "CreateSourceVoice", "SubmitSourceBuffer", "Start",  "Stop", "SetVolume", "SetFrequencyRatio",
        "SetOutputMatrix",   "SetOutputFilterParameters",
    };
    std::vector<int> counts;
    for (const std::string& kind : kinds) counts.push_back(fake.count(kind));
    EXPECT_EQ(counts[0], 3);
    for (size_t k = 0; k < kinds.size(); ++k) EXPECT_GT(counts[k], 0) << kinds[k];
    ASSERT_EQ(M3D_activate(0), 0);

    for (size_t k = 0; k < kinds.size(); ++k) {
        for (int nth = 1; nth <= counts[k]; ++nth) {
            SCOPED_TRACE(kinds[k] + " #" + std::to_string(nth));
            ASSERT_EQ(M3D_activate(1), 0);
            fake.failNth(kinds[k], nth);
            playScene(data_, kinds[k] == "CreateSourceVoice" ? nth - 1 : -1,
                      kinds[k] == "SubmitSourceBuffer" ? nth - 1 : -1);
            EXPECT_EQ(fake.liveObjects(), engineObjects);  // no source voice left
            EXPECT_EQ(M3D_activate(0), 0);
            EXPECT_EQ(fake.liveObjects(), 0);
            expectUsable();
        }
    }
}

// The read of the settings and the rewrite that adds the default: whatever
// file call fails, activation succeeds with the default volume and the file
// holds either what it held or that plus the key; never less.
TEST_F(FaultInjectionTest, EverySettingsFileCallFailingInTurn) {
    struct Case {
        const char* name;
        const char* file;  // null: no settings file
    };
    const Case cases[] = {
        {"no file", nullptr},
        {"other settings, no key", "; user's\r\n[Audio]\r\nDevice=2\r\n[PARAMETERS]\r\nOther=7\r\n[Video]\r\nW=640\r\n"},
    };
    // Recorded calls are counted in a clean run; readLine and writeBytes are
    // not recorded, and a file this short needs fewer than this many.
    constexpr int kUnrecordedBound = 24;
    const std::vector<std::string> kinds = {
        "currentDirectory", "openTextFile:read", "openTextFile:write", "createTextFile", "moveFile", "replaceFile",
        "deleteFile",       "readLine",          "writeBytes",         "syncTextFile",   "isReadOnly", "linkTarget",
        "fileFacts"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = c.file ? c.file : "";
        const auto prepare = [&] {
            std::error_code ignored;
            fs::remove(kSettings, ignored);
            fs::remove(kBackup, ignored);
            if (c.file) writeFile(kSettings, original);
        };
        prepare();
        fake.clearCalls();
        ASSERT_EQ(M3D_activate(1), 0);
        const std::string rewritten = contentOf(kSettings);
        ASSERT_NE(rewritten.find("ReverbVolume=1.0"), std::string::npos);
        const auto timesCalled = [&](const std::string& kind) {
            if (kind == "readLine" || kind == "writeBytes") return kUnrecordedBound;
            // Never called now; failing it may not change anything.
            if (kind == "openTextFile:write" || kind == "moveFile") return 1;
            int n = 0;
            for (const fake::Call& call : fake.calls()) {
                if (call.method == kind) ++n;
                if (call.method == "openTextFile" && kind == "openTextFile:" + call.args.substr(call.args.rfind(',') + 1))
                    ++n;
            }
            return n;
        };
        std::vector<int> counts;
        for (const std::string& kind : kinds) counts.push_back(timesCalled(kind));
        ASSERT_EQ(M3D_activate(0), 0);

        int rewritesPrevented = 0;
        for (size_t k = 0; k < kinds.size(); ++k) {
            for (int nth = 1; nth <= counts[k]; ++nth) {
                SCOPED_TRACE(kinds[k] + " #" + std::to_string(nth));
                prepare();
                fake.failNth(kinds[k], nth);
                gEngine.reverbVolume = -3.0f;
                EXPECT_EQ(M3D_activate(1), 0);
                EXPECT_EQ(gEngine.reverbVolume, 1.0f);
                fake.clearFailures();
                // The user's file stays whole under its own name, with nothing beside it.
                EXPECT_FALSE(fs::exists(kBackup));
                EXPECT_FALSE(fs::exists(kSettings.string() + ".quendra.tmp"));
                if (fs::exists(kSettings)) {
                    const std::string now = contentOf(kSettings);
                    EXPECT_TRUE(now == original || now == rewritten) << now;
                    rewritesPrevented += now == original;
                } else {
                    EXPECT_EQ(c.file, nullptr);
                }
                EXPECT_EQ(M3D_activate(0), 0);
                EXPECT_EQ(fake.liveObjects(), 0);
                expectUsable();
            }
        }
        // The failures did bite: some rewrites were given up.
        if (c.file) {
            EXPECT_GT(rewritesPrevented, 0);
        }
    }
}

}  // namespace
}  // namespace quendra
