/*
 * Builds a critical section inside the lock's own bytes. create() must come before take() and
 * give(), which don't check created_; destroy() does, so a second call does nothing.
 */
#include "platform/lock.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <new>

namespace quendra::platform {
static_assert(sizeof(CRITICAL_SECTION) <= 64, "lock storage");

namespace {
// Launder gives a valid pointer to the object create() placed there.
CRITICAL_SECTION* sectionOf(unsigned char* storage) {
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}
}  // namespace

void RecursiveLock::create() noexcept {
    InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
    created_ = true;
}

void RecursiveLock::destroy() noexcept {
    if (!created_) return;
    DeleteCriticalSection(sectionOf(storage_));
    created_ = false;
}

void RecursiveLock::take() noexcept { EnterCriticalSection(sectionOf(storage_)); }
void RecursiveLock::give() noexcept { LeaveCriticalSection(sectionOf(storage_)); }

}  // namespace quendra::platform
