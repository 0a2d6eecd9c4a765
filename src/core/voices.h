// The lifetime of source voices: how a voice taken from its slot is
// destroyed, by whom and when. A host thread destroys it before the end of a
// sample returns, once no other thread still calls it; inside the engine's
// end-of-buffer notification it is only put aside, since destroying a voice
// there deadlocks the engine, and the next host thread that touches voices
// destroys it.
//
// The voice lock (EngineState::voiceLock) is held by a host thread while it
// makes or destroys a source voice: Wine's XAudio2, like FAudio natively,
// changes the engine's shared records in place when a voice comes or goes,
// and two threads doing so at once corrupt them. It is never taken on the
// engine's thread, which may hold the engine's own locks that a holder of
// this one waits for, nor while another provider lock is held.
#pragma once

#include "core/buffer_end.h"
#include "core/state.h"
#include "platform/xaudio2.h"

namespace quendra {

// Every source voice is made with this maximum frequency ratio.
constexpr float kVoiceMaxFrequencyRatio = 2.0f;

// Destroys a source voice that has been stopped and taken from its slot. On
// a host thread it waits for the threads still calling the slot's voice,
// then destroys it before returning. On the engine's own thread, inside the
// end-of-buffer notification, or while this thread holds a VoiceUse, it only
// puts the voice aside.
void retireSourceVoice(SampleSlot& slot, IXAudio2SourceVoice* voice) noexcept;

// Destroys every voice put aside, each once no thread still calls it: the
// users of a slot are short calls, waited for holding no lock. Deactivation
// calls it before it destroys the submix and mastering voices they send to.
// Does nothing inside the end-of-buffer notification, nor while this thread
// holds a VoiceUse (it would wait for itself).
void destroyRetiredVoices() noexcept;

// Forgets the voices put aside for `engine` without calling them: once it is
// released, a later engine at the same address must not destroy them.
void forgetRetiredVoicesOf(const IXAudio2* engine) noexcept;

// Forgets the voices put aside without calling them: for an engine that is
// already gone (tests that drop their fake platform).
void discardRetiredVoices() noexcept;

// Held while a thread calls a source voice it took from a slot. A voice taken
// out of its slot meanwhile is destroyed only once no thread holds a use of
// that slot, so a listener change mixing every slot never calls a destroyed
// voice.
class VoiceUse {
public:
    VoiceUse() noexcept = default;
    ~VoiceUse();
    VoiceUse(const VoiceUse&) = delete;
    VoiceUse& operator=(const VoiceUse&) = delete;
    // Under the mix lock: the slot's voice, counted as in use until this
    // object goes; null when the slot has none.
    IXAudio2SourceVoice* claim(SampleSlot& slot) noexcept;

private:
    int slot_ = -1;
};

}  // namespace quendra
