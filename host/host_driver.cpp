#include "host_driver.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace qhost {
namespace {

// Returns null on failure and only then writes the error text.
void* openLibrary(const std::string& path, std::string& error) {
#if defined(_WIN32)
    // A length of -1 makes the count include the terminating zero. A result of 0 means the
    // conversion failed, and the name then stays an empty string.
    const int wide = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring name(wide > 0 ? wide : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, name.data(), wide);
    HMODULE module = LoadLibraryW(name.c_str());
    if (!module) error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return module;
#else
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first
    // call; RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded later.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) error = dlerror();
    return module;
#endif
}

void* symbol(void* module, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}

void closeLibrary(void* module) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(module));
#else
    dlclose(module);
#endif
}

}  // namespace

std::string Host::besideProgram() {
#if defined(_WIN32)
    wchar_t buffer[1024];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 1024);
    std::wstring path(buffer, length);
    // The separator is kept. With none found, npos + 1 wraps to 0 and the whole text goes, leaving
    // just the library name.
    path.erase(path.find_last_of(L"\\/") + 1);
    path += L"Mss32.dll";
    // The size includes the terminator, so the string is one shorter: "C:\t\Mss32.dll" gives 15
    // and a string of 14, whose own terminator takes the last zero.
    const int size = WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, narrow.data(), size, nullptr, nullptr);
    return narrow;
#else
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink adds no terminator, so the length has to come from its result; a failure gives an
    // empty path and thus a bare file name.
    std::string path(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    path.erase(path.find_last_of('/') + 1);
    return path + "libmss32.so";
#endif
}

Host::Host(const std::string& path) {
    std::string error;
    module_ = openLibrary(path, error);
    if (!module_) throw Error("cannot load the host " + path + ": " + error);
    bool complete = true;
    // decltype of the parameter is a reference type, which must be stripped before the cast to a
    // function pointer.
    auto resolve = [&](auto& field, const char* name) {
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(symbol(module_, name));
        if (!field) complete = false;
    };
    resolve(fns_.loadProvider, "qhost_load_provider");
    resolve(fns_.unloadProvider, "qhost_unload_provider");
    resolve(fns_.lastError, "qhost_last_error");
    resolve(fns_.providers, "qhost_providers");
    resolve(fns_.interfaces, "qhost_interfaces");
    resolve(fns_.entries, "qhost_entries");
    resolve(fns_.setManualTimers, "qhost_set_manual_timers");
    resolve(fns_.fireTimers, "qhost_fire_timers");
    resolve(fns_.timers, "qhost_timers");
    resolve(fns_.timerInfo, "qhost_timer_info");
    resolve(fns_.setPreference, "qhost_set_preference");
    resolve(fns_.refuseHandles, "qhost_refuse_handles");
    resolve(fns_.callCount, "qhost_call_count");
    resolve(fns_.reset, "qhost_reset");
    if (!complete) {
        // The destructor does not run for a constructor that throws, so the library is closed
        // here.
        closeLibrary(module_);
        throw Error(path + " is not our host: driver functions missing");
    }
}

Host::~Host() {
    // The timer thread must be gone before the host's code may be unmapped.
    fns_.reset();
    closeLibrary(module_);
}

LoadedProvider Host::load(const std::string& path, bool callRibMain) {
    LoadedProvider loaded;
#if defined(_WIN32)
    const std::string& name = path;
#else
    // A bare name means the file here, as LoadLibrary would find it, not a
    // search of the system's library folders.
    const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
#endif
    // The host fills in the module through the pointer; it starts as null, which callers test for
    // failure.
    loaded.libraryHandle = fns_.loadProvider(name.c_str(), callRibMain ? 1 : 0, &loaded.module);
    return loaded;
}

bool Host::unload(const LoadedProvider& provider) { return fns_.unloadProvider(provider.module) != 0; }

std::string Host::lastError() const { return fns_.lastError(); }

// The first call, without a buffer, asks for the count; the second fills the buffer, and its
// result sets the final size.
std::vector<uint32_t> Host::providers() const {
    std::vector<uint32_t> handles(static_cast<size_t>(fns_.providers(nullptr, 0)));
    handles.resize(static_cast<size_t>(fns_.providers(handles.data(), static_cast<int32_t>(handles.size()))));
    return handles;
}

std::vector<Interface> Host::interfaces(uint32_t provider) const {
    std::vector<const char*> names(static_cast<size_t>(fns_.interfaces(provider, nullptr, 0)));
    names.resize(static_cast<size_t>(fns_.interfaces(provider, names.data(), static_cast<int32_t>(names.size()))));
    std::vector<Interface> result;
    for (const char* name : names) {
        // The name is copied, so the result does not depend on the host's text staying valid.
        Interface i{name, {}};
        std::vector<quendra::InterfaceEntry> raw(static_cast<size_t>(fns_.entries(provider, name, nullptr, 0)));
        raw.resize(static_cast<size_t>(fns_.entries(provider, name, raw.data(), static_cast<int32_t>(raw.size()))));
        for (const auto& e : raw) i.entries.push_back({e.kind, e.entryName ? e.entryName : "", e.token, e.subtype});
        result.push_back(std::move(i));
    }
    return result;
}

// A matching interface without the entry does not end the search; later interfaces and providers
// are still tried. An entry of any kind matches.
std::optional<Entry> Host::find(const std::string& interfaceName, const std::string& entryName) const {
    for (uint32_t provider : providers())
        for (const Interface& i : interfaces(provider))
            if (i.name == interfaceName)
                for (const Entry& e : i.entries)
                    if (e.name == entryName) return e;
    return std::nullopt;
}

// Unlike find(), this passes over a match that is not a function or has a zero token and goes on
// looking. Each call walks the full listing again, so code that calls often should keep the
// address, as the benchmark does.
uintptr_t Host::handler(const std::string& interfaceName, const std::string& entryName) const {
    // Attributes and preferences share names; only functions are callable.
    for (uint32_t provider : providers())
        for (const Interface& i : interfaces(provider))
            if (i.name == interfaceName)
                for (const Entry& e : i.entries)
                    if (e.name == entryName && e.kind == 0 && e.token) return e.token;
    throw Error("no handler \"" + entryName + "\" in \"" + interfaceName + "\"");
}

std::vector<uint32_t> Host::timers() const {
    std::vector<uint32_t> handles(static_cast<size_t>(fns_.timers(nullptr, 0)));
    handles.resize(static_cast<size_t>(fns_.timers(handles.data(), static_cast<int32_t>(handles.size()))));
    return handles;
}

const char* kindName(uint32_t kind) {
    switch (kind) {
        case 0: return "function";
        case 1: return "attribute";
        case 2: return "preference";
        default: return "unknown";
    }
}

}  // namespace qhost
