// A listener change on 64 voices made by a host thread while the engine is in
// the middle of a pass: with the voice changes in one operation set, every
// voice's new matrix is first heard in one and the same quantum. Made at
// once, the change splits: the voices the pass had mixed already change a
// quantum later than the rest.
//
// Each voice loops a sine of its own, a whole number of cycles per quantum,
// so each quantum's spectrum shows every voice's left and right level apart.
// The filtered-send correction is on, as activation chooses it natively: a
// voice's matrix then sits on its private submix (stage 0), so the pass is
// held in the middle of those submixes, by an effect of the test's own on a
// stage-0 submix made between the private submixes of the 32nd and the 33rd
// voice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/volumes.h"
#include "core/entries.h"
#include "core/state.h"
#include "dsp/effect_core.h"
#include "platform/posix/quendra_offline.h"
#include "platform/services.h"
#include "render_support.h"

namespace quendra::test {
namespace {

using volumes::kUnity;
constexpr int kVoices = kSlotCount;
constexpr double kPi = 3.14159265358979323846;

// A quantum of a sine of `cycles` whole cycles.
std::vector<int16_t> cyclesPerQuantum(int cycles) {
    std::vector<int16_t> pcm(kQuantum);
    for (uint32_t n = 0; n < kQuantum; ++n)
        pcm[n] = int16_t(std::lround(4000.0 * std::sin(2.0 * kPi * cycles * double(n) / kQuantum)));
    return pcm;
}

// How much of `cycles` per quantum channel `channel` of one quantum holds.
double levelAt(const float* quantum, uint32_t channels, uint32_t channel, int cycles) {
    std::complex<double> sum = 0.0;
    for (uint32_t n = 0; n < kQuantum; ++n)
        sum += double(quantum[n * channels + channel]) * std::polar(1.0, -2.0 * kPi * cycles * double(n) / kQuantum);
    return std::abs(sum);
}

// What holds the pass: while armed, the pass that runs the holder's effect
// lets the host thread make its change inside it and waits until it
// returned (or 2 s).
class PassHolder {
public:
    // On the engine's thread, inside the pass.
    void reached() {
        std::unique_lock<std::mutex> hold(lock_);
        if (!armed_) return;
        armed_ = false;
        inPass_ = true;
        changed_.notify_all();
        changed_.wait_for(hold, std::chrono::seconds(2), [&] { return done_; });
    }
    void arm() {
        std::lock_guard<std::mutex> hold(lock_);
        armed_ = true;
        inPass_ = done_ = false;
    }
    // On the host thread: waits for the pass, makes `change` inside it.
    template <class Change>
    bool changeInsideThePass(Change change) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (!changed_.wait_for(hold, std::chrono::seconds(5), [&] { return inPass_; })) return false;
        }
        change();
        std::lock_guard<std::mutex> hold(lock_);
        done_ = true;
        changed_.notify_all();
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool armed_ = false, inPass_ = false, done_ = false;
};

// The holder's effect: silence out, and the pass held where its submix is
// mixed. Never silent, so the adapter runs it on every pass.
class HoldingCore final : public dsp::EffectCore {
public:
    explicit HoldingCore(PassHolder& holder) : holder_(holder) {}
    uint32_t parameterSize() const noexcept override { return 0; }
    bool supports(uint32_t, uint32_t in, uint32_t out) const noexcept override { return in == 1 && out == 1; }
    bool prepare(uint32_t, uint32_t, uint32_t, uint32_t) noexcept override { return true; }
    void unprepare() noexcept override {}
    void reset() noexcept override {}
    bool process(const void*, const float*, bool, float* out, uint32_t frames) noexcept override {
        holder_.reached();
        std::fill(out, out + frames, 0.0f);
        return true;
    }

private:
    PassHolder& holder_;
};

class ListenerChangeInOnePass : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_EQ(quendra_offline_enable(kRate, 2), 0);
        ASSERT_EQ(M3D_startup(), 0);
        ASSERT_EQ(M3D_activate(1), 0);
        ASSERT_TRUE(gEngine.choices.correctSends.on) << "FAudio's filtered sends are corrected";
        ASSERT_TRUE(gEngine.choices.operationSets.on) << "FAudio defers operation sets";
        // Without: every call at once, as on an engine that has none.
        gEngine.choices.operationSets.on = GetParam();
        listener_ = M3D_3D_open_listener();
        for (int i = 0; i < kVoices; ++i) pcm_.push_back(cyclesPerQuantum(i + 1));
        for (int i = 0; i < kVoices; ++i) {
            const ObjectHandle sample = M3D_allocate_3D_sample_handle();
            SampleDataInfo info = {1, pcm_[size_t(i)].data(), uint32_t(kQuantum * 2), kRate, 16, 1};
            ASSERT_TRUE(sample && M3D_set_3D_sample_data(sample, &info)) << i;
            samples_.push_back(sample);
            M3D_set_3D_sample_volume(sample, kUnity);
            M3D_set_3D_sample_effects_level(sample, 0.0f);
            M3D_set_3D_sample_loop_count(sample, 0);
            // All on the right, at one distance: a turn of the listener moves
            // only the matrix.
            M3D_set_3D_position(sample, 3.0f, 0.0f, 0.0f);
            M3D_start_3D_sample(sample);
            // Half the voices' private submixes made before it, half after.
            if (i == kVoices / 2 - 1) ASSERT_NO_FATAL_FAILURE(addHolder());
        }
    }
    void TearDown() override {
        if (feeder_) feeder_->DestroyVoice();
        if (holderSubmix_) holderSubmix_->DestroyVoice();
        for (ObjectHandle h : samples_) M3D_release_3D_sample_handle(h);
        EXPECT_EQ(M3D_activate(0), 0);
        EXPECT_EQ(M3D_shutdown(), 0);
        quendra_offline_disable();
    }
    // A stage-0 submix carrying the holding effect, after the private
    // submixes made so far and before those made later, fed by a voice of its
    // own (the adapter skips an effect whose input stays silent).
    void addHolder() {
        IUnknown* effect = nullptr;
        ASSERT_EQ(platform::services().createEffect(std::make_unique<HoldingCore>(holder_), &effect), hr::ok);
        XAUDIO2_EFFECT_DESCRIPTOR descriptor = {effect, 1, 1};
        XAUDIO2_EFFECT_CHAIN chain = {1, &descriptor};
        const HRESULT made =
            gEngine.xaudio2->CreateSubmixVoice(&holderSubmix_, 1, kRate, 0, 0, nullptr, &chain);
        effect->Release();
        ASSERT_TRUE(succeeded(made) && holderSubmix_);
        WAVEFORMATEX format = {1, 1, kRate, kRate * 2, 2, 16, 0};
        XAUDIO2_SEND_DESCRIPTOR send = {0, holderSubmix_};
        XAUDIO2_VOICE_SENDS sends = {1, &send};
        ASSERT_TRUE(succeeded(gEngine.xaudio2->CreateSourceVoice(&feeder_, &format, 0, 2.0f, nullptr, &sends,
                                                                 nullptr)));
        OfflineEngine::play(feeder_, pcm_[0], XAUDIO2_LOOP_INFINITE);
    }
    // Renders one quantum; the first quantum in which each voice is louder on the left.
    void renderInto(std::vector<float>& block, std::vector<int>& firstOnTheLeft, int quantum) {
        ASSERT_EQ(quendra_offline_render(block.data(), kQuantum), int64_t(kQuantum));
        for (int i = 0; i < kVoices; ++i) {
            const double left = levelAt(block.data(), 2, 0, i + 1), right = levelAt(block.data(), 2, 1, i + 1);
            if (firstOnTheLeft[size_t(i)] < 0 && left > right) firstOnTheLeft[size_t(i)] = quantum;
            if (quantum == 0) EXPECT_GT(right, 4.0 * left + 1.0) << "voice " << i << " is not on the right";
        }
    }

    ObjectHandle listener_ = 0;
    std::vector<std::vector<int16_t>> pcm_;
    std::vector<ObjectHandle> samples_;
    PassHolder holder_;
    IXAudio2SubmixVoice* holderSubmix_ = nullptr;
    IXAudio2SourceVoice* feeder_ = nullptr;
};

