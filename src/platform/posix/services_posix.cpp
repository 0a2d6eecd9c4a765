// The Linux backend: dlopen for modules, POSIX files, F3DAudio for the 3D
// calculation, and a table of class factories in place of COM.
#include "platform/posix/services_posix.h"

#include "platform/files.h"
#include "platform/stdio_files.h"

#include "platform/effect_adapter.h"
#include "platform/posix/faudio_engine.h"
#include "platform/xaudio2.h"

#include <F3DAudio.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quendra::platform {

static_assert(sizeof(X3DAUDIO_LISTENER) == sizeof(F3DAUDIO_LISTENER), "listener layout");
static_assert(sizeof(X3DAUDIO_EMITTER) == sizeof(F3DAUDIO_EMITTER), "emitter layout");
static_assert(sizeof(X3DAUDIO_DSP_SETTINGS) == sizeof(F3DAUDIO_DSP_SETTINGS), "DSP layout");
static_assert(sizeof(X3DAUDIO_CONE) == sizeof(F3DAUDIO_CONE), "cone layout");
static_assert(sizeof(X3DAUDIO_HANDLE) == F3DAUDIO_HANDLE_BYTESIZE, "handle size");

std::string nativeModuleName(const char16_t* name) {
    // "Mss32.dll" -> "libmss32.so": the stem, lower case, as a shared object.
    std::string stem;
    for (const char16_t* c = name; *c && *c != u'.'; ++c) {
        char ch = static_cast<char>(*c < 128 ? *c : '_');
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        stem += ch;
    }
    return "lib" + stem + ".so";
}

std::string nativeSymbolName(const char* name) {
    // "_AIL_start_timer@4" -> "AIL_start_timer": the stdcall decoration of
    // 32-bit Windows has no meaning in an ELF symbol table.
    std::string s = name;
    if (const auto at = s.rfind('@'); at != std::string::npos) s.erase(at);
    if (std::strchr(name, '@') && !s.empty() && s[0] == '_') s.erase(0, 1);
    return s;
}

PosixServices::PosixServices() noexcept {
    setClassFactory(CLSID_XAudio2, createFAudioEngine);
    setClassFactory(CLSID_AudioReverb, createFAudioReverb);
}

HRESULT PosixServices::coInitialize() noexcept { return hr::ok; }

HRESULT PosixServices::createEffect(std::unique_ptr<dsp::EffectCore> core, IUnknown** out) noexcept {
    return createBackendEffect(std::move(core), out);
}
void PosixServices::coUninitialize() noexcept {}

void PosixServices::setClassFactory(const GUID& clsid, ClassFactory factory) noexcept {
    for (auto& entry : factories_) {
        if (entry.factory && entry.clsid == clsid) {
            entry.factory = factory;
            return;
        }
    }
    for (auto& entry : factories_) {
        if (!entry.factory) {
            entry = {clsid, factory};
            return;
        }
    }
}

HRESULT PosixServices::createInstance(const GUID& clsid, const GUID& iid, void** out) noexcept {
    if (!out) return hr::invalidArg;
    *out = nullptr;
    for (const auto& entry : factories_)
        if (entry.factory && entry.clsid == clsid) return entry.factory(iid, out);
    return hr::classNotRegistered;
}

void PosixServices::x3dInitialize(uint32_t mask, float speedOfSound,
                                  X3DAUDIO_HANDLE& instance) noexcept {
    F3DAudioInitialize(mask, speedOfSound, instance.bytes);
}

void PosixServices::x3dCalculate(const X3DAUDIO_HANDLE& instance, const X3DAUDIO_LISTENER* listener,
                                 const X3DAUDIO_EMITTER* emitter, uint32_t flags,
                                 X3DAUDIO_DSP_SETTINGS* dsp) noexcept {
    F3DAudioCalculate(const_cast<uint8_t*>(instance.bytes),
                      reinterpret_cast<const F3DAUDIO_LISTENER*>(listener),
                      reinterpret_cast<const F3DAUDIO_EMITTER*>(emitter), flags,
                      reinterpret_cast<F3DAUDIO_DSP_SETTINGS*>(dsp));
}

ModuleHandle PosixServices::loadModule(const char16_t* name) noexcept {
    return dlopen(nativeModuleName(name).c_str(), RTLD_NOW | RTLD_LOCAL);
}

