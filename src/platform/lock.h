// The provider's locks: recursive, like a Windows critical section, so that a
// host callback made while one is held may call entries that take it again.
// Each has its rank in the one order (platform/lock_order.h).
#pragma once

#include <cstdint>

#include "platform/lock_order.h"

namespace quendra::platform {

class RecursiveLock {
public:
    // `name` has static storage: the lock-order check names the lock by it.
    // Constant, so that the records holding a lock are whole before any code
    // of the library runs (its load hook comes before dynamic initialisers).
    constexpr RecursiveLock(LockRank rank, const char* name) noexcept : rank_(rank), name_(name) {}
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void create() noexcept;
    void destroy() noexcept;
    [[nodiscard]] bool exists() const noexcept { return created_; }
    void lock() noexcept {
        lock_order::taking(this, rank_, name_, true);
        take();
    }
    void unlock() noexcept {
        give();
        lock_order::released(this);
    }

private:
    void take() noexcept;
    void give() noexcept;

    // Room for a CRITICAL_SECTION or a pthread mutex without including either.
    alignas(16) unsigned char storage_[64] = {};
    bool created_ = false;
    LockRank rank_;
    const char* name_;
};

class LockGuard {
public:
    explicit LockGuard(RecursiveLock& lock) noexcept : lock_(lock) { lock_.lock(); }
    ~LockGuard() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    RecursiveLock& lock_;
};

}  // namespace quendra::platform
