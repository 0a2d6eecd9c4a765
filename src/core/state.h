// The process-wide records of the provider: engine state, the 64 sample slots
// and the one listener, and the rule that tells a handle's kind. Which lock
// guards which field: docs/architecture.md.
#pragma once

#include <atomic>

#include "core/slots.h"
#include "core/voice_callback.h"
#include "platform/abi.h"
#include "platform/lock.h"
#include "platform/x3daudio.h"
#include "platform/xaudio2.h"
#include "policy/engine_choices.h"

namespace quendra {

constexpr size_t kErrorTextSize = 256;

enum SampleStatus : uint32_t {
    Free = 1,
    Done = 2,
    Playing = 4,
    Stopped = 8,
};

struct Vector3 {
    float x, y, z;
};

struct SampleSlot {
    uint32_t isSample;
    uint32_t status;
    WAVEFORMATEX format;
    const void* data;
    uint32_t dataLength;
    Vector3 position;
    Vector3 face;
    Vector3 up;
    Vector3 velocity;
    int32_t playbackRate;
    SampleVolume volume;
    int32_t loopStart;
    int32_t loopEnd;
    uint32_t loopCount;
    float maxDistance;
    float minDistance;
    float coneInnerAngle;
    float coneOuterAngle;
    int32_t coneOuterVolume;
    TimerHandle autoUpdateTimer;
    HostValue eosClient;
    EosCallback eosCallback;
    float occlusion;
    float obstruction;
    float effectsLevel;
    // Submissions queued on sourceVoice whose end has not come yet: the
    // sample's sound ends with the last of them. Goes with the voice.
    uint32_t queuedBuffers;
    IXAudio2SourceVoice* sourceVoice;
    // With headphones, the slot's binaural submix when sourceVoice sends its
    // direct path there; null when it sends to the mastering voice. Goes
    // with the voice.
    IXAudio2SubmixVoice* binauralSend;
    XAUDIO2_BUFFER buffer;
    // Everything above belongs to the sample holding the slot and is cleared
    // at release; these two belong to the slot while the engine is active.
    IUnknown* reverbEffect;
    IXAudio2SubmixVoice* submixVoice;
};

struct ListenerObject {
    uint32_t isSample;  // always 0
    Vector3 position;
    Vector3 face;
    Vector3 up;
    Vector3 velocity;
    TimerHandle autoUpdateTimer;
    X3DAUDIO_LISTENER x3dListener;
};

// isSample is the first word of both records: it tells them apart.
static_assert(offsetof(SampleSlot, isSample) == 0 && offsetof(ListenerObject, isSample) == 0,
              "handle kind rule");

struct EngineState {
    IXAudio2* xaudio2 = nullptr;
    IXAudio2MasteringVoice* masteringVoice = nullptr;
    SampleSlot* slots = nullptr;
    int32_t roomType = 0;
    int32_t speakerType = 0;
    ProviderHandle providerHandle = 0;
    int32_t startupCount = 0;
    char errorText[kErrorTextSize] = {};
    float reverbVolume = 1.0f;
    XAUDIO2_DEVICE_DETAILS deviceDetails = {};
    X3DAUDIO_HANDLE x3dHandle = {};
    // Its X3DAudio record is packed: aligned here, its pointer is too.
    alignas(8) ListenerObject listener = {};
    XAudio2Callback voiceCallback;
    platform::RecursiveLock engineLock{platform::LockRank::Engine, "engineLock"};
    // Guards the slot fields a mix reads and the listener's X3DAudio record.
    // Taken after engineLock, never before it, and never held across a call
    // into the engine: the engine's thread holds engine locks while it
    // notifies, and the notification may mix.
    platform::RecursiveLock mixLock{platform::LockRank::Mix, "mixLock"};
    // Held by a host thread while it makes or destroys a source voice. Wine's
    // XAudio2, like FAudio natively, changes the engine's shared records in
    // place when a voice comes or goes, and two threads doing so at once
    // corrupt them. Never taken on the engine's thread, which may hold the
    // engine's own locks that a holder of this one waits for.
    platform::RecursiveLock voiceLock{platform::LockRank::Voice, "voiceLock"};
    // No entry and no notification reaches the pool while this is set: from
    // the moment a deactivation or an activation begins (set under the engine
    // lock, so that a host callback running inside a notification has
    // returned) until an activation has built a pool. An end of the engine
    // on its own thread sets it too.
    std::atomic<bool> poolClosed{false};
    // The engine was ended on its own thread, where its voices cannot be
    // destroyed; the next host thread to pass the gate tears it down.
    std::atomic<bool> teardownPending{false};
    // Whether each slot is handed out (its status not Free), kept beside the
    // status by allocation and release under the engine lock: entries that
    // change a slot read it without waiting for that lock, which a
    // notification holds for as long as the host's callback runs.
    std::atomic<bool> handedOut[kSlotCount] = {};
    // What the engine in use was built with (policy/engine_choices.h), set
    // as the pool opens and cleared with the engine; the mix reads whether
    // a host call's voice changes go as one operation set
    // (core/voice_changes.h). Last: the packed engine records above find
    // their fields aligned only where they stand.
    policy::EngineChoices choices;
};

// The one engine state of the process.
extern EngineState gEngine;

// The slot a handle names, or null. A handle is served only when it is the
// address of one of the slots of the current pool: null, foreign pointers and
// handles left over from an earlier activation are no sample, and are never read.
// A refused handle is noted for the log under the name of `entry`, the caller.
#if defined(__GNUC__)
#define QUENDRA_CALLER __builtin_FUNCTION()
#else
#define QUENDRA_CALLER "an entry"
#endif
[[nodiscard]] SampleSlot* slotFromHandle(ObjectHandle handle, const char* entry = QUENDRA_CALLER) noexcept;
// As slotFromHandle, for entries that change the slot: a released handle,
// whose slot is Free, is no sample either.
[[nodiscard]] SampleSlot* heldSlotFromHandle(ObjectHandle handle, const char* entry = QUENDRA_CALLER) noexcept;
// The slot array while the pool is open, else null.
[[nodiscard]] SampleSlot* openPool() noexcept;
// True when the handle is the listener's address.
[[nodiscard]] bool isListenerHandle(ObjectHandle handle) noexcept;
[[nodiscard]] inline ObjectHandle handleOf(const void* record) noexcept {
    return reinterpret_cast<ObjectHandle>(record);
}
// The index of a slot of the current slot array, or -1 for any other record.
[[nodiscard]] int slotIndex(const SampleSlot& slot) noexcept;

// The context a binding's submissions carry (its buffer's pContext), made
// under the engine lock whenever the slot gets a voice: the slot's index in
// the low bits, and above them a number no other binding in this process had
// (taken from one count, so no later pool repeats it). An end of a buffer
// from a voice the slot no longer holds names no binding of the slot then,
// even once the slot's new voice has something counted. What a handle is to
// the host does not change: this is the engine's value, never the host's.
[[nodiscard]] void* newBindingContext(const SampleSlot& slot) noexcept;
// The slot of the open pool whose current binding `context` names, else
// null (a voice replaced since, a context of an earlier pool, or foreign).
// Under the engine lock.
[[nodiscard]] SampleSlot* slotOfBindingContext(const void* context) noexcept;

// The engine's slot array, zeroed; null when memory is short.
[[nodiscard]] SampleSlot* newSlotArray() noexcept;
// Frees an array no handle was ever given out of (a failed activation).
void deleteSlotArray(SampleSlot* slots) noexcept;
// Gives back the array of a pool whose handles the host may still hold. Its
// memory stays reserved until kReservedPools later pools have been retired
// too, so that no pool made meanwhile lies where it did: a handle kept from
// one of the last kReservedPools pools is never a slot of the current one.
constexpr int kReservedPools = 8;
void retireSlotArray(SampleSlot* slots) noexcept;
// Frees the reserved arrays, when the library unloads.
void releaseReservedSlotArrays() noexcept;

// Marks a slot handed out or not, with its status under the engine lock.
void setHandedOut(const SampleSlot& slot, bool handedOut) noexcept;

// Writes the defaults of a fresh slot (status Free) into every field that
// belongs to the sample, leaving the slot's reverb effect and submix voice.
void resetSlot(SampleSlot& slot) noexcept;

}  // namespace quendra
