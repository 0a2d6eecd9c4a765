// An end on another thread landing between the moment a start, resume or mix
// takes a slot's voice and its calls of that voice. The interleaving is made
// exact by a voice that runs the other side from inside one of its methods,
// or that holds the calling thread there until the other side has moved.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake/provider_fixture.h"
#include "core/entries.h"
#include "core/voices.h"

namespace quendra {
namespace {

// Logs its calls (from any thread) and runs `onSubmit`, `onVolume` inside
// those methods.
class ScriptedVoice final : public IXAudio2SourceVoice {
public:
    std::function<void()> onSubmit;
    std::function<void()> onVolume;
    std::function<void()> onStart;
    std::function<void()> onDestroy;

    std::vector<std::string> log() {
        std::lock_guard<std::mutex> hold(lock_);
        return log_;
    }
    bool running() {
        std::lock_guard<std::mutex> hold(lock_);
        return running_;
    }
    int callsAfterDestroy() {
        std::lock_guard<std::mutex> hold(lock_);
        return afterDestroy_;
    }

    void QAPI GetVoiceDetails(XAUDIO2_VOICE_DETAILS*) override { note("GetVoiceDetails"); }
    HRESULT QAPI SetOutputVoices(const XAUDIO2_VOICE_SENDS*) override { return note("SetOutputVoices"); }
    HRESULT QAPI SetEffectChain(const XAUDIO2_EFFECT_CHAIN*) override { return note("SetEffectChain"); }
    HRESULT QAPI EnableEffect(uint32_t, uint32_t) override { return note("EnableEffect"); }
    HRESULT QAPI DisableEffect(uint32_t, uint32_t) override { return note("DisableEffect"); }
    void QAPI GetEffectState(uint32_t, BOOL*) override { note("GetEffectState"); }
    HRESULT QAPI SetEffectParameters(uint32_t, const void*, uint32_t, uint32_t) override {
        return note("SetEffectParameters");
    }
    HRESULT QAPI GetEffectParameters(uint32_t, void*, uint32_t) override { return note("GetEffectParameters"); }
    HRESULT QAPI SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS*, uint32_t) override {
        return note("SetFilterParameters");
    }
    void QAPI GetFilterParameters(XAUDIO2_FILTER_PARAMETERS*) override { note("GetFilterParameters"); }
    HRESULT QAPI SetOutputFilterParameters(IXAudio2Voice*, const XAUDIO2_FILTER_PARAMETERS*, uint32_t) override {
        return note("SetOutputFilterParameters");
    }
    void QAPI GetOutputFilterParameters(IXAudio2Voice*, XAUDIO2_FILTER_PARAMETERS*) override {
        note("GetOutputFilterParameters");
    }
    HRESULT QAPI SetVolume(float, uint32_t) override {
        note("SetVolume");
        if (onVolume) onVolume();
        return hr::ok;
    }
    void QAPI GetVolume(float*) override { note("GetVolume"); }
    HRESULT QAPI SetChannelVolumes(uint32_t, const float*, uint32_t) override { return note("SetChannelVolumes"); }
    void QAPI GetChannelVolumes(uint32_t, float*) override { note("GetChannelVolumes"); }
    HRESULT QAPI SetOutputMatrix(IXAudio2Voice*, uint32_t, uint32_t, const float*, uint32_t) override {
        return note("SetOutputMatrix");
    }
    void QAPI GetOutputMatrix(IXAudio2Voice*, uint32_t, uint32_t, float*) override { note("GetOutputMatrix"); }
    void QAPI DestroyVoice() override {
        if (onDestroy) onDestroy();
        note("DestroyVoice");
        std::lock_guard<std::mutex> hold(lock_);
        destroyed_ = true;
        running_ = false;
    }
    HRESULT QAPI Start(uint32_t, uint32_t) override {
        note("Start");
        {
            std::lock_guard<std::mutex> hold(lock_);
            running_ = true;
        }
        if (onStart) onStart();
        return hr::ok;
    }
    HRESULT QAPI Stop(uint32_t, uint32_t) override {
        note("Stop");
        std::lock_guard<std::mutex> hold(lock_);
        running_ = false;
        return hr::ok;
    }
    HRESULT QAPI SubmitSourceBuffer(const XAUDIO2_BUFFER*, const XAUDIO2_BUFFER_WMA*) override {
        note("SubmitSourceBuffer");
        if (onSubmit) onSubmit();
        return hr::ok;
    }
    HRESULT QAPI FlushSourceBuffers() override { return note("FlushSourceBuffers"); }
    HRESULT QAPI Discontinuity() override { return note("Discontinuity"); }
    HRESULT QAPI ExitLoop(uint32_t) override { return note("ExitLoop"); }
    void QAPI GetState(XAUDIO2_VOICE_STATE* state) override {
        note("GetState");
        *state = {};
    }
    HRESULT QAPI SetFrequencyRatio(float, uint32_t) override { return note("SetFrequencyRatio"); }
    void QAPI GetFrequencyRatio(float*) override { note("GetFrequencyRatio"); }
    HRESULT QAPI SetSourceSampleRate(uint32_t) override { return note("SetSourceSampleRate"); }

private:
    HRESULT note(const char* what) {
        std::lock_guard<std::mutex> hold(lock_);
        if (destroyed_) ++afterDestroy_;
        log_.push_back(what);
        return hr::ok;
    }
    std::mutex lock_;
    std::vector<std::string> log_;
    bool running_ = false;
    bool destroyed_ = false;
    int afterDestroy_ = 0;
};

// The index of the last `what` in the log, or -1.
int lastOf(const std::vector<std::string>& log, const std::string& what) {
    for (int i = static_cast<int>(log.size()) - 1; i >= 0; --i)
        if (log[i] == what) return i;
    return -1;
}

class VoiceRaceTest : public fake::ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        fake::buildEngineDirectly(fake);
    }
    void TearDown() override {
        destroyRetiredVoices();
        ProviderTest::TearDown();
    }
    // A bound slot whose voice is `voice` instead of the fake's.
    SampleSlot& slotWith(ScriptedVoice& voice) {
        SampleSlot& slot = fake::takeSlot();
        fake::bindDirectly(fake, slot, data, sizeof data);
        slot.sourceVoice = &voice;
        return slot;
    }
    int16_t data[100] = {};
};

