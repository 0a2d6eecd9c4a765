// quendra-render: plays a scene file through a provider loaded by our host and
// writes what the engine mixed to a WAV file and a picture.
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "audio_file.h"
#include "host_driver.h"
#include "host_provider.h"
#include "offline_output.h"
#include "picture.h"
#include "player.h"
#include "realtime_output.h"
#include "scene.h"
#include "sdl_log.h"
#include "signals.h"

#ifndef QUENDRA_VERSION_TEXT
#define QUENDRA_VERSION_TEXT "unknown"
#endif

namespace {

const char* kUsage =
    "usage: quendra-render [options] SCENE\n"
    "\n"
    "Plays SCENE (see docs/scene-format.md) through a provider loaded by our\n"
    "stand-in host, one engine quantum at a time and faster than real time, and\n"
    "writes what the engine mixed to a WAV file and a picture of it (spectrogram\n"
    "and the level of each channel over time).\n"
    "\n"
    "options:\n"
    "  -o, --output FILE.wav    the WAV file (default: out/<scene name>.wav, with\n"
    "                           --headphones out/<scene name>-headphones.wav)\n"
    "  -p, --picture FILE.png   the picture (default: the WAV file's name with .png)\n"
    "      --no-picture         write no picture\n"
    "      --format float|16    WAV samples: 32-bit float (default) or 16-bit\n"
    "      --provider newer|older|PATH\n"
    "                           the provider build: newer (float volumes, default),\n"
    "                           older (integer volumes 0..127), or a library path\n"
    "      --integer-volumes    with a PATH: it is an older-host build\n"
    "      --host PATH          the host library (default: libmss32.so beside this program)\n"
    "      --realtime           play in real time to the provider's output device\n"
    "                           instead (no WAV file, no picture; the only mode of\n"
    "                           the Windows build)\n"
    "      --pace-by FILE       with --realtime: follow the growth of FILE, a raw\n"
    "                           float capture of what the device plays, instead of\n"
    "                           the clock\n"
    "      --headphones         render for headphones: every sound through the measured\n"
    "                           head, as QUENDRA_HEADPHONES=on makes the provider do\n"
    "      --room NAME          play the whole scene in one room (a number 0..22 or a\n"
    "                           preset name), whatever rooms the scene sets; give it\n"
    "                           several times, or --room all, for one render per room\n"
    "                           (FILE-ROOM.wav and .png) and one sheet of all their\n"
    "                           pictures (the picture's name with -rooms.png)\n"
    "  -q, --quiet              no progress and no summary\n"
    "  -v, --verbose            also show what the engine's libraries log (SDL)\n"
    "      --version            the version\n"
    "  -h, --help               this text\n";

// Filled once by parse and then only read. The empty `wav` and `png` are replaced by derived names
// before parse returns; an empty `host` is resolved in run, and an empty `paceBy` means the clock
// sets the pace.
struct Options {
    std::string scene;
    std::string wav;
    std::string png;
    bool picture = true;
    render::WavFormat format = render::WavFormat::Float32;
    std::string provider = "newer";
    bool integerVolumes = false;
    std::string host;
    bool quiet = false;
    bool verbose = false;
    std::vector<int> rooms;  // empty: the scene's own
    bool headphones = false;
#ifdef _WIN32
    // No option sets this back to false, so on Windows renderOnce returns before it writes a WAV
    // file or a picture.
    bool realtime = true;
#else
    bool realtime = false;
#endif
    std::string paceBy;
};

// Exits with status 2, so a script can tell a wrong command line from a failed render, which
// returns 1. Being noreturn, it can end a branch that would otherwise have to yield a value.
[[noreturn]] void usageError(const std::string& text) {
    std::cerr << "quendra-render: " << text << "\n(quendra-render --help lists the options)\n";
    std::exit(2);
}

// Options may stand before or after the scene. A repeated option overwrites its earlier value,
// except --room, which adds to the list. Default file names wait until the loop is over because
// they depend on the scene and on --headphones, wherever those appear.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances the loop's own `i`, so the value is not looked at again as an option. The next
        // argument is taken as it is, even when it begins with a dash.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            std::exit(0);
        } else if (a == "--version") {
            std::cout << "quendra-render " << QUENDRA_VERSION_TEXT << '\n';
            std::exit(0);
        } else if (a == "--room") {
            const std::string name = value();
            if (name == "all") {
                // Appends to whatever earlier --room options gave. Duplicates are kept, so a room
                // named twice is rendered twice.
                for (int r = 0; r < static_cast<int>(render::kRoomNames.size()); ++r) o.rooms.push_back(r);
            } else {
                const int room = render::roomTypeOf(name);
                if (room < 0)
                    usageError("--room takes a number 0 to 22, all, or " + render::roomNameList() + "; not '" +
                               name + "'");
                o.rooms.push_back(room);
            }
        } else if (a == "--headphones") {
            o.headphones = true;
        } else if (a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else if (a == "-o" || a == "--output") {
            o.wav = value();
        } else if (a == "-p" || a == "--picture") {
            o.png = value();
        } else if (a == "--no-picture") {
            o.picture = false;
        } else if (a == "--format") {
            const std::string f = value();
            if (f == "float") o.format = render::WavFormat::Float32;
            else if (f == "16") o.format = render::WavFormat::Pcm16;
            else usageError("--format takes float or 16, not '" + f + "'");
        } else if (a == "--provider") {
            o.provider = value();
        } else if (a == "--integer-volumes") {
            o.integerVolumes = true;
        } else if (a == "--host") {
            o.host = value();
        } else if (a == "--realtime") {
            o.realtime = true;
        } else if (a == "--pace-by") {
            o.paceBy = value();
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (!a.empty() && a[0] == '-') {
            // Must come after the known options, and before the scene branch so that a mistyped
            // option is not taken for a scene file.
            usageError("unknown option " + a);
        } else if (o.scene.empty()) {
            o.scene = a;
        } else {
            usageError("one scene at a time ('" + o.scene + "' and '" + a + "')");
        }
    }
    if (o.scene.empty()) usageError("no scene file given");
    // With scenes/cave.txt and --headphones this gives out/cave-headphones.wav: the scene's folder
    // and extension are dropped.
    if (o.wav.empty())
        o.wav = "out/" + std::filesystem::path(o.scene).stem().string() + (o.headphones ? "-headphones" : "") +
                ".wav";
    // Needs the final WAV name, so it follows the step above: -o a/b.wav alone puts the picture at
    // a/b.png.
    if (o.png.empty()) o.png = std::filesystem::path(o.wav).replace_extension(".png").string();
    return o;
}

