#include "host_session.h"

#include <algorithm>
#include <cstring>

#include "system.h"

namespace quendra::check {

namespace {
// The driver functions of host/driver_abi.h, looked up by name: the host is
// loaded at run time from wherever the check unpacked it.
using LoadProviderFn = uint32_t (*)(const char* path, int32_t callRibMain, void** module);
using UnloadProviderFn = int32_t (*)(void* module);
using LastErrorFn = const char* (*)();
using InterfacesFn = int32_t (*)(uint32_t provider, const char** names, int32_t capacity);
using EntriesFn = int32_t (*)(uint32_t provider, const char* interfaceName, InterfaceEntry* entries,
                              int32_t capacity);
}  // namespace

struct HostSession::Functions {
    LoadProviderFn load;
    UnloadProviderFn unload;
    LastErrorFn lastError;
    InterfacesFn interfaces;
    EntriesFn entries;
};

namespace {
HostSession::Functions gFunctions;  // one host per process
}

bool HostSession::open(const std::string& path, std::string& error) {
    close();
    LoadResult r = loadLibraryAt(path);
    if (!r.module) {
        error = r.reason;
        return false;
    }
    Functions f{
        reinterpret_cast<LoadProviderFn>(findSymbol(r.module, "qhost_load_provider")),
        reinterpret_cast<UnloadProviderFn>(findSymbol(r.module, "qhost_unload_provider")),
        reinterpret_cast<LastErrorFn>(findSymbol(r.module, "qhost_last_error")),
        reinterpret_cast<InterfacesFn>(findSymbol(r.module, "qhost_interfaces")),
        reinterpret_cast<EntriesFn>(findSymbol(r.module, "qhost_entries")),
    };
    if (!f.load || !f.unload || !f.lastError || !f.interfaces || !f.entries) {
        releaseLibrary(r.module);
        error = "the host lacks its driver functions";
        return false;
    }
    gFunctions = f;
    fn_ = &gFunctions;
    module_ = r.module;
    return true;
}

void HostSession::close() {
    if (module_) releaseLibrary(module_);
    module_ = nullptr;
    fn_ = nullptr;
}

HostSession::Loaded HostSession::loadProvider(const std::string& path, bool callRibMain) {
    Loaded l;
    if (!fn_) {
        l.error = "no host";
        return l;
    }
    l.handle = fn_->load(path.c_str(), callRibMain ? 1 : 0, &l.module);
    if (!l.module) {
        const char* e = fn_->lastError();
        l.error = e ? e : "";
    }
    return l;
}

void HostSession::unloadProvider(void* module) {
    if (fn_ && module) fn_->unload(module);
}

bool HostSession::hasInterface(uint32_t provider, const char* interfaceName) {
    if (!fn_ || provider == 0) return false;
    const char* names[32] = {};
    int32_t n = fn_->interfaces(provider, names, 32);
    for (int32_t i = 0; i < n && i < 32; ++i)
        if (names[i] && std::strcmp(names[i], interfaceName) == 0) return true;
    return false;
}

std::vector<InterfaceEntry> HostSession::entries(uint32_t provider, const char* interfaceName) {
    std::vector<InterfaceEntry> out;
    if (!fn_ || provider == 0) return out;
    out.resize(256);  // far more than any table holds
    int32_t got = fn_->entries(provider, interfaceName, out.data(), static_cast<int32_t>(out.size()));
    out.resize(got > 0 ? std::min(static_cast<size_t>(got), out.size()) : 0);
    return out;
}

uintptr_t findEntry(const std::vector<InterfaceEntry>& entries, EntryKind kind, const char* name,
                    bool* found) {
    for (const InterfaceEntry& e : entries) {
        if (e.kind == kind && e.entryName && std::strcmp(e.entryName, name) == 0) {
            if (found) *found = true;
            return e.token;
        }
    }
    if (found) *found = false;
    return 0;
}

}  // namespace quendra::check
