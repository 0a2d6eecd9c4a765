#include "core/gate.h"

#include <atomic>

#include "core/log.h"
#include "core/state.h"
#include "core/voices.h"
#include "platform/pause.h"

namespace quendra {

namespace {

// Host-thread entries in progress, and whether a lifecycle change wants them
// out. An entry counts itself in and then looks; a change says so and then
// waits for the count: one of the two always sees the other.
std::atomic<int> gEntriesInside{0};
std::atomic<bool> gChanging{false};
// One lifecycle change at a time.
std::atomic_flag gChangeHeld = ATOMIC_FLAG_INIT;
// Shares this thread holds: an entry inside an entry passes at once. A
// thread making a change passes too: it would otherwise wait for itself.
thread_local int tShares = 0;
thread_local bool tChanging = false;
// What finishes the teardown that an end on the engine's thread left.
std::atomic<void (*)() noexcept> gFinishTeardown{nullptr};

// Changes are rare and may take a while (an activation builds 64 voices), so
// the waiting gives way to the thread it waits for.
void pause(int& spins) noexcept {
    if (++spins < 64)
        platform::yieldThread();
    else
        platform::sleepMicroseconds(100);
}

}  // namespace

EntryShare::EntryShare() noexcept {
    if (insideBufferEnd() || tChanging) return;
    counted_ = true;
    if (tShares++ > 0) return;
    if (gEngine.teardownPending.load(std::memory_order_acquire)) LifecycleChange finish;
    for (int spins = 0;; pause(spins)) {
        gEntriesInside.fetch_add(1, std::memory_order_seq_cst);
        if (!gChanging.load(std::memory_order_seq_cst)) break;
        gEntriesInside.fetch_sub(1, std::memory_order_seq_cst);
        while (gChanging.load(std::memory_order_seq_cst)) pause(spins);
    }
    // The outermost entry of a host thread holds no provider lock yet: what
    // the engine's thread and earlier calls noted is written here.
    writeNotedIncidents();
}

EntryShare::~EntryShare() {
    if (!counted_) return;
    if (--tShares == 0) gEntriesInside.fetch_sub(1, std::memory_order_seq_cst);
}

LifecycleChange::LifecycleChange() noexcept {
    for (int spins = 0; gChangeHeld.test_and_set(std::memory_order_acquire);) pause(spins);
    tChanging = true;
    gChanging.store(true, std::memory_order_seq_cst);
    // No lock is held here: an entry inside may wait for a notification,
    // and a notification never waits for this thread.
    for (int spins = 0; gEntriesInside.load(std::memory_order_seq_cst) != 0;) pause(spins);
    if (gEngine.teardownPending.load(std::memory_order_acquire))
        if (void (*finish)() noexcept = gFinishTeardown.load(std::memory_order_acquire)) finish();
}

void deferTeardown(void (*finish)() noexcept) noexcept {
    gFinishTeardown.store(finish, std::memory_order_release);
    gEngine.teardownPending.store(true, std::memory_order_release);
}

LifecycleChange::~LifecycleChange() {
    tChanging = false;
    gChanging.store(false, std::memory_order_seq_cst);
    gChangeHeld.clear(std::memory_order_release);
}

}  // namespace quendra