TEST_F(VoiceRaceTest, AStartThatLosesItsVoiceBeforeRunningItNeverRunsIt) {
    ScriptedVoice voice;
    SampleSlot& slot = slotWith(voice);
    const ObjectHandle h = handleOf(&slot);
    // The end lands after the start took the voice, before it runs it.
    voice.onSubmit = [&] {
        voice.onSubmit = nullptr;
        M3D_end_3D_sample(h);
    };
    M3D_start_3D_sample(h);

    const std::vector<std::string> log = voice.log();
    EXPECT_FALSE(voice.running());
    EXPECT_EQ(lastOf(log, "Start"), -1);
    EXPECT_EQ(slot.status, Done);
    EXPECT_EQ(slot.sourceVoice, nullptr);
    // Destroyed only once the start is done with it.
    EXPECT_EQ(lastOf(log, "DestroyVoice"), -1);
    destroyRetiredVoices();
    EXPECT_EQ(lastOf(voice.log(), "DestroyVoice"), static_cast<int>(log.size()));
    EXPECT_EQ(voice.callsAfterDestroy(), 0);
}

TEST_F(VoiceRaceTest, AStartThatLosesItsVoiceWhileRunningItLeavesThatVoiceStopped) {
    ScriptedVoice voice;
    SampleSlot& slot = slotWith(voice);
    const ObjectHandle h = handleOf(&slot);
    // The end lands between the mark and the voice's Start returning.
    voice.onStart = [&] {
        voice.onStart = nullptr;
        M3D_end_3D_sample(h);
    };
    M3D_start_3D_sample(h);

    const std::vector<std::string> log = voice.log();
    EXPECT_FALSE(voice.running());
    ASSERT_GE(lastOf(log, "Start"), 0);
    EXPECT_GT(lastOf(log, "Stop"), lastOf(log, "Start"));
    EXPECT_EQ(slot.status, Done);
    EXPECT_EQ(lastOf(log, "DestroyVoice"), -1);
    destroyRetiredVoices();
    EXPECT_EQ(lastOf(voice.log(), "DestroyVoice"), static_cast<int>(log.size()));
    EXPECT_EQ(voice.callsAfterDestroy(), 0);
}

