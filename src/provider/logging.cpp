/*
 * Starts, stops or refuses the log as the settings say, and puts the choices of an activation into
 * words. Both ways to set it up end in configureLog, which reaches startLog or, when no log can
 * run, tells the player without one. The other functions only format what they are handed and
 * change nothing in the engine. Ordinary results go out as Info; Warning is kept for a value that
 * was not recognised and for headphones that were asked for but do not run. They share sourceText,
 * whose static buffer ties them to one caller at a time.
 */
#include "provider/logging.h"

#include <cstdio>

#include "platform/log_output.h"

#ifndef QUENDRA_VERSION_TEXT
#define QUENDRA_VERSION_TEXT "unknown"
#endif

namespace quendra {

namespace {

#if QUENDRA_OLDER_HOST
constexpr char kBuild[] = "the older host";
#else
constexpr char kBuild[] = "the newer host";
#endif
constexpr char kDebuggerWord[] = "debugger";

// Gives "the environment, QUENDRA_HEADPHONES" for a value from that variable and a fixed text
// otherwise. The environment text sits in one static buffer that the next such call overwrites, so
// use a result before asking for another, and never put two environment sources into one log line.
const char* sourceText(ChoiceSetting::Source source, const char* variable) noexcept {
    static char text[96];
    switch (source) {
        case ChoiceSetting::Source::Environment:
            // The fixed words take 17 characters, so a variable name of up to 78 fits before
            // snprintf cuts it.
            std::snprintf(text, sizeof text, "the environment, %s", variable);
            return text;
        case ChoiceSetting::Source::SettingsFile: return "the settings file";
        default: return "not set";
    }
}

// A switch a player may force, and where its value came from.
void logSwitch(const char* key, const char* variable, const ChoiceSetting& setting) noexcept {
    // An unrecognised word is quoted as it was given, and setting.choice is not printed for it.
    if (setting.unrecognised)
        logLine(LogLevel::Warning, "  %s \"%s\" (%s) is none of auto, on, off: automatic", key, setting.given,
                sourceText(setting.source, variable));
    else
        logLine(LogLevel::Info, "  %s: %s (%s)", key, choiceName(setting.choice), sourceText(setting.source, variable));
}

}  // namespace

// M3D_startup calls this only after the start-up that raised the count from 0, so a repeated
// start-up leaves the log alone.
void configureLogAtStartUp() noexcept {
    const LogChoice choice = readStartUpLogChoice(kProviderFile);
    // A log the keys switched on at an earlier activation stays on.
    if (choice.levelSource != ChoiceSetting::Source::None) configureLog(choice);
}

void configureLog(const LogChoice& choice) noexcept {
    // Tested before the file name, so an overlong name brings no complaint when no log is wanted.
    if (choice.level == LogLevel::None) {
        startLog(LogLevel::None, nullptr);
        return;
    }
    if (choice.fileTooLong) {
        // Stopped first, so a log running from an earlier activation does not go on under settings
        // that were refused; the message then has to go around the log.
        stopLog();
        tellWithoutLog("%s: no log: %s is 256 characters or more, longer than any file name the provider takes; "
                       "the log is off",
                       kProviderFile, tooLongLogFileName(choice));
        return;
    }
    // Room for 159 characters. snprintf cuts from the end, so a long version text would cost the
    // heading its closing kLogHeadingEnd first.
    char heading[160];
    std::snprintf(heading, sizeof heading, "%s %s, the provider for %s (%s.m3d)%s", kProviderFile,
                  QUENDRA_VERSION_TEXT, kBuild, kProviderFile, platform::kLogHeadingEnd);
    platform::files::LogRefusal refusal = platform::files::LogRefusal::None;
    // An empty file name is passed as null, the case logSettingsRead reports as the debugger. The
    // refusal stays None unless startLog sets it, and only then is the player told.
    startLog(choice.level, choice.file[0] ? choice.file : nullptr, heading, &refusal, choice.settingsFile);
    if (refusal != platform::files::LogRefusal::None)
        tellWithoutLog("%s: no log: %s %s; the log is off", kProviderFile, choice.file,
                       platform::logRefusalText(refusal));
}

void logSettingsRead(const SettingsSnapshot& settings) noexcept {
    if (!logs(LogLevel::Info)) return;
    logLine(LogLevel::Info, "%s %s (%s): activation reads the settings file %s", kProviderFile,
            QUENDRA_VERSION_TEXT, kBuild, settings.path);
    // The value is printed as the text that was found; both other cases run with 1.0 and differ
    // only in whether the file could be written.
    if (settings.reverbVolumeFound)
        logLine(LogLevel::Info, "  ReverbVolume=%s, from the settings file", settings.reverbVolume);
    else if (settings.reverbVolumeWritten)
        logLine(LogLevel::Info, "  ReverbVolume not found: 1.0, written into the settings file");
    else
        logLine(LogLevel::Info, "  ReverbVolume not found: 1.0, kept in memory: the settings file could not be written");
    const LogChoice& s = settings.log;
    if (s.levelUnrecognised)
        logLine(LogLevel::Warning, "  LogLevel \"%s\" (%s) is none of none, error, warning, info, trace: info",
                s.levelText, sourceText(s.levelSource, kLogLevelVariable));
    else
        logLine(LogLevel::Info, "  LogLevel=%s (%s)", s.levelText, sourceText(s.levelSource, kLogLevelVariable));
    logLine(LogLevel::Info, "  LogFile=%s (%s)", s.file[0] ? s.file : kDebuggerWord,
            s.fileSource == ChoiceSetting::Source::None ? "the default"
                                                        : sourceText(s.fileSource, kLogFileVariable));
}

void logEngineChoices(const SettingsSnapshot& settings, const platform::EngineIdentity& engine,
                      const policy::EngineChoices& choices) noexcept {
    // The gate is Warning and not Info, because logSwitch may have an unrecognised value to report
    // even in a log that takes warnings only.
    if (!logs(LogLevel::Warning)) return;
    using policy::Reason;
    const ChoiceSetting& sends = settings.correctFilteredSends;
    logSwitch(kCorrectFilteredSendsKey, kCorrectFilteredSendsVariable, sends);
    // Without a module name the comma goes too, so the line ends after the engine's kind.
    logLine(LogLevel::Info, "engine: %s%s%s", platform::engineKindName(engine.kind), engine.module[0] ? ", " : "",
            engine.module);
    // Forced is tested before the outcome: a forced choice can be on or off, and the reasons drawn
    // from the engine would be untrue for it.
    const policy::Decision& corrected = choices.correctSends;
    if (corrected.why == Reason::Forced)
        logLine(LogLevel::Info, "filtered sends: %s, as %s forces", corrected.on ? "corrected" : "not corrected",
                sourceText(sends.source, kCorrectFilteredSendsVariable));
    else if (corrected.on)
        logLine(LogLevel::Info, "filtered sends: corrected, since this engine filters a send over its "
                                "destination's whole mix");
    else
        logLine(LogLevel::Info, "filtered sends: left to the engine, which filters each send alone");

    const ChoiceSetting& sharing = settings.sharedReverb;
    logSwitch(kSharedReverbKey, kSharedReverbVariable, sharing);
    // The same order as above: forced, then on, then the reasons for off. A new Reason that turns
    // sharing off would land in the last branch and be explained by the engine's filtering, so
    // give it a branch of its own.
    const policy::Decision& shared = choices.shareReverbs;
    const char* graph = shared.on ? "shared by the samples of equal reverb parameters" : "one for each sample";
    if (shared.why == Reason::Forced)
        logLine(LogLevel::Info, "reverbs: %s, as %s forces", graph, sourceText(sharing.source, kSharedReverbVariable));
    else if (shared.on)
        logLine(LogLevel::Info, "reverbs: %s, since the filtered sends are corrected", graph);
    else if (shared.why == Reason::SendsNotCorrected)
        logLine(LogLevel::Info, "reverbs: %s, since the filtered sends are not corrected", graph);
    else
        logLine(LogLevel::Info, "reverbs: %s, since the engine filters each send alone", graph);

    // No forced case here, since no switch is logged for operation sets; the reason is read only
    // when they are off.
    const policy::Decision& sets = choices.operationSets;
    if (sets.on)
        logLine(LogLevel::Info, "operation sets: one per host call, committed once, since this engine defers them "
                                "and the filtered-send layer keeps their calls");
    else if (sets.why == Reason::SendsNotCorrected)
        logLine(LogLevel::Info, "operation sets: none, every voice change made at once, since the filtered sends "
                                "are not corrected (the engine's own sets cost more than the calls)");
    else
        logLine(LogLevel::Info, "operation sets: none, every voice change made at once, as this engine's calls "
                                "have always been");
}

void logDevice(const WAVEFORMATEXTENSIBLE& output, const char16_t* name, uint32_t engineRate) noexcept {
    if (!logs(LogLevel::Info)) return;
    // The name as UTF-8.
    char text[768];
    size_t n = 0;
    // Ends at a null name, a zero unit, 256 units or a full buffer. The margin of 4 leaves room
    // for the longest sequence, 3 bytes, and the terminator: 255 characters of 3 bytes fill 765,
    // and then 765 + 4 is no longer below 768.
    for (size_t i = 0; name && i < 256 && name[i] && n + 4 < sizeof text; ++i) {
        const uint32_t c = name[i];
        if (c < 0x80) {
            text[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: 0xE9 becomes 0xC3 0xA9.
            text[n++] = static_cast<char>(0xC0 | (c >> 6));
            text[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Surrogates stay as they are, three bytes each.
            text[n++] = static_cast<char>(0xE0 | (c >> 12));
            // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes 0xE2 0x82 0xAC.
            text[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    text[n] = 0;
    logLine(LogLevel::Info, "device: \"%s\", %u channels, channel mask 0x%x, %u Hz; the engine mixes at %u Hz",
            text, static_cast<unsigned>(output.Format.nChannels), static_cast<unsigned>(output.dwChannelMask),
            static_cast<unsigned>(output.Format.nSamplesPerSec), static_cast<unsigned>(engineRate));
}

void logHeadphones(const ChoiceSetting& setting, const policy::Decision& decision, uint32_t deviceChannels,
                   BinauralStart start) noexcept {
    if (!logs(LogLevel::Warning)) return;
    // Fetched once for both uses below; no other sourceText call may come between them, or the
    // text could change.
    const char* source = sourceText(setting.source, kHeadphonesVariable);
    if (setting.unrecognised)
        logLine(LogLevel::Warning, "  %s \"%s\" (%s) is none of on, off: off", kHeadphonesKey, setting.given, source);
    else
        logLine(LogLevel::Info, "  %s: %s (%s)", kHeadphonesKey, choiceName(setting.choice), source);
    constexpr char kInstead[] = "the speaker pan plays instead";
    // With the decision off, start is not looked at. With it on, start tells whether the effect
    // really runs, and each failure says that the speaker pan plays.
    if (!decision.on) {
        logLine(LogLevel::Info, "headphones: off, the speaker pan (%s=on or %s=on switches them on)",
                kHeadphonesVariable, kHeadphonesKey);
    } else if (start == BinauralStart::OneChannel) {
        logLine(LogLevel::Warning, "headphones: off: the device has %u channel%s, which cannot carry two ears; %s",
                static_cast<unsigned>(deviceChannels), deviceChannels == 1 ? "" : "s", kInstead);
    } else if (start == BinauralStart::NoMemory) {
        logLine(LogLevel::Warning, "headphones: off: no memory for the binaural effect; %s", kInstead);
    } else if (start != BinauralStart::On) {
        // Catches every start result other than the two named above and On, so a new failure is
        // reported as the engine's until it gets its own branch.
        logLine(LogLevel::Warning, "headphones: off: the engine does not run the binaural effect; %s", kInstead);
    } else {
        logLine(LogLevel::Info, "headphones: on (%s): every sample through the measured head "
                                "(MIT Media Lab KEMAR, Bill Gardner and Keith Martin, 1994)", source);
        if (deviceChannels > 2)
            logLine(LogLevel::Info, "headphones: the device has %u channels; the two ears go to its front left "
                                    "and right only", static_cast<unsigned>(deviceChannels));
    }
}

}  // namespace quendra
