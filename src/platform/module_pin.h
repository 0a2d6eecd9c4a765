// Keeps the library holding this code mapped until the process ends.
#pragma once

namespace quendra::platform {

// The engine's own thread calls into this library (the voice callback) for
// as long as the engine lives. A host that unloads the library without
// shutting the provider down would leave that thread calling code that is
// gone; and the unload notification cannot wait for the thread (on Windows it
// runs under the loader lock). Pinned once, the library stays. Idempotent.
void pinOwnModule() noexcept;

}  // namespace quendra::platform
