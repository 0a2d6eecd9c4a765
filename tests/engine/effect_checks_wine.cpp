// What Wine's XAudio2 2.7 does with an XAPO of ours: the interfaces it asks
// for, the allocator it frees the registration properties with, and the
// engine released with the effect in its graph. Wine only; the checks every
// engine passes are in effect_checks.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "engine/effect_rig.h"
#include "platform/xapo.h"

// After the checks' framework: windows.h defines words it uses.
#include <windows.h>
#include <objbase.h>
#include <objidl.h>

namespace quendra::engine_checks {
namespace {

// ---- what Wine's XAudio2 does with an XAPO of ours ----

// Passes every call to the effect and notes the interfaces asked for.
class AskedFor final : public IUnknown {
public:
    // Takes no reference of its own: AddRef and Release go straight to the effect, so the count is
    // the effect's, and the wrapper must stay in scope for as long as a voice may hold it.
    explicit AskedFor(IUnknown* inner) : inner_(inner) {}
    HRESULT QAPI QueryInterface(const GUID& iid, void** out) override {
        // Each comparison adds 0 or 1, so a question for any other interface raises only `asked`.
        // The pointer handed out is the effect's own, so questions put to that pointer later
        // bypass these counters.
        xapo += iid == IID_IXAPO;
        parameters += iid == IID_IXAPOParameters;
        ++asked;
        return inner_->QueryInterface(iid, out);
    }
    uint32_t QAPI AddRef() override { return inner_->AddRef(); }
    uint32_t QAPI Release() override { return inner_->Release(); }
    int xapo = 0, parameters = 0, asked = 0;

private:
    IUnknown* inner_;
};

TEST(WineEffect, TheEngineAsksForThe27InterfacesOfOurObject) {
    Probe probe;
    TestEngine e;
    ASSERT_TRUE(e.ok());
    IUnknown* effect = makeEffect(probe);
    void* same = nullptr;
    ASSERT_EQ(effect->QueryInterface(IID_IXAPO, &same), hr::ok);
    // Gives back the reference the question above took. Asking the effect directly also keeps this
    // question out of the wrapper's counts.
    static_cast<IUnknown*>(same)->Release();
    AskedFor asked(effect);
    HRESULT r = hr::fail;
    IXAudio2SubmixVoice* submix = effectSubmix(e, &asked, &r);
    ASSERT_EQ(r, hr::ok);
    std::printf("     asked for IXAPO %d, IXAPOParameters %d, %d questions in all\n", asked.xapo, asked.parameters,
                asked.asked);
    EXPECT_GE(asked.xapo, 1);
    // The voice goes while `asked` and `probe` are still on the stack, since its effect reaches
    // both.
    submix->DestroyVoice();
}

// Sees every CoTaskMemAlloc and CoTaskMemFree of the process.
class HeapSpy final : public ::IMallocSpy {
public:
    ::HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, ::IID_IUnknown) || IsEqualIID(iid, ::IID_IMallocSpy)) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ::ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ::ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // PostAlloc is given the block but not its size, so the size is kept here for it. Returning it
    // unchanged means no header is added, and the other hooks can pass pointers through as they
    // are.
    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override {
        asking_ = size;
        return size;
    }
    void* STDMETHODCALLTYPE PostAlloc(void* actual) override {
        // Blocks are told apart by size alone. Failed allocations are skipped, and once 64 are
        // noted further ones go uncounted on both sides.
        if (asking_ == sizeof(XAPO_REGISTRATION_PROPERTIES) && actual && count_ < 64) blocks_[count_++] = actual;
        return actual;
    }
    void* STDMETHODCALLTYPE PreFree(void* request, ::BOOL) override {
        for (int i = 0; i < count_; ++i)
            if (blocks_[i] == request) {
                // Clearing the slot keeps a later block at the same address from matching this old
                // entry and being counted twice.
                blocks_[i] = nullptr;
                ++freed;
            }
        return request;
    }
    void STDMETHODCALLTYPE PostFree(::BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** newRequest, ::BOOL) override {
        *newRequest = request;
        return size;
    }
    void* STDMETHODCALLTYPE PostRealloc(void* actual, ::BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreGetSize(void* request, ::BOOL) override { return request; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, ::BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* request, ::BOOL) override { return request; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, ::BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}
    [[nodiscard]] int made() const { return count_; }
    int freed = 0;

private:
    SIZE_T asking_ = 0;
    void* blocks_[64] = {};
    int count_ = 0;
};

TEST(WineEffect, TheRegistrationPropertiesAreFreedWithCoTaskMemFree) {
    TestEngine e;
    ASSERT_TRUE(e.ok());
    // Static because COM puts off a revoke while blocks allocated under the spy are still live, so
    // the object may be called after the test has returned.
    static HeapSpy spy;
    // Registered once the engine is up, so that blocks from its setup stay out of the counts.
    ASSERT_EQ(::CoRegisterMallocSpy(&spy), S_OK);
    for (int i = 0; i < 8; ++i) {
        Probe probe;
        IXAudio2SubmixVoice* submix = effectSubmix(e, makeEffect(probe));
        ASSERT_NE(submix, nullptr);
        submix->DestroyVoice();
    }
    ::CoRevokeMallocSpy();
    std::printf("     registration properties: %d handed out, %d freed through the task allocator\n", spy.made(),
                spy.freed);
    // At least one block a round; an engine may ask more often. Eight rounds of up to eight
    // questions still fit the 64 slots.
    EXPECT_GE(spy.made(), 8);
    EXPECT_EQ(spy.freed, spy.made());
    // A block given to the wrong allocator can damage the heap without failing at once; a null
    // block makes this check the whole process heap.
    EXPECT_TRUE(::HeapValidate(::GetProcessHeap(), 0, nullptr));
}

TEST(WineEffect, TheEngineTornDownWithTheEffectPlayingInItsGraph) {
    Probe probe;
    // Built by hand rather than with TestEngine, so the order of the releases below is the test's
    // own.
    prepareEngine();
    void* object = nullptr;
    ASSERT_EQ(platform::services().createInstance(CLSID_XAudio2, IID_IXAudio2, &object), hr::ok);
    auto* engine = static_cast<IXAudio2*>(object);
    ASSERT_EQ(engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR), hr::ok);
    IXAudio2MasteringVoice* mastering = nullptr;
    ASSERT_EQ(engine->CreateMasteringVoice(&mastering, XAUDIO2_DEFAULT_CHANNELS, kRate, 0, 0, nullptr), hr::ok);
    IUnknown* effect = makeEffect(probe);
    // Switched on from the start, with two channels out of the submix's one.
    XAUDIO2_EFFECT_DESCRIPTOR d = {effect, 1, 2};
    XAUDIO2_EFFECT_CHAIN chain = {1, &d};
    XAUDIO2_SEND_DESCRIPTOR send = {0, mastering};
    XAUDIO2_VOICE_SENDS sends = {1, &send};
    IXAudio2SubmixVoice* submix = nullptr;
    ASSERT_EQ(engine->CreateSubmixVoice(&submix, 1, kRate, 0, 0, &sends, &chain), hr::ok);
    // The chain holds its own reference, so from here the effect lives and dies with the submix.
    effect->Release();
    XAUDIO2_SEND_DESCRIPTOR toSubmix = {0, submix};
    XAUDIO2_VOICE_SENDS sourceSends = {1, &toSubmix};
    WAVEFORMATEX format = {kWaveFormatPcm, 1, kRate, kRate * 2, 2, 16, 0};
    IXAudio2SourceVoice* source = nullptr;
    ASSERT_EQ(engine->CreateSourceVoice(&source, &format, 0, XAUDIO2_DEFAULT_FREQ_RATIO, nullptr, &sourceSends,
                                        nullptr),
              hr::ok);
    // A tenth of a second at 440 Hz is 44 whole cycles, so the endless loop joins without a click.
    // The engine reads these samples in place: they must outlive the source voice.
    const std::vector<int16_t> pcm = sine(440.0, kRate / 10);
    TestEngine::play(source, pcm, XAUDIO2_LOOP_INFINITE);
    waitForPasses(probe, 10);
    // The wait gives up quietly after its two seconds, so the count has to be checked here.
    ASSERT_GE(probe.passes, 10);
    // Released with its voices alive and playing: Wine's voices hold the
    // engine, which mixes on (Windows' XAudio2 would take the graph down).
    const uint32_t left = engine->Release();
    std::printf("     the engine's release with three voices alive leaves %u references\n", unsigned(left));
    waitForPasses(probe, 5);
    // At least 10 passes before the release and 5 more after it make 15; a graph that stopped at
    // the release would normally stay below that.
    EXPECT_GE(probe.passes, 15) << "the graph plays on";
    // The voices going take the engine with the last of them, while it mixes.
    source->DestroyVoice();
    // Senders go before their destinations: XAudio2 does not destroy a voice that another still
    // sends to.
    submix->DestroyVoice();
    mastering->DestroyVoice();
    const int passes = probe.passes;
    // Time for about ten passes of 10 ms, enough for a mixing thread still running to show in the
    // count.
    Sleep(100);
    std::printf("     after the last voice: core destroyed %d, unlocked %d of %d\n", probe.destroyed.load(),
                probe.unprepares.load(), probe.prepares.load());
    EXPECT_EQ(probe.passes, passes) << "no pass after the graph went";
    // Exactly one: 0 would mean a reference left over after the submix went.
    EXPECT_EQ(probe.destroyed, 1);
    EXPECT_EQ(probe.unprepares, probe.prepares);
}

TEST(WineEffect, ParameterSlotsThatWouldWrapAreRefused) {
    Probe probe;
    DelayGainCore::Refusals huge;
    huge.parameterSize = 0x40000001u;  // four slots of it wrap to 4 bytes in 32 bits
    // A non-null start value, so the null expected below can only have been written by the failing
    // call.
    IUnknown* effect = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(platform::services().createEffect(std::make_unique<DelayGainCore>(probe, huge), &effect),
              hr::outOfMemory);
    EXPECT_EQ(effect, nullptr);
    // The core was moved into the call, so a refusal must still destroy it, and only once.
    EXPECT_EQ(probe.destroyed, 1);
}

}  // namespace
}  // namespace quendra::engine_checks
