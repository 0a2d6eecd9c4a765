// The Windows build's own numerics and settings-file bytes, checked under
// Wine: the core as the DLLs carry it (i686, x87 arithmetic), with the real
// Win32 file services and Wine's X3DAudio1_7, behind the recording fake engine.
// The cases are the native unit tests' own tables (tests/common).
//
//   quendra-wine-core-newer.exe | quendra-wine-core-older.exe
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/mix_cases.h"
#include "common/room_cases.h"
#include "common/settings_cases.h"
#include "core/state.h"
#include "fake/fake_platform.h"
#include "core/entries.h"
#include "core/host_abi.h"
#include "reverb/rooms.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"

namespace {

namespace fs = std::filesystem;
using namespace quendra;

// Counts failed checks across the whole run, and main exits with 0 only when it is still zero.
int failures = 0;

// Hands the verdict back so that a caller can stop where the later steps depend on it, as checkMix
// does after activation.
bool check(bool ok, const std::string& what) {
    if (!ok) ++failures;
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    // Flushed line by line, so that a crash further on does not lose the verdicts already given.
    std::fflush(stdout);
    return ok;
}

// %a writes the float's exact value, so two results that differ only in the last bit print
// differently. A short decimal form could show them as equal.
std::string hexFloat(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(value));
    return text;
}

// ---- rooms ----------------------------------------------------------------

void checkRooms() {
    // The same index picks the preset and its expected record, so both tables must list the rooms
    // in the same order. An empty difference string means a match.
    int differing = 0;
    for (int type = 0; type < kRoomPresetCount; ++type) {
        const std::string d = room_cases::nativeDifferences(convertReverbParameters(RoomPresetTable[type]),
                                                            room_cases::kConverted[type]);
        // A differing room is reported by name here and counted again by the closing check: three
        // bad rooms give three lines plus the summary, four failures in all.
        if (!d.empty()) check(false, std::string(room_cases::kConverted[type].name) + " converts:" + d);
        differing += !d.empty();
    }
    check(differing == 0, "all 23 room presets convert to the native records (CONCERTHALL ReverbDelay 29, "
                          "PADDEDCELL HighEQGain 4)");
    int wrong = 0;
    // Both tables are joined in one list, so ordinary levels and cut-offs go through the same
    // exact comparison.
    std::vector<room_cases::EffectsLevelCase> levels(std::begin(room_cases::kEffectsLevels),
                                                     std::end(room_cases::kEffectsLevels));
    levels.insert(levels.end(), std::begin(room_cases::kEffectsLevelCutOffs), std::end(room_cases::kEffectsLevelCutOffs));
    for (const auto& c : levels) {
        if (effectsLevelToRoom(c.level) == c.room) continue;
        ++wrong;
        check(false, "effects level " + hexFloat(c.level) + " gives " + std::to_string(effectsLevelToRoom(c.level)) +
                         ", not " + std::to_string(c.room));
    }
    check(wrong == 0, "effects levels become the Room levels of the native table, cut-offs included");
}

// Reads back the effect parameters that the fake engine recorded for the slot's submix voice. With
// no such voice, or a record of another size, the result stays all zeros and the caller's
// comparison works on those.
XAUDIO2FX_REVERB_PARAMETERS appliedTo(fake::FakePlatform& fake, const SampleSlot& slot) {
    XAUDIO2FX_REVERB_PARAMETERS native = {};
    const fake::VoiceState* state = fake.voice(slot.submixVoice);
    // The size must match exactly before the copy, since the recorded bytes carry no type of their
    // own.
    if (state && state->effectParameters.size() == sizeof native)
        std::memcpy(&native, state->effectParameters.data(), sizeof native);
    return native;
}

// ---- the mix --------------------------------------------------------------

const int16_t kData[4800] = {};

