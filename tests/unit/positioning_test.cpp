/*
 * Checks how positions, velocities and orientations are stored, read back and moved, for samples
 * and for the listener, which share the same entries through a handle. Setters trigger a new 3D
 * mix, counted by the fake's X3DAudioCalculate calls, while moves by elapsed time or by timer tick
 * do not. The host's timer entries are replaced by functions that log into globals, which set-up
 * resets, so the order of timer calls can be compared as text. The last two tests run ticks on a
 * second thread against moves and against the pool being taken away.
 */
#include "spatial/positioning.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "fake/provider_fixture.h"
#include "core/entries.h"
#include "core/host_binding.h"

namespace quendra {
namespace {

std::vector<std::string> timerLog;
// The handle that the next registration returns. Tests set it to 0 to play a host that refuses the
// timer.
TimerHandle nextTimer = 0;
TimerCallback registeredCallback = nullptr;

// Keeps the callback without calling it. Time does not pass by itself here: tests call
// autoUpdateTick directly.
TimerHandle QAPI registerTimer(TimerCallback callback) {
    registeredCallback = callback;
    timerLog.push_back("register");
    return nextTimer;
}
HostValue QAPI setTimerUser(TimerHandle timer, HostValue user) {
    timerLog.push_back("user " + std::to_string(timer) + " " + std::to_string(user));
    return 0;
}
void QAPI setTimerFrequency(TimerHandle timer, uint32_t hz) {
    timerLog.push_back("frequency " + std::to_string(timer) + " " + std::to_string(hz));
}
void QAPI startTimer(TimerHandle timer) { timerLog.push_back("start " + std::to_string(timer)); }
void QAPI stopTimer(TimerHandle timer) { timerLog.push_back("stop " + std::to_string(timer)); }
void QAPI releaseTimer(TimerHandle timer) { timerLog.push_back("release " + std::to_string(timer)); }

class PositioningTest : public fake::ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        fake::buildEngineDirectly(fake);
        timerLog.clear();
        nextTimer = 42;
        registeredCallback = nullptr;
        gHost.AIL_register_timer = registerTimer;
        gHost.AIL_set_timer_user = setTimerUser;
        gHost.AIL_set_timer_frequency = setTimerFrequency;
        gHost.AIL_start_timer = startTimer;
        gHost.AIL_stop_timer = stopTimer;
        gHost.AIL_release_timer_handle = releaseTimer;
    }
    // Accepts any address, so that tests can also build handles to things that are not samples.
    static ObjectHandle handle(const void* record) { return handleOf(record); }
    ObjectHandle listener() const { return handleOf(&gEngine.listener); }
    // Gives a slot with a source voice. Only such a slot is mixed, so tests that count mixes need
    // this rather than takeSlot alone.
    SampleSlot& boundSlot() {
        SampleSlot& slot = fake::takeSlot();
        fake::bindDirectly(fake, slot, data, sizeof data);
        return slot;
    }
    int16_t data[16] = {};
};

// Compares exactly, which is right for values that are stored rather than computed with rounding.
void expectVector(const Vector3& v, float x, float y, float z) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

struct VelocityCase {
    float dx, dy, dz, magnitude;
    Vector3 stored;
};

// The direction is used as given: {3, 4, 0} with magnitude 1 stays {3, 4, 0} and does not become
// {0.6, 0.8, 0}. A negative magnitude reverses the direction.
const VelocityCase kVelocities[] = {
    {1, 0, 0, 2, {2, 0, 0}},
    {3, 4, 0, 1, {3, 4, 0}},  // not normalised
    {1, 2, 3, -1, {-1, -2, -3}},
    {0.5f, 0, 0, 0, {0, 0, 0}},
};

