// What the provider tells a player who switched its log on: the level and
// file read from the environment and the settings file, and the lines of
// start-up, activation and shut-down. The log itself is core/log.h.
#pragma once

#include <cstdint>

#include "core/log.h"
#include "platform/xaudio2.h"
#include "provider/headphones.h"
#include "provider/reverb_sharing.h"
#include "provider/send_correction.h"
#include "settings/parameters.h"
#include "settings/settings_file.h"
#include "spatial/binaural_graph.h"

namespace quendra {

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
};

// The level from its variable, and from its key too when `readSettingsFile`;
// for a level other than none the file from its variable or key, or else
// the default: `provider` ("Quendra", "Quendrah") with ".log", beside the
// settings file.
[[nodiscard]] LogChoice readLogChoice(bool readSettingsFile, const char* provider) noexcept;
// What gave a file name too long: the variable's name or the key's place.
[[nodiscard]] const char* tooLongLogFileName(const LogChoice& choice) noexcept;

// Reads the level and the file and starts or stops the log. At start-up the
// level comes from the variable alone (without it nothing is read and the
// log stays as it is); at activation from the key too.
void configureLog(bool readSettingsFile) noexcept;

// Activation's lines, each written only when the log is on.
void logSettingsRead(const char* reverbVolumeText, bool found, bool written) noexcept;
void logEngineFound(const SendCorrection& decision) noexcept;
void logReverbSharing(const ReverbSharing& decision) noexcept;
void logDevice(const WAVEFORMATEXTENSIBLE& output, const char16_t* name, uint32_t engineRate) noexcept;
void logHeadphones(const Headphones& decision, BinauralStart start) noexcept;

}  // namespace quendra
