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

// True while this thread is inside the end-of-buffer notification.
[[nodiscard]] bool insideBufferEnd() noexcept;

}  // namespace quendra
