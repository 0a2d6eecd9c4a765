// The log of the provider on FAudio, read back from its file: activation with
// a device (the offline renderer's) and without one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "core/entries.h"
#include "platform/posix/quendra_offline.h"

namespace quendra::test {
namespace {

// Reads in binary, so the text holds the bytes exactly as written. A file that can't be opened
// gives an empty string; a missing log then fails the expectations below instead of stopping the
// read.
std::string contentsOf(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        // The buffer has no terminating zero, so the count read decides how much is appended; a
        // read of 0 bytes, at the end or on an error, ends the loop.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

TEST(ProviderLog, ActivationWithAndWithoutADevice) {
    struct Case {
        const char* name;
        bool device;
        int32_t result;
        std::vector<std::string> lines;
    } cases[] = {
        {"device", true, 0,
         {"info: start-up", "info:   CorrectFilteredSends: automatic (not set)", "info: engine: FAudio",
          "info: filtered sends: corrected, since this engine filters a send over its destination's whole mix",
          "info: reverbs: shared by the samples of equal reverb parameters, since the filtered sends are corrected",
          "info: operation sets: one per host call, committed once, since this engine defers them and the "
          "filtered-send layer keeps their calls",
          ", 2 channels, channel mask 0x3, 44100 Hz; the engine mixes at 44100 Hz",
          "info: activation: done, 64 samples ready", "info: deactivation: the engine is gone", "info: shut-down"}},
        {"no device", false, 8,
         {"info: start-up", "info: engine: FAudio", "error: activation failed: no audio device: the engine finds none",
          "info: shut-down"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Own to this process: two suites running at once would otherwise
        // share one log, and the second writes a file of its own beside it.
        const std::string path = ::testing::TempDir() + "quendra-provider-log-" + std::to_string(QUENDRA_OLDER_HOST) +
                                 "-" + std::to_string(getpid()) + "-" + (c.device ? "device" : "none") + ".log";
        std::remove(path.c_str());
        setenv("QUENDRA_LOG_LEVEL", "info", 1);
        setenv("QUENDRA_LOG_FILE", path.c_str(), 1);
        if (c.device) {
            ASSERT_EQ(quendra_offline_enable(44100, 2), 0);
        } else {
            quendra_offline_disable();
            setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        }
        ASSERT_EQ(M3D_startup(), 0);
        EXPECT_EQ(M3D_activate(1), c.result);
        M3D_activate(0);
        EXPECT_EQ(M3D_shutdown(), 0);
        unsetenv("QUENDRA_LOG_LEVEL");
        unsetenv("QUENDRA_LOG_FILE");
        setenv("SDL_AUDIODRIVER", "disk", 1);
        quendra_offline_disable();
        const std::string text = contentsOf(path);
        // In this order, each a whole line or a part of one.
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const size_t found = text.find(line, at);
            EXPECT_NE(found, std::string::npos) << "\"" << line << "\" after byte " << at << " of\n" << text;
            if (found != std::string::npos) at = found + line.size();
        }
        const std::string name = QUENDRA_OLDER_HOST ? "Quendrah " : "Quendra ";
        EXPECT_EQ(text.rfind(name, 0), 0u) << text;  // the first line names the provider
        std::remove(path.c_str());
    }
}

}  // namespace
}  // namespace quendra::test
