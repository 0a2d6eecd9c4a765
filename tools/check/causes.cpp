/*
 * Turns the results of probes, loads, activations and test tones into short cause strings, then
 * uses those strings to tell a first failure from its consequences. An empty string means that no
 * shared cause is known, and such a failure is left as it is. afterEarlier has to be applied
 * before resultLine counts the steps, or one missing device would be counted as several problems.
 */
#include "causes.h"

#include <cctype>

namespace quendra::check {

// afterEarlier compares these texts, so each must stay distinct or unrelated failures would be
// merged.
const char kCauseRuntime[] = "runtime";
const char kCauseEngine[] = "engine";
const char kCauseNoDevice[] = "no device";
const char kCauseSilentDevice[] = "silent device";
const char kCauseStraySpatial[] = "stray X3DAudio";

namespace {

// Ignores case. The final test rejects prefixes: "X3DAudio1_7" against "X3DAudio1_7.dll" stops at
// index 11 with text left over.
bool sameName(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

size_t count(const std::vector<Step>& steps, Verdict verdict) {
    size_t n = 0;
    for (const Step& s : steps) n += s.verdict == verdict;
    return n;
}

std::string counted(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string engineCause(const EngineProbe& p) {
    // Must come before the sign test, since this code is itself a negative failure result and
    // would be reported as kCauseEngine.
    if (p.createResult == kClassNotRegistered) return kCauseRuntime;
    if (p.createResult < 0 || p.initializeResult < 0 || !p.counted) return kCauseEngine;
    if (p.deviceCount == 0) return kCauseNoDevice;
    return {};
}

std::string spatialCause(const SpatialProbe& p) {
    if (!p.found) return kCauseRuntime;
    if (!p.complete) return kCauseStraySpatial;
    return {};
}

std::string activationCause(int32_t result, const EngineProbe& engine) {
    // 8 is the provider's one word for an engine it could not open.
    return result == 8 ? engineCause(engine) : std::string();
}

std::string loadCause(LoadFailure failure, const std::vector<std::string>& missing,
                      const SpatialProbe& spatial, Platform platform) {
    if (failure != LoadFailure::MissingDependency) return {};
    const char* runtime = platform == Platform::Windows ? "X3DAudio1_7.dll" : "libFAudio.so.0";
    for (const std::string& m : missing)
        if (sameName(m, runtime)) return kCauseRuntime;
    // Found but lacking its functions: the provider cannot bind its imports.
    if (missing.empty() && spatial.found && !spatial.complete) return kCauseStraySpatial;
    return {};
}

std::string toneCause(const ToneOutcome& t) {
    // A tone that was not allocated or whose data was refused says nothing about the device, so no
    // cause is given.
    return t.allocated && t.dataAccepted && !t.finished ? kCauseSilentDevice : std::string();
}

Finding afterEarlier(const Finding& f, const std::vector<Finding>& earlier) {
    if (f.step.verdict != Verdict::Fail || f.cause.empty()) return f;
    for (const Finding& e : earlier) {
        // Only a Fail matches. Demoted findings are notes, so later repeats still match the first
        // failure.
        if (e.step.verdict == Verdict::Fail && e.cause == f.cause) {
            Finding told = f;
            told.step.verdict = Verdict::Note;
            told.step.what += " This follows from the failure above.";
            told.step.advice.clear();
            return told;
        }
    }
    return f;
}

std::string resultLine(const std::vector<Step>& steps) {
    size_t problems = count(steps, Verdict::Fail), warnings = count(steps, Verdict::Warn);
    if (problems > 0 && warnings > 0)
        return "Result: " + counted(problems, "problem", "problems") + " and " +
               counted(warnings, "warning", "warnings") + " found; see the [FAIL] and [warn] lines above.";
    if (problems > 0)
        return "Result: " + counted(problems, "problem", "problems") + " found; see the [FAIL] " +
               (problems == 1 ? "line" : "lines") + " above.";
    if (warnings > 0)
        return "Result: the providers work, but " + counted(warnings, "warning was", "warnings were") +
               " found; see the [warn] " + (warnings == 1 ? "line" : "lines") + " above.";
    // Steps holding only notes or passes go on to the success line; only an empty list stops here.
    if (steps.empty()) return "Result: nothing was checked.";
    return std::string("Result: everything works. Choose \"") + kProviderName + "\" in the game's audio menu.";
}

}  // namespace quendra::check
