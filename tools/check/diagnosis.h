// Turns what the check saw into plain verdicts with something to do about
// each failure. No system calls here, so every verdict can be tested natively.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine_identity.h"
#include "platform/files.h"
#include "policy/engine_choices.h"
#include "settings/snapshot.h"
#include "system.h"

namespace quendra::check {

enum class Verdict { Ok, Note, Warn, Fail };

struct Step {
    Verdict verdict = Verdict::Ok;
    std::string what;    // one line: what was checked and how it went
    std::string advice;  // what to do, for a Note, a Warn or a Fail; may be empty
};

// Whose words the advice uses: a Windows player's or a Linux developer's.
enum class Platform { Windows, Linux };
constexpr Platform kThisPlatform =
#if defined(_WIN32)
    Platform::Windows;
#else
    Platform::Linux;
#endif

constexpr int32_t kClassNotRegistered = static_cast<int32_t>(0x80040154u);
constexpr char kProviderName[] = "DirectSound3D Hardware Support";
constexpr char kAudioServices[] = "MSS 3D audio services";

std::string hex(int32_t value);

Step judgeEngine(const EngineProbe& probe, Platform platform);
// What the provider decides for the engine found (policy::decideEngine, with
// the switches as it reads them), each with why. Which engine it is and
// whether its filtered sends are corrected; a second step names a switch
// value that means nothing. `settingsFile` is where the provider reads the
// switches from.
std::vector<Step> judgeSendCorrection(const ChoiceSetting& setting, const platform::EngineIdentity& engine,
                                      const policy::EngineChoices& choices, const std::string& settingsFile);
// Whether slots with equal reverb parameters share one reverb.
std::vector<Step> judgeReverbSharing(const ChoiceSetting& setting, const policy::EngineChoices& choices,
                                     const std::string& settingsFile);
// Whether each host call's voice changes go to the engine as one operation set.
Step judgeOperationSets(const policy::EngineChoices& choices);
// Whether the provider renders for headphones, and why, on a device of
// `deviceChannels` (0 when unknown); a second step names a switch value that
// means nothing.
std::vector<Step> judgeHeadphones(const ChoiceSetting& setting, const policy::Decision& decision,
                                  uint32_t deviceChannels, const std::string& settingsFile);
Step judgeSpatial(const SpatialProbe& probe, Platform platform);

// Where the provider looks for its settings from `currentFolder`: the folder
// itself when it is named System (any case), else its System subfolder.
std::string settingsFolderFor(const std::string& currentFolder, char separator);

struct SettingsProbe {
    std::string folder;  // where Vellacorde.ini is looked for
    bool folderExists = false;
    bool folderWritable = false;
    bool fileExists = false;
    bool fileRegular = true;  // a text file, not a folder, a FIFO or a device in its place
    bool fileReadable = false;
    bool fileWritable = false;
};
Step judgeSettings(const SettingsProbe& probe, char separator);
// What stands under the settings file's other names, as the provider's rules
// (settings/settings_file.h) judge it.
struct SettingsFilesSeen {
    std::string backup;                // its path
    std::string backupLeftAlone;       // what it is when the provider leaves it alone: "a link", ...
    std::string temporary;             // its path
    bool temporaryLeftOver = false;    // a file of the provider's, which it deletes
    std::string temporaryInTheWay;     // what stands there when the provider leaves it alone
};
// Empty when nothing stands there.
std::vector<Step> judgeSettingsFiles(const SettingsFilesSeen& seen);

// Where a provider writes its log, as the provider's rules found it.
struct LogSeen {
    bool on = false;             // a level other than none
    std::string tooLong;         // what gave a file name of 256 characters or more, when one did
    std::string file;            // empty: the debugger's output
    platform::files::LogRefusal refusal = platform::files::LogRefusal::None;  // what the file is
    std::string refusalText;     // why, as the end of a sentence that begins with the file's path
    std::string beside;          // the file the provider takes when that one is in use
};
// None when the log is off. `provider` is the file, as Quendra.m3d.
std::vector<Step> judgeLog(const std::string& provider, const LogSeen& seen);

// The provider file itself: could it be loaded, and is it ours? `missing`
// names the libraries it needs that could not be found, when known.
Step judgeProviderLoad(const std::string& file, const LoadResult& load, LoadFailure failure,
                       const std::vector<std::string>& missing, Platform platform);
struct Identity {
    bool audioServices = false;  // "MSS 3D audio services" registered
    bool hasNameEntry = false;
    std::string name;            // what "Name" answered
};
Step judgeIdentity(const std::string& file, const Identity& identity);

Step judgeStartup(int32_t result, const std::string& errorText);
Step judgeActivation(int32_t result, const EngineProbe& engine);

struct ToneOutcome {
    bool allocated = false;
    bool dataAccepted = false;
    bool finished = false;
    unsigned waitedMs = 0;
};
Step judgeTone(const char* side, const ToneOutcome& outcome);

Step judgeShutdown(int32_t result);

// Exit code of the whole check: 0 only when no step failed.
int exitCodeFor(const std::vector<Step>& steps);

}  // namespace quendra::check
