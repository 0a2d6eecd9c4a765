// Settings files as players have them, what activation's read gives, and the
// bytes after the rewrite: run by the native unit tests and by the Windows
// checker under Wine, so both builds are held to the same bytes. Header only,
// no test framework.
#pragma once

#include <optional>
#include <string>

namespace quendra::settings_cases {

using namespace std::string_literals;

// Added lines end like the file's first ending line; without one, as a
// text-mode write ended them on the platform.
#if defined(_WIN32)
inline const std::string kDefaultEnding = "\r\n";
#else
// The mingw build defines _WIN32 and takes the branch above. Just the rows with no file and with
// an empty file depend on this constant; the others have an ended line in the input that settles
// the expected endings.
inline const std::string kDefaultEnding = "\n";
#endif
// What a file with LF endings gains when it has no [PARAMETERS] section. The CR LF rows spell
// their bytes out instead.
inline const std::string kTwoLines = "[PARAMETERS]\nReverbVolume=1.0\n";
// 12 + 16 characters and two endings: 30 bytes with LF, 32 with CR LF. It is built at start-up
// from kDefaultEnding, so it has to stay below that definition, as the tables have to stay below
// both strings.
inline const std::string kDefaultFile = "[PARAMETERS]" + kDefaultEnding + "ReverbVolume=1.0" + kDefaultEnding;

struct FileCase {
    const char* name;
    // Kept apart from an empty string, which is a file of zero bytes. It is a std::string because
    // some rows hold NUL bytes, at which a plain C string would end.
    std::optional<std::string> before;  // none: no settings file
    // False also when the key is there but its value is empty or starts with a NUL; the rewrite
    // then replaces that line instead of adding a second one.
    bool found;
    // Blanks after the '=' are kept, as in " 0.5". It is "1.0" in the rows where nothing is found,
    // and at most 255 characters long.
    std::string value;  // what the read leaves in the buffer
    // Left "" in the rows with `found` true: no rewrite takes place there, so it does not mean an
    // emptied file.
    std::string after;  // the file after the rewrite that activation makes when nothing was found
};

// The character comes first here, the count second, the reverse of std::string's constructor.
// Swapped arguments still compile, since each converts to the other's type.
inline std::string repeat(char c, size_t n) { return std::string(n, c); }

// Long lines are taken in pieces of 1023 characters, and the lengths below are chosen to hit that
// border: "Reverb" + 1010 blanks + "Volume=" is 6 + 1010 + 7 = 1023, so "0.5" opens the second
// piece. Changing one of these counts moves the border and the row tests something else. A literal
// with \0 needs the s suffix, or the string stops at the first NUL, and no octal digit may follow
// the \0, or it becomes part of the escape.
inline const FileCase kFileCases[] = {
    {"key with blanks, section and key in any case", "[Parameters]\nreverb volume = 0.5\n", true, " 0.5", ""},
    {"plain", "[PARAMETERS]\nReverbVolume=0.25\n", true, "0.25", ""},
    {"text after the header's 12 characters", "[parameters] x\nREVERBVOLUME=2\n", true, "2", ""},
    {"a value that is no number is still found", "[PARAMETERS]\nReverbVolume=loud\n", true, "loud", ""},
    {"tabs around the key", "[PARAMETERS]\n\tReverbVolume\t=0.5\n", false, "1.0",
     "[PARAMETERS]\n\tReverbVolume\t=0.5\nReverbVolume=1.0\n"},
    {"key spelt differently", "[PARAMETERS]\nReverb_Volume=0.5\n", false, "1.0",
     "[PARAMETERS]\nReverb_Volume=0.5\nReverbVolume=1.0\n"},
    {"something in front of the bracket", " [PARAMETERS]\nReverbVolume=0.5\n", false, "1.0",
     " [PARAMETERS]\nReverbVolume=0.5\n[PARAMETERS]\nReverbVolume=1.0\n"},
    {"key before the header", "ReverbVolume=0.5\n[PARAMETERS]\n", false, "1.0",
     "ReverbVolume=0.5\n[PARAMETERS]\nReverbVolume=1.0\n"},
    {"key in another section: inserted in front of it", "[PARAMETERS]\n[Other]\nReverbVolume=0.5\n", false, "1.0",
     "[PARAMETERS]\nReverbVolume=1.0\n[Other]\nReverbVolume=0.5\n"},
    {"empty value replaced in place", "; top\n[PARAMETERS]\na=1\nReverbVolume=\nb=2\n[X]\n", false, "1.0",
     "; top\n[PARAMETERS]\na=1\nReverbVolume=1.0\nb=2\n[X]\n"},
    {"inserted before the next section", "[PARAMETERS]\na=1\n\n[Next]\nc=3\n", false, "1.0",
     "[PARAMETERS]\na=1\n\nReverbVolume=1.0\n[Next]\nc=3\n"},
    {"section appended", "; comment\n[Other]\nx=1\n", false, "1.0", "; comment\n[Other]\nx=1\n" + kTwoLines},
    {"no file: exactly two lines", std::nullopt, false, "1.0", kDefaultFile},
    {"empty file: exactly two lines", "", false, "1.0", kDefaultFile},
    {"section appended after a last line without a line feed", "[Other]\nx=1", false, "1.0",
     "[Other]\nx=1\n" + kTwoLines},
    {"key appended after a last line without a line feed", "[PARAMETERS]\na=1", false, "1.0",
     "[PARAMETERS]\na=1\nReverbVolume=1.0\n"},
    {"only the first section receives the key", "[PARAMETERS]\n[PARAMETERS]\nReverbVolume=\n", false, "1.0",
     "[PARAMETERS]\nReverbVolume=1.0\n[PARAMETERS]\nReverbVolume=\n"},
    {"a later header starts the section again", "[PARAMETERS]\n[X]\n[parameters]\nReverbVolume=3\n", true, "3", ""},
    {"CR LF kept, added lines follow the file", "[Other]\r\nx=1\r\n", false, "1.0",
     "[Other]\r\nx=1\r\n[PARAMETERS]\r\nReverbVolume=1.0\r\n"},
    {"CR LF value read without its CR", "[PARAMETERS]\r\nReverbVolume=0.5\r\n", true, "0.5", ""},
    {"CR LF empty value is empty", "[PARAMETERS]\r\nReverbVolume=\r\nz=9\r\n", false, "1.0",
     "[PARAMETERS]\r\nReverbVolume=1.0\r\nz=9\r\n"},
    {"a lone CR stays in the value", "[PARAMETERS]\nReverbVolume=0.5\r \n", true, "0.5\r ", ""},
    {"NUL, Ctrl-Z and high bytes survive",
     "[Other]\nbin\0ary\x1a=\xff\n\x1a\n[PARAMETERS]\nReverbVolume=\n\0\0\n"s, false, "1.0",
     "[Other]\nbin\0ary\x1a=\xff\n\x1a\n[PARAMETERS]\nReverbVolume=1.0\n\0\0\n"s},
    {"a NUL ends the value", "[PARAMETERS]\nReverbVolume=\0 0.5\n"s, false, "1.0", kTwoLines},
    {"a value of 300 characters is cut to 255", "[PARAMETERS]\nReverbVolume=0.5" + repeat('7', 297) + "\n", true,
     "0.5" + repeat('7', 252), ""},
    {"a value of 2000 characters in pieces is cut to 255",
     "[PARAMETERS]\nReverbVolume=" + repeat('8', 2000) + "\n", true, repeat('8', 255), ""},
    {"a value that begins in the second piece",
     "[PARAMETERS]\nReverb" + repeat(' ', 1010) + "Volume=0.5\n", true, "0.5", ""},
    {"lines of 100 000 characters survive",
     repeat('x', 100000) + "\n[Other]\n" + repeat('=', 100000), false, "1.0",
     repeat('x', 100000) + "\n[Other]\n" + repeat('=', 100000) + "\n" + kTwoLines},
    {"a '[' in the rest of a long line does not end the section",
     "[PARAMETERS]\n" + repeat('a', 1023) + "[Next]\nReverbVolume=\n", false, "1.0",
     "[PARAMETERS]\n" + repeat('a', 1023) + "[Next]\nReverbVolume=1.0\n"},
    {"a header in the rest of a long line is no header",
     repeat('b', 1023) + "[PARAMETERS]\nReverbVolume=0.5\n", false, "1.0",
     repeat('b', 1023) + "[PARAMETERS]\nReverbVolume=0.5\n" + kTwoLines},
    {"a replaced key line goes with all of its pieces",
     "[PARAMETERS]\nReverbVolume=\0"s + repeat('z', 2000) + "\nnext=1\n", false, "1.0",
     "[PARAMETERS]\nReverbVolume=1.0\nnext=1\n"},
};

// A backup beside the settings file, as older builds and interrupted
// rewrites leave them, and what one activation (its read, then the rewrite
// when nothing was found) leaves of both.
struct BackupCase {
    const char* name;
    // An empty file is treated like a missing one: in both cases the backup becomes the settings
    // file.
    std::optional<std::string> settings;  // none: no settings file
    std::string backup;
    // Read after the backup has been dealt with, so in the first row the 0.5 comes from the
    // backup.
    std::string value;                          // the reverb volume the read gives
    // Filled in for each row, unlike FileCase::after: without a rewrite it is the old settings
    // file, or the backup that took its place.
    std::string settingsAfter;
    // A backup that stays keeps its bytes unchanged.
    std::optional<std::string> backupAfter;     // none: the backup is gone
};

// The backup goes when its lines all occur in the settings file in the same order; further lines
// in the file do not matter. With b=2, a=1 in the file and a=1, b=2 in the backup, nothing is left
// after a=1 to match b=2, so it stays. Lines are compared whole, past any NUL but without their
// endings, and "y=" does not stand in for "y=22". A ReverbVolume line without a value is the
// exception: it counts as held whatever value the file has.
inline const BackupCase kBackupCases[] = {
    {"no settings file: the backup is moved back", std::nullopt, "[PARAMETERS]\r\nReverbVolume=0.5\r\n", "0.5",
     "[PARAMETERS]\r\nReverbVolume=0.5\r\n", std::nullopt},
    {"an empty settings file: the backup takes its place", "", "[Other]\nx=1\n", "1.0",
     "[Other]\nx=1\n" + kTwoLines, std::nullopt},
    {"every line of the backup is in the file: it goes", "[PARAMETERS]\nReverbVolume=1.0\n[X]\ny=2\n",
     "[PARAMETERS]\nReverbVolume=\n[X]\ny=2\n", "1.0", "[PARAMETERS]\nReverbVolume=1.0\n[X]\ny=2\n", std::nullopt},
    {"line endings alone differ: it goes", "[PARAMETERS]\nReverbVolume=0.5\nz=1", "[PARAMETERS]\r\nReverbVolume=0.5\r\nz=1\r\n",
     "0.5", "[PARAMETERS]\nReverbVolume=0.5\nz=1", std::nullopt},
    {"a cut-off file: the backup holds lines it lacks and stays", "[Other]\nx=1\ny=", "[Other]\nx=1\ny=22\n[Z]\n", "1.0",
     "[Other]\nx=1\ny=\n" + kTwoLines, "[Other]\nx=1\ny=22\n[Z]\n"},
    {"the same lines in another order: it stays", "[PARAMETERS]\nReverbVolume=0.5\nb=2\na=1\n",
     "[PARAMETERS]\nReverbVolume=0.5\na=1\nb=2\n", "0.5", "[PARAMETERS]\nReverbVolume=0.5\nb=2\na=1\n",
     "[PARAMETERS]\nReverbVolume=0.5\na=1\nb=2\n"},
    {"a line that differs after a NUL: it stays", "[PARAMETERS]\nReverbVolume=0.5\nk=\0a\n"s,
     "[PARAMETERS]\nReverbVolume=0.5\nk=\0b\n"s, "0.5", "[PARAMETERS]\nReverbVolume=0.5\nk=\0a\n"s,
     "[PARAMETERS]\nReverbVolume=0.5\nk=\0b\n"s},
    {"long lines and NUL bytes all in the file: it goes",
     "[PARAMETERS]\nReverbVolume=0.5\n"s + repeat('q', 5000) + "\n\0\x1a\n"s,
     repeat('q', 5000) + "\n\0\x1a\n"s, "0.5", "[PARAMETERS]\nReverbVolume=0.5\n"s + repeat('q', 5000) + "\n\0\x1a\n"s,
     std::nullopt},
    {"an old rewrite's value-less key line holds nothing", "[PARAMETERS]\nReverbVolume=0.75\n",
     "[PARAMETERS]\nReverbVolume=\r\n", "0.75", "[PARAMETERS]\nReverbVolume=0.75\n", std::nullopt},
};

}  // namespace quendra::settings_cases
