#include "provider/logging.h"

#include <cstdio>
#include <cstring>

#include "platform/log_output.h"
#include "platform/services.h"
#include "settings/settings_file.h"
#include "settings/strings.h"

#ifndef QUENDRA_VERSION_TEXT
#define QUENDRA_VERSION_TEXT "unknown"
#endif

namespace quendra {

namespace {

#if QUENDRA_OLDER_HOST
constexpr char kProviderFile[] = "Quendrah";
constexpr char kBuild[] = "the older host";
#else
constexpr char kProviderFile[] = "Quendra";
constexpr char kBuild[] = "the newer host";
#endif
constexpr char kDebuggerWord[] = "debugger";

// What the latest configuration read, for activation's lines.
LogChoice gSettings;

const char* sourceText(ChoiceSetting::Source source, const char* variable) noexcept {
    static char text[96];
    switch (source) {
        case ChoiceSetting::Source::Environment:
            std::snprintf(text, sizeof text, "the environment, %s", variable);
            return text;
        case ChoiceSetting::Source::SettingsFile: return "the settings file";
        default: return "not set";
    }
}

// The default file: named after the provider, in the settings file's folder.
void defaultLogFile(const char* provider, char* out, size_t size) noexcept {
    AString settings;
    locateSettingsFile(settings);
    const char* path = settings.chars();
    const char* cut = std::strrchr(path, platform::kPathSeparator);
    const size_t folder = cut ? static_cast<size_t>(cut - path + 1) : 0;
    std::snprintf(out, size, "%.*s%s.log", static_cast<int>(folder), path, provider);
}

// A switch a player may force, and where its value came from.
void logSwitch(const char* key, const char* variable, const ChoiceSetting& setting) noexcept {
    if (setting.unrecognised)
        logLine(LogLevel::Warning, "  %s \"%s\" (%s) is none of auto, on, off: automatic", key, setting.given,
                sourceText(setting.source, variable));
    else
        logLine(LogLevel::Info, "  %s: %s (%s)", key, choiceName(setting.choice), sourceText(setting.source, variable));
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

LogChoice readLogChoice(bool readSettingsFile, const char* provider) noexcept {
    LogChoice choice;
    char text[kSettingsValueSize] = {};
    choice.levelSource = readParameter(kLogLevelKey, kLogLevelVariable, text, readSettingsFile);
    trimmed(text, choice.levelText, sizeof choice.levelText);
    if (choice.levelSource != ChoiceSetting::Source::None && !parseLogLevel(text, choice.level)) {
        // Somebody wanted a log: they get one, and are told what was not understood.
        choice.level = LogLevel::Info;
        choice.levelUnrecognised = true;
    }
    if (choice.level == LogLevel::None) return choice;
    // A level the variable gives at start-up opens the log there, in the file the key names if no variable does.
    choice.fileSource = readParameter(kLogFileKey, kLogFileVariable, text, true, &choice.fileTooLong);
    // Cut, it would name some other file.
    if (choice.fileTooLong) return choice;
    char file[kSettingsValueSize];
    trimmed(text, file, sizeof file);
    if (!file[0]) {
        choice.fileSource = ChoiceSetting::Source::None;
        defaultLogFile(provider, choice.file, sizeof choice.file);
    } else if (!isWord(file, kDebuggerWord)) {
        std::snprintf(choice.file, sizeof choice.file, "%s", file);
    }
    return choice;
}

const char* tooLongLogFileName(const LogChoice& choice) noexcept {
    return choice.fileSource == ChoiceSetting::Source::Environment ? kLogFileVariable
                                                                    : "LogFile in the settings file";
}

void configureLog(bool readSettingsFile) noexcept {
    const LogChoice choice = readLogChoice(readSettingsFile, kProviderFile);
    // At start-up a log the keys switched on at an earlier activation stays on.
    if (!readSettingsFile && choice.levelSource == ChoiceSetting::Source::None) return;
    gSettings = choice;
    if (choice.level == LogLevel::None) {
        startLog(LogLevel::None, nullptr);
        return;
    }
    if (choice.fileTooLong) {
        stopLog();
        tellWithoutLog("%s: no log: %s is 256 characters or more, longer than any file name the provider takes; "
                       "the log is off",
                       kProviderFile, tooLongLogFileName(choice));
        return;
    }
    char heading[160];
    std::snprintf(heading, sizeof heading, "%s %s, the provider for %s (%s.m3d)%s", kProviderFile,
                  QUENDRA_VERSION_TEXT, kBuild, kProviderFile, platform::kLogHeadingEnd);
    platform::files::LogRefusal refusal = platform::files::LogRefusal::None;
    startLog(choice.level, choice.file[0] ? choice.file : nullptr, heading, &refusal);
    if (refusal != platform::files::LogRefusal::None)
        tellWithoutLog("%s: no log: %s %s; the log is off", kProviderFile, choice.file,
                       platform::logRefusalText(refusal));
}

void logSettingsRead(const char* reverbVolumeText, bool found, bool written) noexcept {
    if (!logs(LogLevel::Info)) return;
    AString path;
    locateSettingsFile(path);
    logLine(LogLevel::Info, "%s %s (%s): activation reads the settings file %s", kProviderFile,
            QUENDRA_VERSION_TEXT, kBuild, path.chars());
    if (found)
        logLine(LogLevel::Info, "  ReverbVolume=%s, from the settings file", reverbVolumeText);
    else if (written)
        logLine(LogLevel::Info, "  ReverbVolume not found: 1.0, written into the settings file");
    else
        logLine(LogLevel::Info, "  ReverbVolume not found: 1.0, kept in memory: the settings file could not be written");
    const LogChoice& s = gSettings;
    if (s.levelUnrecognised)
        logLine(LogLevel::Warning, "  LogLevel \"%s\" (%s) is none of none, error, warning, info, trace: info",
                s.levelText, sourceText(s.levelSource, kLogLevelVariable));
    else
        logLine(LogLevel::Info, "  LogLevel=%s (%s)", s.levelText, sourceText(s.levelSource, kLogLevelVariable));
    logLine(LogLevel::Info, "  LogFile=%s (%s)", s.file[0] ? s.file : kDebuggerWord,
            s.fileSource == ChoiceSetting::Source::None ? "the default"
                                                        : sourceText(s.fileSource, kLogFileVariable));
}

void logEngineFound(const SendCorrection& decision) noexcept {
    if (!logs(LogLevel::Warning)) return;
    const ChoiceSetting& setting = decision.setting;
    logSwitch(kCorrectFilteredSendsKey, kCorrectFilteredSendsVariable, setting);
    const platform::EngineIdentity& engine = decision.engine;
    logLine(LogLevel::Info, "engine: %s%s%s", platform::engineKindName(engine.kind), engine.module[0] ? ", " : "",
            engine.module);
    if (decision.forced)
        logLine(LogLevel::Info, "filtered sends: %s, as %s forces", decision.on ? "corrected" : "not corrected",
                sourceText(setting.source, kCorrectFilteredSendsVariable));
    else if (decision.on)
        logLine(LogLevel::Info, "filtered sends: corrected, since this engine filters a send over its "
                                "destination's whole mix");
    else
        logLine(LogLevel::Info, "filtered sends: left to the engine, which filters each send alone");
}

void logReverbSharing(const ReverbSharing& decision) noexcept {
    if (!logs(LogLevel::Warning)) return;
    const ChoiceSetting& setting = decision.setting;
    logSwitch(kSharedReverbKey, kSharedReverbVariable, setting);
    const char* graph = decision.on ? "shared by the samples of equal reverb parameters" : "one for each sample";
    if (decision.forced)
        logLine(LogLevel::Info, "reverbs: %s, as %s forces", graph, sourceText(setting.source, kSharedReverbVariable));
    else if (decision.on)
        logLine(LogLevel::Info, "reverbs: %s, since the filtered sends are corrected", graph);
    else
        logLine(LogLevel::Info, "reverbs: %s, since the engine filters each send alone", graph);
}

void logDevice(const WAVEFORMATEXTENSIBLE& output, const char16_t* name, uint32_t engineRate) noexcept {
    if (!logs(LogLevel::Info)) return;
    // The name as UTF-8.
    char text[768];
    size_t n = 0;
    for (size_t i = 0; name && i < 256 && name[i] && n + 4 < sizeof text; ++i) {
        const uint32_t c = name[i];
        if (c < 0x80) {
            text[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            text[n++] = static_cast<char>(0xC0 | (c >> 6));
            text[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Surrogates stay as they are, three bytes each.
            text[n++] = static_cast<char>(0xE0 | (c >> 12));
            text[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    text[n] = 0;
    logLine(LogLevel::Info, "device: \"%s\", %u channels, channel mask 0x%x, %u Hz; the engine mixes at %u Hz",
            text, static_cast<unsigned>(output.Format.nChannels), static_cast<unsigned>(output.dwChannelMask),
            static_cast<unsigned>(output.Format.nSamplesPerSec), static_cast<unsigned>(engineRate));
}

void logHeadphones(const Headphones& decision, BinauralStart start) noexcept {
    if (!logs(LogLevel::Warning)) return;
    const ChoiceSetting& setting = decision.setting;
    const char* source = sourceText(setting.source, kHeadphonesVariable);
    if (setting.unrecognised)
        logLine(LogLevel::Warning, "  %s \"%s\" (%s) is none of on, off: off", kHeadphonesKey, setting.given, source);
    else
        logLine(LogLevel::Info, "  %s: %s (%s)", kHeadphonesKey, choiceName(setting.choice), source);
    constexpr char kInstead[] = "the speaker pan plays instead";
    if (!decision.asked) {
        logLine(LogLevel::Info, "headphones: off, the speaker pan (%s=on or %s=on switches them on)",
                kHeadphonesVariable, kHeadphonesKey);
    } else if (!decision.on) {
        logLine(LogLevel::Warning, "headphones: off: the device has %u channel%s, which cannot carry two ears; %s",
                static_cast<unsigned>(decision.deviceChannels), decision.deviceChannels == 1 ? "" : "s", kInstead);
    } else if (start == BinauralStart::NoMemory) {
        logLine(LogLevel::Warning, "headphones: off: no memory for the binaural effect; %s", kInstead);
    } else if (start != BinauralStart::On) {
        logLine(LogLevel::Warning, "headphones: off: the engine does not run the binaural effect; %s", kInstead);
    } else {
        logLine(LogLevel::Info, "headphones: on (%s): every sample through the measured head "
                                "(MIT Media Lab KEMAR, Bill Gardner and Keith Martin, 1994)", source);
        if (decision.deviceChannels > 2)
            logLine(LogLevel::Info, "headphones: the device has %u channels; the two ears go to its front left "
                                    "and right only", static_cast<unsigned>(decision.deviceChannels));
    }
}

}  // namespace quendra