// Needs a successful M3D_startup and a fake set to use the real X3DAudio, both arranged by main.
// The steps build on each other: activation, then a bound sample, then room and filter checks on
// that sample's voices.
void checkMix(fake::FakePlatform& fake) {
    // Through activation: every slot starts with the converted preset.
    M3D_set_3D_room_type(7);
    if (!check(M3D_activate(1) == 0, "activation on the fake engine with Wine's X3DAudio1_7")) return;
    bool allSlots = true;
    // Once one slot differs, the && skips the comparison for the rest, so the check tells that a
    // slot is wrong but not which.
    for (int i = 0; i < kSlotCount; ++i)
        allSlots = allSlots && room_cases::nativeDifferences(appliedTo(fake, gEngine.slots[i]),
                                                             room_cases::kConverted[7]).empty();
    check(allSlots, "activation gives all 64 submix voices CONCERTHALL as converted natively");

    const ObjectHandle sample = M3D_allocate_3D_sample_handle();
    // The 4800 16-bit zeros make sizeof kData 9600 bytes. The array is static, so it outlives the
    // sample bound to it.
    const SampleDataInfo info = {1, kData, sizeof kData, 22050, 16, 1};
    if (!check(sample && M3D_set_3D_sample_data(sample, &info) == 1, "a sample bound")) return;
    // The handle is the address of the sample's slot, which gives the test direct access to the
    // source and submix voices.
    SampleSlot& slot = *reinterpret_cast<SampleSlot*>(sample);
    M3D_set_3D_sample_effects_level(sample, 1.0f);
    M3D_set_3D_room_type(1);
    // The level is set before the room changes, so the new room has to be combined with the
    // sample's own level. The expected record is therefore the preset with only its main room
    // level replaced.
    room_cases::NativeExpectation padded = room_cases::kConverted[1];
    padded.roomFilterMain = 0.0f;  // effects level 1
    const std::string d = room_cases::nativeDifferences(appliedTo(fake, slot), padded);
    check(d.empty(), "a room change gives the sample PADDEDCELL as converted natively" + d);

    // Wine's X3DAudio gives the coefficients: the sample moves from the
    // listener out to its minimum distance, where the default curve runs
    // from 1 to 0.75.
    const fake::VoiceState* voice = fake.voice(slot.sourceVoice);
    // "sensitive" counts the cases where rounding at each step and calculating in double give
    // different frequencies. Only those can reveal a missing rounding.
    int cases = 0, sensitive = 0, wrong = 0;
    // Two occlusions, 2001 positions and two filters make 2 * 2001 * 2 = 8004 cases. The factors 1
    // and 0.75 are exact in a float, so no rounding enters before the calculation under test.
    for (const float occlusion : {0.0f, 0.25f}) {
        M3D_set_3D_sample_occlusion(sample, occlusion);
        const float factor = 1.0f - occlusion;
        for (int i = 0; i <= 2000; ++i) {
            // Steps of 1/2000 along one axis, so i = 500 places the sample at 0.25. Setting the
            // position makes the engine calculate again, and the coefficients it used are then
            // read from the last recorded X3DAudio call.
            M3D_set_3D_position(sample, 0.0f, 0.0f, static_cast<float>(i) / 2000.0f);
            const X3DAUDIO_DSP_SETTINGS result = fake.x3dCalls.back().result;
            const float coefficients[] = {result.LPFDirectCoefficient, result.LPFReverbCoefficient};
            // Same order as the coefficients: the direct one belongs to the output towards the
            // mastering voice, the reverb one to the output towards the submix voice.
            const float got[] = {voice->outputFilter.at(gEngine.masteringVoice).Frequency,
                                 voice->outputFilter.at(slot.submixVoice).Frequency};
            for (int k = 0; k < 2; ++k) {
                // Compared with == on purpose. x87 can keep more precision in intermediate results
                // than a float holds, and a tolerance would hide exactly that difference.
                const float expected = mix_cases::roundedFilterFrequency(coefficients[k], factor);
                ++cases;
                sensitive += expected != mix_cases::doubleFilterFrequency(coefficients[k], factor);
                if (got[k] == expected) continue;
                // Only the first five mismatches are printed, but all are counted. If all 8004
                // were wrong, five lines and the summary would appear.
                if (++wrong <= 5)
                    check(false, "coefficient " + hexFloat(coefficients[k]) + ", occlusion " + hexFloat(occlusion) +
                                     ": frequency " + hexFloat(got[k]) + ", not " + hexFloat(expected));
            }
        }
    }
    // At least 20 sensitive cases are required, because a run where both calculations agreed
    // throughout would pass without proving anything about the rounding.
    check(wrong == 0 && sensitive >= 20,
          "filter frequencies from Wine's X3DAudio rounded at each step: " + std::to_string(cases) + " cases, " +
              std::to_string(sensitive) + " where a rounding left out would show");

    // Recorded coefficients: the floats of the native build.
    fake.useRealX3DAudio = false;
    wrong = 0;
    for (const auto& r : mix_cases::kRecordedFilters) {
        // The table stores the factor, while the entry takes the occlusion, so it is turned back:
        // a factor of 0.75 is set as occlusion 0.25.
        M3D_set_3D_sample_occlusion(sample, 1.0f - r.occlusionFactor);
        // Both outputs get the same coefficient, so one table row checks the direct and the reverb
        // filter together.
        fake.x3dOutput.lpfDirect = r.coefficient;
        fake.x3dOutput.lpfReverb = r.coefficient;
        // The position itself does not matter here, as the coefficients come from x3dOutput. The
        // call is needed to make the engine apply them.
        M3D_set_3D_position(sample, 0.0f, 0.0f, 0.5f);
        const float got = voice->outputFilter.at(gEngine.masteringVoice).Frequency;
        const float reverb = voice->outputFilter.at(slot.submixVoice).Frequency;
        if (got == r.frequency && reverb == r.frequency) continue;
        ++wrong;
        check(false, "recorded coefficient " + hexFloat(r.coefficient) + ": " + hexFloat(got) + ", native " +
                         hexFloat(r.frequency));
    }
    check(wrong == 0, std::to_string(std::size(mix_cases::kRecordedFilters)) +
                          " recorded filter frequencies equal the native build's to the bit");
    fake.useRealX3DAudio = true;
    check(M3D_activate(0) == 0, "deactivation");
}

