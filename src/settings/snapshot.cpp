#include "settings/snapshot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/floats.h"
#include "platform/services.h"
#include "platform/xaudio2.h"
#include "settings/strings.h"

namespace quendra {

namespace {

constexpr char kDebuggerWord[] = "debugger";

// The default log: named after the provider, in the settings file's folder
// (`settingsPath`, or where it is looked for when that is null).
void defaultLogFile(const char* settingsPath, const char* provider, char* out, size_t size) noexcept {
    AString located;
    if (!settingsPath) {
        locateSettingsFile(located);
        settingsPath = located.chars();
    }
    const char* cut = std::strrchr(settingsPath, platform::kPathSeparator);
    const size_t folder = cut ? static_cast<size_t>(cut - settingsPath + 1) : 0;
    std::snprintf(out, size, "%.*s%s.log", static_cast<int>(folder), settingsPath, provider);
}

void chooseLevel(LogChoice& choice, ChoiceSetting::Source source, const char* text) noexcept {
    choice.levelSource = source;
    trimmed(text, choice.levelText, sizeof choice.levelText);
    if (source != ChoiceSetting::Source::None && !parseLogLevel(text, choice.level)) {
        // Somebody wanted a log: they get one, and are told what was not understood.
        choice.level = LogLevel::Info;
        choice.levelUnrecognised = true;
    }
}

// For a level other than none.
void chooseFile(LogChoice& choice, ChoiceSetting::Source source, const char* text, bool tooLong,
                const char* settingsPath, const char* provider) noexcept {
    choice.fileSource = source;
    choice.fileTooLong = tooLong;
    // Cut, it would name some other file.
    if (tooLong) return;
    char file[kSettingsValueSize];
    trimmed(text, file, sizeof file);
    if (!file[0]) {
        choice.fileSource = ChoiceSetting::Source::None;
        defaultLogFile(settingsPath, provider, choice.file, sizeof choice.file);
    } else if (!isWord(file, kDebuggerWord)) {
        std::snprintf(choice.file, sizeof choice.file, "%s", file);
    }
}

}  // namespace

bool parseLogLevel(const char* text, LogLevel& level) noexcept {
    struct Word {
        const char* word;
        LogLevel level;
    };
    static constexpr Word kWords[] = {
        {"none", LogLevel::None},       {"error", LogLevel::Error}, {"warning", LogLevel::Warning},
        {"warn", LogLevel::Warning},    {"info", LogLevel::Info},   {"trace", LogLevel::Trace},
        {"debug", LogLevel::Trace},
    };
    for (const Word& w : kWords) {
        if (isWord(text, w.word)) {
            level = w.level;
            return true;
        }
    }
    return false;
}

const char* tooLongLogFileName(const LogChoice& choice) noexcept {
    return choice.fileSource == ChoiceSetting::Source::Environment ? kLogFileVariable
                                                                    : "LogFile in the settings file";
}

policy::EngineSwitches switchesOf(const SettingsSnapshot& settings) noexcept {
    policy::EngineSwitches switches;
    switches.correctFilteredSends = settings.correctFilteredSends.choice;
    switches.sharedReverb = settings.sharedReverb.choice;
    switches.headphones = settings.headphones.choice;
    return switches;
}

SettingsSnapshot readSettingsSnapshot(const char* provider) noexcept {
    SettingsSnapshot settings;
    AString path;
    locateSettingsFile(path);
    std::snprintf(settings.path, sizeof settings.path, "%s", path.chars());
    std::snprintf(settings.log.settingsFile, sizeof settings.log.settingsFile, "%s", path.chars());

    // Every key of one activation, in one reading of the file.
    constexpr size_t kSwitchCount = sizeof kSwitches / sizeof kSwitches[0];
    enum : size_t { kVolume, kLevel, kFile, kFirstSwitch, kKeys = kFirstSwitch + kSwitchCount };
    SettingsValue values[kKeys];
    values[kVolume].key = kReverbVolumeKey;
    values[kLevel].key = kLogLevelKey;
    values[kFile].key = kLogFileKey;
    for (size_t i = 0; i < kSwitchCount; ++i) values[kFirstSwitch + i].key = kSwitches[i].key;
    readSettingsValues(path.chars(), values, kKeys);

    settings.reverbVolumeFound = values[kVolume].found;
    std::snprintf(settings.reverbVolume, sizeof settings.reverbVolume, "%s",
                  settings.reverbVolumeFound ? values[kVolume].text : kDefaultReverbVolume);

    char text[kSettingsValueSize] = {};
    chooseLevel(settings.log, parameterOf(&values[kLevel], kLogLevelVariable, text), text);
    if (settings.log.level != LogLevel::None) {
        bool tooLong = false;
        const ChoiceSetting::Source source = parameterOf(&values[kFile], kLogFileVariable, text, &tooLong);
        chooseFile(settings.log, source, text, tooLong, settings.path, provider);
    }
    for (size_t i = 0; i < kSwitchCount; ++i)
        settings.*kSwitches[i].setting = choiceOf(values[kFirstSwitch + i], kSwitches[i].variable);
    return settings;
}

SettingsSnapshot readAndMendSettings(const char* provider) noexcept {
    recoverSettingsFile();
    SettingsSnapshot settings = readSettingsSnapshot(provider);
    settings.reverbVolumeWritten = !settings.reverbVolumeFound && writeDefaultSettings();
    return settings;
}

LogChoice readStartUpLogChoice(const char* provider) noexcept {
    LogChoice choice;
    char text[kSettingsValueSize] = {};
    chooseLevel(choice, parameterOf(nullptr, kLogLevelVariable, text), text);
    if (choice.level == LogLevel::None) return choice;
    AString settingsFile;
    locateSettingsFile(settingsFile);
    std::snprintf(choice.settingsFile, sizeof choice.settingsFile, "%s", settingsFile.chars());
    // A level the variable gives opens the log here, in the file the key
    // names if no variable does.
    bool tooLong = false;
    const ChoiceSetting::Source source = readParameter(kLogFileKey, kLogFileVariable, text, true, &tooLong);
    chooseFile(choice, source, text, tooLong, nullptr, provider);
    return choice;
}

// "nan" and "inf" count as 0, as any text that is no number does: the
// Windows builds' C runtime reads them so, and the native one must agree.
// Beyond the engine's largest level (a "1e39" that no float holds) it is
// that level. Turned into a float only once in range.
float reverbVolumeLevel(const char* text) noexcept {
    const double value = std::atof(text);
    if (!isFinite(value)) return 0.0f;
    if (value > XAUDIO2_MAX_VOLUME_LEVEL) return XAUDIO2_MAX_VOLUME_LEVEL;
    if (value < -XAUDIO2_MAX_VOLUME_LEVEL) return -XAUDIO2_MAX_VOLUME_LEVEL;
    return static_cast<float>(value);
}

}  // namespace quendra
