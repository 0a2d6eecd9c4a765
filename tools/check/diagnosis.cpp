/*
 * Turns the results of probes, which the caller has already taken, into steps for the player: a
 * verdict, a sentence on what was seen and, where it helps, advice. The judges work from their
 * arguments and constant texts alone, so they can be called in any order and tried with made-up
 * probes. Where a judge returns a single Step, the first test that matches decides, so the order
 * of the tests is part of the result. Judges whose subject can show several things at once return
 * a list instead, in two cases possibly an empty one. At the end exitCodeFor reduces the steps to
 * the exit code, for which only a failure among them or an empty list counts.
 */
#include "diagnosis.h"

#include <cctype>
#include <cstdio>

#include "policy/engine_facts.h"

namespace quendra::check {

namespace {

// An Ok step has no advice; a judge that wants to give a hint with it must put it in the sentence
// itself, as judgeHeadphones does.
Step ok(std::string what) { return {Verdict::Ok, std::move(what), {}}; }
// The advice may be empty: several judges pass "" when there is something to tell but nothing for
// the player to do.
Step note(std::string what, std::string advice) {
    return {Verdict::Note, std::move(what), std::move(advice)};
}
Step fail(std::string what, std::string advice) {
    return {Verdict::Fail, std::move(what), std::move(advice)};
}
Step warn(std::string what, std::string advice) {
    return {Verdict::Warn, std::move(what), std::move(advice)};
}

const char kRuntimeAdvice[] =
    "Install the DirectX End-User Runtime (June 2010) from Microsoft "
    "(directx_Jun2010_redist.exe): it brings XAudio2 2.7 and X3DAudio 1.7, which "
    "current Windows does not include. Under Wine or Proton, make sure xaudio2_7 and "
    "x3daudio1_7 are not disabled in winecfg's Libraries tab.";
const char kFAudioAdvice[] = "Install FAudio (on Debian: apt-get install libfaudio0).";

// Used for folder and library names, whose case the player or the system may vary. The characters
// go through unsigned char because tolower is undefined for negative values, which a plain char
// above 127 can have.
bool equalsIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // The loop also stops where the shorter text ends, so both must be used up here; otherwise
    // "Sys" would equal "System".
    return i == a.size() && !b[i];
}

// Where a player forced a switch: the variable, or the key in the settings file.
std::string forcedBy(const ChoiceSetting& setting, const char* variable, const char* key,
                     const std::string& settingsFile) {
    // Gives for example "Headphones=on in C:\Game\System\Vellacorde.ini" for a key. Any source but
    // the environment is told as the file, so callers put the text into a sentence only for a
    // forced or unrecognised setting, or for one whose source they have looked at.
    return setting.source == ChoiceSetting::Source::Environment
               ? std::string(variable) + "=" + setting.given
               : std::string(key) + "=" + setting.given + " in " + settingsFile;
}

// For the settings that take auto; judgeHeadphones words its own note, since its setting knows
// only on and off.
Step unrecognised(const std::string& where) {
    return note(where + " is none of auto, on or off: the provider decides by itself.",
                "Write auto, on or off, or remove the setting.");
}

}  // namespace

