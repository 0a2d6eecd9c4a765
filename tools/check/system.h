// What the check needs from the operating system: folders and files, loading
// libraries by path, and direct probes of the audio platform, so that a
// failure further on can be explained precisely. Win32 and POSIX versions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine_identity.h"

namespace quendra::check {

extern const char kSeparator;  // between path components

std::string joinPath(const std::string& folder, const std::string& name);
std::string ownFolder();  // the folder of the running program
std::string currentFolder();
std::string absolutePath(const std::string& path);
bool isFolder(const std::string& path);
bool isFile(const std::string& path);

// A fresh folder only this process uses; empty on failure.
std::string makePrivateFolder();
bool writeWholeFile(const std::string& path, const void* data, size_t size);
bool removeFile(const std::string& path);
bool removeFolder(const std::string& path);  // an empty one

bool canReadFile(const std::string& path);
// Opens for appending without changing it: can the file be rewritten?
bool canWriteFile(const std::string& path);
// Creates and removes a probe file in the folder.
bool canCreateIn(const std::string& folder);

struct LoadResult {
    void* module = nullptr;
    uint32_t error = 0;     // the system's code when the load failed
    std::string reason;     // the system's words for it
};
LoadResult loadLibraryAt(const std::string& path);
void* findSymbol(void* module, const char* name);
void releaseLibrary(void* module);
// Drops every reference left on the library loaded from `path`, so that its
// file can be deleted. Only for a library nothing uses any more.
void forgetLibrary(const std::string& path);

// Why a library could not be loaded, in the terms a player can act on.
enum class LoadFailure { None, NotALibrary, MissingDependency, Other };
LoadFailure classifyLoadFailure(uint32_t error);

// The libraries that the library at `path` imports and that cannot be
// loaded, for a load that failed for a missing dependency; empty when they
// cannot be told.
std::vector<std::string> missingLibraries(const std::string& path, const LoadResult& failed);

// What a file's version resource says (its properties on Windows).
struct FileVersion {
    bool present = false;
    std::string product;  // ProductName
    std::string version;  // FileVersion
};
FileVersion readFileVersion(const std::string& path);

// The XAudio2 2.7 engine as the provider will create it: through COM, then
// Initialize, then asked for its devices; and which engine it is, found out
// as the provider finds it out.
struct EngineProbe {
    int32_t createResult = 0;      // CoCreateInstance, or the native constructor
    int32_t initializeResult = 0;  // only when created
    bool counted = false;
    uint32_t deviceCount = 0;
    uint32_t deviceChannels = 0;  // of the first device, when there is one
    platform::EngineIdentity identity;  // only when created
};
EngineProbe probeEngine();

// X3DAudio 1.7 (X3DAudio1_7.dll; natively F3DAudio inside FAudio).
struct SpatialProbe {
    bool found = false;
    bool complete = false;  // both functions exported
    uint32_t error = 0;
};
SpatialProbe probeSpatial();
extern const char kSpatialLibraryName[];

// The process's environment variable; false when it is not set.
bool environmentValue(const char* name, std::string& value);

void sleepMilliseconds(unsigned ms);

// True when the program has a console window of its own (started by
// double-click), which would close before the player could read it.
bool startedOwnConsole();

// After `seconds` the process reports the step it was stuck in and exits
// with `code`; a crash is reported the same way. `step` is read at that time.
void guardProcess(const char* const* step, unsigned seconds, int code);

}  // namespace quendra::check