// A buffer so short that it ends before Start returns: its end must stand.
TEST_F(VoiceRaceTest, ABufferEndingAsTheVoiceStartsLeavesTheSampleDone) {
    ScriptedVoice voice;
    SampleSlot& slot = slotWith(voice);
    const ObjectHandle h = handleOf(&slot);
    const auto endAtStart = [&] {
        voice.onStart = [&] {
            voice.onStart = nullptr;
            gEngine.voiceCallback.OnBufferEnd(slot.buffer.pContext);
        };
    };
    endAtStart();
    M3D_start_3D_sample(h);
    EXPECT_EQ(M3D_3D_sample_status(h), static_cast<uint32_t>(Done));
    // Resumed with its buffer still queued: stopped before its end.
    M3D_start_3D_sample(h);
    M3D_stop_3D_sample(h);
    endAtStart();
    M3D_resume_3D_sample(h);
    EXPECT_EQ(M3D_3D_sample_status(h), static_cast<uint32_t>(Done));
}

int racedEnds = 0;
void QAPI countRacedEnd(HostValue) { ++racedEnds; }

// A start while playing, and the end of the first submission landing while
// the second is being submitted: the sound goes on, so the sample stays
// Playing and the host hears of its end once, when the second ends.
TEST_F(VoiceRaceTest, AnEndLandingWhileTheNextSubmissionIsMadeEndsNothing) {
    ScriptedVoice voice;
    SampleSlot& slot = slotWith(voice);
    const ObjectHandle h = handleOf(&slot);
    racedEnds = 0;
    M3D_set_3D_EOS(0, h, countRacedEnd);
    M3D_start_3D_sample(h);
    voice.onSubmit = [&] {
        voice.onSubmit = nullptr;
        gEngine.voiceCallback.OnBufferEnd(slot.buffer.pContext);
    };
    M3D_start_3D_sample(h);
    EXPECT_EQ(M3D_3D_sample_status(h), static_cast<uint32_t>(Playing));
    EXPECT_EQ(racedEnds, 0);
    gEngine.voiceCallback.OnBufferEnd(slot.buffer.pContext);
    EXPECT_EQ(M3D_3D_sample_status(h), static_cast<uint32_t>(Done));
    EXPECT_EQ(racedEnds, 1);
    // Nothing is queued any more: an end now is no end of this voice's.
    gEngine.voiceCallback.OnBufferEnd(slot.buffer.pContext);
    EXPECT_EQ(racedEnds, 1);
}

TEST_F(VoiceRaceTest, AResumeThatLosesItsVoiceBeforeRunningItNeverRunsIt) {
    ScriptedVoice voice;
    SampleSlot& slot = slotWith(voice);
    const ObjectHandle h = handleOf(&slot);
    // Inside the mix that comes before the resume's Start.
    voice.onVolume = [&] {
        voice.onVolume = nullptr;
        M3D_end_3D_sample(h);
    };
    M3D_resume_3D_sample(h);

    const std::vector<std::string> log = voice.log();
    EXPECT_FALSE(voice.running());
    EXPECT_EQ(lastOf(log, "Start"), -1);
    EXPECT_EQ(slot.status, Done);
    destroyRetiredVoices();
    EXPECT_EQ(voice.callsAfterDestroy(), 0);
}

TEST_F(VoiceRaceTest, AStartAfterTheVoiceWasTakenMakesNoCallOfIt) {
    ScriptedVoice voice;
    SampleSlot& slot = slotWith(voice);
    const ObjectHandle h = handleOf(&slot);
    M3D_end_3D_sample(h);
    M3D_start_3D_sample(h);
    M3D_resume_3D_sample(h);
    const std::vector<std::string> log = voice.log();
    EXPECT_EQ(lastOf(log, "Start"), -1);
    EXPECT_EQ(lastOf(log, "SubmitSourceBuffer"), -1);
    EXPECT_EQ(log.back(), "DestroyVoice");
}