// Writes result codes the way Windows documents them: -2147221164 becomes 0x80040154. The cast
// keeps the bit pattern and suits %X, which takes an unsigned value; ten characters and the final
// zero fit the buffer.
std::string hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// Follows the order in which an engine is brought up: created, initialized, devices counted. Each
// later field means something only when the earlier stage succeeded, so the tests must stay in
// this order.
Step judgeEngine(const EngineProbe& p, Platform platform) {
    bool win = platform == Platform::Windows;
    const char* advice = win ? kRuntimeAdvice : kFAudioAdvice;
    // This code is itself negative, so it must be tested before the general creation failure
    // below, which would otherwise take it and lose the plainer wording.
    if (p.createResult == kClassNotRegistered)
        return fail(win ? "The XAudio2 2.7 engine is not registered (CoCreateInstance: 0x80040154, "
                          "class not registered)."
                        : "FAudio, the engine of this build, was not found.",
                    advice);
    // Only negative values are failures of an HRESULT; a positive one such as S_FALSE is a success
    // and goes on to the next test.
    if (p.createResult < 0)
        return fail("The XAudio2 2.7 engine could not be created (" + hex(p.createResult) + ").", advice);
    if (p.initializeResult < 0)
        return fail("The XAudio2 2.7 engine did not start (Initialize: " + hex(p.initializeResult) + ").",
                    win ? "Restart the computer; if it stays, reinstall the DirectX End-User Runtime "
                          "(June 2010)."
                        : "Check that SDL2 can open an audio driver (SDL_AUDIODRIVER).");
    // Must come before the test for zero devices: without a successful count, a zero in
    // deviceCount would be told as a missing device.
    if (!p.counted)
        return fail("The XAudio2 2.7 engine could not list the audio devices.",
                    "Check the sound settings of the system, then run the check again.");
    if (p.deviceCount == 0)
        return fail("The XAudio2 2.7 engine works, but there is no audio device.",
                    win ? "Connect or switch on speakers or headphones and check that Windows' sound "
                          "settings show an output device. Under Wine, winecfg's Audio tab must show "
                          "an output device."
                        : "Give SDL2 an audio device (for a test without sound: SDL_AUDIODRIVER=disk).");
    return ok("The XAudio2 2.7 engine works and sees " + std::to_string(p.deviceCount) +
              (p.deviceCount == 1 ? " audio device." : " audio devices."));
}

// Returns one step for the decision and, for a value that is none of the accepted ones, a second
// one naming it. The decision comes ready made in `choices`; here it is only put into words.
std::vector<Step> judgeSendCorrection(const ChoiceSetting& setting, const platform::EngineIdentity& engine,
                                      const policy::EngineChoices& choices, const std::string& settingsFile) {
    std::string name;
    switch (engine.kind) {
    case platform::EngineKind::WineBuiltin: name = "Wine's builtin DLL"; break;
    case platform::EngineKind::WindowsDll: name = "a Windows DLL, not Wine's builtin one"; break;
    case platform::EngineKind::FAudio: name = "FAudio"; break;
    default: name = "of a kind the check cannot tell"; break;
    }
    // An empty module name adds nothing; otherwise the text becomes for example "FAudio
    // (libFAudio.so.0)".
    if (engine.module[0]) name += std::string(" (") + engine.module + ")";
    const std::string where = forcedBy(setting, kCorrectFilteredSendsVariable, kCorrectFilteredSendsKey, settingsFile);
    const char* fault = "With this engine one occluded sound then muffles or silences the sounds started after it.";
    // Whether this engine needs the correction, whatever was decided. Set against a forced choice
    // it tells whether the player's setting helps, costs time for nothing or does harm.
    const bool faulty = policy::factsOf(engine.kind).filtersWholeMix;
    const policy::Decision& d = choices.correctSends;
    std::vector<Step> steps;
    const std::string what = "The XAudio2 engine is " + name + ": its filtered sends are ";
    // Any reason but Forced counts as automatic, and then the decision matches the engine by the
    // provider's own rule, so the step is Ok and needs no advice.
    if (d.why != policy::Reason::Forced) {
        steps.push_back(ok(what + (d.on ? "corrected, as this engine needs (automatic)."
                                        : "left as they are, as this engine needs (automatic).")));
    } else if (d.on) {
        // Forced on: for an engine that needs the correction this is what the provider would want
        // anyway, so there is no advice; for another the advice names the needless cost.
        steps.push_back(note(what + "corrected: " + where + " forces that.",
                             faulty ? ""
                                    : "It costs a little processor time and changes nothing "
                                      "here; remove the setting to let the provider decide."));
    } else {
        // Forced off: the mirror image of the branch above. Only an engine that needs the
        // correction gets the description of what will be heard and the advice to remove the
        // setting.
        steps.push_back(note(what + "left as they are: " + where + " forces that.",
                             faulty ? std::string(fault) + " Remove the setting to let the provider decide." : ""));
    }
    // Comes in addition to the step above, so that the player learns both what happens and that
    // the value written was not understood.
    if (setting.unrecognised) steps.push_back(unrecognised(where));
    return steps;
}

