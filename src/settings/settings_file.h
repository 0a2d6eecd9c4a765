#pragma once

#include <cstddef>

#include "platform/services.h"
#include "settings/strings.h"

namespace quendra {

constexpr size_t kSettingsValueSize = 256;
// The provider's one setting of its own, and what it is when none is found.
constexpr char kReverbVolumeKey[] = "ReverbVolume";
constexpr char kDefaultReverbVolume[] = "1.0";
// The longest path of a file that a link leads to.
constexpr uint32_t kLinkTargetSize = 4096;

// What stands under the settings file's names, as the recovery and the
// rewrite judge it; quendra-check looks with the same rules.
// A regular file under its own name: the only kind the provider moves, reads
// from or deletes beside the settings file.
[[nodiscard]] bool isPlainFile(const platform::FileFacts& facts) noexcept;
// A backup that is anything else is never moved back or deleted: moved back,
// a link would have the rewrite write where it leads.
[[nodiscard]] bool backupLeftAlone(const platform::FileFacts& facts) noexcept;
// A temporary file the recovery deletes: a plain file, and in the settings
// folder itself (`linked`: the settings file is a player's link, whose
// file's folder holds nothing this activation did not make).
[[nodiscard]] bool temporaryIsOurs(const platform::FileFacts& facts, bool linked) noexcept;

struct SettingsFilesFound {
    char path[1024] = {};           // where the settings file is looked for
    char file[kLinkTargetSize] = {};  // the file itself, through a player's link
    char backupPath[1024] = {};
    char temporaryPath[kLinkTargetSize + 16] = {};
    bool linked = false;
    platform::FileKind kind = platform::FileKind::None;  // of `file`
    platform::FileFacts backup;
    platform::FileFacts temporary;
};
// Looks, changing nothing. False when the names cannot be built or the
// settings file is a link that leads nowhere: the provider touches nothing then.
bool findSettingsFiles(SettingsFilesFound& found) noexcept;

// The settings file's path, relative to the current directory.
void locateSettingsFile(AString& path) noexcept;

// One key of the PARAMETERS section and what the file gives for it.
struct SettingsValue {
    const char* key = nullptr;
    bool found = false;  // a value that is not empty
    bool cut = false;    // 256 characters or more, cut to fit `text`
    char text[kSettingsValueSize] = {};
};
// Reads the file at `path` (locateSettingsFile's) once for every key of
// `values`, by the rules of readSettingsValue below: activation reads all it
// needs in one pass.
void readSettingsValues(const char* path, SettingsValue* values, size_t count) noexcept;
// Leaves the first non-empty value of `key` (any case, blanks around it
// ignored) in the PARAMETERS section in `buffer` (kSettingsValueSize bytes)
// and returns true; leaves "" there and returns false when there is none.
// A value too long for the buffer is cut to fit, and `cut` says so. Reads
// only, and only a regular file: the provider writes no key but the reverb
// volume.
bool readSettingsValue(const char* key, char* buffer, bool* cut = nullptr) noexcept;
// Puts right what an interrupted rewrite or an older build left beside the
// settings file: a temporary file of the provider's goes; a backup that is a
// regular file of its own is moved back when the file is missing or empty,
// deleted when the file holds every line of it, else kept. Anything else
// under those names (a link, a folder, a FIFO, a device) is left alone and
// named in the log, and so is a settings file that is no regular file.
void recoverSettingsFile() noexcept;
// Puts ReverbVolume=1.0 into the settings file, keeping every other line: the
// new contents go beside it and replace it in one step. False, with the file
// as it was, when it is read-only or any step fails.
bool writeDefaultSettings() noexcept;

}  // namespace quendra
