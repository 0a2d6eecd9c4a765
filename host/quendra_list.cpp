// quendra-list: loads our host and a provider library and prints what the
// host sees: the provider's name, each interface and every entry.
#include <cstdio>
#include <cstring>
#include <string>

#include "host_driver.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: quendra-list [--host HOST_LIBRARY] [--no-rib-main] PROVIDER_LIBRARY\n"
                 "Loads the host (default: the one beside this program), then the provider\n"
                 "through it, and lists the interfaces the provider registered.\n");
}

// Two steps: find the token of the "Name" attribute, then pass it to the provider's own query
// function. Both entries are looked up first, so a provider lacking one gets a readable
// placeholder.
std::string nameOf(const qhost::Host& host) {
    if (!host.find("MSS 3D audio services", "PROVIDER_query_attribute")) return "(no PROVIDER_query_attribute)";
    const auto name = host.find("MSS 3D audio services", "Name");
    if (!name) return "(no Name attribute)";
    const auto token = static_cast<int32_t>(name->token);
    // The query returns a bare number that holds the address of a C string. It is copied into the
    // result, so the name doesn't depend on the provider staying loaded.
    const auto text = reinterpret_cast<const char*>(
        host.call<uintptr_t>("MSS 3D audio services", "PROVIDER_query_attribute", token));
    return text ? text : "(none)";
}

}  // namespace

// Exits with 0 after a listing, even an empty one, 1 if loading or a host call fails, and 2 for a
// wrong command line.
int main(int argc, char** argv) {
    std::string hostPath;
    std::string providerPath;
    bool ribMain = true;
    for (int i = 1; i < argc; ++i) {
        // As the last argument, "--host" has no value to take; it then falls through to the dash
        // test below and ends in the usage text.
        if (std::strcmp(argv[i], "--host") == 0 && i + 1 < argc) {
            hostPath = argv[++i];
        } else if (std::strcmp(argv[i], "--no-rib-main") == 0) {
            ribMain = false;
        } else if (argv[i][0] == '-' || !providerPath.empty()) {
            // Reached for an unknown option and also for a second library path, since just one
            // provider is listed per run.
            usage();
            return 2;
        } else {
            providerPath = argv[i];
        }
    }
    if (providerPath.empty()) {
        usage();
        return 2;
    }
    try {
        qhost::Host host(hostPath.empty() ? qhost::Host::besideProgram() : hostPath);
        const qhost::LoadedProvider loaded = host.load(providerPath, ribMain);
        // A failed load is reported by a null module rather than an exception, so the reason has
        // to be fetched from the host.
        if (!loaded.module) {
            std::fprintf(stderr, "quendra-list: %s did not load: %s\n", providerPath.c_str(),
                         host.lastError().c_str());
            return 1;
        }
        const auto providers = host.providers();
        std::printf("Provider library: %s\n", providerPath.c_str());
        if (providers.empty()) {
            std::printf("Registered nothing.\n");
        } else {
            // Asked for once, outside the loop, because the lookup goes by interface name and
            // takes no provider handle.
            std::printf("Provider name: %s\n", nameOf(host).c_str());
        }
        for (uint32_t provider : providers) {
            std::printf("Provider handle 0x%x\n", provider);
            for (const auto& i : host.interfaces(provider)) {
                std::printf("  Interface \"%s\": %zu entries\n", i.name.c_str(), i.entries.size());
                for (size_t k = 0; k < i.entries.size(); ++k) {
                    const qhost::Entry& e = i.entries[k];
                    // Kind 0 is a function, whose token is its address and would differ between
                    // runs, so it isn't printed. Other tokens are shown as signed 32-bit numbers:
                    // 0xFFFFFF9C appears as -100.
                    if (e.kind == 0)
                        std::printf("    %2zu %-10s %-34s handler, subtype %u\n", k + 1, qhost::kindName(e.kind),
                                    e.name.c_str(), e.subtype);
                    else
                        std::printf("    %2zu %-10s %-34s token %d, subtype %u\n", k + 1, qhost::kindName(e.kind),
                                    e.name.c_str(), static_cast<int>(static_cast<int32_t>(e.token)), e.subtype);
                }
            }
        }
        // Pushes the listing out before the provider's unload code runs, so that trouble there
        // can't take it along.
        std::fflush(stdout);
        host.unload(loaded);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quendra-list: %s\n", e.what());
        return 1;
    }
    return 0;
}
