#pragma once

#include "platform/xaudio2.h"

namespace quendra {

// Destroys a source voice that endSample has stopped and taken from its slot.
// On the engine's own thread, inside the end-of-buffer notification, the
// destruction would deadlock the engine; there the voice is only put aside
// and destroyed by the next host-thread call that touches voices.
void retireSourceVoice(IXAudio2SourceVoice* voice) noexcept;

// Destroys every voice put aside by retireSourceVoice. Deactivation calls it
// before it destroys any submix or the mastering voice. Does nothing on the
// engine's thread inside the end-of-buffer notification.
void destroyRetiredVoices() noexcept;

// Forgets the voices put aside without calling them: for an engine that is
// already gone (tests that drop their fake platform).
void discardRetiredVoices() noexcept;

// Held while a thread calls a source voice it took from a slot. A voice taken
// out of its slot meanwhile is destroyed only once no thread holds one, so a
// listener change mixing every slot never calls a destroyed voice.
class VoiceUse {
public:
    VoiceUse() noexcept;
    ~VoiceUse();
    VoiceUse(const VoiceUse&) = delete;
    VoiceUse& operator=(const VoiceUse&) = delete;
};

// True while this thread is inside the end-of-buffer notification.
[[nodiscard]] bool insideBufferEnd() noexcept;

}  // namespace quendra
