// One cause, one failure; the versions and the builds in the folder.
#include <gtest/gtest.h>

#include "causes.h"
#include "check_probes.h"
#include "diagnosis.h"
#include "installed.h"

namespace quendra::check {
namespace {

using probes::engine;
using probes::has;

SpatialProbe spatial(bool found, bool complete) {
    SpatialProbe p;
    p.found = found;
    p.complete = complete;
    return p;
}

// The steps of a run, told one after another as the check tells them.
std::vector<Finding> tell(const std::vector<Finding>& steps) {
    std::vector<Finding> told;
    // Each finding is compared with the findings already told, in the form in which they were
    // told, so the order of the steps matters: the first failure of a shared cause stays a failure
    // and the later ones become notes.
    for (const Finding& f : steps) told.push_back(afterEarlier(f, told));
    return told;
}

std::vector<Step> stepsOf(const std::vector<Finding>& found) {
    std::vector<Step> steps;
    for (const Finding& f : found) steps.push_back(f.step);
    return steps;
}

size_t failures(const std::vector<Finding>& found) {
    size_t n = 0;
    // The comparison adds 1 for a failure and 0 otherwise, so a consequence that was turned into a
    // note no longer counts.
    for (const Finding& f : found) n += f.step.verdict == Verdict::Fail;
    return n;
}

// What a run of both builds says, from the probes on: the engine, X3DAudio,
// then per build its load, its activation and its two tones.
std::vector<Finding> run(const EngineProbe& e, const SpatialProbe& x, bool loads, int32_t activation,
                         bool tonesFinish) {
    // Each step is first judged on its own and paired with its cause; nothing is folded until the
    // whole list goes through tell at the end. The engine is at index 0 and X3DAudio at index 1,
    // whatever the outcome, so the first build begins at index 2.
    std::vector<Finding> steps{{judgeEngine(e, Platform::Windows), engineCause(e)},
                               {judgeSpatial(x, Platform::Windows), spatialCause(x)}};
    for (const char* file : {"Quendra.m3d", "Quendrah.m3d"}) {
        if (!loads) {
            LoadResult failed;
            failed.error = 126;
            failed.reason = "The specified module could not be found.";
            std::vector<std::string> missing{"X3DAudio1_7.dll"};
            steps.push_back({judgeProviderLoad(file, failed, LoadFailure::MissingDependency, missing,
                                               Platform::Windows),
                             loadCause(LoadFailure::MissingDependency, missing, x, Platform::Windows)});
            // A provider that did not load cannot be activated, so its build adds this one step
            // and the `activation` argument has no effect. Such a run has 2 + 2 = 4 steps.
            continue;
        }
        steps.push_back({judgeActivation(activation, e), activationCause(activation, e)});
        // Tones need an active provider. With activation 0 each build adds three steps, one
        // activation and two tones, which makes 2 + 2 × 3 = 8 in all; with another result it adds
        // one.
        if (activation != 0) continue;
        for (const char* side : {"left", "right"}) {
            ToneOutcome t{true, true, tonesFinish, tonesFinish ? 400u : 5000u};
            steps.push_back({judgeTone(side, t), toneCause(t)});
        }
    }
    return tell(steps);
}

// Each case has one root cause that spoils several steps. With no device, the engine step and both
// activations fail, three failures in a run of four steps; after tell the engine step is the one
// failure and the activations are notes. With the silent device all four tones fail, and only the
// first, on the left, stays a failure.
TEST(CheckCauses, OneCauseGivesOneFailure) {
    // The value is above the largest int32_t, so it is written unsigned and cast; the result is
    // negative, as failed HRESULTs are.
    const int32_t failHr = static_cast<int32_t>(0x80004005u);
    struct Case {
        const char* name;
        std::vector<Finding> told;
        const char* failure;  // the one [FAIL] left
        const char* advice;
    } cases[] = {
        {"no device", run(engine(0, 0, true, 0), spatial(true, true), true, 8, true),
         "there is no audio device", "speakers or headphones"},
        // A Windows without the June 2010 runtime: no engine class, no
        // X3DAudio1_7.dll, and so neither provider loads.
        {"no runtime", run(engine(kClassNotRegistered, 0, false, 0), spatial(false, false), false, 8, true),
         "not registered", "DirectX End-User Runtime (June 2010)"},
        {"no X3DAudio", run(engine(0, 0, true, 1), spatial(false, false), false, 8, true),
         "X3DAudio1_7.dll was not found", "June 2010"},
        {"engine not created", run(engine(failHr, 0, false, 0), spatial(true, true), true, 8, true),
         "could not be created", "June 2010"},
        {"silent device", run(engine(0, 0, true, 1), spatial(true, true), true, 0, false),
         "Tone on the left: did not finish", "no other program holds the sound device"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(failures(c.told), 1u) << c.name;
        for (const Finding& f : c.told) {
            if (f.step.verdict == Verdict::Fail) {
                EXPECT_TRUE(has(f.step.what, c.failure)) << c.name << ": " << f.step.what;
                EXPECT_TRUE(has(f.step.advice, c.advice)) << c.name << ": " << f.step.advice;
            }
            // The consequences point back and give no advice of their own.
            if (f.step.verdict == Verdict::Note) {
                EXPECT_TRUE(has(f.step.what, "This follows from the failure above.")) << f.step.what;
                EXPECT_TRUE(f.step.advice.empty()) << f.step.advice;
            }
        }
        EXPECT_EQ(exitCodeFor(stepsOf(c.told)), 1) << c.name;
        EXPECT_TRUE(has(resultLine(stepsOf(c.told)), "Result: 1 problem found; see the [FAIL] line above."))
            << c.name;
    }
    // The missing runtime names the file it lacks in each build's note.
    const auto noRuntime = run(engine(kClassNotRegistered, 0, false, 0), spatial(false, false), false, 8, true);
    // Indices 2 and 3 are the two builds: they follow the engine and X3DAudio, and a build that
    // does not load adds one step only.
    EXPECT_TRUE(has(noRuntime[2].step.what, "Quendra.m3d cannot load: it needs X3DAudio1_7.dll"));
    EXPECT_TRUE(has(noRuntime[3].step.what, "Quendrah.m3d cannot load: it needs X3DAudio1_7.dll"));
}

TEST(CheckCauses, DifferentOrUnknownCausesStaySeparate) {
    // Two causes: two failures.
    std::vector<Finding> two = tell({{judgeEngine(engine(0, 0, true, 0), Platform::Windows), kCauseNoDevice},
                                     {judgeSpatial(spatial(false, false), Platform::Windows), kCauseRuntime}});
    EXPECT_EQ(failures(two), 2u);
    EXPECT_TRUE(has(resultLine(stepsOf(two)), "2 problems found; see the [FAIL] lines above."));
    // A failure of no known cause is never folded into another one.
    std::vector<Finding> unknown = tell({{judgeStartup(2, "Already started"), ""},
                                         {judgeStartup(2, "Already started"), ""}});
    // The two findings are the same to the letter, yet both stay failures: an empty cause matches
    // nothing, not even another empty one.
    EXPECT_EQ(failures(unknown), 2u);
    // Activation that fails though the engine probe found a device has a cause of its own.
    EXPECT_EQ(activationCause(8, engine(0, 0, true, 1)), "");
    // Result 2 stays without a cause even when the probe counted no device; with result 8 the same
    // probe gives the shared cause that folds the activations in the test above.
    EXPECT_EQ(activationCause(2, engine(0, 0, true, 0)), "");
    // An X3DAudio1_7.dll without its functions: the provider cannot bind its imports.
    EXPECT_EQ(loadCause(LoadFailure::MissingDependency, {}, spatial(true, false), Platform::Windows),
              kCauseStraySpatial);
    // The missing file is not the one the spatial probe looks for, and that probe found nothing
    // wrong, so there is no earlier failure to point back to.
    EXPECT_EQ(loadCause(LoadFailure::MissingDependency, {"quendra_absent.dll"}, spatial(true, true),
                        Platform::Windows),
              "");
    // The name is matched without regard to case, and a listed X3DAudio1_7.dll counts as the
    // missing runtime even when the probe found the library complete.
    EXPECT_EQ(loadCause(LoadFailure::MissingDependency, {"x3daudio1_7.DLL"}, spatial(true, true),
                        Platform::Windows),
              kCauseRuntime);
    // A damaged provider file is not explained by a missing runtime, so the failed spatial probe
    // carries no weight here.
    EXPECT_EQ(loadCause(LoadFailure::NotALibrary, {}, spatial(false, false), Platform::Windows), "");
}

TEST(CheckCauses, ResultLineCountsProblemsAndWarnings) {
    const Step ok{Verdict::Ok, "a", ""}, note{Verdict::Note, "b", ""}, warn{Verdict::Warn, "c", "d"},
        fail{Verdict::Fail, "e", "f"};
    // Notes are not counted at all, and warnings leave the exit code at 0. With a failure present
    // the line still counts the warnings, but the code is 1.
    struct Case {
        std::vector<Step> steps;
        const char* line;
        int code;
    } cases[] = {
        {{ok, note}, "Result: everything works. Choose \"DirectSound3D Hardware Support\" in the game's audio menu.", 0},
        {{ok, warn}, "Result: the providers work, but 1 warning was found; see the [warn] line above.", 0},
        {{warn, warn}, "Result: the providers work, but 2 warnings were found; see the [warn] lines above.", 0},
        {{fail, warn}, "Result: 1 problem and 1 warning found; see the [FAIL] and [warn] lines above.", 1},
        {{fail, fail, ok}, "Result: 2 problems found; see the [FAIL] lines above.", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resultLine(c.steps), c.line);
        EXPECT_EQ(exitCodeFor(c.steps), c.code) << c.line;
    }
}

TEST(CheckInstalled, BothBuildsInOneFolderAreAWarning) {
    Step s = judgeBothBuilds("Quendra.m3d", "Quendrah.m3d", Platform::Windows);
    EXPECT_EQ(s.verdict, Verdict::Warn);
    EXPECT_TRUE(has(s.what, "Both Quendra.m3d and Quendrah.m3d are in this folder")) << s.what;
    EXPECT_TRUE(has(s.what, "register \"DirectSound3D Hardware Support\"")) << s.what;
    EXPECT_TRUE(has(s.advice, "Keep only one")) << s.advice;
    EXPECT_TRUE(has(s.advice, "section 2")) << s.advice;
    // A native build folder holds both by design: only a note there.
    EXPECT_EQ(judgeBothBuilds("libquendra.so", "libquendrah.so", Platform::Linux).verdict, Verdict::Note);
}

// The product name matters as well as the number: 3.1 of another product is reported under that
// product's name, while 0.1.0 of Quendra is reported as differing from the check's 0.2.0. Either
// way it is a note, not a failure.
TEST(CheckInstalled, VersionFromTheFileProperties) {
    struct Case {
        FileVersion v;
        Verdict verdict;
        const char* what;
    } cases[] = {
        {{true, "Quendra", "0.2.0"}, Verdict::Ok, "Quendra.m3d is Quendra 0.2.0."},
        {{true, "Quendra", "0.1.0"}, Verdict::Note, "Quendra.m3d is Quendra 0.1.0, but this check is 0.2.0."},
        {{false, "", ""}, Verdict::Note, "Quendra.m3d has no version in its file properties"},
        {{true, "Other Sound", "3.1"}, Verdict::Note, "Quendra.m3d is Other Sound version 3.1"},
    };
    for (const Case& c : cases) {
        Step s = judgeVersion("Quendra.m3d", c.v, "0.2.0", Platform::Windows);
        EXPECT_EQ(s.verdict, c.verdict) << s.what;
        EXPECT_TRUE(has(s.what, c.what)) << s.what;
        if (c.verdict != Verdict::Ok) {
            EXPECT_FALSE(s.advice.empty()) << s.what;
        }
    }
    // Natively there is no version to read, and the check says why.
    Step native = judgeVersion("libquendra.so", {}, "0.2.0", Platform::Linux);
    EXPECT_TRUE(has(native.what, "a native library has no version resource")) << native.what;
}

}  // namespace
}  // namespace quendra::check
