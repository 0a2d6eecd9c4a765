// The library's load and unload notifications on Windows.
#include <windows.h>

#include "provider/registration.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) return quendra::onLibraryLoad() ? TRUE : FALSE;
    if (reason == DLL_PROCESS_DETACH) quendra::onLibraryUnload();
    return TRUE;
}
