// Waiting without a lock: the few places that spin on an atomic give the
// processor away instead of burning it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/lock_order.h"

namespace quendra::platform {

// Lets another ready thread run on this processor.
void yieldThread() noexcept;
// Sleeps for at least `microseconds`.
void sleepMicroseconds(uint32_t microseconds) noexcept;

// A tiny lock for a few stores, never held across a call: it spins, and
// yields once it has spun a while, so that a holder preempted on a busy core
// is not starved by its waiters.
class SpinGuard {
public:
    // `name` has static storage: the lock-order check names the lock by it.
    SpinGuard(std::atomic_flag& flag, LockRank rank, const char* name) noexcept;
    ~SpinGuard() {
        flag_.clear(std::memory_order_release);
        lock_order::released(&flag_);
    }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    std::atomic_flag& flag_;
};

}  // namespace quendra::platform