// Borrows the folder of the default host library's path. Both separators are searched for. If
// there is none, npos + 1 wraps to 0, the folder is empty and the bare name is returned.
std::string besideProgram(const std::string& name) {
    const std::string host = qhost::Host::besideProgram();
    return host.substr(0, host.find_last_of("\\/") + 1) + name;
}

// Progress on a terminal only, at most once a percent.
class ProgressLine {
public:
    // Tests stderr, where the line is written, so redirecting stderr to a file keeps the carriage
    // returns out of it.
    explicit ProgressLine(bool show) : show_(show && isatty(STDERR_FILENO)) {}
    void operator()(int64_t done, int64_t total, uint32_t rate) {
        if (!show_ || total <= 0) return;
        // Multiplied before dividing, in 64 bits, so the integer division keeps the percentage:
        // 999 of 1000 frames gives 99, and 100 appears only at the end. `last_` starts at -1 so
        // that 0 percent is printed too.
        const int percent = static_cast<int>(100 * done / total);
        if (percent == last_) return;
        last_ = percent;
        std::fprintf(stderr, "\rrendering %3d%%  %.1f of %.1f s", percent,
                     static_cast<double>(done) / rate, static_cast<double>(total) / rate);
        // The carriage return rewrites one line in place; this newline closes it so that the
        // summary starts on a line of its own.
        if (done >= total) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    bool show_;
    int last_ = -1;
};

// A bare file name has an empty parent, which create_directories would reject. Folders that
// already exist are no error; a real failure throws and is reported by main.
void makeFolderFor(const std::string& file) {
    const auto folder = std::filesystem::path(file).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);
}

std::string lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
    // char can hold for bytes outside ASCII.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// FILE.ext -> FILE-suffix.ext
std::string withSuffix(const std::string& file, const std::string& suffix) {
    // out/cave.wav with "hall" becomes out/cave-hall.wav. Only the last extension counts, so
    // a.b.wav becomes a.b-hall.wav.
    std::filesystem::path p(file);
    return (p.parent_path() / (p.stem().string() + "-" + suffix + p.extension().string())).string();
}

