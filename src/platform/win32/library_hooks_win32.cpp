// The library's load and unload notifications on Windows. Built into each
// DLL itself, not into the backend's archive, whose DllMain the linker would
// not look for.
#include "platform/library_hooks.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        if (quendra::onLibraryLoad()) return TRUE;
        // A refused attach is followed by one detach (mingw's runtime sends
        // it; Wine's loader does too without that runtime), but that is the
        // runtime's habit, not a promise: release here, and the detach then
        // finds no handle and nothing bound.
        quendra::onLibraryUnload();
        return FALSE;
    }
    if (reason == DLL_PROCESS_DETACH) quendra::onLibraryUnload();
    return TRUE;
}
