// Runs the benchmarks, then prints what they mean side by side: each provider
// call against its floor measured in the same run, and the mix as real-time
// factors and shares of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// Drives the registered benchmarks through a console reporter that also keeps each successful
// run's CPU time and counters under its full benchmark name. After the run, the summary looks
// results up by literal name strings and prints derived rows. A measured name with no stored
// result, for example one a filter left out, loses its row without an error, so a renamed
// benchmark or argument must be renamed in these strings too.
constexpr double kFrameMicroseconds = 1e6 / 60.0;

struct Result {
    double cpuNanoseconds = 0.0;
    std::map<std::string, double> counters;
};

// The library reports times in the unit each benchmark was registered with, so they are brought to
// one unit before any are divided: 2.5 with kMicrosecond becomes 2500.
double toNanoseconds(double value, benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond: return value;
        case benchmark::kMicrosecond: return value * 1e3;
        case benchmark::kMillisecond: return value * 1e6;
        case benchmark::kSecond: return value * 1e9;
    }
    return value;
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The base class still prints the usual table; the loop below only collects.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates such as mean or median are passed over, as are failed runs. A repeated
            // benchmark keeps the values of its last repetition, because later runs overwrite the
            // same entry.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            Result& result = results[run.benchmark_name()];
            result.cpuNanoseconds = toNanoseconds(run.GetAdjustedCPUTime(), run.time_unit);
            for (const auto& [name, counter] : run.counters) result.counters[name] = counter.value;
        }
    }
    std::map<std::string, Result> results;
};

// The pointer leads into the reporter's map and is null for an unknown name. It stays valid
// through the summary, which adds and removes nothing.
const Result* find(const SummaryReporter& reporter, const std::string& name) {
    auto it = reporter.results.find(name);
    return it == reporter.results.end() ? nullptr : &it->second;
}

void ratio(const SummaryReporter& r, const char* label, const std::string& measured, const std::string& floor) {
    const Result* m = find(r, measured);
    const Result* f = find(r, floor);
    if (!m || !f) return;
    std::printf("%-44s %10.1f ns  floor %10.1f ns  ratio %5.2f\n", label, m->cpuNanoseconds, f->cpuNanoseconds,
                m->cpuNanoseconds / f->cpuNanoseconds);
}

void frameShare(const SummaryReporter& r, const char* label, const std::string& measured,
                const std::string& floor) {
    const Result* m = find(r, measured);
    if (!m) return;
    const double us = m->cpuNanoseconds / 1e3;
    // With 500 us against a frame of about 16,667 us this prints 3.00%. The line is left open
    // because the ratio may follow it.
    std::printf("%-44s %10.1f us  %5.2f%% of a 60 Hz frame", label, us, 100.0 * us / kFrameMicroseconds);
    // An empty floor name means there is no comparable floor, and a floor that did not run only
    // drops the ratio, not the row.
    if (const Result* f = floor.empty() ? nullptr : find(r, floor))
        std::printf("  ratio to 64 bare calculations %5.2f", m->cpuNanoseconds / f->cpuNanoseconds);
    std::printf("\n");
}

void summary(const SummaryReporter& r) {
    std::printf("\n== Summary (CPU time) ==\n");
    ratio(r, "spatializeSample with submix (6 calls)", "BM_Spatialize/1", "BM_Floor_Spatialize/1");
    ratio(r, "spatializeSample without submix (4 calls)", "BM_Spatialize/0", "BM_Floor_Spatialize/0");
    const std::string bare64 = "BM_Floor_Calculate64";
    frameShare(r, "listener change, 64 voices, null engine", "BM_RefreshListener/faudio:0", bare64);
    frameShare(r, "listener change, 64 voices, FAudio", "BM_RefreshListener/faudio:1", bare64);
    frameShare(r, "host frame, 64 voices, null engine", "BM_HostFrame/faudio:0", bare64);
    frameShare(r, "host frame, 64 voices, FAudio", "BM_HostFrame/faudio:1", bare64);
    frameShare(r, "one-shot sound, null engine", "BM_OneShot/faudio:0", "");
    frameShare(r, "one-shot sound, FAudio", "BM_OneShot/faudio:1", "");
    frameShare(r, "activation + deactivation, null engine", "BM_Activation/faudio:0", "");
    frameShare(r, "activation + deactivation, FAudio", "BM_Activation/faudio:1", "");

    for (const char* name : {"BM_BinauralVoice/moving:0", "BM_BinauralVoice/moving:1", "BM_AmbisonicDecoder",
                             "BM_AmbisonicEncode"}) {
        const Result* m = find(r, name);
        if (!m) continue;
        auto it = m->counters.find("cpu_ms_per_audio_s");
        if (it != m->counters.end()) std::printf("%-44s %10.3f ms CPU per audio second\n", name, it->second);
    }

    std::printf("\n%-8s %-9s %14s %14s %16s\n", "voices", "channels", "x real time", "core share",
                "share per voice");
    for (const auto& [name, result] : r.results) {
        // The slash belongs to the prefix: without it BM_RenderHeadphones would match too, and it
        // has no "channels" counter for the at() call below.
        if (name.rfind("BM_Render/", 0) != 0) continue;
        auto rt = result.counters.find("audio_s_per_cpu_s");
        if (rt == result.counters.end() || rt->second <= 0.0) continue;
        const int voices = static_cast<int>(result.counters.at("voices"));
        // The rate is audio seconds per CPU second, so its inverse is the part of one core needed
        // to keep up: 50 gives 0.02, or 2.0%, and with 64 voices about 0.03% each.
        const double core = 1.0 / rt->second;
        std::printf("%-8d %-9d %14.2f %13.1f%% ", voices, static_cast<int>(result.counters.at("channels")),
                    rt->second, 100.0 * core);
        if (voices > 0)
            std::printf("%15.2f%%\n", 100.0 * core / voices);
        else
            std::printf("%16s\n", "(idle)");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Activation reads and writes its settings file in the current directory.
    char folder[] = "/tmp/quendra-bench-XXXXXX";
    // mkdtemp writes the final name into the array itself, which is why it is a writable array and
    // can serve again for the removal at the end.
    if (!mkdtemp(folder) || chdir(folder) != 0) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    summary(reporter);
    benchmark::Shutdown();
    // rmdir removes only an empty directory, so the settings file has to go first.
    std::remove((std::string(folder) + "/Vellacorde.ini").c_str());
    rmdir(folder);
    return 0;
}
