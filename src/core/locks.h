// The provider's locks and the one way each is held. The three recursive
// locks live in EngineState; the order they are taken in, and what each
// guards, is in docs/architecture.md.
#pragma once

#include <atomic>

#include "core/buffer_end.h"
#include "core/state.h"
#include "platform/lock.h"
#include "platform/pause.h"

namespace quendra {

// Holds one of EngineState's locks, if wanted, while it exists. The pool
// exists only while the locks do, but a hostile host must not reach an
// uncreated lock: an entry that needs the lock asks held() and does nothing
// without it.
class HeldIfExists {
public:
    explicit HeldIfExists(platform::RecursiveLock& lock, bool wanted = true) noexcept
        : lock_(lock), held_(wanted && lock.exists()) {
        if (held_) lock_.lock();
    }
    ~HeldIfExists() { release(); }
    HeldIfExists(const HeldIfExists&) = delete;
    HeldIfExists& operator=(const HeldIfExists&) = delete;

    [[nodiscard]] bool held() const noexcept { return held_; }
    void release() noexcept {
        if (held_) lock_.unlock();
        held_ = false;
    }

private:
    platform::RecursiveLock& lock_;
    bool held_;
};

// Held around a change of the voice graph (a voice or a submix made or
// destroyed, a send moved to another voice): the voice lock on a host thread.
// The engine's thread (a host callback inside the end-of-buffer notification)
// changes the graph without it: it holds the engine's own locks there, which
// a host thread holding the voice lock may be waiting for inside the engine.
class VoiceLockOnHostThread {
public:
    VoiceLockOnHostThread() noexcept : held_(gEngine.voiceLock, !insideBufferEnd()) {}

private:
    HeldIfExists held_;
};

// Held around every read or write of the position, velocity, orientation and
// timer fields of the slots and the listener, which the host's timer thread
// moves while host threads set and read them.
class PositionGuard {
public:
    PositionGuard() noexcept;

private:
    platform::SpinGuard guard_;
};

// The three locks, made at the first start-up and deleted at the last
// shut-down (or by the teardown an end on the engine's thread left).
void createEngineLocks() noexcept;
void destroyEngineLocks() noexcept;

}  // namespace quendra
