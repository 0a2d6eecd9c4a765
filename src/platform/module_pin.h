// Keeps the library holding this code mapped while an engine is active.
#pragma once

namespace quendra::platform {

// The engine's own thread calls into this library (the voice callback) for
// as long as the engine lives. A host that unloads the library without
// shutting the provider down would leave that thread calling code that is
// gone, and the unload notification cannot wait for the thread (on Windows it
// runs under the loader lock). So an active engine holds one reference to the
// library of its own, given back when the engine is torn down: a host that
// shuts down properly unloads (and can load and register again) as before.
void holdOwnModule() noexcept;
void releaseOwnModule() noexcept;

}  // namespace quendra::platform
