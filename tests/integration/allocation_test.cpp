// Heap allocations on the real engine: the provider activated over FAudio,
// rendered offline, with every allocation of every thread counted (the whole
// malloc family and operator new, the engine's and the C library's included).
// The mix passes, the host's per-frame calls and the end-of-buffer path with
// its notification allocate nothing at all; starting a sample allocates what
// the engine itself allocates for one submitted buffer, and nothing more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/volumes.h"
#include "fake/alloc_counter.h"
#include "fake/forwarding_services.h"
#include "platform/posix/quendra_offline.h"
#include "core/entries.h"
#include "core/state.h"
#include "render_support.h"
#include "spatial/binaural_graph.h"

namespace quendra::test {
namespace {

using fake::AllocationCounter;

using volumes::kUnity;

// The status a host reads back for a sample that has played out.
constexpr uint32_t kDone = 2;
constexpr int kLooping = 8;
constexpr int kOneShots = 4;
// Frames of a one-shot: it ends within the first of the quanta counted.
constexpr uint32_t kOneShotFrames = kQuantum * 3 / 2;

// Where a mutant puts what it takes, so that the compiler keeps the pair.
void* volatile gTaken = nullptr;
void takeAndGive() {
    gTaken = std::malloc(64);
    std::free(gTaken);
}

// The services in force with one change: with `mutant` set, every X3DAudio
// calculation, which the provider makes once per mix of a slot, takes a block
// from the heap and gives it back. Stands in for a malloc in the mix.
class MutantServices final : public fake::ForwardingServices {
public:
    MutantServices() noexcept : ForwardingServices(platform::services()) {}
    bool mutant = false;
    int calculations = 0;
    // Unless set, the engine is reported as one that needs no correction:
    // no filtered-send layer and no operation sets, Microsoft's graph.
    bool engineAsItIs = false;

    void identifyEngine(IXAudio2* engine, platform::EngineIdentity& identity) noexcept override {
        if (engineAsItIs) inner_.identifyEngine(engine, identity);
        else Services::identifyEngine(engine, identity);
    }

