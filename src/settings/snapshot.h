// The settings of one activation, read once: the reverb volume, the log's
// level and file, and every switch a player may force, from the environment
// and one reading of the settings file. Activation reads it after the file's
// recovery and builds from it; quendra-check reads it the same way.
#pragma once

#include "core/log.h"
#include "policy/engine_choices.h"
#include "settings/parameters.h"
#include "settings/settings_file.h"

namespace quendra {

// Each switch a player may force: the variable wins over the key. Inline,
// since kSwitches is one object for the whole program and points at them.
inline constexpr char kCorrectFilteredSendsKey[] = "CorrectFilteredSends";
inline constexpr char kCorrectFilteredSendsVariable[] = "QUENDRA_CORRECT_FILTERED_SENDS";
inline constexpr char kSharedReverbKey[] = "SharedReverb";
inline constexpr char kSharedReverbVariable[] = "QUENDRA_SHARED_REVERB";
inline constexpr char kHeadphonesKey[] = "Headphones";
inline constexpr char kHeadphonesVariable[] = "QUENDRA_HEADPHONES";

constexpr char kLogLevelKey[] = "LogLevel";
constexpr char kLogLevelVariable[] = "QUENDRA_LOG_LEVEL";
constexpr char kLogFileKey[] = "LogFile";
constexpr char kLogFileVariable[] = "QUENDRA_LOG_FILE";

// "none", "error", "warning" or "warn", "info", "trace" or "debug", in any
// case, blanks around them ignored; false for anything else.
[[nodiscard]] bool parseLogLevel(const char* text, LogLevel& level) noexcept;

// What the variables and the keys choose for the log.
struct LogChoice {
    LogLevel level = LogLevel::None;
    ChoiceSetting::Source levelSource = ChoiceSetting::Source::None;
    bool levelUnrecognised = false;
    char levelText[64] = {};
    ChoiceSetting::Source fileSource = ChoiceSetting::Source::None;
    // The file's value is 256 characters or more: there is no log, since cut
    // it would name some other file.
    bool fileTooLong = false;
    char file[kSettingsValueSize + 64] = {};  // "" for the debugger
    // Where the settings file is looked for: the log never takes it.
    char settingsFile[1024] = {};
};
// What gave a file name too long: the variable's name or the key's place.
[[nodiscard]] const char* tooLongLogFileName(const LogChoice& choice) noexcept;

struct SettingsSnapshot {
    // Where the settings file is looked for.
    char path[1024] = {};
    // The reverb volume's text; "1.0" when none was found.
    char reverbVolume[kSettingsValueSize] = {};
    bool reverbVolumeFound = false;
    // The default went into the file (readAndMendSettings only).
    bool reverbVolumeWritten = false;
    LogChoice log;
    // Every switch, each with a row in kSwitches and its field in
    // policy::EngineSwitches.
    ChoiceSetting correctFilteredSends;
    ChoiceSetting sharedReverb;
    ChoiceSetting headphones;
};

// A switch's names and its place in the snapshot.
struct SwitchRow {
    const char* key;
    const char* variable;
    ChoiceSetting SettingsSnapshot::*setting;
};
inline constexpr SwitchRow kSwitches[] = {
    {kCorrectFilteredSendsKey, kCorrectFilteredSendsVariable, &SettingsSnapshot::correctFilteredSends},
    {kSharedReverbKey, kSharedReverbVariable, &SettingsSnapshot::sharedReverb},
    {kHeadphonesKey, kHeadphonesVariable, &SettingsSnapshot::headphones},
};

// What the switches say, for the decision (policy/engine_choices.h).
[[nodiscard]] policy::EngineSwitches switchesOf(const SettingsSnapshot& settings) noexcept;

// The environment and one reading of the file, which changes nothing.
// For a log level other than none the file is the variable's, else the
// key's, else the default: `provider` ("Quendra", "Quendrah") with ".log",
// beside the settings file.
[[nodiscard]] SettingsSnapshot readSettingsSnapshot(const char* provider) noexcept;
// Activation's reading: the file's recovery first (recoverSettingsFile), then
// the snapshot, then, when no reverb volume was found, the default written
// into the file. The file is opened once to read it and once to rewrite it.
[[nodiscard]] SettingsSnapshot readAndMendSettings(const char* provider) noexcept;

// Start-up's reading of the log: the level from its variable alone (none,
// with Source::None, when it is not set, and nothing is read); for a level
// other than none the file from its variable, else its key.
[[nodiscard]] LogChoice readStartUpLogChoice(const char* provider) noexcept;

// The reverb volume's text, as atof reads it, made a level a send may take.
[[nodiscard]] float reverbVolumeLevel(const char* text) noexcept;

}  // namespace quendra
