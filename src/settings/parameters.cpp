/*
 * Settles what a switch says, from an environment variable first and the settings file second, and
 * turns its text into a Choice. choiceOf takes the raw text from parameterOf and hands it to
 * settingOf, which keeps a cut copy and parses it through parseChoice and isWord. readParameter
 * stops at the raw text and opens the file only when the variable gives nothing. No state is kept
 * between calls; the text travels in a caller's buffer of kSettingsValueSize bytes.
 */
#include "settings/parameters.h"

#include <cstdint>
#include <cstring>

#include "platform/services.h"
#include "settings/settings_file.h"

namespace quendra {

namespace {

bool blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where `text` begins without its blanks, and its `length` without them.
const char* withoutBlanks(const char* text, size_t& length) noexcept {
    while (blank(*text)) ++text;
    // Measured after the leading blanks are gone: " on " leaves "on " with 3, then 2. Text of
    // blanks alone ends with 0.
    length = std::strlen(text);
    while (length && blank(text[length - 1])) --length;
    return text;
}

// Only `begin` is folded to lower case, so a `word` holding a capital never matches. The length is
// passed because trailing blanks may still follow.
bool sameWord(const char* begin, size_t length, const char* word) noexcept {
    if (std::strlen(word) != length) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = begin[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

void keep(ChoiceSetting& setting, const char* text) noexcept {
    const size_t length = std::strlen(text);
    // One byte stays free for the terminator: of 70 characters, the 64-byte `given` keeps 63.
    const size_t kept = length < sizeof setting.given ? length : sizeof setting.given - 1;
    std::memcpy(setting.given, text, kept);
    setting.given[kept] = 0;
}

// A switch's value as the player gave it, and what it says.
ChoiceSetting settingOf(ChoiceSetting::Source source, const char* text) noexcept {
    ChoiceSetting setting;
    setting.source = source;
    if (source == ChoiceSetting::Source::None) return setting;
    keep(setting, text);
    // Parses the full text, not the cut copy, so a word behind many leading blanks is still
    // recognised.
    setting.unrecognised = !parseChoice(text, setting.choice);
    if (setting.unrecognised) setting.choice = Choice::Automatic;
    return setting;
}

}  // namespace

bool isWord(const char* text, const char* word) noexcept {
    if (!text || !word) return false;
    size_t length = 0;
    text = withoutBlanks(text, length);
    return sameWord(text, length, word);
}

// `size` must be at least 1, to leave room for the terminator, and `out` must not overlap `text`.
void trimmed(const char* text, char* out, size_t size) noexcept {
    size_t length = 0;
    text = withoutBlanks(text, length);
    if (length >= size) length = size - 1;
    std::memcpy(out, text, length);
    out[length] = 0;
}

// `choice` is written only on a match. Empty or blank text matches no word and returns false.
bool parseChoice(const char* text, Choice& choice) noexcept {
    if (!text) return false;
    struct Word {
        const char* word;
        Choice choice;
    };
    static constexpr Word kWords[] = {
        {"auto", Choice::Automatic}, {"automatic", Choice::Automatic},
        {"on", Choice::On},          {"1", Choice::On},
        {"true", Choice::On},        {"yes", Choice::On},
        {"off", Choice::Off},        {"0", Choice::Off},
        {"false", Choice::Off},      {"no", Choice::Off},
    };
    for (const Word& w : kWords) {
        if (isWord(text, w.word)) {
            choice = w.choice;
            return true;
        }
    }
    return false;
}

ChoiceSetting::Source parameterOf(const SettingsValue* fromFile, const char* environmentName, char* text,
                                  bool* tooLong) noexcept {
    if (tooLong) *tooLong = false;
    const uint32_t length =
        environmentName ? platform::services().environmentVariable(environmentName, text, kSettingsValueSize) : 0;
    if (length >= kSettingsValueSize && tooLong) {
        text[0] = 0;
        *tooLong = true;
        return ChoiceSetting::Source::Environment;
    }
    if (length > 0 && length < kSettingsValueSize && text[0]) return ChoiceSetting::Source::Environment;
    // Clears whatever the lookup left, so that None comes with an empty string.
    text[0] = 0;
    if (!fromFile || !fromFile->found) return ChoiceSetting::Source::None;
    std::memcpy(text, fromFile->text, kSettingsValueSize);
    if (tooLong) *tooLong = fromFile->cut;
    return ChoiceSetting::Source::SettingsFile;
}

ChoiceSetting::Source readParameter(const char* key, const char* environmentName, char* text, bool readFile,
                                    bool* tooLong) noexcept {
    // With null for the file, only the variable is tried. One reported as too long counts as
    // Environment and also keeps the file closed.
    const ChoiceSetting::Source source = parameterOf(nullptr, environmentName, text, tooLong);
    // The file only when the variable gives nothing.
    if (source != ChoiceSetting::Source::None || !readFile || !key) return source;
    return readSettingsValue(key, text, tooLong) ? ChoiceSetting::Source::SettingsFile : ChoiceSetting::Source::None;
}

ChoiceSetting choiceOf(const SettingsValue& fromFile, const char* environmentName) noexcept {
    char text[kSettingsValueSize] = {};
    return settingOf(parameterOf(&fromFile, environmentName, text), text);
}

const char* choiceName(Choice choice) noexcept {
    switch (choice) {
        case Choice::On: return "on";
        case Choice::Off: return "off";
        default: return "automatic";
    }
}

}  // namespace quendra