    void x3dCalculate(const X3DAUDIO_HANDLE& instance, const X3DAUDIO_LISTENER* listener,
                      const X3DAUDIO_EMITTER* emitter, uint32_t flags,
                      X3DAUDIO_DSP_SETTINGS* dsp) noexcept override {
        ++calculations;
        if (mutant) takeAndGive();
        inner_.x3dCalculate(instance, listener, emitter, flags, dsp);
    }
};

// What the host's end-of-sample callback saw; it may end its sample or
// allocate (the mutant of the end-of-buffer path).
struct Notifications {
    int calls = 0;
    bool endFromInside = false;
    bool allocate = false;
    // Calls the provider refuses, which the log notes.
    bool refuse = false;
};
Notifications gNotified;

void QAPI onSampleEnd(HostValue client) {
    ++gNotified.calls;
    if (gNotified.allocate) takeAndGive();
    if (gNotified.refuse) {
        M3D_set_3D_sample_volume(0, kUnity);
        (void)M3D_3D_sample_status(0xdead0);
    }
    if (gNotified.endFromInside) M3D_end_3D_sample(static_cast<ObjectHandle>(client));
}

std::string sizesSeen(size_t count) {
    std::string text = std::string("counted by ") + fake::allocationCountingMethod() + "; sizes:";
    for (size_t i = 0; i < count && i < AllocationCounter::kSizesKept; ++i)
        text += " " + std::to_string(AllocationCounter::sizeOf(i));
    return text;
}

// The provider active on FAudio with offline rendering, voices playing.
class RealEngineAllocation : public ::testing::Test {
protected:
    void SetUp() override {
        if (traced_) {
            // One file for each test: ctest runs them side by side.
            logFile_ = ::testing::TempDir() + "quendra-allocation-" + std::to_string(QUENDRA_OLDER_HOST) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
            setenv("QUENDRA_LOG_LEVEL", "trace", 1);
            setenv("QUENDRA_LOG_FILE", logFile_.c_str(), 1);
        }
        if (headphones_) {
            // FAudio as it is: the filtered-send layer keeps each host call's
            // operation set, the directions' included. Shared reverbs off: a
            // new effects level every frame would make a reverb group every
            // frame, which takes memory on the host's thread by design.
            services_.engineAsItIs = true;
            setenv("QUENDRA_HEADPHONES", "on", 1);
            setenv("QUENDRA_SHARED_REVERB", "off", 1);
        }
        ASSERT_EQ(quendra_offline_enable(kRate, 2), 0);
        ASSERT_EQ(M3D_startup(), 0);
        ASSERT_EQ(M3D_activate(1), 0);
        ASSERT_EQ(binauralGraphOn(), headphones_);
        ASSERT_EQ(gEngine.choices.operationSets.on, headphones_);
        listener_ = M3D_3D_open_listener();
        gNotified = {};
        gNotified.refuse = traced_;
        // QUENDRA_ALLOCATION_MUTANT=1 runs every test with both mutants: the
        // tests of mixes and notifications then fail, as they must.
        const char* mutant = std::getenv("QUENDRA_ALLOCATION_MUTANT");
        services_.mutant = gNotified.allocate = mutant && *mutant == '1';
        block_.resize(size_t(kQuantum) * quendra_offline_channels());
        // A second of its own data for each voice: the provider refuses data
        // that three other slots already play.
        pcm_.assign(kLooping + kOneShots, {});
        for (int i = 0; i < kLooping + kOneShots; ++i) {
            const uint32_t frames = i < kLooping ? kRate : kOneShotFrames;
            pcm_[size_t(i)] = sine(220.0 + 55.0 * i, frames, 0.3);
        }
        for (int i = 0; i < kLooping; ++i) looping_.push_back(bind(i, 0));
    }
    void TearDown() override {
        for (ObjectHandle h : handles_) M3D_release_3D_sample_handle(h);
        M3D_activate(0);
        M3D_shutdown();
        quendra_offline_disable();
        unsetenv("QUENDRA_HEADPHONES");
        unsetenv("QUENDRA_SHARED_REVERB");
        if (traced_) {
            unsetenv("QUENDRA_LOG_LEVEL");
            unsetenv("QUENDRA_LOG_FILE");
            std::remove(logFile_.c_str());
        }
    }

    // What the trace log holds so far.
    std::string logText() const {
        std::FILE* file = std::fopen(logFile_.c_str(), "rb");
        if (!file) return {};
        std::string text;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
        std::fclose(file);
        return text;
    }

    // Bound to its data, placed, with its reverb send and filters in use; started.
    ObjectHandle bind(int index, uint32_t loops) {
        const ObjectHandle h = M3D_allocate_3D_sample_handle();
        const std::vector<int16_t>& pcm = pcm_[size_t(index)];
        SampleDataInfo info = {1, pcm.data(), uint32_t(pcm.size() * 2), kRate, 16, 1};
        if (!h || !M3D_set_3D_sample_data(h, &info)) {
            ADD_FAILURE() << "voice " << index << " was not bound";
            return h;
        }
        handles_.push_back(h);
        M3D_set_3D_sample_loop_count(h, loops);
        M3D_set_3D_sample_volume(h, kUnity);
        M3D_set_3D_sample_distances(h, 100.0f, 1.0f);
        M3D_set_3D_sample_effects_level(h, 0.5f);
        M3D_set_3D_sample_occlusion(h, index % 2 ? 0.5f : 0.0f);
        M3D_set_3D_position(h, float(index % 4) - 2.0f, 0.0f, float(index / 4) + 1.0f);
        M3D_start_3D_sample(h);
        return h;
    }

