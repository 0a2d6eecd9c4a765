// Our stand-in host library, carried inside the check so that it is never
// shipped as a loose Mss32.dll that could replace a game's own.
#pragma once

#include <cstddef>

namespace quendra::check {
extern const char kEmbeddedHostName[];
extern const size_t kEmbeddedHostSize;
extern const unsigned char kEmbeddedHost[];
}  // namespace quendra::check
