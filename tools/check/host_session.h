// The check's view of our stand-in host, over the host's driver API: open the
// private copy, load a provider as a game's host would, read what it registered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/host_abi.h"

namespace qhost {
class Host;
}

namespace quendra::check {

class HostSession {
public:
    HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;
    ~HostSession();

    // Loads the host library at `path`; false with `error` set when it cannot.
    bool open(const std::string& path, std::string& error);
    void close();

    struct Loaded {
        uint32_t handle = 0;
        void* module = nullptr;
        std::string error;
    };
    // As a host of the newer generation does when `callRibMain`, else the older.
    Loaded loadProvider(const std::string& path, bool callRibMain);
    void unloadProvider(const Loaded& provider);

    // The entries of one interface that `provider` registered; empty when none.
    std::vector<InterfaceEntry> entries(uint32_t provider, const char* interfaceName);

private:
    std::unique_ptr<qhost::Host> host_;
    std::vector<std::string> names_;  // owns the entry names handed out last
};

// The handler or token of a named entry of one kind; 0 when absent.
uintptr_t findEntry(const std::vector<InterfaceEntry>& entries, EntryKind kind, const char* name,
                    bool* found = nullptr);

}  // namespace quendra::check
