#include "sdl_log.h"

#include <dlfcn.h>

#include <cstdio>

namespace render {

namespace {

// SDL2's log output function and its setter, declared by hand: the renderer
// only reaches SDL through the library FAudio has already loaded.
using OutputFn = void (*)(void* user, int category, int priority, const char* message);
using SetOutputFn = void (*)(OutputFn callback, void* user);

const char* const kPriorities[] = {"", "verbose", "debug", "info", "warning", "error", "critical"};

void dropped(void*, int, int, const char*) {}

void shown(void*, int, int priority, const char* message) {
    const char* level = priority > 0 && priority < 7 ? kPriorities[priority] : "log";
    std::fprintf(stderr, "quendra-render: SDL %s: %s\n", level, message ? message : "");
}

}  // namespace

void routeSdlLog(bool verbose) {
    void* sdl = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!sdl) return;
    auto set = reinterpret_cast<SetOutputFn>(dlsym(sdl, "SDL_LogSetOutputFunction"));
    if (set) set(verbose ? shown : dropped, nullptr);
    dlclose(sdl);  // only the reference NOLOAD added
}

}  // namespace render
