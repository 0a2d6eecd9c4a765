// Switches a player may force for the provider's automatic choices: an
// environment variable, else a key of the settings file's PARAMETERS section.
// Absent means automatic; the provider never writes these keys.
#pragma once

#include <cstddef>

#include "policy/engine_choices.h"

namespace quendra {

struct SettingsValue;
using policy::Choice;

struct ChoiceSetting {
    Choice choice = Choice::Automatic;
    // Where the value came from; automatic with `given` empty when nowhere.
    enum class Source { None, Environment, SettingsFile } source = Source::None;
    // A value that is none of the recognised words: automatic all the same.
    bool unrecognised = false;
    char given[64] = {};  // the value as given, cut to fit
};

// The text of a switch (`text` holds 256 bytes): the environment variable
// `environmentName`, when set and not empty, wins over the key `key`, which is
// looked up only when `readFile`. Source::None, with "" in `text`, when neither gives one.
// With `tooLong`, a value of 256 characters or more is told: a variable
// then wins with "" in `text`, a key with its value cut. Without, a variable
// too long counts as not set and a key's value is cut.
ChoiceSetting::Source readParameter(const char* key, const char* environmentName, char* text,
                                    bool readFile = true, bool* tooLong = nullptr) noexcept;
// The same, with the key's value from a reading of the file made already
// (readSettingsValues); null when the file is not to be consulted.
ChoiceSetting::Source parameterOf(const SettingsValue* fromFile, const char* environmentName, char* text,
                                  bool* tooLong = nullptr) noexcept;

// True when `text`, with blanks and tabs around it ignored, is `word` (lower
// case) in any case.
[[nodiscard]] bool isWord(const char* text, const char* word) noexcept;
// `text` without the blanks and tabs around it, in `out` (`size` bytes, cut to fit).
void trimmed(const char* text, char* out, size_t size) noexcept;

// "auto", "on"/"off", "1"/"0", "true"/"false", "yes"/"no", in any case and
// with blanks and tabs around them ignored.
[[nodiscard]] bool parseChoice(const char* text, Choice& choice) noexcept;

// The environment variable `environmentName` wins over the key's value from
// a reading of the file made already (readSettingsValues).
[[nodiscard]] ChoiceSetting choiceOf(const SettingsValue& fromFile, const char* environmentName) noexcept;

// "automatic", "on" or "off".
[[nodiscard]] const char* choiceName(Choice choice) noexcept;

}  // namespace quendra
