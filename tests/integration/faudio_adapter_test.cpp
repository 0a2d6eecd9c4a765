// Our FAudio adapter's own promises, which other engines need not make: its
// classes answer IUnknown with the object itself, and voices may come and go
// on several threads at once. What every engine must do is checked in
// tests/engine/.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/posix/offline_render.h"
#include "platform/services.h"
#include "render_support.h"

namespace quendra::test {
namespace {

class Recorder : public IXAudio2VoiceCallback {
public:
    void QAPI OnVoiceProcessingPassStart(uint32_t) override {}
    void QAPI OnVoiceProcessingPassEnd() override {}
    void QAPI OnStreamEnd() override {}
    void QAPI OnBufferStart(void*) override {}
    void QAPI OnBufferEnd(void*) override {}
    void QAPI OnLoopEnd(void*) override {}
    void QAPI OnVoiceError(void*, HRESULT) override {}
};

TEST(EngineAdapter, ClassesAnswerOnlyTheirInterfaces) {
    void* object = nullptr;
    EXPECT_EQ(platform::services().createInstance(CLSID_XAudio2, IID_IXAudio2, &object), hr::ok);
    auto* engine = static_cast<IXAudio2*>(object);
    ASSERT_NE(engine, nullptr);
    void* same = nullptr;
    EXPECT_EQ(engine->QueryInterface(IID_IUnknown, &same), hr::ok);
    EXPECT_EQ(same, object);
    EXPECT_EQ(engine->Release(), 1u);
    EXPECT_EQ(engine->QueryInterface(CLSID_AudioReverb, &same), hr::noInterface);
    EXPECT_EQ(same, nullptr);
    EXPECT_EQ(engine->Release(), 0u);

    EXPECT_EQ(platform::services().createInstance(CLSID_AudioReverb, IID_IXAudio2, &object), hr::noInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(platform::services().createInstance(CLSID_AudioReverb, IID_IUnknown, &object), hr::ok);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
}

// FAudio changes its engine's reference count and decode cache in place when a
// voice comes or goes; threads doing so together, or during a mix, used to
// corrupt them, which ended in a crash or in the engine being freed under the
// voices still alive. The voices here are built as a bound sample's are.
TEST(EngineAdapter, VoicesComeAndGoOnManyThreadsWhileTheDeviceMixes) {
    platform::disableOfflineRendering();
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
    ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", "/dev/null", 1), 0);
    ASSERT_EQ(setenv("SDL_DISKAUDIODELAY", "0", 1), 0);  // the mix runs back to back
    void* object = nullptr;
    ASSERT_EQ(platform::services().createInstance(CLSID_XAudio2, IID_IXAudio2, &object), hr::ok);
    auto* engine = static_cast<IXAudio2*>(object);
    ASSERT_EQ(engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR), hr::ok);
    IXAudio2MasteringVoice* mastering = nullptr;
    ASSERT_EQ(engine->CreateMasteringVoice(&mastering, 2, kRate, 0, 0, nullptr), hr::ok);
    IXAudio2SubmixVoice* submix = nullptr;
    ASSERT_EQ(engine->CreateSubmixVoice(&submix, 1, kRate, 0, 0, nullptr, nullptr), hr::ok);
    ASSERT_EQ(engine->StartEngine(), hr::ok);

    constexpr int kThreads = 3;
    constexpr int kRounds = 1500;
    const auto pcm = sine(440, 256, 0.5);
    std::atomic<int> made{0}, failures{0};
    auto churn = [&] {
        WAVEFORMATEX format = {1, 1, kRate, kRate * 2, 2, 16, 0};
        XAUDIO2_SEND_DESCRIPTOR sends[2] = {{XAUDIO2_SEND_USEFILTER, mastering},
                                            {XAUDIO2_SEND_USEFILTER, submix}};
        const XAUDIO2_VOICE_SENDS list = {2, sends};
        for (int i = 0; i < kRounds; ++i) {
            IXAudio2SourceVoice* voice = nullptr;
            if (failed(engine->CreateSourceVoice(&voice, &format, 0, 2.0f, nullptr, &list, nullptr)) ||
                !voice) {
                failures.fetch_add(1);
                continue;
            }
            made.fetch_add(1);
            OfflineEngine::play(voice, pcm);
            voice->DestroyVoice();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(churn);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(made.load(), kThreads * kRounds);

    // Still whole: a voice made now plays and ends on the engine's thread.
    struct EndCounter final : Recorder {
        void QAPI OnBufferEnd(void*) override { ends.fetch_add(1); }
        std::atomic<int> ends{0};
    } recorder;
    WAVEFORMATEX format = {1, 1, kRate, kRate * 2, 2, 16, 0};
    IXAudio2SourceVoice* last = nullptr;
    ASSERT_EQ(engine->CreateSourceVoice(&last, &format, 0, 2.0f, &recorder, nullptr, nullptr), hr::ok);
    OfflineEngine::play(last, pcm);
    for (int wait = 0; wait < 2000 && recorder.ends.load() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    last->DestroyVoice();
    EXPECT_EQ(recorder.ends.load(), 1);
    submix->DestroyVoice();
    mastering->DestroyVoice();
    EXPECT_EQ(engine->Release(), 0u);
}

}  // namespace
}  // namespace quendra::test
