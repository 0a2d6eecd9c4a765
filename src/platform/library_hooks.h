// What the library's load and unload notifications call. Each backend
// receives them from its loader (win32/library_hooks_win32.cpp,
// posix/library_hooks_posix.cpp); the provider defines what they do.
#pragma once

namespace quendra {

// The library is being loaded; false refuses the load.
bool onLibraryLoad() noexcept;
// The library is being unloaded, or its load was refused.
void onLibraryUnload() noexcept;

}  // namespace quendra