// A mix on one thread is inside a call of the voice when a host thread ends
// the sample: the end waits for it and has destroyed the voice when it returns.
TEST_F(VoiceRaceTest, AnEndOnAHostThreadDestroysTheVoiceBeforeItReturnsOnceAMixIsDone) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ScriptedVoice voice;
        SampleSlot& slot = slotWith(voice);
        const ObjectHandle h = handleOf(&slot);
        std::mutex lock;
        std::condition_variable moved;
        bool inside = false;
        bool release = false;
        voice.onVolume = [&] {
            std::unique_lock<std::mutex> hold(lock);
            inside = true;
            moved.notify_all();
            moved.wait(hold, [&] { return release; });
        };
        std::thread mixer([&] { M3D_set_3D_sample_volume(h, SampleVolume(1)); });
        {
            std::unique_lock<std::mutex> hold(lock);
            moved.wait(hold, [&] { return inside; });
        }
        std::atomic<bool> ended{false};
        std::thread ender([&] {
            M3D_end_3D_sample(h);
            ended = true;
        });
        // The end has taken the voice from the slot; the mix still calls it.
        for (;;) {
            {
                platform::LockGuard hold(gEngine.engineLock);
                if (slot.sourceVoice == nullptr) break;
            }
            std::this_thread::yield();
        }
        EXPECT_EQ(lastOf(voice.log(), "DestroyVoice"), -1);
        {
            std::lock_guard<std::mutex> hold(lock);
            release = true;
        }
        moved.notify_all();
        mixer.join();
        ender.join();
        ASSERT_TRUE(ended);
        const std::vector<std::string> log = voice.log();
        // Destroyed by the end itself, after the mix's last call: nothing is
        // left for a later call to destroy.
        EXPECT_EQ(log.back(), "DestroyVoice");
        EXPECT_GT(lastOf(log, "DestroyVoice"), lastOf(log, "SetVolume"));
        EXPECT_EQ(voice.callsAfterDestroy(), 0);
        const size_t calls = log.size();
        destroyRetiredVoices();
        EXPECT_EQ(voice.log().size(), calls);
        M3D_release_3D_sample_handle(h);
    }
}

// Forwards to the fake engine; runs `during` inside the next CreateSourceVoice,
// after the voice is made and before the binding stores it: another thread
// using the same handle at that moment.
class InterposedEngine final : public IXAudio2 {
public:
    explicit InterposedEngine(IXAudio2* real) : real_(real) {}
    std::function<void()> during;

    HRESULT QAPI QueryInterface(const GUID& iid, void** out) override { return real_->QueryInterface(iid, out); }
    uint32_t QAPI AddRef() override { return 1; }
    uint32_t QAPI Release() override { return 1; }
    HRESULT QAPI GetDeviceCount(uint32_t* count) override { return real_->GetDeviceCount(count); }
    HRESULT QAPI GetDeviceDetails(uint32_t i, XAUDIO2_DEVICE_DETAILS* d) override { return real_->GetDeviceDetails(i, d); }
    HRESULT QAPI Initialize(uint32_t f, uint32_t p) override { return real_->Initialize(f, p); }
    HRESULT QAPI RegisterForCallbacks(IXAudio2EngineCallback* c) override { return real_->RegisterForCallbacks(c); }
    void QAPI UnregisterForCallbacks(IXAudio2EngineCallback* c) override { real_->UnregisterForCallbacks(c); }
    HRESULT QAPI CreateSourceVoice(IXAudio2SourceVoice** out, const WAVEFORMATEX* format, uint32_t flags, float ratio,
                                   IXAudio2VoiceCallback* callback, const XAUDIO2_VOICE_SENDS* sends,
                                   const XAUDIO2_EFFECT_CHAIN* chain) override {
        const HRESULT result = real_->CreateSourceVoice(out, format, flags, ratio, callback, sends, chain);
        if (std::function<void()> now = std::move(during)) {
            during = nullptr;
            now();
        }
        return result;
    }
    HRESULT QAPI CreateSubmixVoice(IXAudio2SubmixVoice** out, uint32_t c, uint32_t r, uint32_t f, uint32_t s,
                                   const XAUDIO2_VOICE_SENDS* sends, const XAUDIO2_EFFECT_CHAIN* chain) override {
        return real_->CreateSubmixVoice(out, c, r, f, s, sends, chain);
    }
    HRESULT QAPI CreateMasteringVoice(IXAudio2MasteringVoice** out, uint32_t c, uint32_t r, uint32_t f, uint32_t d,
                                      const XAUDIO2_EFFECT_CHAIN* chain) override {
        return real_->CreateMasteringVoice(out, c, r, f, d, chain);
    }
    HRESULT QAPI StartEngine() override { return real_->StartEngine(); }
    void QAPI StopEngine() override { real_->StopEngine(); }
    HRESULT QAPI CommitChanges(uint32_t o) override { return real_->CommitChanges(o); }
    void QAPI GetPerformanceData(XAUDIO2_PERFORMANCE_DATA* d) override { real_->GetPerformanceData(d); }
    void QAPI SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION* c, void* r) override {
        real_->SetDebugConfiguration(c, r);
    }