// ---- the settings file ----------------------------------------------------

std::optional<std::string> readFile(const fs::path& path) {
    // A missing file, or a folder of that name, gives no value, which stays distinct from an empty
    // file's empty string.
    if (!fs::is_regular_file(path)) return std::nullopt;
    // Binary mode keeps CR LF as two bytes. Text mode would turn it into LF and hide a wrong line
    // ending.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    // Clears a read-only mark that would keep the file from being opened for writing. For a file
    // that does not exist yet the call fails, and that is ignored.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string printable(const std::optional<std::string>& text) {
    if (!text) return "(none)";
    std::string out;
    for (const char c : *text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) out += "\\x" + std::to_string(static_cast<unsigned char>(c));
        else out += c;
        if (out.size() > 120) return out + "...";
    }
    return out;
}

// What activation does with the file: the read, then the rewrite when nothing was found.
std::string activateSettings() { return readAndMendSettings("Quendra").reverbVolume; }

// Lists what lies beside the settings file, so that a leftover temporary file or backup shows up
// in a check.
std::vector<std::string> othersIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "Vellacorde.ini") names.push_back(entry.path().filename().string());
    return names;
}

// The steps share one folder and run in order, each relying on the files the earlier ones removed.
// The fake is used for its record of the file calls.
void checkSettings(fake::FakePlatform& fake, const fs::path& root) {
    const fs::path game = root / "Game";
    const fs::path folder = game / "System";
    const fs::path file = folder / "Vellacorde.ini";
    const fs::path backup = folder / "Vellacorde.ini.bak";
    fs::create_directories(folder);
    // The settings path is relative, so the current directory decides which file is meant.
    SetCurrentDirectoryW(game.c_str());

    AString path;
    locateSettingsFile(path);
    check(std::string(path.chars()) == "System\\Vellacorde.ini", "from the game's folder: System\\Vellacorde.ini");
    // Three spellings show that the folder's name is matched without regard to case.
    for (const char* name : {"System", "SYSTEM", "sYsTeM"}) {
        const fs::path inside = root / "Other" / name;
        fs::create_directories(inside);
        SetCurrentDirectoryW(inside.c_str());
        locateSettingsFile(path);
        check(std::string(path.chars()) == "Vellacorde.ini", std::string("inside a folder named ") + name +
                                                                  ": Vellacorde.ini there");
        // Windows does not delete a process's current directory, so the process steps out before
        // the folder is removed.
        SetCurrentDirectoryW(game.c_str());
        std::error_code ignored;
        fs::remove_all(root / "Other", ignored);
    }

    int wrong = 0;
    for (const auto& c : settings_cases::kFileCases) {
        std::error_code ignored;
        fs::remove(file, ignored);
        // A case without "before" runs with no settings file at all.
        if (c.before) writeFile(file, *c.before);
        const std::string value = activateSettings();
        const std::optional<std::string> after = readFile(file);
        // When the setting was found the file must keep its bytes, or stay absent; otherwise it
        // must hold the rewritten text.
        const std::optional<std::string> expected = c.found ? c.before : std::optional<std::string>(c.after);
        if (value == c.value && after == expected && othersIn(folder).empty()) continue;
        ++wrong;
        check(false, std::string(c.name) + ": value " + printable(value) + ", file " + printable(after) +
                         ", expected " + printable(expected));
    }
    check(wrong == 0, std::to_string(std::size(settings_cases::kFileCases)) +
                          " settings files read and rewritten to the native table's bytes, CR LF by default");

    wrong = 0;
    for (const auto& c : settings_cases::kBackupCases) {
        std::error_code ignored;
        fs::remove(file, ignored);
        if (c.settings) writeFile(file, *c.settings);
        writeFile(backup, c.backup);
        const std::string value = activateSettings();
        // A deleted or moved backup reads as no value, so the comparison covers its absence as
        // well as its bytes.
        if (value == c.value && readFile(file) == c.settingsAfter && readFile(backup) == c.backupAfter) continue;
        ++wrong;
        check(false, std::string(c.name) + ": value " + value + ", file " + printable(readFile(file)) + ", backup " +
                         printable(readFile(backup)));
    }
    // A backup left by the last case would make the later othersIn checks fail.
    fs::remove(backup);
    check(wrong == 0, "backups moved back, kept or deleted as natively");

    // The settings file is replaced in one step and never moved away.
    writeFile(file, "[Other]\r\nx=1\r\n");
    // Drops the calls recorded by the cases above, so the list below holds this one activation
    // only.
    fake.clearCalls();
    activateSettings();
    std::vector<std::string> moves;
    for (const auto& call : fake.calls())
        if (call.method == "moveFile" || call.method == "replaceFile" || call.method == "createTextFile" ||
            call.method == "deleteFile")
            moves.push_back(call.method + "(" + call.args + ")");
    // The whole list is compared, order included, so an extra move or delete fails as surely as a
    // missing step.
    check(moves == std::vector<std::string>{"createTextFile(System\\Vellacorde.ini.quendra.tmp)",
                                            "replaceFile(System\\Vellacorde.ini.quendra.tmp,System\\Vellacorde.ini)"},
          "the rewrite writes System\\Vellacorde.ini.quendra.tmp and replaces the file with it in one step");

    // The Win32 file calls themselves.
    platform::Services& win32 = platform::defaultServices();
    const fs::path a = folder / "a.txt", b = folder / "b.txt";
    writeFile(a, "new");
    writeFile(b, "old");
    // The mark is put on the old file only, so finding it after the replace shows that it was
    // carried over.
    SetFileAttributesW(b.c_str(), FILE_ATTRIBUTE_HIDDEN);
    const std::string aName = a.string(), bName = b.string();
    check(!win32.moveFile(aName.c_str(), bName.c_str()) && readFile(a) == "new" && readFile(b) == "old",
          "a move onto an existing file fails and leaves both");
    check(win32.createTextFile(bName.c_str()) == nullptr && readFile(b) == "old",
          "a new file is not made where one exists");
    check(win32.replaceFile(aName.c_str(), bName.c_str()) && !fs::exists(a) && readFile(b) == "new" &&
              (GetFileAttributesW(b.c_str()) & FILE_ATTRIBUTE_HIDDEN),
          "a replace puts the new file in the old one's place, hidden as it was");
    SetFileAttributesW(b.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove(b);

    // The player's read-only mark is kept and the file left as it is.
    writeFile(file, "[Other]\r\n");
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
    // The file lacks the setting, so a writable one would be rewritten here. The value still comes
    // back as the default, "1.0".
    const std::string value = activateSettings();
    check(value == "1.0" && readFile(file) == "[Other]\r\n" && othersIn(folder).empty() &&
              (GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY),
          "a read-only settings file is not rewritten and stays read-only");
    // A plain Win32 delete refuses a read-only file, and the next step needs this path free to
    // make a folder there.
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove(file);

    fs::create_directories(file);
    check(activateSettings() == "1.0" && fs::is_directory(file) && fs::is_empty(file) && othersIn(folder).empty(),
          "a folder in the settings file's place: nothing made, nothing lost");
    fs::remove(file);
}

}  // namespace