// The files and heading of one render. With several rooms these differ from the names in Options,
// so renderOnce must write to this and not to `o.wav` or `o.png`.
struct Render {
    std::string wav, png, title;
};

// Plays `scene` once through a freshly loaded provider; the picture, when one
// is wanted, is handed back for a sheet of rooms.
std::optional<render::Image> renderOnce(const render::Scene& scene, const std::vector<render::Pcm>& sounds,
                                        const Options& o, qhost::Host& host, const Render& out) {
    // Local copies, because the options are shared by each room's render. "newer" and "older" are
    // keywords for libraries beside the program; anything else is used as a path. A path says
    // nothing about its volume type, so such a build relies on --integer-volumes, while "older"
    // switches it on by itself.
    std::string providerPath = o.provider;
    bool integerVolumes = o.integerVolumes;
#ifdef _WIN32
    const char* newer = "Quendra.m3d";
    const char* older = "Quendrah.m3d";
#else
    const char* newer = "libquendra.so";
    const char* older = "libquendrah.so";
#endif
    if (o.provider == "newer") {
        providerPath = besideProgram(newer);
    } else if (o.provider == "older") {
        providerPath = besideProgram(older);
        integerVolumes = true;
    }

    const qhost::LoadedProvider loaded = host.load(providerPath);
    if (!loaded.module)
        throw std::runtime_error("cannot load the provider " + providerPath + ": " + host.lastError());
    // A library can load and still register no provider; stopping here gives a clear message
    // before any of its entries are looked up.
    if (host.providers().empty())
        throw std::runtime_error("the provider " + providerPath + " registered nothing with the host");
    // The provider brought SDL in with FAudio; its engine opens SDL's audio on activation.
    render::routeSdlLog(o.verbose);

    render::PlayResult result;
    {
        // The inner block ends the life of `calls` and `output` before host.unload below. Both are
        // tied to the loaded provider, so they must be destroyed while its module is still there.
        // `result` is declared outside because the summary and the files need it afterwards.
        const auto calls = render::providerThroughHost(host, integerVolumes);
        const auto output =
            o.realtime ? render::realtimeOutput(o.paceBy) : render::offlineOutput(loaded.module);
        ProgressLine progress(!o.quiet);
        const uint32_t rate = scene.rate;
        result = render::playScene(scene, sounds, *calls, *output,
                                   [&](int64_t done, int64_t total) { progress(done, total, rate); });
    }
    // Each render loads and unloads the provider itself, so the next room starts from a fresh
    // load.
    host.unload(loaded);

    for (const auto& w : result.warnings) std::cerr << "quendra-render: warning: " << w << '\n';
    const auto events = [&] {
        using Kind = render::PlayResult::Marker::Kind;
        // The meaning of `index` depends on the kind: for a room marker it selects a name in
        // kRoomNames, otherwise a voice of the scene. Times use the rate of the result, since
        // marker frames are counted in the rendered sound.
        for (const auto& m : result.markers) {
            const double at = static_cast<double>(m.frame) / result.rate;
            if (m.kind == Kind::Room)
                std::printf("  %.3f s: room %s\n", at, render::kRoomNames[static_cast<size_t>(m.index)]);
            else
                std::printf("  %.3f s: %s of '%s'\n", at, m.kind == Kind::Start ? "start" : "end",
                            scene.voices[static_cast<size_t>(m.index)].name.c_str());
        }
    };
    // The samples are interleaved, so they are divided by the channels first: 96000 samples in 2
    // channels at 48000 Hz last 1 second. Zero channels or a zero rate gives 0 instead of a
    // division by zero.
    const double seconds = result.channels && result.rate
                               ? static_cast<double>(result.audio.size() / result.channels) / result.rate
                               : 0.0;
    if (o.realtime) {
        if (!o.quiet) {
            std::printf("played %s in real time (%.3f s)\n", o.scene.c_str(), seconds);
            events();
        }
        // The empty result keeps real-time renders out of the sheet of rooms.
        return std::nullopt;
    }
    std::string error;
    makeFolderFor(out.wav);
    if (!render::writeWav(out.wav, result.audio, result.channels, result.rate, o.format, error))
        throw std::runtime_error(error);
    std::optional<render::Image> picture;
    if (o.picture) {
        render::PictureText text;
        text.title = out.title;
        for (const auto& m : result.markers) {
            render::PictureMarker pm;
            using Kind = render::PlayResult::Marker::Kind;
            // The picture has its own marker type, so kinds are translated here and frames become
            // seconds. Only room markers get a label; starts and ends are left without one.
            pm.kind = m.kind == Kind::Start ? render::PictureMarker::Kind::Start
                      : m.kind == Kind::End ? render::PictureMarker::Kind::End
                                            : render::PictureMarker::Kind::Room;
            pm.seconds = static_cast<double>(m.frame) / result.rate;
            if (m.kind == render::PlayResult::Marker::Kind::Room)
                pm.label = render::kRoomNames[static_cast<size_t>(m.index)];
            text.markers.push_back(pm);
        }
        picture = render::drawPicture(result.audio, result.channels, result.rate, text);
        makeFolderFor(out.png);
        if (!render::writePng(out.png, *picture, error)) throw std::runtime_error(error);
    }
    if (!o.quiet) {
        std::printf("wrote %s (%.2f s, %u channels, %u Hz)%s%s\n", out.wav.c_str(), seconds, result.channels,
                    result.rate, o.picture ? " and " : "", o.picture ? out.png.c_str() : "");
        events();
    }
    // Still empty with --no-picture, which the caller takes as nothing to add to the sheet.
    return picture;
}

