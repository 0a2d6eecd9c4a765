/*
 * Wraps one qhost::Host and turns its records into the plain types the check uses. open must
 * succeed first; without a host, loading gives an empty result, unloading does nothing and entries
 * returns an empty list. Handles from loadProvider then serve entries and unloadProvider.
 */
#include "host_session.h"

#include <cstring>
#include <exception>

#include "host_driver.h"

namespace quendra::check {

HostSession::HostSession() = default;
HostSession::~HostSession() { close(); }

bool HostSession::open(const std::string& path, std::string& error) {
    // Drops an earlier host first, so a failed open leaves none behind.
    close();
    try {
        host_ = std::make_unique<qhost::Host>(path);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

void HostSession::close() { host_.reset(); }

HostSession::Loaded HostSession::loadProvider(const std::string& path, bool callRibMain) {
    Loaded l;
    if (!host_) return l;
    qhost::LoadedProvider p = host_->load(path, callRibMain);
    l.module = p.module;
    l.handle = p.libraryHandle;
    if (!l.module) l.error = host_->lastError();
    return l;
}

void HostSession::unloadProvider(const Loaded& provider) {
    if (host_ && provider.module) host_->unload(qhost::LoadedProvider{provider.module, provider.handle});
}

std::vector<InterfaceEntry> HostSession::entries(uint32_t provider, const char* interfaceName) {
    std::vector<InterfaceEntry> out;
    if (!host_ || provider == 0) return out;
    // The names live as long as the host's record of the registration: until unload.
    names_.clear();
    for (const qhost::Interface& i : host_->interfaces(provider)) {
        if (i.name != interfaceName) continue;
        // Copies every name before taking any pointer, because a growing vector may move its
        // strings and leave earlier c_str() pointers dangling. The next call that reaches clear()
        // ends the life of these pointers.
        for (const qhost::Entry& e : i.entries) names_.push_back(e.name);
        size_t n = 0;
        for (const qhost::Entry& e : i.entries)
            out.push_back({e.kind, names_[n++].c_str(), e.token, e.subtype});
        break;
    }
    return out;
}

// Pass `found` to tell a missing entry from one whose token is 0.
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
