#pragma once

#include "platform/xaudio2.h"

namespace quendra {

// Destroys a source voice that endSample has stopped and taken from its slot.
// Made here so that a voice can be retired safely from the engine's own thread.
void retireSourceVoice(IXAudio2SourceVoice* voice) noexcept;

}  // namespace quendra
