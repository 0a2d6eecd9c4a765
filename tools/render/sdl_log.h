// SDL, under FAudio, writes lines of its own to stderr (the disk driver's
// "CRITICAL: You are using the SDL disk i/o audio driver!" on every offline
// render). Its log is one per process, so the renderer takes it over.
#pragma once

namespace render {

// Once the provider (and with it SDL) is loaded, before its engine opens the
// audio device: SDL's lines are dropped, or shown as ours when `verbose`.
// Does nothing when no SDL is loaded.
void routeSdlLog(bool verbose);

}  // namespace render
