/*
 * Keeps a recursive pthread mutex inside the lock's own bytes; create must run before take or
 * give.
 */
#include "platform/lock.h"

#include <pthread.h>

#include <new>

namespace quendra::platform {
static_assert(sizeof(pthread_mutex_t) <= 64, "lock storage");

namespace {
pthread_mutex_t* mutexOf(unsigned char* storage) {
    // launder gives a valid pointer to the mutex that create placed in these bytes.
    return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}
}  // namespace

void RecursiveLock::create() noexcept {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (storage_) pthread_mutex_t, &attr);
    pthread_mutexattr_destroy(&attr);
    created_ = true;
}

void RecursiveLock::destroy() noexcept {
    // A repeated destroy does nothing.
    if (!created_) return;
    pthread_mutex_destroy(mutexOf(storage_));
    created_ = false;
}

// A thread that takes twice must give twice before another gets in.
void RecursiveLock::take() noexcept { pthread_mutex_lock(mutexOf(storage_)); }
void RecursiveLock::give() noexcept { pthread_mutex_unlock(mutexOf(storage_)); }

}  // namespace quendra::platform
