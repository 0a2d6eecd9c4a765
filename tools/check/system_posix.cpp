// The check's system layer on Linux, where the engine is FAudio.
#include "system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/xaudio2.h"

namespace quendra::check {

// Answers the check's questions about paths, files, libraries and audio with POSIX calls. When
// loadLibraryAt fails, its dlerror text and a number of our own travel on in LoadResult:
// classifyLoadFailure goes by the number, missingLibraries cuts a name out of the text. The two
// audio probes open and close the library themselves and need no call before them. guardProcess
// stores the step pointer and exit code in two globals, which the signal handler reads when it
// ends the process.
const char kSeparator = '/';
const char kSpatialLibraryName[] = "libFAudio.so.0";

namespace {
// Our own code for a library whose dependency is absent (dlopen has none).
constexpr uint32_t kMissingDependencyError = 2;
// The loader writes "libb.so.2: cannot open shared object file: ...", so with the colon in the
// pattern the text before the match is the bare name.
constexpr char kNoSharedObject[] = ": cannot open shared object file";
}  // namespace

namespace {

// Points at the caller's own variable, which must therefore live as long as the process.
const char* const* gStep = nullptr;
int gCode = 1;

// Uses write() because a signal may arrive while stdio holds its lock or has a half-changed
// buffer.
void writeText(const char* text) {
    ssize_t ignored = write(STDOUT_FILENO, text, strlen(text));
    (void)ignored;
}

// Only async-signal-safe calls here.
void onFatal(int signal) {
    writeText(signal == SIGALRM ? "\n[FAIL] The check stopped answering while: "
                                : "\n[FAIL] The check crashed while: ");
    writeText(gStep && *gStep ? *gStep : "starting");
    writeText("\n       Nothing was changed. Report this with the lines above.\n");
    // _exit skips atexit handlers and static destructors, which could hang or crash again in a
    // broken process.
    _exit(gCode);
}

// Declared here by hand: the check loads FAudio only to ask it questions.
using ConstructFn = uint32_t (*)(void** engine, uint8_t version);
using InitializeFn = uint32_t (*)(void* engine, uint32_t flags, uint32_t processor);
using CountFn = uint32_t (*)(void* engine, uint32_t* count);
// FAudio's device details are XAudio2's record, byte for byte.
using DetailsFn = uint32_t (*)(void* engine, uint32_t index, quendra::XAUDIO2_DEVICE_DETAILS* details);
using ReleaseFn = uint32_t (*)(void* engine);

}  // namespace

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

std::string ownFolder() {
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, static_cast<size_t>(n));
    size_t cut = p.rfind('/');
    // "/opt/q/check" gives "/opt/q"; for "/check" the cut is 0 and the slash is kept, giving "/"
    // instead of an empty string.
    return cut == std::string::npos ? "." : p.substr(0, cut == 0 ? 1 : cut);
}

std::string currentFolder() {
    char path[PATH_MAX];
    return getcwd(path, sizeof path) ? std::string(path) : std::string(".");
}

// Only puts the current folder in front: "..", links and missing files are left as they are.
std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return joinPath(currentFolder(), path);
}

bool isFolder(const std::string& path) {
    struct stat s;
    // stat follows links, so a link to a folder counts as one and a dangling link as nothing.
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

bool isFile(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 && !S_ISDIR(s.st_mode);
}

std::string makePrivateFolder() {
    const char* temp = getenv("TMPDIR");
    std::string pattern = joinPath(temp && *temp ? temp : "/tmp", "quendra-check-XXXXXX");
    // mkdtemp overwrites the X's in place, so afterwards `pattern` holds the real name.
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

bool writeWholeFile(const std::string& path, const void* data, size_t size) {
    // O_EXCL fails on an existing name, so nothing is overwritten.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0700);
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    // write may take fewer bytes than asked. With size 0 the loop is skipped and an empty file is
    // a success.
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    // close stands first so that it also runs after a failed write; the partial file stays.
    return close(fd) == 0 && left == 0;
}

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }
bool removeFolder(const std::string& path) { return rmdir(path.c_str()) == 0; }

bool canReadFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    char byte;
    // An empty file reads 0 bytes and counts as readable; a folder can be opened but fails here.
    bool ok = read(fd, &byte, 1) >= 0;
    close(fd);
    return ok;
}

