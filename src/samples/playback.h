#pragma once

#include "engine/state.h"
#include "platform/xaudio2.h"

namespace quendra {

// Every source voice is made with this maximum frequency ratio.
constexpr float kVoiceMaxFrequencyRatio = 2.0f;

// Destroys a source voice that endSample has stopped and taken from its slot.
// On the engine's own thread, inside the end-of-buffer notification, the
// destruction would deadlock the engine; there the voice is only put aside
// and destroyed by the next host-thread call that touches voices.
// On a host thread it waits for the threads still calling the slot's voice,
// then destroys it before returning.
void retireSourceVoice(SampleSlot& slot, IXAudio2SourceVoice* voice) noexcept;

// Destroys every voice put aside by retireSourceVoice. Does nothing on the
// engine's thread inside the end-of-buffer notification.
void destroyRetiredVoices() noexcept;

// As destroyRetiredVoices, but waits for threads still calling a voice
// instead of leaving the voices to a later call: for deactivation, which
// destroys the submix and mastering voices they send to next.
void destroyRetiredVoicesBeforeTeardown() noexcept;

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

// True while this thread is inside the end-of-buffer notification.
[[nodiscard]] bool insideBufferEnd() noexcept;

}  // namespace quendra