// The provider reads its switch at activation, as a player sets it.
void switchHeadphonesOn() {
#ifdef _WIN32
    SetEnvironmentVariableA("QUENDRA_HEADPHONES", "on");
#else
    // The final 1 overwrites an existing value, so --headphones wins over a QUENDRA_HEADPHONES
    // inherited from the shell.
    setenv("QUENDRA_HEADPHONES", "on", 1);
#endif
}

// The headphone switch is set first, since it must be in the environment before any provider
// activates. Scene, sounds and host are made once and shared by all renders; only the provider is
// reloaded. Failures are thrown and end the whole run, leaving the files of rooms already
// finished.
int run(const Options& o) {
    if (o.headphones) switchHeadphonesOn();
    const render::Scene scene = render::loadScene(o.scene);
    for (const auto& w : scene.warnings) std::cerr << "quendra-render: warning: " << w << '\n';
    std::vector<render::Pcm> sounds;
    for (const auto& def : scene.sounds) sounds.push_back(render::makeSound(def, scene.origin));

    qhost::Host host(o.host.empty() ? qhost::Host::besideProgram() : o.host);
    const std::string name =
        std::filesystem::path(o.scene).stem().string() + (o.headphones ? " on headphones" : "");
    if (o.rooms.empty()) {
        renderOnce(scene, sounds, o, host, {o.wav, o.png, name});
        return 0;
    }
    std::vector<render::Image> sheet;
    for (int room : o.rooms) {
        // A copy for each room, so that overriding the rooms leaves the loaded scene as it was for
        // the next pass.
        render::Scene inRoom = scene;
        render::setRoomThroughout(inRoom, room);
        const std::string roomName = render::kRoomNames[static_cast<size_t>(room)];
        Render out{o.wav, o.png, name + " in " + roomName};
        // A single room keeps the file names as given. With more, out/cave.wav becomes one file
        // per room, with the room's name in lower case, so that different rooms do not overwrite
        // each other.
        if (o.rooms.size() > 1) {
            out.wav = withSuffix(o.wav, lower(roomName));
            out.png = withSuffix(o.png, lower(roomName));
        }
        if (auto picture = renderOnce(inRoom, sounds, o, host, out)) sheet.push_back(std::move(*picture));
    }
    // One picture needs no sheet, as it already has its own file. With --no-picture or in real
    // time the list is empty and this is skipped.
    if (sheet.size() > 1) {
        const std::string file = withSuffix(o.png, "rooms");
        std::string error;
        if (!render::writePng(file, render::stackPictures(sheet), error)) throw std::runtime_error(error);
        if (!o.quiet) std::printf("wrote %s (%zu rooms, one above the other)\n", file.c_str(), sheet.size());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Outside the try block because parse reports wrong usage and exits by itself; the handler
    // below turns exceptions from loading, playing and writing into a message and status 1.
    const Options options = parse(argc, argv);
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::cerr << "quendra-render: " << e.what() << '\n';
        return 1;
    }
}