bool canWriteFile(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool canCreateIn(const std::string& folder) {
    // The process id keeps two checks running at once from using the same name.
    std::string probe = joinPath(folder, "quendra-check-" + std::to_string(getpid()) + ".tmp");
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

LoadResult loadLibraryAt(const std::string& path) {
    LoadResult r;
    // RTLD_NOW makes an unresolved function fail here and not at its first call.
    r.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!r.module) {
        const char* e = dlerror();
        r.reason = e ? e : "unknown error";
        // rfind at position 0 means "starts with". For "/g/a.so", a text starting "libb.so.2:
        // cannot open" gives 2, while one starting "/g/a.so: cannot open" gives 1, because the
        // library itself is absent.
        bool absent = r.reason.find(kNoSharedObject) != std::string::npos && r.reason.rfind(path, 0) != 0;
        r.error = absent ? kMissingDependencyError : 1;
    }
    return r;
}

void* findSymbol(void* module, const char* name) { return dlsym(module, name); }

void releaseLibrary(void* module) {
    if (module) dlclose(module);
}

void forgetLibrary(const std::string&) {
    // A mapped file can be unlinked here; the mapping goes with the process.
}

LoadFailure classifyLoadFailure(uint32_t error) {
    if (error == 0) return LoadFailure::None;
    return error == kMissingDependencyError ? LoadFailure::MissingDependency : LoadFailure::Other;
}

std::vector<std::string> missingLibraries(const std::string& path, const LoadResult& failed) {
    // dlopen names the first missing library before its words; the library
    // itself when it is the one that is absent.
    size_t at = failed.reason.find(kNoSharedObject);
    // Other failures, such as an undefined symbol, name no missing library.
    if (at == std::string::npos) return {};
    std::string name = failed.reason.substr(0, at);
    if (name == path) return {};
    return {name};
}

FileVersion readFileVersion(const std::string&) {
    // A native library carries no version resource.
    return {};
}

EngineProbe probeEngine() {
    EngineProbe p;
    void* lib = dlopen("libFAudio.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        p.createResult = static_cast<int32_t>(0x80040154u);  // the engine is not there
        return p;
    }
    auto construct = reinterpret_cast<ConstructFn>(dlsym(lib, "FAudioCOMConstructEXT"));
    auto initialize = reinterpret_cast<InitializeFn>(dlsym(lib, "FAudio_Initialize"));
    auto count = reinterpret_cast<CountFn>(dlsym(lib, "FAudio_GetDeviceCount"));
    auto details = reinterpret_cast<DetailsFn>(dlsym(lib, "FAudio_GetDeviceDetails"));
    auto release = reinterpret_cast<ReleaseFn>(dlsym(lib, "FAudio_Release"));
    void* engine = nullptr;
    if (!construct || !initialize || !count || !release || construct(&engine, 7) != 0 || !engine) {
        p.createResult = static_cast<int32_t>(0x80004005u);
    } else {
        // Natively the provider's engine is always FAudio.
        p.identity.kind = platform::EngineKind::FAudio;
        Dl_info where = {};
        if (dladdr(reinterpret_cast<void*>(construct), &where) && where.dli_fname)
            snprintf(p.identity.module, sizeof p.identity.module, "%s", where.dli_fname);
        p.initializeResult = static_cast<int32_t>(initialize(engine, 0, 0xFFFFFFFFu));
        if (p.initializeResult == 0) p.counted = count(engine, &p.deviceCount) == 0;
        quendra::XAUDIO2_DEVICE_DETAILS device = {};
        if (p.counted && p.deviceCount > 0 && details && details(engine, 0, &device) == 0)
            p.deviceChannels = device.OutputFormat.Format.nChannels;
        release(engine);
    }
    dlclose(lib);
    return p;
}

SpatialProbe probeSpatial() {
    SpatialProbe p;
    void* lib = dlopen(kSpatialLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        // dlopen gives no error number; 1 only marks the failure.
        p.error = 1;
        return p;
    }
    p.found = true;
    p.complete = dlsym(lib, "F3DAudioInitialize") && dlsym(lib, "F3DAudioCalculate");
    dlclose(lib);
    return p;
}

// A variable set to nothing still counts as set; on false `value` is left untouched.
bool environmentValue(const char* name, std::string& value) {
    const char* set = getenv(name);
    if (!set) return false;
    value = set;
    return true;
}

void sleepMilliseconds(unsigned ms) { usleep(ms * 1000u); }

bool startedOwnConsole() { return false; }

void guardProcess(const char* const* step, unsigned seconds, int code) {
    // The globals come before the handlers, and the handlers before the alarm, since a signal may
    // arrive as soon as each is in place. With 0 seconds no alarm is set and only crashes are
    // reported.
    gStep = step;
    gCode = code;
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM}) signal(s, onFatal);
    alarm(seconds);
}

}  // namespace quendra::check
