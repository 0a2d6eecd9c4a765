// The gate between the host's threads and the lifecycle entries. A host may
// call any entry on any thread at the moment another thread activates,
// deactivates, starts up or shuts down; the pool, the engine and the locks
// must not change under an entry in progress.
#pragma once

namespace quendra {

// Held by an entry for its whole call. On a host thread it waits while a
// lifecycle change runs, and finishes first a teardown that the engine's
// thread had to leave. On the engine's thread, inside the end-of-buffer
// notification, it neither waits nor counts: a lifecycle change on a host
// thread may be waiting for that very notification, so instead every change
// makes itself visible under the engine lock, which the notification holds
// for as long as the host's callback runs.
class EntryShare {
public:
    EntryShare() noexcept;
    ~EntryShare();
    EntryShare(const EntryShare&) = delete;
    EntryShare& operator=(const EntryShare&) = delete;

private:
    bool counted_ = false;
};

// Held by start-up, shut-down and activation on a host thread for their whole
// call: waits for the entries in progress to leave, keeps new ones out until
// it is done, and finishes first a teardown left by the engine's thread. Not
// for the engine's own thread, which must never wait for a host thread.
class LifecycleChange {
public:
    LifecycleChange() noexcept;
    ~LifecycleChange();
    LifecycleChange(const LifecycleChange&) = delete;
    LifecycleChange& operator=(const LifecycleChange&) = delete;
};

// Inside a notification, where the engine was ended but cannot be torn down:
// marks the teardown pending (EngineState::teardownPending), to be finished
// by `finish` on the next host thread that passes the gate, alone. The top
// layer, which builds and tears down engines, says how.
void deferTeardown(void (*finish)() noexcept) noexcept;

}  // namespace quendra