// Built like judgeSendCorrection, with one or two steps, but the engine's kind plays no part: only
// the decision and the reason for it are told.
std::vector<Step> judgeReverbSharing(const ChoiceSetting& setting, const policy::EngineChoices& choices,
                                     const std::string& settingsFile) {
    const std::string where = forcedBy(setting, kSharedReverbVariable, kSharedReverbKey, settingsFile);
    const char* shared = "Sample slots with equal reverb parameters share one reverb";
    const char* own = "Every sample slot keeps a reverb of its own";
    const policy::Decision& d = choices.shareReverbs;
    std::vector<Step> steps;
    if (d.why != policy::Reason::Forced) {
        steps.push_back(ok(std::string(d.on ? shared : own) + " (automatic)."));
    } else if (d.on) {
        steps.push_back(note(std::string(shared) + ": " + where + " forces that.", ""));
    } else {
        // The cost of separate reverbs is told only while the sends are corrected, so this advice
        // depends on another choice than the one being judged; with the correction off the note
        // stands without advice.
        steps.push_back(note(std::string(own) + ": " + where + " forces that.",
                             choices.correctSends.on ? "It costs many times the processor time of shared reverbs; "
                                                       "remove the setting to let the provider decide."
                                                     : ""));
    }
    if (setting.unrecognised) steps.push_back(unrecognised(where));
    return steps;
}

// No setting is read here, so the step is Ok in all three cases and only explains how voice
// changes reach the engine.
Step judgeOperationSets(const policy::EngineChoices& choices) {
    const policy::Decision& d = choices.operationSets;
    if (d.on)
        return ok("The voice changes of each game call go to the engine as one operation set, heard in one "
                  "pass: this engine defers them and the filtered-send correction keeps their calls.");
    // Only this reason gets a wording of its own; whatever else keeps the operation sets off is
    // told by the last line. A new reason would need its own test here to be told apart.
    if (d.why == policy::Reason::SendsNotCorrected)
        return ok("Voice changes are made one by one, at once: with its filtered sends left as they are, this "
                  "engine's own operation sets would cost more than they save.");
    return ok("Voice changes are made one by one, at once, as this engine has always had them.");
}

// The first step tells what the player will hear, from the decision and the device together; a
// second follows for an unrecognised value.
std::vector<Step> judgeHeadphones(const ChoiceSetting& setting, const policy::Decision& decision,
                                  uint32_t deviceChannels, const std::string& settingsFile) {
    const std::string where = forcedBy(setting, kHeadphonesVariable, kHeadphonesKey, settingsFile);
    std::vector<Step> steps;
    // Only a count of exactly one channel rules headphones out. With 6 channels the sentence about
    // front left and right is added, with 2 it is not.
    if (decision.on && deviceChannels != 1) {
        std::string what = "Headphones are on: " + where + " switches them on, and every sound goes through the "
                           "measured head.";
        if (deviceChannels > 2)
            what += " The audio device has " + std::to_string(deviceChannels) +
                    " channels: the two ears go to its front left and right.";
        steps.push_back(ok(what));
    } else if (decision.on) {
        // A warning and not a failure: sound still plays, but the player asked for something this
        // device cannot give.
        steps.push_back(warn("Headphones are asked for (" + where + "), but the audio device has one channel: the "
                             "provider pans for speakers instead.",
                             "Choose a stereo output device in the system's sound settings."));
    } else if (setting.source != ChoiceSetting::Source::None && !setting.unrecognised &&
               setting.choice == Choice::Off) {
        // Reached only by a recognised "off". An unset or unrecognised value falls through to the
        // branch below, which also says how to switch headphones on.
        steps.push_back(ok("Headphones are off: " + where + " switches them off."));
    } else {
        steps.push_back(ok(std::string("Headphones are off: sounds are panned for speakers. On headphones, write "
                                       "Headphones=on in the [PARAMETERS] section of ") +
                           settingsFile + ", or set " + kHeadphonesVariable + "=on."));
    }
    if (setting.unrecognised)
        steps.push_back(note(where + " is none of on or off: headphones are off.",
                             "Write on or off, or remove the setting."));
    return steps;
}

