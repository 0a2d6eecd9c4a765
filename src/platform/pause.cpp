/*
 * Gives threads a way to yield, to sleep, and to hold a small spin lock on an atomic flag.
 */
#include "platform/pause.h"

#include <chrono>
#include <thread>

namespace quendra::platform {

namespace {
constexpr int kSpinsBeforeYield = 64;
}  // namespace

void yieldThread() noexcept { std::this_thread::yield(); }

SpinGuard::SpinGuard(std::atomic_flag& flag, LockRank rank, const char* name) noexcept : flag_(flag) {
    // Announced before the spin, so the order check is told even if the flag is never won.
    lock_order::taking(&flag_, rank, name, false);
    // The first 64 failed tries retry at once; each later one yields.
    for (int spins = 0; flag_.test_and_set(std::memory_order_acquire); ++spins)
        if (spins >= kSpinsBeforeYield) yieldThread();
}

void sleepMicroseconds(uint32_t microseconds) noexcept {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

}  // namespace quendra::platform