ModuleHandle PosixServices::findLoadedModule(const char16_t* name) noexcept {
    void* module = dlopen(nativeModuleName(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD still counts a reference; a lookup adds none.
    if (module) dlclose(module);
    return module;
}

void* PosixServices::findSymbol(ModuleHandle module, const char* name) noexcept {
    return module ? dlsym(module, nativeSymbolName(name).c_str()) : nullptr;
}

void PosixServices::releaseModule(ModuleHandle module) noexcept {
    if (module) dlclose(module);
}

uint32_t PosixServices::currentDirectory(uint32_t size, char16_t* buffer) noexcept {
    char path[4096];
    if (!getcwd(path, sizeof path)) return 0;
    // Bytes become UTF-16 units one by one: the settings logic only compares
    // ASCII names and then rebuilds the path from ASCII.
    const uint32_t length = static_cast<uint32_t>(std::strlen(path));
    if (!buffer || size < length + 1) return length + 1;
    for (uint32_t i = 0; i < length; ++i) buffer[i] = static_cast<unsigned char>(path[i]);
    buffer[length] = 0;
    return length;
}

FileFacts PosixServices::fileFacts(const char* path) noexcept { return files::factsOf(path); }

bool PosixServices::deleteFile(const char* path) noexcept {
    struct stat st;
    if (!path || lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return unlink(path) == 0;
}

bool PosixServices::moveFile(const char* from, const char* to) noexcept {
    if (!from || !to) return false;
    // link+unlink fails on an existing target, as a Windows move does, where
    // rename() would replace it.
    if (link(from, to) != 0) return false;
    if (unlink(from) != 0) {
        unlink(to);
        return false;
    }
    return true;
}

namespace {

// The entry a rename made lives in the folder: only a sync of the folder
// makes it last through a power cut.
void syncFolderOf(const char* path) noexcept {
    char folder[PATH_MAX] = ".";
    if (const char* slash = std::strrchr(path, '/')) {
        const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
        if (length >= sizeof folder) return;
        std::memcpy(folder, path, length);
        folder[length] = 0;
    }
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // some file systems cannot sync a folder; the rename stands all the same
    close(fd);
}

}  // namespace

bool PosixServices::replaceFile(const char* from, const char* to) noexcept {
    if (!from || !to) return false;
    struct stat st;
    if (stat(to, &st) == 0 && S_ISREG(st.st_mode)) chmod(from, st.st_mode & 07777);
    if (rename(from, to) != 0) return false;
    syncFolderOf(to);
    return true;
}

bool PosixServices::isReadOnly(const char* path) noexcept {
    // The mark itself, not access(): as root access() allows every write.
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

bool PosixServices::linkTarget(const char* path, char* target, uint32_t size) noexcept {
    return files::linkTargetOf(path, target, size);
}

TextFile* PosixServices::createTextFile(const char* path) noexcept {
    if (!path) return nullptr;
    // O_EXCL: fails on anything already there, a link included.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(path);
    }
    return reinterpret_cast<TextFile*>(file);
}

bool PosixServices::syncTextFile(TextFile* file) noexcept {
    FILE* f = reinterpret_cast<FILE*>(file);
    if (!f || std::fflush(f) != 0) return false;
    // A file system that has no sync (EINVAL) keeps the data as well as it can.
    return fsync(fileno(f)) == 0 || errno == EINVAL;
}

TextFile* PosixServices::openTextFile(const char* path, bool forWriting) noexcept {
    if (!path) return nullptr;
    return forWriting ? stdio::open(path, true) : files::openRegular(path);
}

int PosixServices::readLine(TextFile* file, char* buffer, int size) noexcept {
    return stdio::readLine(file, buffer, size);
}

bool PosixServices::writeBytes(TextFile* file, const char* data, size_t length) noexcept {
    return stdio::writeBytes(file, data, length);
}

void PosixServices::closeTextFile(TextFile* file) noexcept { stdio::close(file); }

uint32_t PosixServices::environmentVariable(const char* name, char* buffer, uint32_t size) noexcept {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    const char* value = name ? std::getenv(name) : nullptr;
    if (!value) return 0;
    const size_t length = std::strlen(value);
    if (length >= size) return length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
    std::memcpy(buffer, value, length + 1);
    return static_cast<uint32_t>(length);
}

void PosixServices::identifyEngine(IXAudio2*, EngineIdentity& identity) noexcept {
    describeFAudioEngine(identity);
}

PosixServices& posixServices() noexcept {
    static PosixServices instance;
    return instance;
}

Services& defaultServices() noexcept { return posixServices(); }

}  // namespace quendra::platform
