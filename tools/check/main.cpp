// quendra-check: does with a provider what a game does (start it, switch the
// engine on, play a tone left and right, shut down) and says in plain words
// what works and what to do about what does not.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "causes.h"
#include "diagnosis.h"
#include "embedded_host.h"
#include "host_session.h"
#include "installed.h"
#include "platform/abi.h"
#include "platform/files.h"
#include "platform/log_output.h"
#include "settings/snapshot.h"
#include "settings/settings_file.h"
#include "core/host_abi.h"
#include "system.h"
#include "tone.h"

#ifndef QUENDRA_VERSION_TEXT
// Stands in when the build defines no version text. The same text is printed by --version and in
// the heading, and judgeVersion gets it as the version to hold each provider's file against.
#define QUENDRA_VERSION_TEXT "unknown"
#endif

namespace quendra::check {
namespace {

constexpr int kExitUsage = 2;
constexpr int kExitProblem = 1;
constexpr unsigned kGuardSeconds = 60;
constexpr uint32_t kToneRate = 22050;
// At 22050 samples a second, 400 ms come to 8820 samples, or 17640 bytes of 16-bit mono.
constexpr uint32_t kToneMs = 400;
// More than twelve times the length of the tone, so a slow start of the engine does not count as a
// tone that never ended.
constexpr unsigned kToneWaitMs = 5000;
constexpr uint32_t kStatusDone = 2;

// guardProcess gets the address of this pointer, not the text, so an assignment is all it takes to
// change the step it can see. Set it before each call that may hang or crash, and only to a string
// that lives as long as the process, such as a literal.
const char* gStep = "starting";
// Filled by say alone, one entry for each step told; the exit code and the closing line are worked
// out from it.
std::vector<Step> gSteps;
std::vector<Finding> gFindings;  // the steps with their causes, for one failure per cause

// Each tag is six characters wide, so the texts line up and the seven spaces before the advice
// match the tag and its blank. A verdict without a case of its own is shown as a failure.
const char* tagOf(Verdict v) {
    switch (v) {
    case Verdict::Ok: return "[ ok ]";
    case Verdict::Note: return "[note]";
    case Verdict::Warn: return "[warn]";
    default: return "[FAIL]";
    }
}

// Every result goes through here. afterEarlier sees the findings told so far, so the new one is
// added only after that call. What it returns, not the step passed in, is printed and kept, so the
// exit code agrees with what the user read.
void say(const Step& step, const std::string& cause = {}) {
    const Finding told = afterEarlier({step, cause}, gFindings);
    gFindings.push_back(told);
    const Step& s = told.step;
    const char* tag = tagOf(s.verdict);
    std::printf("%s %s\n", tag, s.what.c_str());
    if (s.verdict != Verdict::Ok && !s.advice.empty()) std::printf("       What to do: %s\n", s.advice.c_str());
    // Flushed for each step, so the lines already told are not lost in a buffer if the next call
    // into a provider ends the process.
    std::fflush(stdout);
    gSteps.push_back(s);
}

// One provider file the check knows. newerHost decides both how the host loads it and which type
// its volume entry is called with, so a wrong value breaks the loading or the tone.
struct Build {
    const char* file;
    const char* generation;
    bool newerHost;  // RIB_Main is called; volumes are floats
};

#if defined(_WIN32)
// The newer host's build comes first in both tables: run passes entries 0 and 1 to
// judgeBothBuilds, which expects the newer file and then the older.
constexpr Build kBuilds[] = {
    {"Quendra.m3d", "newer host", true},
    {"Quendrah.m3d", "older host", false},
};
#else
constexpr Build kBuilds[] = {
    {"libquendra.so", "newer host", true},
    {"libquendrah.so", "older host", false},
};
#endif

// The entries the check calls, typed as the host calls them.
using QueryAttributeFn = uintptr_t(QAPI*)(int32_t token);
using StartupFn = int32_t(QAPI*)();
using ErrorFn = const char*(QAPI*)();
using ActivateFn = int32_t(QAPI*)(int32_t enable);
using AllocateFn = ObjectHandle(QAPI*)();
using ReleaseFn = void(QAPI*)(ObjectHandle sample);
using SetDataFn = int32_t(QAPI*)(ObjectHandle sample, const SampleDataInfo* info);
using SetFloatVolumeFn = void(QAPI*)(ObjectHandle sample, float volume);
using SetIntVolumeFn = void(QAPI*)(ObjectHandle sample, int32_t volume);
using LoopCountFn = void(QAPI*)(ObjectHandle sample, int32_t count);
using PositionFn = void(QAPI*)(ObjectHandle object, float x, float y, float z);
using StartFn = void(QAPI*)(ObjectHandle sample);
using StatusFn = uint32_t(QAPI*)(ObjectHandle sample);

// Addresses inside a loaded provider. They hold only until unloadProvider, so no call may be made
// through them after that.
struct Entries {
    QueryAttributeFn query;
    StartupFn startup;
    ErrorFn error;
    ActivateFn activate;
    StartupFn shutdown;
    AllocateFn allocate;
    ReleaseFn release;
    SetDataFn setData;
    // Untyped because the two generations take different arguments: playTone casts it to the float
    // form and passes 1.0, or to the integer form and passes 127.
    void* setVolume;
    LoopCountFn loopCount;
    PositionFn position;
    StartFn start;
    StatusFn status;
};

// Looks up a function entry and casts it to the type the caller names. A missing entry or a zero
// token gives null and clears `complete`, which is never set back to true here, so many lookups
// can share one flag and one test at the end.
template <typename F>
F entry(const std::vector<InterfaceEntry>& table, const char* name, bool& complete) {
    bool found = false;
    uintptr_t token = findEntry(table, EntryFunction, name, &found);
    if (!found || token == 0) complete = false;
    return reinterpret_cast<F>(token);
}

// Plays `pcm` once at `x` and records how far it got. A failed allocation returns at once with
// nothing to release; after that, every path reaches the release at the end. The sample data
// points into `pcm`, so the caller must keep that vector alive and unchanged until this returns.
ToneOutcome playTone(const Entries& e, bool newerHost, float x, const std::vector<int16_t>& pcm) {
    ToneOutcome t;
    ObjectHandle sample = e.allocate();
    t.allocated = sample != 0;
    if (!t.allocated) return t;
    SampleDataInfo info{};
    info.format = 1;
    info.data = pcm.data();
    // The length is in bytes, not samples: 8820 samples give 17640.
    info.length = static_cast<uint32_t>(pcm.size() * sizeof(int16_t));
    info.rate = kToneRate;
    info.bits = 16;
    info.channels = 1;
    t.dataAccepted = e.setData(sample, &info) != 0;
    if (t.dataAccepted) {
        // A new sample is silent until the host gives it a volume.
        if (newerHost)
            reinterpret_cast<SetFloatVolumeFn>(e.setVolume)(sample, 1.0f);
        else
            reinterpret_cast<SetIntVolumeFn>(e.setVolume)(sample, 127);
        e.loopCount(sample, 1);  // a fresh sample would loop for ever
        // Only x differs between the two tones: -1 puts the sound on the left, 1 on the right.
        e.position(sample, x, 0.0f, 0.0f);
        e.start(sample);
        // The status is read before the first sleep, so a sample already done reports 0 ms.
        // Otherwise the loop gives up after 250 polls of 20 ms, with `finished` still false.
        // waitedMs adds up the sleeps asked for, not measured time.
        while (t.waitedMs < kToneWaitMs) {
            if (e.status(sample) == kStatusDone) {
                t.finished = true;
                break;
            }
            sleepMilliseconds(20);
            t.waitedMs += 20;
        }
    }
    e.release(sample);
    return t;
}

// Takes one build through a game's whole sequence, telling each step. Each stage needs the one
// before it, so a failure ends the sequence early, and every return after a successful load
// unloads the provider first. `engine` and `spatial` were probed earlier and serve to tie a
// failure here to a cause already told.
void checkBuild(HostSession& host, const std::string& folder, const Build& build,
                const EngineProbe& engine, const SpatialProbe& spatial) {
    std::string path = joinPath(folder, build.file);
    std::printf("\n%s (for the %s):\n", build.file, build.generation);
    std::fflush(stdout);
    say(judgeVersion(build.file, readFileVersion(path), QUENDRA_VERSION_TEXT, kThisPlatform));

    gStep = "loading the provider";
    HostSession::Loaded loaded = host.loadProvider(path, build.newerHost);
    if (!loaded.module) {
        LoadResult direct = loadLibraryAt(path);  // for the system's own reason
        if (direct.module) {
            releaseLibrary(direct.module);
            say(judgeIdentity(build.file, Identity{}));  // loads alone, refused by the host
            return;
        }
        LoadFailure failure = classifyLoadFailure(direct.error);
        std::vector<std::string> missing;
        // The search for missing libraries is made only for this kind of failure; for others the
        // list goes on empty to both the verdict and the cause.
        if (failure == LoadFailure::MissingDependency) missing = missingLibraries(path, direct);
        say(judgeProviderLoad(build.file, direct, failure, missing, kThisPlatform),
            loadCause(failure, missing, spatial, kThisPlatform));
        return;
    }
    say(judgeProviderLoad(build.file, LoadResult{loaded.module, 0, {}}, LoadFailure::None, {}, kThisPlatform));

    gStep = "asking the provider who it is";
    Identity id;
    std::vector<InterfaceEntry> audio = host.entries(loaded.handle, kAudioServices);
    id.audioServices = !audio.empty();
    bool complete = true;
    Entries e{};
    if (id.audioServices) {
        bool nameFound = false;
        // "Name" is an attribute, not a function: its token is no address to call but the argument
        // for PROVIDER_query_attribute.
        uintptr_t nameToken = findEntry(audio, EntryAttribute, "Name", &nameFound);
        e.query = entry<QueryAttributeFn>(audio, "PROVIDER_query_attribute", complete);
        if (nameFound && e.query) {
            const char* name = reinterpret_cast<const char*>(e.query(static_cast<int32_t>(nameToken)));
            id.hasNameEntry = name != nullptr;
            // Copied at once, because the text belongs to the provider, and cut at 200 characters
            // so that an answer without an end cannot be read on and on.
            if (name) id.name.assign(name, strnlen(name, 200));
        }
    }
    Step identity = judgeIdentity(build.file, id);
    say(identity);
    // Only a failure stops here; a note or a warning about the name still lets the build be tried.
    if (identity.verdict == Verdict::Fail) {
        host.unloadProvider(loaded);
        return;
    }

    e.startup = entry<StartupFn>(audio, "M3D_startup", complete);
    e.error = entry<ErrorFn>(audio, "M3D_error", complete);
    e.activate = entry<ActivateFn>(audio, "M3D_activate", complete);
    e.shutdown = entry<StartupFn>(audio, "M3D_shutdown", complete);
    e.allocate = entry<AllocateFn>(audio, "M3D_allocate_3D_sample_handle", complete);
    e.release = entry<ReleaseFn>(audio, "M3D_release_3D_sample_handle", complete);
    e.setData = entry<SetDataFn>(audio, "M3D_set_3D_sample_data", complete);
    e.setVolume = entry<void*>(audio, "M3D_set_3D_sample_volume", complete);
    e.loopCount = entry<LoopCountFn>(audio, "M3D_set_3D_sample_loop_count", complete);
    e.position = entry<PositionFn>(audio, "M3D_set_3D_position", complete);
    e.start = entry<StartFn>(audio, "M3D_start_3D_sample", complete);
    e.status = entry<StatusFn>(audio, "M3D_3D_sample_status", complete);
    // Tested before the first of these entries is called, since a missing one is a null function
    // pointer.
    if (!complete) {
        say({Verdict::Fail, std::string(build.file) + " lacks entries that games call.",
             "Replace it with the file of the same name from the Quendra release."});
        host.unloadProvider(loaded);
        return;
    }

    gStep = "M3D_startup";
    int32_t started = e.startup();
    // The error text is asked for only after a failed start. It may be null, which a std::string
    // cannot be built from, so an empty text takes its place.
    const char* text = started != 0 ? e.error() : nullptr;
    say(judgeStartup(started, text ? text : ""));
    // Shutdown is paired with a successful startup. A failed activation skips the tones and
    // M3D_activate(0) but still shuts down, while a failed startup goes straight to unloading.
    if (started == 0) {
        gStep = "M3D_activate(1)";
        int32_t active = e.activate(1);
        say(judgeActivation(active, engine), activationCause(active, engine));
        if (active == 0) {
            std::vector<int16_t> pcm = makeTone(kToneRate, kToneMs, 660.0, 0.5);
            gStep = "playing the tone on the left";
            ToneOutcome left = playTone(e, build.newerHost, -1.0f, pcm);
            say(judgeTone("left", left), toneCause(left));
            gStep = "playing the tone on the right";
            ToneOutcome right = playTone(e, build.newerHost, 1.0f, pcm);
            say(judgeTone("right", right), toneCause(right));
            gStep = "M3D_activate(0)";
            e.activate(0);
        }
        gStep = "M3D_shutdown";
        say(judgeShutdown(e.shutdown()));
    }
    gStep = "unloading the provider";
    host.unloadProvider(loaded);
}

SettingsProbe probeSettings() {
    SettingsProbe p;
    p.folder = settingsFolderFor(currentFolder(), kSeparator);
    p.folderExists = isFolder(p.folder);
    // Without the folder the remaining answers keep their defaults, and nothing is tried inside
    // it.
    if (!p.folderExists) return p;
    p.folderWritable = canCreateIn(p.folder);
    std::string file = joinPath(p.folder, "Vellacorde.ini");
    // Opened, a FIFO would wait for ever: only a regular file is tried.
    const platform::FileFacts facts = platform::files::factsOf(file.c_str());
    p.fileExists = facts.kind != platform::FileKind::None;
    p.fileRegular = facts.kind == platform::FileKind::Regular;
    if (p.fileExists && p.fileRegular) {
        p.fileReadable = canReadFile(file);
        p.fileWritable = canWriteFile(file);
    }
    return p;
}

// What a name that is no plain file is.
std::string whatItIs(const platform::FileFacts& facts) {
    // Tested first, so a link to a folder is told as a link and not as what it leads to.
    if (facts.link) return "a link";
    return facts.kind == platform::FileKind::Folder ? "a folder" : "a FIFO or a device";
}

// The settings file's other names, by the provider's own rules.
SettingsFilesSeen lookAtSettingsFiles() {
    SettingsFilesSeen seen;
    SettingsFilesFound found;
    if (!findSettingsFiles(found)) return seen;
    seen.backup = found.backupPath;
    seen.temporary = found.temporaryPath;
    if (backupLeftAlone(found.backup)) seen.backupLeftAlone = whatItIs(found.backup);
    // A link counts as something there even when its kind is None.
    const bool there = found.temporary.kind != platform::FileKind::None || found.temporary.link;
    seen.temporaryLeftOver = there && temporaryIsOurs(found.temporary, found.linked);
    // At most one of the two temporary fields is set: the file is either the provider's own
    // leftover or something in its way, and neither when nothing is there.
    if (there && !seen.temporaryLeftOver)
        seen.temporaryInTheWay = isPlainFile(found.temporary) ? "a file beside the one your link leads to"
                                                               : whatItIs(found.temporary);
    return seen;
}

// Where the provider in `file` writes its log, by its own reading of the
// settings and its own rules for the file; nothing is made or changed.
LogSeen lookAtLog(const std::string& file) {
    std::string stem = file.substr(0, file.find('.'));
    // Drops four characters, "lib" and the small q, and puts a capital Q back: libquendrah becomes
    // Quendrah, the same stem that Quendrah.m3d gives on Windows.
    if (stem.rfind("lib", 0) == 0) stem = "Q" + stem.substr(4);  // libquendra.so: Quendra
    const LogChoice choice = readSettingsSnapshot(stem.c_str()).log;
    LogSeen seen;
    seen.on = choice.level != LogLevel::None;
    if (choice.fileTooLong) seen.tooLong = tooLongLogFileName(choice);
    seen.file = choice.file;
    // The file is probed only when the log is on, no name was too long and a file is named;
    // otherwise `refusal` stays None and the texts stay empty.
    if (!seen.on || !seen.tooLong.empty() || seen.file.empty()) return seen;
    seen.refusal = platform::files::probeLogFile(choice.file, platform::isLogHeading, choice.settingsFile);
    seen.refusalText = platform::logRefusalText(seen.refusal);
    char beside[1024] = {};
    if (platform::logFileBeside(choice.file, 2, beside, sizeof beside)) seen.beside = beside;
    return seen;
}

// Checks the surroundings first and the providers last, so that a provider's failure can be traced
// to a cause already found. The engine, X3DAudio, settings and log steps run even when no provider
// is present; the test host is unpacked only when there is one.
int run(int argc, char** argv) {
    std::string folder;
    bool wait = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h" || a == "/?") {
            std::printf("usage: quendra-check [--no-wait] [FOLDER]\n"
                        "       quendra-check --version\n"
                        "Checks the Quendra providers in FOLDER (default: the check's own folder).\n"
                        "Run it in the folder the game runs in to check its settings file too.\n");
            return 0;
        }
        if (a == "--version") {
            std::printf("quendra-check %s\n", QUENDRA_VERSION_TEXT);
            return 0;
        }
        // A lone "-" is taken as a folder name. An empty argument leaves the folder empty, so the
        // default still applies.
        if (a == "--no-wait") {
            wait = false;
        } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
            std::fprintf(stderr, "quendra-check: unknown option %s (try --help)\n", a.c_str());
            return kExitUsage;
        } else if (folder.empty()) {
            folder = a;
        } else {
            std::fprintf(stderr, "quendra-check: one folder only (try --help)\n");
            return kExitUsage;
        }
    }
    // Waiting makes sense only in a console opened for this process, which would close with it;
    // started from an existing one, the check returns at once.
    wait = wait && startedOwnConsole();
    if (folder.empty()) folder = ownFolder();
    // This folder is only for the providers. The settings are looked for from the current folder,
    // which may be another one.
    folder = absolutePath(folder);

    guardProcess(&gStep, kGuardSeconds, kExitProblem);
    std::printf("Quendra check %s\nProviders in: %s\n\n", QUENDRA_VERSION_TEXT, folder.c_str());
    std::fflush(stdout);

    gStep = "looking at the folder";
    // Points into kBuilds, which lasts as long as the process. It stays empty when the folder does
    // not exist.
    std::vector<const Build*> present;
    if (!isFolder(folder)) {
        say({Verdict::Fail, "The folder " + folder + " does not exist.",
             "Give the folder that holds Quendra.m3d or Quendrah.m3d."});
    } else {
        for (const Build& b : kBuilds)
            if (isFile(joinPath(folder, b.file))) present.push_back(&b);
        if (present.empty())
            say({Verdict::Fail, std::string("Neither ") + kBuilds[0].file + " nor " + kBuilds[1].file +
                                    " is in " + folder + ".",
                 "Copy the provider from the release into the game's folder of 3D providers (where the "
                 "game's Mss32.dll and other .m3d files are), and put quendra-check there too or give "
                 "that folder: quendra-check FOLDER."});
        if (present.size() == 2) say(judgeBothBuilds(kBuilds[0].file, kBuilds[1].file, kThisPlatform));
    }

    gStep = "looking for the XAudio2 2.7 engine";
    EngineProbe engine = probeEngine();
    say(judgeEngine(engine, kThisPlatform), engineCause(engine));
    // Negative results are failures, so the choices are judged only for an engine that was both
    // created and initialized.
    if (engine.createResult >= 0 && engine.initializeResult >= 0) {
        gStep = "deciding about the engine's filtered sends";
        const std::string settingsFile =
            joinPath(settingsFolderFor(currentFolder(), kSeparator), "Vellacorde.ini");
        // The provider's own reading and decision; the switches are the same for both builds.
        const SettingsSnapshot settings = readSettingsSnapshot("Quendra");
        const policy::EngineChoices choices = policy::decideEngine(switchesOf(settings), engine.identity);
        for (const Step& s : judgeSendCorrection(settings.correctFilteredSends, engine.identity, choices, settingsFile))
            say(s);
        for (const Step& s : judgeReverbSharing(settings.sharedReverb, choices, settingsFile)) say(s);
        say(judgeOperationSets(choices));
        gStep = "deciding about headphones";
        for (const Step& s : judgeHeadphones(settings.headphones, choices.headphones, engine.deviceChannels,
                                             settingsFile))
            say(s);
    }
    gStep = "looking for X3DAudio 1.7";
    SpatialProbe spatial = probeSpatial();
    say(judgeSpatial(spatial, kThisPlatform), spatialCause(spatial));
    gStep = "looking at the settings file";
    say(judgeSettings(probeSettings(), kSeparator));
    for (const Step& s : judgeSettingsFiles(lookAtSettingsFiles())) say(s);
    gStep = "looking at the log";
    for (const Build* b : present)
        for (const Step& s : judgeLog(b->file, lookAtLog(b->file))) say(s);

    if (!present.empty()) {
        gStep = "unpacking the test host";
        std::string privateFolder = makePrivateFolder();
        std::string hostPath = privateFolder.empty() ? "" : joinPath(privateFolder, kEmbeddedHostName);
        std::string why;
        HostSession host;
        // The order matters: without a private folder hostPath is empty, and the short circuit
        // keeps the write and the open from being tried with it.
        bool unpacked = !privateFolder.empty() && writeWholeFile(hostPath, kEmbeddedHost, kEmbeddedHostSize);
        bool ready = unpacked && host.open(hostPath, why);
        if (!unpacked) {
            say({Verdict::Fail,
                 "The check could not unpack its test host" +
                     (privateFolder.empty() ? std::string(" (no temporary folder).") : " into " + privateFolder + "."),
                 "Make sure the temporary folder (TEMP) exists and has free space; a virus scanner may "
                 "also hold the file back."});
        } else if (!ready) {
            say({Verdict::Fail, "The check's test host did not start (" + why + ").",
                 "Download the release again: this quendra-check.exe is damaged."});
        } else {
            say({Verdict::Ok, "The check's own test host is ready (a private copy, not the game's).", {}});
            for (const Build* b : present) checkBuild(host, folder, *b, engine, spatial);
        }
        gStep = "cleaning up";
        // The host must let go of its library before the file is removed, because Windows does not
        // delete a library that is still loaded.
        host.close();
        if (ready) forgetLibrary(hostPath);
        // Removed even when unpacking failed, since part of the file may have been written, and
        // before the folder, which has to be empty to go.
        if (!hostPath.empty()) removeFile(hostPath);
        if (!privateFolder.empty()) removeFolder(privateFolder);
    }

    int code = exitCodeFor(gSteps);
    std::printf("\n%s\n", resultLine(gSteps).c_str());
    std::fflush(stdout);
    if (wait) {
        std::printf("Press Enter to close.\n");
        std::fflush(stdout);
        std::getchar();
    }
    return code;
}

}  // namespace
}  // namespace quendra::check

int main(int argc, char** argv) { return quendra::check::run(argc, argv); }