private:
    IXAudio2* real_;
};

// A host using one handle on two threads at once (as a stale handle of an
// earlier pool does, naming a slot of the current one): a binding that lands
// while another is being made, or a release, loses no voice. A lost voice
// would go on sending into the voices deactivation destroys; under Wine that
// ended in a page fault.
TEST_F(VoiceRaceTest, TwoThreadsBindingOrReleasingOneHandleLoseNoVoice) {
    struct Case {
        const char* name;
        std::function<void(ObjectHandle)> other;
        int32_t result;   // of the binding interrupted
        uint32_t status;  // of the slot afterwards
        size_t voicesMade;
    };
    static const int16_t first[8] = {}, second[8] = {};
    const Case cases[] = {
        {"another binding lands meanwhile",
         [](ObjectHandle h) {
             const SampleDataInfo info = {kWaveFormatPcm, second, sizeof second, 22050, 16, 1};
             EXPECT_EQ(M3D_set_3D_sample_data(h, &info), 1);
         },
         1, Stopped, 2},
        {"a release lands meanwhile", [](ObjectHandle h) { M3D_release_3D_sample_handle(h); }, 0, Free, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::resetProviderState();
        fake::buildEngineDirectly(fake);
        InterposedEngine engine(gEngine.xaudio2);
        IXAudio2* const real = gEngine.xaudio2;
        gEngine.xaudio2 = &engine;
        SampleSlot& slot = fake::takeSlot();
        const ObjectHandle h = handleOf(&slot);
        const size_t earlier = fake.voices(fake::VoiceKind::Source).size();
        engine.during = [&] { c.other(h); };
        const SampleDataInfo info = {kWaveFormatPcm, first, sizeof first, 22050, 16, 1};
        EXPECT_EQ(M3D_set_3D_sample_data(h, &info), c.result);
        EXPECT_EQ(slot.status, c.status);
        // One voice at most is left, and it is the slot's.
        const std::vector<fake::VoiceState*> made = fake.voices(fake::VoiceKind::Source);
        ASSERT_EQ(made.size(), earlier + c.voicesMade);
        std::vector<fake::VoiceState*> alive;
        for (size_t i = earlier; i < made.size(); ++i)
            if (!made[i]->destroyed) alive.push_back(made[i]);
        if (c.status == Free) {
            EXPECT_TRUE(alive.empty());
            EXPECT_EQ(slot.sourceVoice, nullptr);
        } else {
            ASSERT_EQ(alive.size(), 1u);
            EXPECT_EQ(fake.voice(slot.sourceVoice), alive[0]);
            EXPECT_EQ(slot.data, static_cast<const void*>(first));
        }
        gEngine.xaudio2 = real;
    }
}

// Makes scripted voices and counts the moments at which two threads were
// making or destroying one at once (each stays inside for a while).
class OverlapEngine final : public IXAudio2 {
public:
    std::atomic<int> overlaps{0};
    std::atomic<int> made{0};

    HRESULT QAPI QueryInterface(const GUID&, void** out) override {
        *out = nullptr;
        return hr::noInterface;
    }
    uint32_t QAPI AddRef() override { return 1; }
    uint32_t QAPI Release() override { return 1; }
    HRESULT QAPI GetDeviceCount(uint32_t* count) override { return *count = 1, hr::ok; }
    HRESULT QAPI GetDeviceDetails(uint32_t, XAUDIO2_DEVICE_DETAILS*) override { return hr::fail; }
    HRESULT QAPI Initialize(uint32_t, uint32_t) override { return hr::ok; }
    HRESULT QAPI RegisterForCallbacks(IXAudio2EngineCallback*) override { return hr::ok; }
    void QAPI UnregisterForCallbacks(IXAudio2EngineCallback*) override {}
    HRESULT QAPI CreateSourceVoice(IXAudio2SourceVoice** out, const WAVEFORMATEX*, uint32_t, float,
                                   IXAudio2VoiceCallback*, const XAUDIO2_VOICE_SENDS*,
                                   const XAUDIO2_EFFECT_CHAIN*) override {
        enter();
        auto voice = std::make_unique<ScriptedVoice>();
        voice->onDestroy = [this] {
            enter();
            leave();
        };
        *out = voice.get();
        {
            std::lock_guard<std::mutex> hold(lock_);
            voices_.push_back(std::move(voice));
        }
        made.fetch_add(1);
        leave();
        return hr::ok;
    }
    HRESULT QAPI CreateSubmixVoice(IXAudio2SubmixVoice**, uint32_t, uint32_t, uint32_t, uint32_t,
                                   const XAUDIO2_VOICE_SENDS*, const XAUDIO2_EFFECT_CHAIN*) override {
        return hr::fail;
    }
    HRESULT QAPI CreateMasteringVoice(IXAudio2MasteringVoice**, uint32_t, uint32_t, uint32_t, uint32_t,
                                      const XAUDIO2_EFFECT_CHAIN*) override {
        return hr::fail;
    }
    HRESULT QAPI StartEngine() override { return hr::ok; }
    void QAPI StopEngine() override {}
    HRESULT QAPI CommitChanges(uint32_t) override { return hr::ok; }
    void QAPI GetPerformanceData(XAUDIO2_PERFORMANCE_DATA*) override {}
    void QAPI SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION*, void*) override {}

private:
    void enter() {
        if (inside_.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    void leave() { inside_.fetch_sub(1); }
    std::atomic<int> inside_{0};
    std::mutex lock_;
    std::vector<std::unique_ptr<ScriptedVoice>> voices_;
};

// Engines built on FAudio (Wine's, and natively) corrupt themselves when two
// threads make or destroy voices at once: host threads binding and ending
// samples together take turns at it.
TEST_F(VoiceRaceTest, HostThreadsNeverMakeOrDestroyTwoVoicesAtOnce) {
    constexpr int kThreads = 3, kSlotsEach = 2, kRounds = 40;
    gEngine.voiceLock.create();
    OverlapEngine engine;
    IXAudio2* const real = gEngine.xaudio2;
    gEngine.xaudio2 = &engine;
    std::vector<ObjectHandle> handles;
    for (int i = 0; i < kThreads * kSlotsEach; ++i) handles.push_back(handleOf(&fake::takeSlot()));
    const SampleDataInfo info = {kWaveFormatPcm, data, sizeof data, 22050, 16, 1};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                for (int i = 0; i < kSlotsEach; ++i) {
                    const ObjectHandle h = handles[size_t(t * kSlotsEach + i)];
                    if (!M3D_set_3D_sample_data(h, &info)) refused.fetch_add(1);
                    if (round % 2) M3D_end_3D_sample(h);
                }
        });
    for (auto& thread : threads) thread.join();
    for (ObjectHandle h : handles) M3D_end_3D_sample(h);
    gEngine.xaudio2 = real;
    gEngine.voiceLock.destroy();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(engine.made.load(), kThreads * kSlotsEach * kRounds);
    EXPECT_EQ(engine.overlaps.load(), 0);
}

}  // namespace
}  // namespace quendra