TEST_F(PositioningTest, VelocityIsDirectionTimesMagnitudeOnBothKindsOfObject) {
    SampleSlot& slot = fake::takeSlot();
    for (ObjectHandle h : {handle(&slot), listener()}) {
        for (const auto& c : kVelocities) {
            M3D_set_3D_velocity(h, c.dx, c.dy, c.dz, c.magnitude);
            // Starts from a value that no case stores, so a getter that writes nothing fails.
            float x = 9, y = 9, z = 9;
            M3D_3D_velocity(h, &x, &y, &z);
            EXPECT_EQ(x, c.stored.x);
            EXPECT_EQ(y, c.stored.y);
            EXPECT_EQ(z, c.stored.z);
        }
        M3D_set_3D_velocity_vector(h, 0.25f, -1, 8);
        float x = 0, y = 0, z = 0;
        M3D_3D_velocity(h, &x, &y, &z);
        // 0.25 - 1 + 8 = 7.25; all three components are exact in a float, and so is the sum.
        EXPECT_EQ(x + y + z, 7.25f);
        M3D_set_3D_position(h, 1, 2, 3);
        M3D_3D_position(h, &x, &y, &z);
        // Each axis gets its own decimal digit, so swapped axes would give a number other than
        // 123.
        EXPECT_EQ(x * 100 + y * 10 + z, 123.0f);
    }
}

struct UpdateCase {
    Vector3 start, velocity;
    float elapsed;
    Vector3 end;
};

// The end is start + velocity * elapsed. In the second row 1 + 1 * 2 = 3, 2 - 1 * 2 = 0 and 3 +
// 0.5 * 2 = 4. Zero elapsed stays put, and a negative time moves backwards.
const UpdateCase kUpdates[] = {
    {{0, 0, 0}, {0.01f, 0, 0}, 50, {0.5f, 0, 0}},
    {{1, 2, 3}, {1, -1, 0.5f}, 2, {3, 0, 4}},
    {{1, 1, 1}, {1, 1, 1}, 0, {1, 1, 1}},
    {{0, 0, 0}, {1, 2, 3}, -1, {-1, -2, -3}},
};

TEST_F(PositioningTest, UpdatePositionMovesByVelocityTimesElapsedWithoutAMix) {
    SampleSlot& slot = boundSlot();
    for (ObjectHandle h : {handle(&slot), listener()}) {
        for (const auto& c : kUpdates) {
            M3D_set_3D_position(h, c.start.x, c.start.y, c.start.z);
            M3D_set_3D_velocity_vector(h, c.velocity.x, c.velocity.y, c.velocity.z);
            // The setters above do mix the bound slot, so their calls are dropped before the
            // update is watched.
            fake.clearCalls();
            M3D_3D_update_position(h, c.elapsed);
            EXPECT_TRUE(fake.calls().empty());
            float x, y, z;
            M3D_3D_position(h, &x, &y, &z);
            EXPECT_FLOAT_EQ(x, c.end.x);
            EXPECT_FLOAT_EQ(y, c.end.y);
            EXPECT_FLOAT_EQ(z, c.end.z);
        }
    }
}

