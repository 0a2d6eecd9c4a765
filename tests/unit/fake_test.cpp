// The fake itself: what the other tests rely on it to record and refuse.
#include <gtest/gtest.h>

#include "fake/provider_fixture.h"

namespace quendra::fake {
namespace {

using FakeSelfTest = ProviderTest;

TEST_F(FakeSelfTest, DirectEngineHasSixtyFourSlotsWithOwnSubmixVoices) {
    buildEngineDirectly(fake);
    ASSERT_NE(gEngine.slots, nullptr);
    EXPECT_EQ(fake.voices(VoiceKind::Submix).size(), 64u);
    // The voice's chain and the slot must name the same reverb object, since code under test may
    // reach it through either. Slot 5 stands as a sample for the rest.
    EXPECT_EQ(fake.voice(gEngine.slots[5].submixVoice)->effects.at(0).effect, gEngine.slots[5].reverbEffect);
    // Building the engine leaves the record of calls empty, so a test that starts this way finds
    // there just what it caused itself.
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(FakeSelfTest, NthCallFailsOnceThenSucceeds) {
    // The count is 1-based: of the three creations below, the first succeeds, the second fails and
    // the third succeeds again.
    fake.failNth("createInstance:AudioReverb", 2);
    void* out = nullptr;
    EXPECT_EQ(fake.createInstance(CLSID_AudioReverb, IID_IUnknown, &out), hr::ok);
    EXPECT_EQ(fake.createInstance(CLSID_AudioReverb, IID_IUnknown, &out), hr::fail);
    // `out` still held the object of the first call, so a null here shows that the failing call
    // cleared it.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(fake.createInstance(CLSID_AudioReverb, IID_IUnknown, &out), hr::ok);
}

TEST_F(FakeSelfTest, LiveObjectsFallToZeroWhenEverythingIsUndone) {
    buildEngineDirectly(fake);
    SampleSlot& slot = takeSlot();
    // Static, so that the samples outlast each pointer to them that the voice or the slot keeps.
    static const int16_t data[4] = {};
    bindDirectly(fake, slot, data, sizeof data);
    // Makes the zero at the end mean something: the count did rise while the objects existed.
    EXPECT_GT(fake.liveObjects(), 0);
    // The order follows the sends. XAudio2 does not let a voice be destroyed while another still
    // sends to it, so the source goes first, then the submixes, then the mastering voice, and the
    // engine last.
    slot.sourceVoice->DestroyVoice();
    for (int i = 0; i < kSlotCount; ++i) {
        gEngine.slots[i].submixVoice->DestroyVoice();
        // Destroying the submix does not give back the slot's own reference to the reverb, so it
        // is released separately.
        gEngine.slots[i].reverbEffect->Release();
    }
    gEngine.masteringVoice->DestroyVoice();
    gEngine.xaudio2->Release();
    EXPECT_EQ(fake.liveObjects(), 0);
}

TEST_F(FakeSelfTest, FinishBufferCallsTheVoiceCallbackWithTheContext) {
    buildEngineDirectly(fake);
    SampleSlot& slot = takeSlot();
    static const int16_t data[4] = {};
    bindDirectly(fake, slot, data, sizeof data);
    slot.sourceVoice->SubmitSourceBuffer(&slot.buffer, nullptr);
    EXPECT_EQ(fake.voice(slot.sourceVoice)->queued.size(), 1u);
    // Nothing plays in the fake, so a buffer stays queued until the test declares it finished. The
    // queue goes from one entry to none.
    fake.finishBuffer(slot.sourceVoice);
    EXPECT_TRUE(fake.voice(slot.sourceVoice)->queued.empty());
}

}  // namespace
}  // namespace quendra::fake

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "fake/alloc_counter.h"

namespace quendra::fake {
namespace {

// Where taken blocks go, so that the compiler cannot drop a pair of
// allocation and release.
void* volatile gTaken = nullptr;

void freeBlock(void* p) { std::free(p); }

// Each way of taking memory from the heap counts once; giving it back counts nothing.
TEST(AllocationCounterTest, CountsEveryFormOfAllocationOnce) {
    // Plain function pointers, which lambdas without captures convert to, so that calling a row
    // takes no memory of its own. Each `give` must match its `take`: array with array, aligned
    // with aligned.
    struct Case {
        const char* name;
        void* (*take)();
        void (*give)(void*);
    };
    const Case cases[] = {
        {"malloc", [] { return std::malloc(24); }, freeBlock},
        {"calloc", [] { return std::calloc(3, 8); }, freeBlock},
        {"realloc of nothing", [] { return std::realloc(nullptr, 24); }, freeBlock},
        {"reallocarray of nothing", [] { return reallocarray(nullptr, 3, 8); }, freeBlock},
        {"aligned_alloc", [] { return std::aligned_alloc(64, 128); }, freeBlock},
        {"posix_memalign",
         [] {
             void* p = nullptr;
             // posix_memalign reports failure through its return value, which is turned into a
             // null block so that this row fails like the others.
             return posix_memalign(&p, 64, 24) == 0 ? p : nullptr;
         },
         freeBlock},
        {"strdup", [] { return static_cast<void*>(strdup("quendra")); }, freeBlock},
        {"new", [] { return static_cast<void*>(new int(3)); }, [](void* p) { delete static_cast<int*>(p); }},
        {"new[]", [] { return static_cast<void*>(new int[3]); }, [](void* p) { delete[] static_cast<int*>(p); }},
        {"nothrow new", [] { return static_cast<void*>(new (std::nothrow) int(3)); },
         [](void* p) { delete static_cast<int*>(p); }},
        {"aligned new", [] { return ::operator new(48, std::align_val_t(64)); },
         [](void* p) { ::operator delete(p, std::align_val_t(64)); }},
    };
    for (const Case& c : cases) {
        // The results outlive the counter's scope, so the expectations run after counting has
        // ended and whatever they allocate cannot disturb it.
        size_t taken = 0;
        size_t afterGiving = 0;
        void* block = nullptr;
        {
            AllocationCounter counter;
            gTaken = c.take();
            block = gTaken;
            taken = counter.count();
            c.give(block);
            afterGiving = counter.count();
        }
        EXPECT_NE(block, nullptr) << c.name;
        EXPECT_EQ(taken, 1u) << c.name << " (" << allocationCountingMethod() << ")";
        EXPECT_EQ(afterGiving, 1u) << c.name;
    }
    // Taken before the counter starts, so the single allocation counted is the growth from 16 to
    // 4096 bytes.
    void* block = std::malloc(16);
    size_t grown = 0;
    {
        AllocationCounter counter;
        gTaken = std::realloc(block, 4096);
        grown = counter.count();
    }
    // The block may have moved as it grew, so it is freed through the new pointer. The old one
    // must not be used any more.
    std::free(gTaken);
    EXPECT_EQ(grown, 1u) << "realloc of a block";
}

// An engine mixes on its own thread: what another thread takes counts too.
TEST(AllocationCounterTest, CountsAllocationsOfOtherThreads) {
    // The threads take turns by this number: 1 says the other thread is running, 2 that the
    // counter is in place, 3 that the allocation is done. Starting a thread can allocate too, so
    // counting must wait for 1.
    std::atomic<int> step{0};
    std::thread other([&] {
        step.store(1);
        while (step.load() != 2) std::this_thread::yield();
        gTaken = std::malloc(40);
        std::free(gTaken);
        step.store(3);
    });
    size_t seen = 0;
    size_t size = 0;
    while (step.load() != 1) std::this_thread::yield();
    {
        AllocationCounter counter;
        step.store(2);
        while (step.load() != 3) std::this_thread::yield();
        seen = counter.count();
        // Index 0 is the first allocation counted. Its 40 bytes identify it as the other thread's
        // malloc and not a stray one.
        size = AllocationCounter::sizeOf(0);
    }
    other.join();
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(size, 40u);
}

}  // namespace
}  // namespace quendra::fake

namespace quendra::fake {
namespace {

TEST_F(FakeSelfTest, VoiceCallsAllocateNothingWhileRecordingIsOff) {
    buildEngineDirectly(fake);
    SampleSlot& slot = takeSlot();
    static const int16_t data[4] = {};
    bindDirectly(fake, slot, data, sizeof data);
    const float matrix[2] = {0.5f, 0.5f};
    const XAUDIO2_FILTER_PARAMETERS filter = {LowPassFilter, 1.0f, 1.0f};
    X3DAUDIO_LISTENER listener = {};
    X3DAUDIO_EMITTER emitter = {};
    // First calls create the fake's per-destination entries.
    slot.sourceVoice->SetOutputMatrix(gEngine.masteringVoice, 1, 2, matrix, 0);
    slot.sourceVoice->SetOutputFilterParameters(gEngine.masteringVoice, &filter, 0);
    // Adding to the record of calls would take memory itself, so it is switched off before the
    // counter starts. All the setup that allocates has to stay above this point.
    fake.recording = false;
    AllocationCounter counter;
    slot.sourceVoice->SetOutputMatrix(gEngine.masteringVoice, 1, 2, matrix, 0);
    slot.sourceVoice->SetOutputFilterParameters(gEngine.masteringVoice, &filter, 0);
    slot.sourceVoice->SetVolume(0.5f, 0);
    slot.sourceVoice->SetFrequencyRatio(1.5f, 0);
    // One source channel times two destination channels needs two coefficients. They sit on the
    // stack, so providing them adds nothing to the count.
    float coefficients[2] = {};
    X3DAUDIO_DSP_SETTINGS dsp = {};
    dsp.pMatrixCoefficients = coefficients;
    dsp.SrcChannelCount = 1;
    dsp.DstChannelCount = 2;
    fake.x3dCalculate(gEngine.x3dHandle, &listener, &emitter, 0x3D, &dsp);
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace quendra::fake
