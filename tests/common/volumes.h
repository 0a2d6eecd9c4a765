// Unity sample volume in each host's own scale (platform/abi.h): the older
// host's integer 127, the newer host's gain of one. A slot starts at 0.
#pragma once

#include "platform/abi.h"

namespace quendra::volumes {

#if QUENDRA_OLDER_HOST
inline constexpr SampleVolume kUnity = 127;
#else
inline constexpr SampleVolume kUnity = 1.0f;
#endif

}  // namespace quendra::volumes
