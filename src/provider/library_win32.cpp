// The library's load and unload notifications on Windows.
#include <windows.h>

#include "provider/registration.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        if (quendra::onLibraryLoad()) return TRUE;
        // Whether a refused attach is followed by a detach depends on the
        // runtime and the loader; the unload steps run here and are harmless
        // when repeated (no handle, nothing bound).
        quendra::onLibraryUnload();
        return FALSE;
    }
    if (reason == DLL_PROCESS_DETACH) quendra::onLibraryUnload();
    return TRUE;
}
