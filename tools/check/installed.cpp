/*
 * Words the verdict on a provider file's version properties and on two builds lying side by side;
 * neither function can return Fail, so these findings do not change the exit code.
 */
#include "installed.h"

namespace quendra::check {

Step judgeVersion(const std::string& file, const FileVersion& v, const std::string& checkVersion,
                  Platform platform) {
    if (platform != Platform::Windows)
        return {Verdict::Note, file + ": no version to show (a native library has no version resource).", {}};
    // Needs both the flag and a text, so the comparisons below work on a real version.
    if (!v.present || v.version.empty())
        return {Verdict::Note,
                file + " has no version in its file properties: it is not from this release (" + checkVersion +
                    ") of Quendra.",
                "Take the provider from the same release zip as this check."};
    std::string product = v.product.empty() ? std::string() : v.product + " ";
    // Product comes before version: another product with an equal version number must not pass as
    // Quendra. An empty product leaves the word out of the sentence.
    if (v.product != "Quendra")
        return {Verdict::Note, file + " is " + product + "version " + v.version + ", by its file properties.",
                "The Quendra release's files name the product Quendra; copy the file from the release zip."};
    // Plain text comparison, so "1.0" and "1.0.0" count as different.
    if (v.version != checkVersion)
        return {Verdict::Note,
                file + " is Quendra " + v.version + ", but this check is " + checkVersion + ".",
                "Take the provider and the check from the same release zip; the newest release is best."};
    return {Verdict::Ok, file + " is Quendra " + v.version + ".", {}};
}

Step judgeBothBuilds(const std::string& newer, const std::string& older, Platform platform) {
    std::string what = "Both " + newer + " and " + older + " are in this folder. Both register \"" +
                       kProviderName + "\", so a game may list the name twice or take the build that does "
                       "not fit its host.";
    // The same finding is a Warn on Windows but only a Note elsewhere, with the advice speaking of
    // a game's folder.
    if (platform != Platform::Windows)
        return {Verdict::Note, what, "In a game's folder keep only one of them."};
    return {Verdict::Warn, what,
            "Keep only one: " + newer + " for a game with the newer Miles host, " + older +
                " for the older one (INSTALL.txt, section 2, tells how to find out). Move the other one "
                "out of the game's folder."};
}

}  // namespace quendra::check
