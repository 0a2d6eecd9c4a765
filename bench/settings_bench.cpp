// The recovery's comparison of a backup with the settings file, on files of
// 100 MB: one line, and short lines. Each file is read once, so the time
// grows with the sizes, whatever the lines' lengths. The backup holds one
// byte the settings file lacks at its very end, so the whole of both is
// compared and the backup is kept: every iteration does the same work.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/settings_file.h"

namespace quendra::bench {
namespace {

constexpr size_t kBytes = 100u << 20;

void writeFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// A folder of its own with System/Vellacorde.ini and its backup; the
// process works in it while the benchmark runs.
class SettingsFolder {
public:
    SettingsFolder(const std::string& backup, const std::string& settings) {
        char pattern[] = "/tmp/quendra-settings-bench-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        root_ = pattern;
        if (!getcwd(previous_, sizeof previous_) || chdir(root_.c_str()) != 0) std::abort();
        std::system("mkdir -p System");
        writeFile("System/Vellacorde.ini.bak", backup);
        writeFile("System/Vellacorde.ini", settings);
    }
    ~SettingsFolder() {
        std::remove("System/Vellacorde.ini.bak");
        std::remove("System/Vellacorde.ini");
        rmdir("System");
        if (chdir(previous_) != 0) std::abort();
        rmdir(root_.c_str());
    }

private:
    std::string root_;
    char previous_[4096] = {};
};

void recoverOnce(benchmark::State& state, const std::string& backup, const std::string& settings) {
    SettingsFolder folder(backup, settings);
    for (auto _ : state) recoverSettingsFile();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(backup.size() + settings.size()));
}

void BM_Recovery_OneLine(benchmark::State& state) {
    std::string line(kBytes, 'x');
    const std::string settings = "[PARAMETERS]\nReverbVolume=0.5\n" + line + "\n";
    line.back() = 'y';
    recoverOnce(state, line + "\n", settings);
}
BENCHMARK(BM_Recovery_OneLine)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Recovery_ShortLines(benchmark::State& state) {
    std::string lines;
    lines.reserve(kBytes + 64);
    for (int i = 0; lines.size() < kBytes; ++i) lines += "key" + std::to_string(i) + "=value of the line\n";
    const std::string settings = "[PARAMETERS]\nReverbVolume=0.5\n" + lines;
    lines += "one line more\n";
    recoverOnce(state, lines, settings);
}
BENCHMARK(BM_Recovery_ShortLines)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quendra::bench