// `found` must be tested first: a library that is not there has no functions to look for, and the
// advice differs, since a stray copy has to be removed before an installed one can be used.
Step judgeSpatial(const SpatialProbe& p, Platform platform) {
    bool win = platform == Platform::Windows;
    std::string name = win ? "X3DAudio1_7.dll" : "F3DAudio (in libFAudio.so.0)";
    if (!p.found)
        return fail(name + " was not found.", win ? kRuntimeAdvice : kFAudioAdvice);
    // The library has the right name but not the functions. The constant is wrapped in std::string
    // because a literal and a character array cannot be joined with +.
    if (!p.complete)
        return fail(name + " was found but lacks X3DAudioInitialize or X3DAudioCalculate: it is not "
                           "X3DAudio 1.7.",
                    win ? "Remove the stray copy of X3DAudio1_7.dll from the game's folder, then " +
                              std::string(kRuntimeAdvice)
                        : kFAudioAdvice);
    return ok(name + " is there.");
}

// Finds the folder from where the game starts: "C:\Game\" gives "C:\Game\System", while
// "C:\Game\system\" gives "C:\Game\system", so System is not added twice and its spelling is kept.
std::string settingsFolderFor(const std::string& currentFolder, char separator) {
    // Trailing separators are stripped from this copy, since otherwise the last component of
    // "C:\Game\System\" would be empty. At least one character is kept, so back() is not called on
    // an empty string.
    std::string folder = currentFolder;
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    // Both kinds of separator count, whatever `separator` is; with none at all the whole text is
    // the last component.
    size_t cut = folder.find_last_of("\\/");
    std::string last = cut == std::string::npos ? folder : folder.substr(cut + 1);
    if (equalsIgnoringCase(last, "System")) return folder;
    return folder + separator + "System";
}

// Each test relies on the ones before it: the folder is there, then what stands in the file's
// place is an ordinary file, then it can be read, and only then does it matter whether it can be
// changed.
Step judgeSettings(const SettingsProbe& p, char separator) {
    std::string file = p.folder + separator + "Vellacorde.ini";
    if (!p.folderExists)
        return note("No settings folder " + p.folder + ": the provider will use ReverbVolume=1.0 and "
                        "keep no settings file.",
                    "Games keep Vellacorde.ini in their System folder; run the check from the folder the "
                    "game starts in to check that file too.");
    // Must precede the test for reading: a folder or a FIFO may also be unreadable, and advice
    // about permissions would not help there.
    if (p.fileExists && !p.fileRegular)
        return warn("The settings file " + file + " is not a text file (a folder, a FIFO or a device, or a link to "
                    "one): the provider neither reads nor changes it and plays with ReverbVolume=1.0.",
                    "Put an ordinary Vellacorde.ini in its place, or remove what is there: the provider then "
                    "writes a new one.");
    // The one failure among the settings steps; the other troubles leave the provider playing with
    // a known ReverbVolume and are notes or warnings.
    if (p.fileExists && !p.fileReadable)
        return fail("The settings file " + file + " cannot be read.",
                    "Give your user account permission to read and change it (file properties, "
                    "Security), or delete it: the provider writes a new one.");
    // The provider never rewrites what the player marked read-only: it reads
    // the value and plays with 1.0 when there is none.
    if (p.fileExists && (!p.fileWritable || !p.folderWritable))
        return note("The settings file " + file + " can be read but not changed" +
                        (p.fileWritable ? " (its folder is read-only)" : "") +
                        ": the provider takes ReverbVolume from it and never changes it; without that "
                        "key it plays with 1.0.",
                    "To let the provider add ReverbVolume=1.0 itself, clear the read-only mark of the "
                    "file and of its folder, or give your user account permission to change them; or "
                    "add the line yourself.");
    // A missing file in a writable folder is the normal first start, told as Ok below; only a
    // folder that cannot be written to makes it worth a note.
    if (!p.fileExists && !p.folderWritable)
        return note("There is no settings file " + file + " and its folder is read-only, so the "
                    "provider plays with ReverbVolume=1.0 and keeps no settings file.",
                    "To keep a setting, clear the read-only mark of the folder " + p.folder +
                        " or give your user account permission to write there.");
    if (!p.fileExists)
        return ok("No settings file yet: the provider will create " + file + " with ReverbVolume=1.0.");
    return ok("The settings file " + file + " can be read and changed.");
}

