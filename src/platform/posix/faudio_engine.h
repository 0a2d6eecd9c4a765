// The native engine: our XAudio2 2.7 interfaces implemented over FAudio, and
// FAudio's reverb behind the IUnknown of the reverb class. Both are reached
// through the class factories of PosixServices.
#pragma once

#include "platform/abi.h"
#include "platform/engine_identity.h"

namespace quendra::platform {

// CLSID_XAudio2: an uninitialised engine (the caller runs Initialize), as
// CoCreateInstance gives it. IID_IXAudio2 or IID_IUnknown.
HRESULT createFAudioEngine(const GUID& iid, void** out) noexcept;
// CLSID_AudioReverb, as IUnknown: an effect for one effect chain entry.
HRESULT createFAudioReverb(const GUID& iid, void** out) noexcept;
// The engine of the native build: FAudio, whose filtered sends are filtered
// over the destination's whole mix; `module` is the FAudio library's path.
void describeFAudioEngine(EngineIdentity& identity) noexcept;

}  // namespace quendra::platform
