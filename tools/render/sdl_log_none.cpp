// The Windows build plays through XAudio2: no SDL to quiet.
#include "sdl_log.h"

namespace render {

void routeSdlLog(bool) {}

}  // namespace render