    // Mixes `quanta` passes; false when the engine did not.
    bool render(int quanta) {
        for (int q = 0; q < quanta; ++q) {
            if (quendra_offline_render(block_.data(), kQuantum) != kQuantum) return false;
            for (float v : block_) peak_ = std::fmax(peak_, std::fabs(v));
        }
        return true;
    }

    // What a host does to its voices and listener in one frame.
    void hostFrame(int frame) {
        const float t = 0.01f * float(frame % 50);
        for (size_t i = 0; i < looping_.size(); ++i) {
            const ObjectHandle h = looping_[i];
            M3D_set_3D_position(h, float(i % 4) - 2.0f + t, 0.0f, float(i / 4) + 1.0f);
            M3D_set_3D_velocity_vector(h, 0.001f, 0.0f, 0.0f);
            M3D_set_3D_orientation(h, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
            M3D_set_3D_sample_volume(h, kUnity);
            M3D_set_3D_sample_playback_rate(h, int32_t(kRate) + frame % 7);
            M3D_set_3D_sample_distances(h, 100.0f, 1.0f + t);
            M3D_set_3D_sample_cone(h, 90.0f, 180.0f, 64);
            M3D_set_3D_sample_obstruction(h, t);
            M3D_set_3D_sample_occlusion(h, 0.5f - t);
            M3D_set_3D_sample_effects_level(h, 0.5f + t);
            (void)M3D_3D_sample_status(h);
        }
        M3D_set_3D_position(listener_, t, 0.0f, 0.0f);
        M3D_set_3D_velocity_vector(listener_, 0.0f, 0.0f, 0.001f);
        M3D_set_3D_orientation(listener_, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
        M3D_set_3D_room_type(frame % 2 ? 2 : 0);
        M3D_stop_3D_sample(looping_[0]);
        M3D_resume_3D_sample(looping_[0]);
        // Refused, noted, and written by the next entry.
        if (traced_) M3D_set_3D_sample_offset(looping_[1], 1u << 30);
        (void)M3D_active_3D_sample_count();
    }

    // Host frames, each followed by two mix passes.
    bool frames(int count) {
        for (int f = 0; f < count; ++f) {
            hostFrame(f);
            if (!render(2)) return false;
        }
        return true;
    }

    // One-shots bound and started, each to tell its end to the host.
    std::vector<ObjectHandle> startOneShots() {
        std::vector<ObjectHandle> shots;
        for (int i = 0; i < kOneShots; ++i) {
            const ObjectHandle h = bind(kLooping + i, 1);
            M3D_set_3D_EOS(h, h, onSampleEnd);
            shots.push_back(h);
        }
        return shots;
    }

    void expectMixPassesAllocateNothing() {
        // Whatever the engine sizes on its first passes.
        ASSERT_TRUE(render(20));
        peak_ = 0.0f;
        size_t allocations = 0;
        bool rendered = false;
        {
            AllocationCounter counter;
            rendered = render(100);
            allocations = counter.count();
        }
        ASSERT_TRUE(rendered);
        EXPECT_EQ(allocations, 0u) << sizesSeen(allocations);
        EXPECT_GT(peak_, 0.01f) << "the voices were not heard";
    }

    void expectHostFramesAllocateNothing() {
        ASSERT_TRUE(frames(4));
        const int before = services_.calculations;
        size_t allocations = 0;
        bool rendered = false;
        {
            AllocationCounter counter;
            rendered = frames(20);
            allocations = counter.count();
        }
        ASSERT_TRUE(rendered);
        EXPECT_EQ(allocations, 0u) << sizesSeen(allocations);
        // The frames mixed: each of their three listener changes mixes every voice.
        EXPECT_GE(services_.calculations - before, 20 * 3 * kLooping);
        EXPECT_GT(peak_, 0.01f);
    }

    void expectBufferEndsAndTheirNotificationsAllocateNothing() {
        ASSERT_TRUE(render(5));
        const std::vector<ObjectHandle> shots = startOneShots();
        gNotified.endFromInside = true;
        size_t allocations = 0;
        bool rendered = false;
        {
            AllocationCounter counter;
            // Each one-shot ends, is told and ended from inside its notification;
            // the next host call destroys the voices put aside meanwhile.
            rendered = render(4);
            M3D_stop_3D_sample(looping_[1]);
            M3D_resume_3D_sample(looping_[1]);
            allocations = counter.count();
        }
        ASSERT_TRUE(rendered);
        EXPECT_EQ(allocations, 0u) << sizesSeen(allocations);
        EXPECT_EQ(gNotified.calls, kOneShots);
        for (ObjectHandle h : shots) EXPECT_EQ(M3D_3D_sample_status(h), kDone);
    }

    // With the log on at trace level, the host's and the notification's calls refusing some.
    bool traced_ = false;
    // Every voice through its slot's binaural submix.
    bool headphones_ = false;
    std::string logFile_;
    // Installed for the fixture's life.
    MutantServices services_;
    ObjectHandle listener_ = 0;
    std::vector<std::vector<int16_t>> pcm_;
    std::vector<ObjectHandle> looping_;
    std::vector<ObjectHandle> handles_;
    std::vector<float> block_;
    float peak_ = 0.0f;
};

TEST_F(RealEngineAllocation, MixPassesAllocateNothing) { expectMixPassesAllocateNothing(); }
TEST_F(RealEngineAllocation, HostFramesAllocateNothing) { expectHostFramesAllocateNothing(); }
TEST_F(RealEngineAllocation, BufferEndsAndTheirNotificationsAllocateNothing) {
    expectBufferEndsAndTheirNotificationsAllocateNothing();
}

// The same with the log on at trace level: the mix and the end-of-buffer
// path only count what they refuse, and the host's calls write it.
class TracedAllocation : public RealEngineAllocation {
protected:
    TracedAllocation() { traced_ = true; }
};

TEST_F(TracedAllocation, MixPassesAllocateNothing) { expectMixPassesAllocateNothing(); }
TEST_F(TracedAllocation, HostFramesAllocateNothing) { expectHostFramesAllocateNothing(); }
TEST_F(TracedAllocation, BufferEndsAndTheirNotificationsAllocateNothing) {
    expectBufferEndsAndTheirNotificationsAllocateNothing();
}

// With headphones every voice feeds a binaural submix whose effect gets a
// new direction at every mix: the passes, the frames and the notifications
// allocate nothing all the same.
class HeadphoneAllocation : public RealEngineAllocation {
protected:
    HeadphoneAllocation() { headphones_ = true; }
};

TEST_F(HeadphoneAllocation, MixPassesAllocateNothing) { expectMixPassesAllocateNothing(); }
TEST_F(HeadphoneAllocation, HostFramesAllocateNothing) { expectHostFramesAllocateNothing(); }
TEST_F(HeadphoneAllocation, BufferEndsAndTheirNotificationsAllocateNothing) {
    expectBufferEndsAndTheirNotificationsAllocateNothing();
}

TEST_F(TracedAllocation, TheLogWasWritten) {
    ASSERT_TRUE(frames(4));
    const std::vector<ObjectHandle> shots = startOneShots();
    ASSERT_TRUE(render(4));
    M3D_active_3D_sample_count();
    const std::string text = logText();
    EXPECT_NE(text.find("info: activation: done, 64 samples ready"), std::string::npos) << text;
    EXPECT_NE(text.find("warning: M3D_set_3D_sample_offset refused an offset of 1073741824 bytes"), std::string::npos)
        << text;
    EXPECT_NE(text.find("warning: M3D_set_3D_sample_volume was given a null handle"), std::string::npos) << text;
    EXPECT_NE(text.find("trace: 4 offsets beyond the data so far"), std::string::npos) << text;
}

// The engine takes a block for every buffer submitted to it (FAudio keeps a
// list entry per queued buffer): measured on an engine of its own with a bare
// voice (the adapter passes the call straight on), before the provider's
// engine exists.
size_t engineAllocationsForOneBuffer() {
    OfflineEngine bare;
    if (!bare.ok()) return size_t(-1);
    IXAudio2SourceVoice* voice = bare.source(0);
    if (!voice) return size_t(-1);
    static const std::vector<int16_t> pcm = sine(440.0, kOneShotFrames, 0.3);
    XAUDIO2_BUFFER buffer = {};
    buffer.AudioBytes = uint32_t(pcm.size() * 2);
    buffer.pAudioData = reinterpret_cast<const uint8_t*>(pcm.data());
    voice->SubmitSourceBuffer(&buffer, nullptr);
    voice->FlushSourceBuffers();
    // The device thread that has just started may allocate meanwhile (the
    // counter sees every thread); the engine's own cost is the least seen.
    size_t allocations = size_t(-1);
    for (int trial = 0; trial < 5; ++trial) {
        size_t seen = 0;
        {
            AllocationCounter counter;
            voice->SubmitSourceBuffer(&buffer, nullptr);
            seen = counter.count();
        }
        voice->FlushSourceBuffers();
        allocations = std::min(allocations, seen);
    }
    voice->DestroyVoice();
    return allocations;
}

class StartingAllocation : public RealEngineAllocation {
protected:
    void SetUp() override {
        engineOwn_ = engineAllocationsForOneBuffer();
        RealEngineAllocation::SetUp();
    }
    size_t engineOwn_ = 0;
};

// Starting a sample submits its buffer: the provider may cost what the engine
// costs for that, and not one allocation more.
TEST_F(StartingAllocation, AllocatesOnlyWhatTheEngineDoesForTheBuffer) {
    ASSERT_NE(engineOwn_, size_t(-1)) << "the bare engine did not start";
    ASSERT_LE(engineOwn_, 1u) << "FAudio 23.02 takes one queue entry per buffer";
    RecordProperty("engine_allocations_per_buffer", int(engineOwn_));
    ASSERT_TRUE(render(5));
    const std::vector<ObjectHandle> shots = startOneShots();
    ASSERT_TRUE(render(4));
    ASSERT_EQ(gNotified.calls, kOneShots);
    size_t allocations = 0;
    {
        AllocationCounter counter;
        for (ObjectHandle h : shots) M3D_start_3D_sample(h);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, engineOwn_ * kOneShots) << sizesSeen(allocations);
    ASSERT_TRUE(render(4));
    EXPECT_EQ(gNotified.calls, 2 * kOneShots) << "the restarted samples did not play";
}

// The proof that the counting above can fail: a malloc and free in every
// mix, and one in every end notification, are each counted exactly.
TEST_F(RealEngineAllocation, AMallocInEveryMixOrNotificationIsCounted) {
    ASSERT_TRUE(frames(2));
    services_.mutant = true;
    const int before = services_.calculations;
    size_t inMixes = 0;
    {
        AllocationCounter counter;
        ASSERT_TRUE(frames(3));
        inMixes = counter.count();
    }
    services_.mutant = false;
    gNotified.allocate = false;
    const int mixes = services_.calculations - before;
    EXPECT_GT(mixes, 0);
    EXPECT_EQ(inMixes, size_t(mixes)) << sizesSeen(inMixes);

    const std::vector<ObjectHandle> shots = startOneShots();
    gNotified.allocate = true;
    size_t inNotifications = 0;
    {
        AllocationCounter counter;
        ASSERT_TRUE(render(4));
        inNotifications = counter.count();
    }
    EXPECT_EQ(gNotified.calls, kOneShots);
    EXPECT_EQ(inNotifications, size_t(kOneShots)) << sizesSeen(inNotifications);
}

}  // namespace
}  // namespace quendra::test
