// The driver's view of our stand-in host: open the host library, load
// providers through it, list what they registered, and call a registered
// handler by interface and entry name with the host's calling convention.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver_abi.h"

namespace qhost {

struct Entry {
    uint32_t kind;  // 0 function, 1 attribute, 2 preference
    std::string name;
    uintptr_t token;  // a handler's address for a function
    uint32_t subtype;
};

struct Interface {
    std::string name;
    std::vector<Entry> entries;
};

struct LoadedProvider {
    void* module = nullptr;     // null when the library did not load
    uint32_t libraryHandle = 0;  // the handle the host gave the library while it loaded
};

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Host {
public:
    // The host library next to the running program: "Mss32.dll" on Windows,
    // "libmss32.so" natively.
    static std::string besideProgram();

    // Loads the host library by path; throws Error when it or one of the
    // driver functions is missing.
    explicit Host(const std::string& path = besideProgram());
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    [[nodiscard]] void* module() const { return module_; }

    // Loads a provider library through the host (see qhost_load_provider).
    LoadedProvider load(const std::string& path, bool callRibMain = true);
    bool unload(const LoadedProvider& provider);
    [[nodiscard]] std::string lastError() const;

    [[nodiscard]] std::vector<uint32_t> providers() const;
    [[nodiscard]] std::vector<Interface> interfaces(uint32_t provider) const;
    // The entry of the first provider holding the interface, if any.
    [[nodiscard]] std::optional<Entry> find(const std::string& interfaceName, const std::string& entryName) const;
    // Same, but throws Error when the entry is missing or is no function.
    [[nodiscard]] uintptr_t handler(const std::string& interfaceName, const std::string& entryName) const;

    // Calls a handler with arguments and result of the types it was declared
    // with (floats in single precision, handles pointer-sized).
    template <typename R, typename... A>
    R call(const std::string& interfaceName, const std::string& entryName, A... args) const {
        using Handler = R(QAPI*)(A...);
        return reinterpret_cast<Handler>(handler(interfaceName, entryName))(args...);
    }

    // Timers and preferences.
    void setManualTimers(bool manual) const { fns_.setManualTimers(manual ? 1 : 0); }
    int fireTimers() const { return fns_.fireTimers(); }
    [[nodiscard]] std::vector<uint32_t> timers() const;
    [[nodiscard]] bool timerInfo(uint32_t timer, QHostTimerInfo& info) const {
        return fns_.timerInfo(timer, &info) != 0;
    }
    void setPreference(uint32_t number, int32_t value) const { fns_.setPreference(number, value); }
    void refuseHandles(bool refuse) const { fns_.refuseHandles(refuse ? 1 : 0); }
    [[nodiscard]] int callCount(const char* exportName) const { return fns_.callCount(exportName); }
    void reset() const { fns_.reset(); }

private:
    struct Functions {
        decltype(&qhost_load_provider) loadProvider;
        decltype(&qhost_unload_provider) unloadProvider;
        decltype(&qhost_last_error) lastError;
        decltype(&qhost_providers) providers;
        decltype(&qhost_interfaces) interfaces;
        decltype(&qhost_entries) entries;
        decltype(&qhost_set_manual_timers) setManualTimers;
        decltype(&qhost_fire_timers) fireTimers;
        decltype(&qhost_timers) timers;
        decltype(&qhost_timer_info) timerInfo;
        decltype(&qhost_set_preference) setPreference;
        decltype(&qhost_refuse_handles) refuseHandles;
        decltype(&qhost_call_count) callCount;
        decltype(&qhost_reset) reset;
    };
    void* module_ = nullptr;
    Functions fns_{};
};

const char* kindName(uint32_t kind);

}  // namespace qhost
