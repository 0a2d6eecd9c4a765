// Drives our stand-in host through its driver functions, which the check
// finds by name in the private copy of the host that it loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "provider/host_abi.h"

namespace quendra::check {

class HostSession {
public:
    HostSession() = default;
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;
    ~HostSession() { close(); }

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
    void unloadProvider(void* module);

    bool hasInterface(uint32_t provider, const char* interfaceName);
    // The entries of one interface; empty when it was not registered.
    std::vector<InterfaceEntry> entries(uint32_t provider, const char* interfaceName);

    struct Functions;

private:
    void* module_ = nullptr;
    const Functions* fn_ = nullptr;
};

// The handler or token of a named entry of one kind; 0 when absent.
uintptr_t findEntry(const std::vector<InterfaceEntry>& entries, EntryKind kind, const char* name,
                    bool* found = nullptr);

}  // namespace quendra::check
