#pragma once

#include "platform/abi.h"

namespace quendra {

// Creates and initialises the XAudio2 engine into gEngine.xaudio2.
HRESULT createEngine() noexcept;
// 0 active, 2 already active, 8 failed.
int32_t activateEngine() noexcept;
// 0 torn down, 8 not active.
int32_t deactivateEngine() noexcept;

}  // namespace quendra