// The three findings do not depend on each other, so each adds its own step; an empty list means
// that there is nothing to tell about the backup and the temporary file.
std::vector<Step> judgeSettingsFiles(const SettingsFilesSeen& seen) {
    std::vector<Step> steps;
    if (!seen.backupLeftAlone.empty())
        steps.push_back(warn(seen.backup + " is " + seen.backupLeftAlone +
                                 ", not a backup the provider made: it leaves it alone, never moving it back or "
                                 "writing through it.",
                             "If you did not put it there, remove it."));
    // No advice, since the provider clears this file away by itself; the warning below is for
    // something in the same place that it will not touch.
    if (seen.temporaryLeftOver)
        steps.push_back(note(seen.temporary +
                                 " was left by an interrupted rewrite of the settings file; the provider deletes it "
                                 "at the next start.",
                             {}));
    if (!seen.temporaryInTheWay.empty())
        steps.push_back(warn(seen.temporary + ", where the provider writes the settings file's new contents, is " +
                                 seen.temporaryInTheWay +
                                 ": the provider leaves it alone and adds no ReverbVolume while it is there.",
                             "Remove it; the provider makes its own file there when it needs one."));
    return steps;
}

// Returns at most one step, and none when no log is asked for. The provider's name starts or joins
// each sentence, as more than one provider may be judged.
std::vector<Step> judgeLog(const std::string& provider, const LogSeen& seen) {
    using platform::files::LogRefusal;
    if (!seen.on) return {};
    const char kAdvice[] = "Point LogFile in [PARAMETERS] (or QUENDRA_LOG_FILE) at a file of its own, such as "
                           "Quendra.log, or remove it for the default: the provider replaces only a log it wrote.";
    // Tested before the empty file name, which would otherwise tell the player that the log goes
    // to the debugger although no log is written.
    if (!seen.tooLong.empty())
        return {warn(provider + " writes no log: " + seen.tooLong +
                         " is 256 characters or more, longer than any file name the provider takes.",
                     kAdvice)};
    if (seen.file.empty()) return {ok(provider + " writes its log to the debugger's output.")};
    if (seen.refusal == LogRefusal::None) return {ok(provider + " writes its log to " + seen.file + ".")};
    // The only refusal that still leaves a log, under the name in `beside`, hence a note; the
    // other refusals end in the warning below with the reason in refusalText.
    if (seen.refusal == LogRefusal::InUse)
        return {note(seen.file + " is in use by another program: " + provider + " writes its log to " + seen.beside +
                         " beside it.",
                     "Close the program that holds it (a game still running) to have the log under its own name.")};
    return {warn(provider + " writes no log: " + seen.file + " " + seen.refusalText + ".", kAdvice)};
}

// `failure` and `missing` count only when there is no module. The verdict is a failure in each of
// those cases; what differs is the advice: download again, install the runtime or copy the file
// anew.
Step judgeProviderLoad(const std::string& file, const LoadResult& load, LoadFailure failure,
                       const std::vector<std::string>& missing, Platform platform) {
    if (load.module) return ok(file + " loads.");
    bool win = platform == Platform::Windows;
    std::string why = load.reason.empty() ? "" : " (" + load.reason + ")";
    std::string names;
    bool runtime = false;
    // Joins the names as "A, B" and notes whether the runtime's library is among them. One match
    // is enough to choose the runtime advice, even when other libraries are missing too.
    for (const std::string& m : missing) {
        names += (names.empty() ? "" : ", ") + m;
        runtime = runtime || equalsIgnoringCase(m, win ? "X3DAudio1_7.dll" : "libFAudio.so.0");
    }
    switch (failure) {
    case LoadFailure::NotALibrary:
        return fail(file + " is damaged or is not a 32-bit Windows library" + why + ".",
                    "Download the release again and copy the file out of the zip anew.");
    // Three cases, from the most to the least definite: the runtime is among the missing
    // libraries, other libraries are known by name, or none could be named. The last falls back on
    // the runtime advice.
    case LoadFailure::MissingDependency:
        // The game sees no provider at all then: its name is missing from the menu.
        if (runtime)
            return fail(file + " cannot load: it needs " + names +
                            (missing.size() == 1 ? ", which is not installed" : ", which are not installed") + why +
                            ". Without it no game lists \"" + kProviderName + "\".",
                        win ? kRuntimeAdvice : kFAudioAdvice);
        if (!missing.empty())
            return fail(file + " cannot load: it needs " + names + ", which cannot be found" + why + ".",
                        "Copy the file out of the release zip anew; if it stays, report this with the "
                        "lines above.");
        return fail(file + " cannot load: a library it needs is missing" + why + ".",
                    win ? kRuntimeAdvice : kFAudioAdvice);
    default:
        return fail(file + " cannot be loaded" + why + ".",
                    "Download the release again; if it stays, report the message above.");
    }
}