TEST_P(ListenerChangeInOnePass, EveryVoicesNewMatrixIsFirstHeardInOneQuantum) {
    std::vector<float> block(size_t(kQuantum) * 2);
    // Every voice heard steadily first.
    for (int q = 0; q < 4; ++q) ASSERT_EQ(quendra_offline_render(block.data(), kQuantum), int64_t(kQuantum));
    std::vector<int> firstOnTheLeft(kVoices, -1);
    renderInto(block, firstOnTheLeft, 0);
    holder_.arm();
    bool changed = false;
    std::thread host([&] {
        // The listener turns round: every voice moves from the right to the left.
        changed = holder_.changeInsideThePass([&] { M3D_set_3D_orientation(listener_, 0, 1, 0, 0, 0, -1); });
    });
    for (int q = 1; q <= 4; ++q) renderInto(block, firstOnTheLeft, q);
    host.join();
    ASSERT_TRUE(changed) << "the pass never reached the holder voice";

    int earliest = 99, latest = -1;
    for (int first : firstOnTheLeft) {
        ASSERT_GE(first, 1) << "a voice never moved";
        earliest = std::min(earliest, first);
        latest = std::max(latest, first);
    }
    if (GetParam()) {
        // Committed inside quantum 1, run at the start of the next pass.
        EXPECT_EQ(earliest, 2);
        EXPECT_EQ(latest, 2);
    } else {
        // The proof that the measure can fail: at once, the voices the pass
        // had not mixed yet change in it, the others in the next.
        EXPECT_EQ(earliest, 1);
        EXPECT_EQ(latest, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, ListenerChangeInOnePass, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "InOneOperationSet" : "AtOnce";
                         });

}  // namespace
}  // namespace quendra::test