int main() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps runs at the same time apart: process 1234 works in quendra-core-1234.
    const fs::path root = fs::path(temp) / ("quendra-core-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(root / "System");
    // Done before the checks, so that relative paths such as System\Vellacorde.ini fall inside
    // this scratch folder.
    SetCurrentDirectoryW(root.c_str());
    // A FLT_EVAL_METHOD of 2 means that float and double expressions are evaluated in long double.
    std::printf("i686 core, %s host build, x87 evaluation (FLT_EVAL_METHOD %d)\n",
                QUENDRA_OLDER_HOST ? "older" : "newer", __FLT_EVAL_METHOD__);

    checkRooms();
    {
        // Lives in its own block, outlasting the shutdown but gone before the settings checks
        // create a new fake with no recorded calls.
        fake::FakePlatform fake;
        fake.useRealX3DAudio = true;
        if (check(M3D_startup() == 0, "start-up")) {
            checkMix(fake);
            M3D_shutdown();
        }
    }
    {
        fake::FakePlatform fake;
        checkSettings(fake, root);
    }

    wchar_t here[MAX_PATH];
    GetTempPathW(MAX_PATH, here);
    // checkSettings leaves the process inside the scratch folder, which Windows could not remove
    // while it is the current directory.
    SetCurrentDirectoryW(here);
    std::error_code ignored;
    // A failed clean-up is ignored and does not change the verdict.
    fs::remove_all(root, ignored);
    std::printf("passed: %d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
