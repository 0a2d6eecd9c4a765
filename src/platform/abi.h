// The binary conventions shared with the host and the engine: calling
// convention, fixed-width Windows-style types and the handle types that the
// host passes around. Nothing here includes a system header.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define QUENDRA_WIN32 1
// Every function that crosses the host or the engine boundary pops its own
// arguments, the standard convention of 32-bit Windows libraries.
#define QAPI __stdcall
// X3DAudio1_7.dll exports its two functions undecorated and cdecl.
#define QCDECL __cdecl
#else
#define QUENDRA_WIN32 0
#define QAPI
#define QCDECL
#endif

// Natively the libraries hide everything but what is marked here; the Windows
// builds name their exports in .def files.
#if defined(_WIN32)
#define QEXPORT
#else
#define QEXPORT __attribute__((visibility("default")))
#endif

namespace quendra {

using HRESULT = int32_t;
using BOOL = int32_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using WCHAR = char16_t;

// Result codes, named apart from the system's macros.
namespace hr {
constexpr HRESULT ok = 0;
constexpr HRESULT fail = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT outOfMemory = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT noInterface = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT invalidArg = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT classNotRegistered = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT comNotInitialized = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT deviceInvalidated = static_cast<HRESULT>(0x88960004u);
}  // namespace hr

inline bool failed(HRESULT hr) noexcept { return hr < 0; }
inline bool succeeded(HRESULT hr) noexcept { return hr >= 0; }

struct GUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID layout");

inline bool operator==(const GUID& a, const GUID& b) noexcept {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) noexcept { return !(a == b); }

// IID_IUnknown {00000000-0000-0000-C000-000000000046}
constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
public:
    virtual HRESULT QAPI QueryInterface(const GUID& iid, void** out) = 0;
    virtual uint32_t QAPI AddRef() = 0;
    virtual uint32_t QAPI Release() = 0;

protected:
    ~IUnknown() = default;
};

// Handles the host holds: the address of a provider record, pointer-sized
// (32 bits in the Windows build).
using ObjectHandle = uintptr_t;
// The host's own opaque values; only the host knows what they mean.
using ProviderHandle = uint32_t;
using TimerHandle = uint32_t;
// A value the host gives and gets back unchanged (timer user, end-of-sample
// client). It carries object handles, so it is pointer-sized.
using HostValue = uintptr_t;

using TimerCallback = void(QAPI*)(HostValue user);
using EosCallback = void(QAPI*)(HostValue client);

#if QUENDRA_OLDER_HOST
// The older host passes sample volumes as integers, 127 being unity.
using SampleVolume = int32_t;
#else
using SampleVolume = float;
#endif

}  // namespace quendra
