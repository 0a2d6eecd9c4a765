// The services the provider needs from the operating system, behind one small
// interface: COM, object creation, X3DAudio, modules, the current directory
// and files. Win32 and POSIX backends implement it; tests install a recording
// fake with setServices().
#pragma once

#include <memory>

#include "dsp/effect_core.h"
#include "platform/abi.h"
#include "platform/engine_identity.h"
#include "platform/x3daudio.h"

namespace quendra {
class IXAudio2;
}

namespace quendra::platform {

using ModuleHandle = void*;
struct TextFile;

// What a name leads to: found without opening anything that could block or
// never end (a FIFO, a device).
enum class FileKind : uint8_t { None, Regular, Folder, Other };
struct FileFacts {
    FileKind kind = FileKind::None;  // of what the name leads to, through a link
    // The name itself is a link: a symbolic link natively; on Windows a
    // reparse point, or under Wine a Unix link (a name whose file's own
    // name is another).
    bool link = false;
};

#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
// Natively the same settings logic builds and cuts paths with '/'.
constexpr char kPathSeparator = '/';
#endif

class Services {
public:
    // COM for the calling thread, multithreaded model.
    virtual HRESULT coInitialize() noexcept = 0;
    virtual void coUninitialize() noexcept = 0;
    // CoCreateInstance(clsid, no outer, CLSCTX_INPROC_SERVER, iid, out).
    virtual HRESULT createInstance(const GUID& clsid, const GUID& iid, void** out) noexcept = 0;

    virtual void x3dInitialize(uint32_t speakerChannelMask, float speedOfSound,
                               X3DAUDIO_HANDLE& instance) noexcept = 0;
    virtual void x3dCalculate(const X3DAUDIO_HANDLE& instance, const X3DAUDIO_LISTENER* listener,
                              const X3DAUDIO_EMITTER* emitter, uint32_t flags,
                              X3DAUDIO_DSP_SETTINGS* dspSettings) noexcept = 0;

    // Modules by the bare Windows file name ("Mss32.dll") and Windows export
    // names ("_AIL_start_timer@4"); the POSIX backend maps both to native forms.
    virtual ModuleHandle loadModule(const char16_t* name) noexcept = 0;  // adds a reference
    virtual ModuleHandle findLoadedModule(const char16_t* name) noexcept = 0;  // adds none
    virtual void* findSymbol(ModuleHandle module, const char* name) noexcept = 0;
    virtual void releaseModule(ModuleHandle module) noexcept = 0;

    // GetCurrentDirectoryW: with a buffer too small (or size 0) returns the size
    // needed including the terminator, else the length written without it; 0 on failure.
    virtual uint32_t currentDirectory(uint32_t size, char16_t* buffer) noexcept = 0;
    virtual FileFacts fileFacts(const char* path) noexcept = 0;
    virtual bool deleteFile(const char* path) noexcept = 0;
    // Rename within a folder; fails when the target exists.
    virtual bool moveFile(const char* from, const char* to) noexcept = 0;
    // Puts `from` in the place of `to` in one step, whether or not `to`
    // exists: at every instant `to` is the old file or the new one. `to`
    // itself is replaced (a link named `to` is not followed); the replaced
    // file's permissions (Windows: its hidden and system marks) pass to the
    // new one. The folder's entry is pushed to the disk where that is possible.
    virtual bool replaceFile(const char* from, const char* to) noexcept = 0;
    // The read-only mark of the file `path` leads to: FILE_ATTRIBUTE_READONLY
    // on Windows, no write permission for anyone natively. False for a folder
    // or nothing.
    virtual bool isReadOnly(const char* path) noexcept = 0;
    // When `path` leads to a file through a symbolic link: true, with the
    // file's own path in `target` (`size` bytes, NUL-terminated), or with ""
    // when the link leads nowhere or the path does not fit. False, with ""
    // in `target`, when `path` is the file's own name or names nothing.
    virtual bool linkTarget(const char* path, char* target, uint32_t size) noexcept = 0;

    // Line files. Bytes go through unchanged (no newline translation, NUL and
    // Ctrl-Z kept), so a rewrite can keep every other line byte for byte.
    // For reading only a regular file opens (through a link): a folder, a
    // FIFO or a device does not, and the open never waits.
    virtual TextFile* openTextFile(const char* path, bool forWriting) noexcept = 0;
    // A new file for writing; fails when anything is there under that name
    // already (a file, a folder, a link), so nothing else is ever written through.
    virtual TextFile* createTextFile(const char* path) noexcept = 0;
    // Reads up to size-1 bytes, stopping after a line feed, and terminates
    // them with a NUL. Returns the number of bytes read, 0 at end of file,
    // -1 when the file cannot be read any further.
    virtual int readLine(TextFile* file, char* buffer, int size) noexcept = 0;
    virtual bool writeBytes(TextFile* file, const char* data, size_t length) noexcept = 0;
    // Pushes everything written to `file` so far through to the disk.
    virtual bool syncTextFile(TextFile* file) noexcept = 0;
    virtual void closeTextFile(TextFile* file) noexcept = 0;

    // The environment variable `name` into `buffer` (NUL-terminated): its
    // length; 0, with "", when it is not set; `size` or more, with "", when
    // it does not fit in `size` bytes. Stand-ins that keep no environment
    // report none.
    virtual uint32_t environmentVariable(const char* name, char* buffer, uint32_t size) noexcept;

    // What is known of an engine object that createInstance(CLSID_XAudio2)
    // gave. Stand-ins that know nothing report a correct engine.
    virtual void identifyEngine(IXAudio2* engine, EngineIdentity& identity) noexcept;

    // An effect of our own around `core`, for one entry of an effect chain
    // (XAUDIO2_EFFECT_DESCRIPTOR::pEffect): an XAPO on Windows and under
    // Wine, an FAPO natively. Put it on a submix voice, last in its chain.
    // `out` gets one reference, which the caller releases once the chain
    // holds it; the effect owns the core, which goes with it, or at once
    // when creation fails (outOfMemory; an engine may still refuse the
    // effect when a voice is made with it). The backends and the null
    // engine make the build's own; stand-ins that make none refuse with
    // classNotRegistered.
    virtual HRESULT createEffect(std::unique_ptr<dsp::EffectCore> core, IUnknown** out) noexcept;
    // Whether the engine took `effect` (from createEffect, still referenced)
    // into a voice with a format its core runs. FAudio, and so Wine, make
    // the voice even when the effect refused the format, and the effect then
    // plays silence: ask after making the voice, and take it down on false.
    virtual bool effectRunning(IUnknown* effect) noexcept;

protected:
    ~Services() = default;
};

// The services in force: the build's own backend unless a test installed others.
Services& services() noexcept;
// Installs `replacement` (null restores the backend) and returns the previous one.
Services* setServices(Services* replacement) noexcept;
// The backend of this build.
Services& defaultServices() noexcept;

}  // namespace quendra::platform
