// The engine lock: recursive, like a Windows critical section, so that a host
// callback made while it is held may call entries that take it again.
#pragma once

#include <cstdint>

namespace quendra::platform {

class RecursiveLock {
public:
    RecursiveLock() noexcept = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void create() noexcept;
    void destroy() noexcept;
    [[nodiscard]] bool exists() const noexcept { return created_; }
    void lock() noexcept;
    void unlock() noexcept;

private:
    // Room for a CRITICAL_SECTION or a pthread mutex without including either.
    alignas(16) unsigned char storage_[64] = {};
    bool created_ = false;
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
