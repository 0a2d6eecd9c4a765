// Activations of a provider under Wine, for the settings tests: loaded
// through our Mss32.dll and started, it goes into each folder in turn (the
// current one when none is named), leaves the file "activating" there and
// activates, which reads System\Vellacorde.ini and rewrites it before it
// needs a device. settings_run.sh kills it at random moments after that
// file appears.
//
//   quendra-wine-settings PROVIDER newer|older [--hold=MS] [FOLDER...]
//
// --hold waits that long after the start-up, which opens a log the
// environment asks for, before the first activation: two processes started
// together then both hold their logs at once.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver_support.h"
#include "host_driver.h"

namespace {

using namespace wine_test;

std::string besideProgram(const std::string& name) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\') + 1) + name;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quendra-wine-settings PROVIDER newer|older [FOLDER...]\n");
        return 2;
    }
    qhost::Host host;
    const qhost::LoadedProvider loaded = host.load(besideProgram(argv[1]), /*callRibMain=*/false);
    if (!check(loaded.module != nullptr, std::string(argv[1]) + " loads: " + host.lastError())) return 1;
    ProviderCalls provider(host, std::string(argv[2]) == "newer");
    check(provider.audio<int32_t>("M3D_startup") == 0, "M3D_startup returns 0");

    std::vector<std::string> folders(argv + 3, argv + argc);
    if (!folders.empty() && folders.front().rfind("--hold=", 0) == 0) {
        Sleep(static_cast<DWORD>(std::atoi(folders.front().c_str() + 7)));
        folders.erase(folders.begin());
    }
    if (folders.empty()) folders.emplace_back();  // the current one
    for (const std::string& folder : folders) {
        if (!folder.empty() && !check(SetCurrentDirectoryA(folder.c_str()), "into " + folder)) continue;
        if (FILE* marker = std::fopen("activating", "w")) std::fclose(marker);
        LARGE_INTEGER frequency, start, end;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        const int32_t activated = provider.audio<int32_t>("M3D_activate", int32_t(1));
        QueryPerformanceCounter(&end);
        std::printf("activation: %d in %d ms\n", activated,
                    static_cast<int>((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart));
        std::fflush(stdout);
        if (activated == 0) provider.audio<int32_t>("M3D_activate", int32_t(0));
    }
    check(provider.audio<int32_t>("M3D_shutdown") == 0, "M3D_shutdown returns 0");
    check(host.unload(loaded), "unloaded");
    std::printf("passed: %d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
