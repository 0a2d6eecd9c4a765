// What the Wine drivers share: the verdict lines, the end-of-sample counter
// and typed calls of the provider's entries through the host.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host_driver.h"

namespace wine_test {

constexpr const char* kSample = "MSS 3D sample services";
constexpr const char* kAudio = "MSS 3D audio services";
constexpr uint32_t kDone = 2, kPlaying = 4, kStopped = 8;

inline int failures = 0;

inline bool check(bool ok, const std::string& what) {
    if (!ok) ++failures;
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);  // a crash later must not take these lines with it
    return ok;
}

inline std::atomic<int> gEnds{0};
inline std::atomic<uintptr_t> gLastEnded{0};

inline void __stdcall onEndOfSample(uintptr_t client) {
    gLastEnded = client;
    ++gEnds;
}

inline bool waitForEnds(int count, DWORD timeoutMs) {
    for (DWORD waited = 0; gEnds.load() < count; waited += 10) {
        if (waited >= timeoutMs) return false;
        Sleep(10);
    }
    return true;
}

// Calls of the provider's entries by interface and name.
class ProviderCalls {
public:
    ProviderCalls(qhost::Host& host, bool newer) : host_(host), newer_(newer) {}

    template <typename R = void, typename... A>
    R audio(const char* entry, A... args) { return host_.call<R>(kAudio, entry, args...); }
    template <typename R = void, typename... A>
    R sample(const char* entry, A... args) { return host_.call<R>(kSample, entry, args...); }
    uint32_t status(uintptr_t s) { return audio<uint32_t>("M3D_3D_sample_status", s); }

protected:
    qhost::Host& host_;
    bool newer_;
};

}  // namespace wine_test