TEST_F(PositioningTest, ListenerFacesAlongTheLastThreeValuesAndReadsThemTwice) {
    M3D_set_3D_orientation(listener(), 1, 2, 3, 4, 5, 6);
    expectVector(gEngine.listener.face, 4, 5, 6);
    // The first three values do not reach the up vector, which stays at {0, 1, 0}.
    expectVector(gEngine.listener.up, 0, 1, 0);
    float out[6] = {};
    M3D_3D_orientation(listener(), &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
    // The getter fills both triples from the face vector, so 1, 2, 3 cannot be read back from a
    // listener.
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{4, 5, 6, 4, 5, 6}));
    // The record handed to X3DAudio has to follow the stored face and up vectors.
    EXPECT_EQ(gEngine.listener.x3dListener.OrientFront.x, 4.0f);
    EXPECT_EQ(gEngine.listener.x3dListener.OrientFront.z, 6.0f);
    EXPECT_EQ(gEngine.listener.x3dListener.OrientTop.y, 1.0f);

    SampleSlot& slot = fake::takeSlot();
    // A sample keeps both triples, and all six values come back in the order they were set.
    M3D_set_3D_orientation(handle(&slot), 1, 2, 3, 4, 5, 6);
    M3D_3D_orientation(handle(&slot), &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST_F(PositioningTest, ListenerSettersRemixEverySampleAndSampleSettersOnlyTheirOwn) {
    SampleSlot& first = boundSlot();
    // This second bound slot is what tells the two cases apart: a listener change costs two
    // calculations, a change to the first sample costs one.
    boundSlot();
    fake::takeSlot();  // no voice: nothing to mix
    struct Setter {
        const char* name;
        void (*set)(ObjectHandle);
    };
    // Lambdas without captures convert to plain function pointers, which lets one loop run all
    // four setters.
    const Setter setters[] = {
        {"position", [](ObjectHandle h) { M3D_set_3D_position(h, 1, 0, 0); }},
        {"velocity", [](ObjectHandle h) { M3D_set_3D_velocity(h, 1, 0, 0, 1); }},
        {"velocity vector", [](ObjectHandle h) { M3D_set_3D_velocity_vector(h, 1, 0, 0); }},
        {"orientation", [](ObjectHandle h) { M3D_set_3D_orientation(h, 0, 0, 1, 0, 1, 0); }},
    };
    for (const auto& s : setters) {
        SCOPED_TRACE(s.name);
        fake.clearCalls();
        s.set(listener());
        EXPECT_EQ(fake.count("X3DAudioCalculate"), 2);
        fake.clearCalls();
        s.set(handle(&first));
        EXPECT_EQ(fake.count("X3DAudioCalculate"), 1);
    }
}

TEST_F(PositioningTest, ForeignHandlesChangeNothingAndLeaveOutputsAlone) {
    SampleSlot& slot = boundSlot();
    int local = 1;
    // The real slot has its timer on, so a bad handle that was mistaken for this slot would stop
    // or replace the timer and show in the log.
    M3D_3D_auto_update_position(handle(&slot), 1);
    timerLog.clear();
    // Null, the address of something that is no record, and an address four bytes into a real
    // slot.
    for (ObjectHandle h : {ObjectHandle{0}, handle(&local), handle(&slot) + 4}) {
        fake.clearCalls();
        M3D_set_3D_position(h, 1, 1, 1);
        M3D_set_3D_velocity(h, 1, 1, 1, 1);
        M3D_set_3D_velocity_vector(h, 1, 1, 1);
        M3D_set_3D_orientation(h, 1, 1, 1, 1, 1, 1);
        M3D_3D_update_position(h, 100);
        M3D_3D_auto_update_position(h, 1);
        M3D_3D_auto_update_position(h, 0);
        autoUpdateTick(h);
        // The 7s are a marker: the getters must not write to the outputs at all, not even zeros.
        float out[6] = {7, 7, 7, 7, 7, 7};
        M3D_3D_position(h, &out[0], &out[1], &out[2]);
        M3D_3D_velocity(h, &out[0], &out[1], &out[2]);
        M3D_3D_orientation(h, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
        EXPECT_EQ(std::vector<float>(out, out + 6), std::vector<float>(6, 7.0f));
        EXPECT_TRUE(fake.calls().empty());
    }
    EXPECT_TRUE(timerLog.empty());
    expectVector(slot.position, 0, 0, 0);
    expectVector(gEngine.listener.position, 0, 0, 0);
}

TEST_F(PositioningTest, GettersSkipNullOutputs) {
    M3D_set_3D_position(listener(), 1, 2, 3);
    float y = 0;
    // Each output is optional by itself, so the middle one is filled although both its neighbours
    // are null.
    M3D_3D_position(listener(), nullptr, &y, nullptr);
    M3D_3D_velocity(listener(), nullptr, nullptr, nullptr);
    M3D_3D_orientation(listener(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(y, 2.0f);
}

TEST_F(PositioningTest, NonFiniteValuesAreStoredUnchanged) {
    SampleSlot& slot = fake::takeSlot();
    M3D_set_3D_position(handle(&slot), NAN, INFINITY, -0.0f);
    EXPECT_TRUE(std::isnan(slot.position.x));
    EXPECT_TRUE(std::isinf(slot.position.y));
    // A plain comparison would not do, since -0.0f equals 0.0f; only the sign bit shows that the
    // value was kept.
    EXPECT_TRUE(std::signbit(slot.position.z));
}

TEST_F(PositioningTest, AutoUpdateTimerSequences) {
    for (ObjectHandle h : {handleOf(&fake::takeSlot()), listener()}) {
        const std::string user = std::to_string(h);
        timerLog.clear();
        M3D_3D_auto_update_position(h, 1);
        // The user value is the object's own handle, which is how the tick learns what to move. It
        // is set, along with the frequency of 10 per second, before the timer starts.
        EXPECT_EQ(timerLog, (std::vector<std::string>{"register", "user 42 " + user, "frequency 42 10", "start 42"}));
        EXPECT_EQ(registeredCallback, &autoUpdateTick);

        // A second switch-on stops and releases the running timer first.
        timerLog.clear();
        // A new number tells the replacement timer from the one that has to be stopped.
        nextTimer = 43;
        M3D_3D_auto_update_position(h, 1);
        EXPECT_EQ(timerLog, (std::vector<std::string>{"stop 42", "release 42", "register", "user 43 " + user,
                                                      "frequency 43 10", "start 43"}));

        timerLog.clear();
        M3D_3D_auto_update_position(h, 0);
        // The second switch-off finds no timer and makes no host call, so the log holds just one
        // stop and one release.
        M3D_3D_auto_update_position(h, 0);
        EXPECT_EQ(timerLog, (std::vector<std::string>{"stop 43", "release 43"}));

        // A refused registration leaves the update off.
        timerLog.clear();
        nextTimer = 0;
        M3D_3D_auto_update_position(h, 1);
        EXPECT_EQ(timerLog, std::vector<std::string>{"register"});
        // After a refusal there is no handle to give back, so switching off adds nothing to the
        // log.
        M3D_3D_auto_update_position(h, 0);
        EXPECT_EQ(timerLog, std::vector<std::string>{"register"});
        // Restored for the listener's turn, which expects 42 again.
        nextTimer = 42;
    }
    EXPECT_EQ(gEngine.listener.autoUpdateTimer, 0u);
}

TEST_F(PositioningTest, TenTicksMoveOneSecondOfVelocityWithoutAMix) {
    SampleSlot& slot = boundSlot();
    for (ObjectHandle h : {handle(&slot), listener()}) {
        // Each tick stands for 100 units of elapsed time, so ten ticks move 0.001 * 100 * 10 = 1.
        M3D_set_3D_velocity_vector(h, 0.001f, 0, 0);
        M3D_3D_auto_update_position(h, 1);
        fake.clearCalls();
        for (int i = 0; i < 10; ++i) autoUpdateTick(h);
        EXPECT_TRUE(fake.calls().empty());
        float x = 0, y = 1, z = 1;
        M3D_3D_position(h, &x, &y, &z);
        // Adding 0.1 ten times in floats need not give exactly 1, hence the small tolerance.
        EXPECT_NEAR(x, 1.0f, 1e-5f);
        EXPECT_EQ(y + z, 0.0f);
    }
}

TEST_F(PositioningTest, ATickForARecordWithoutATimerMovesNothing) {
    SampleSlot& slot = fake::takeSlot();
    M3D_set_3D_velocity_vector(handle(&slot), 1, 1, 1);
    M3D_3D_auto_update_position(handle(&slot), 1);
    // Switching off clears the slot's timer, and a tick checks for that before it moves anything.
    // The velocity is still set, so a missing check would move the slot.
    M3D_3D_auto_update_position(handle(&slot), 0);
    autoUpdateTick(handle(&slot));  // a tick that was already on its way
    expectVector(slot.position, 0, 0, 0);
    // A released slot reallocated by a new owner that set a velocity.
    M3D_3D_auto_update_position(handle(&slot), 1);
    M3D_release_3D_sample_handle(handle(&slot));
    // The pool hands out the lowest free slot, so the new owner gets the same handle as the old
    // one. The handle alone cannot expose a late tick; the missing timer does.
    ASSERT_EQ(M3D_allocate_3D_sample_handle(), handle(&slot));
    M3D_set_3D_velocity_vector(handle(&slot), 1, 1, 1);
    autoUpdateTick(handle(&slot));
    expectVector(slot.position, 0, 0, 0);
}

TEST_F(PositioningTest, ConcurrentMovesLoseNoUpdate) {
    SampleSlot& slot = fake::takeSlot();
    M3D_set_3D_velocity_vector(handle(&slot), 1, 0, 0);
    // Ticks are ignored for a record without a timer, so it has to be on before the thread starts.
    M3D_3D_auto_update_position(handle(&slot), 1);
    constexpr int kMoves = 100000;
    const ObjectHandle h = handle(&slot);
    std::thread timerThread([h] {
        for (int i = 0; i < kMoves; ++i) autoUpdateTick(h);
    });
    // Both threads read, add to and write the same position. Without a common guard, one could
    // overwrite the other's step and the sum would come out short.
    for (int i = 0; i < kMoves; ++i) M3D_3D_update_position(h, 1.0f);
    timerThread.join();
    // Whole numbers up to 2^24 are exact in a float.
    EXPECT_EQ(slot.position.x, kMoves * 100.0f + kMoves);
}

// Deactivation forgets the pool under the guard before it frees it: a tick
// from the timer thread then either moved the slot before or finds no pool.
TEST_F(PositioningTest, TicksAfterThePoolIsForgottenReachNoSlot) {
    constexpr int kTicks = 20000;
    // The first pass keeps the memory, to prove that the slot no longer moves. The second frees it
    // at once, while ticks are still arriving.
    for (bool freeAtOnce : {false, true}) {
        SCOPED_TRACE(freeAtOnce);
        fake::resetProviderState();
        // Each pass needs its own engine, because the one before it ended with its pool forgotten.
        fake::buildEngineDirectly(fake);
        SampleSlot& slot = fake::takeSlot();
        const ObjectHandle h = handle(&slot);
        M3D_set_3D_velocity_vector(h, 1, 0, 0);
        slot.autoUpdateTimer = 3;  // as the host's registration would give
        std::atomic<int> ticks{0};
        std::thread timerThread([&] {
            for (int i = 0; i < kTicks; ++i) {
                autoUpdateTick(h);
                ticks.fetch_add(1);
            }
        });
        while (ticks.load() < kTicks / 4) std::this_thread::yield();
        // Saved first, since forgetting the pool clears gEngine.slots and the array must still be
        // freed through this pointer.
        SampleSlot* slots = gEngine.slots;
        forgetSlotsForTicks();
        EXPECT_EQ(gEngine.slots, nullptr);
        // Freed while ticks go on: a sanitizer build sees any read of it.
        if (freeAtOnce) deleteSlotArray(slots);
        // In the pass that frees at once, slot already refers to freed memory and must not be
        // read, so 0 is used instead.
        const float moved = freeAtOnce ? 0.0f : slot.position.x;
        timerThread.join();
        if (!freeAtOnce) {
            EXPECT_GT(moved, 0.0f);
            // Ticks that ran between the first reading and the join found no pool, so the position
            // is exactly the same.
            EXPECT_EQ(slot.position.x, moved);
            // Freed only after the join and the last read of slot.
            deleteSlotArray(slots);
        }
    }
}

}  // namespace
}  // namespace quendra
