// What the provider tells a player who switched its log on: the level and
// file read from the environment and the settings file, and the lines of
// start-up, activation and shut-down. The log itself is core/log.h.
#pragma once

#include <cstdint>

#include "core/log.h"
#include "platform/xaudio2.h"
#include "provider/reverb_sharing.h"
#include "provider/send_correction.h"
#include "settings/parameters.h"

namespace quendra {

constexpr char kLogLevelKey[] = "LogLevel";
constexpr char kLogLevelVariable[] = "QUENDRA_LOG_LEVEL";
constexpr char kLogFileKey[] = "LogFile";
constexpr char kLogFileVariable[] = "QUENDRA_LOG_FILE";

// "none", "error", "warning" or "warn", "info", "trace" or "debug", in any
// case, blanks around them ignored; false for anything else.
[[nodiscard]] bool parseLogLevel(const char* text, LogLevel& level) noexcept;

// Reads the level and the file and starts or stops the log. At start-up the
// level comes from the variable alone (without it nothing is read and the
// log stays as it is); at activation from the key too.
void configureLog(bool readSettingsFile) noexcept;

// Activation's lines, each written only when the log is on.
void logSettingsRead(const char* reverbVolumeText, bool found, bool written) noexcept;
void logEngineFound(const SendCorrection& decision) noexcept;
void logReverbSharing(const ReverbSharing& decision) noexcept;
void logDevice(const WAVEFORMATEXTENSIBLE& output, const char16_t* name, uint32_t engineRate) noexcept;

}  // namespace quendra