// Looks at the services before the name: a library without them is no provider of ours whatever it
// calls itself. The name must match exactly, including its case.
Step judgeIdentity(const std::string& file, const Identity& id) {
    if (!id.audioServices)
        return fail(file + " is not one of our providers: it offers no \"" + kAudioServices + "\".",
                    "Replace it with the file of the same name from the Quendra release.");
    if (!id.hasNameEntry || id.name != kProviderName)
        return fail(file + " is a 3D provider but not ours: it calls itself \"" +
                        (id.hasNameEntry ? id.name : std::string("(no name)")) + "\".",
                    "Replace it with the file of the same name from the Quendra release.");
    return ok(file + " is ours: \"" + kProviderName + "\".");
}

Step judgeStartup(int32_t result, const std::string& errorText) {
    if (result == 0) return ok("M3D_startup: started.");
    return fail("M3D_startup returned " + std::to_string(result) +
                    (errorText.empty() ? "." : " (\"" + errorText + "\")."),
                "Report this with the lines above.");
}

// The result 8 alone does not tell what went wrong, so the earlier engine probe is used to tell a
// missing device from an engine that cannot be used.
Step judgeActivation(int32_t result, const EngineProbe& engine) {
    if (result == 0) return ok("M3D_activate(1): the audio engine is running.");
    // `counted` is needed here as well, because a zero that was never counted does not prove that
    // there is no device.
    if (result == 8 && engine.counted && engine.deviceCount == 0)
        return fail("M3D_activate(1) returned 8: there is no audio device to play on.",
                    "Connect or switch on speakers or headphones (see the engine check above).");
    if (result == 8 && (engine.createResult < 0 || engine.initializeResult < 0))
        return fail("M3D_activate(1) returned 8: the XAudio2 2.7 engine is not available.", kRuntimeAdvice);
    // Also takes an 8 for which the engine probe found nothing wrong, for instance when it counted
    // one device; then something between the probe and the activation is the likelier cause.
    return fail("M3D_activate(1) returned " + std::to_string(result) + ": the audio engine did not start.",
                "Close other programs that use the sound device exclusively, then run the check again.");
}

// Follows a sample through its life: handed out, given data, played to its end. A stage that was
// not reached makes the later fields meaningless.
Step judgeTone(const char* side, const ToneOutcome& t) {
    std::string what = std::string("Tone on the ") + side;
    if (!t.allocated)
        return fail(what + ": the provider handed out no sample.", "Report this with the lines above.");
    if (!t.dataAccepted)
        return fail(what + ": the provider refused the sample data.", "Report this with the lines above.");
    // The wait is told in whole seconds, rounded down: 2500 ms gives "2 s".
    if (!t.finished)
        return fail(what + ": did not finish within " + std::to_string(t.waitedMs / 1000) +
                        " s; the audio device does not play.",
                    "Check that no other program holds the sound device exclusively, then run the "
                    "check again.");
    // Ok means that the provider reported the end of the tone; whether it was audible, and on the
    // right side, only the listener can tell, which is why the sentence says so.
    return ok(what + " played (you should have heard it on the " + side + ").");
}

Step judgeShutdown(int32_t result) {
    if (result == 0) return ok("M3D_shutdown: stopped cleanly.");
    return fail("M3D_shutdown returned " + std::to_string(result) + ".", "Report this with the lines above.");
}

// Notes and warnings leave the exit code at 0, so changing a verdict between Warn and Fail also
// changes what a calling script sees.
int exitCodeFor(const std::vector<Step>& steps) {
    for (const Step& s : steps)
        if (s.verdict == Verdict::Fail) return 1;
    // An empty list gives 1: a check that judged nothing must not pass for a success.
    return steps.empty() ? 1 : 0;
}

}  // namespace quendra::check
