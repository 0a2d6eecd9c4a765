// The voice changes of one host call as one operation set, where the engine
// defers them: every voice call of the call in one set of its own, committed
// once after the last; changes that must apply at once, and every call on an
// engine without the fact, exactly as before.
#include "core/voice_changes.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/volumes.h"
#include "core/entries.h"
#include "fake/provider_fixture.h"
#include "policy/engine_choices.h"

namespace quendra::fake {
namespace {

const int16_t kData[64] = {};

using volumes::kUnity;

// The operation set a voice or engine call was given: its last argument.
std::string setOf(const Call& call) { return call.args.substr(call.args.rfind(',') + 1); }

bool isVoiceChange(const Call& call) {
    for (const char* m : {"SetOutputMatrix", "SetFrequencyRatio", "SetVolume", "SetOutputFilterParameters", "Start"})
        if (call.method == m) return true;
    return false;
}

// What one host call gave the engine: the set of each voice change, and the
// commits with where they came among the calls.
struct Changes {
    std::vector<std::string> sets;  // in order
    std::vector<std::string> commits;
    bool commitLast = false;  // a commit, and no voice change after it
};

Changes changesOf(const FakePlatform& fake) {
    Changes c;
    for (const Call& call : fake.calls()) {
        if (call.method == "CommitChanges") {
            c.commits.push_back(call.args);
            c.commitLast = true;
        } else if (isVoiceChange(call)) {
            c.sets.push_back(setOf(call));
            c.commitLast = false;
        }
    }
    return c;
}

class OperationSets : public ProviderTest {
protected:
    // An engine that defers sets (or not), with `count` bound samples.
    void build(bool defers, int count = 2) {
        buildEngineDirectly(fake);
        gEngine.choices.operationSets.on = defers;
        for (int i = 0; i < count; ++i) {
            SampleSlot& slot = takeSlot();
            bindDirectly(fake, slot, kData + i, sizeof kData - 2 * i);
            slot.volume = kUnity;
            samples.push_back(handleOf(&slot));
        }
        fake.clearCalls();
    }
    std::vector<ObjectHandle> samples;
};

TEST_F(OperationSets, TheEngineFactDecides) {
    const struct {
        platform::EngineKind kind;
        bool defers;
    } cases[] = {{platform::EngineKind::FAudio, true},
                 {platform::EngineKind::WineBuiltin, true},
                 {platform::EngineKind::WindowsDll, false},
                 {platform::EngineKind::Unknown, false}};
    for (const auto& c : cases) {
        platform::EngineIdentity identity;
        identity.kind = c.kind;
        EXPECT_EQ(policy::decideEngine({}, identity).operationSets.on, c.defers) << platform::engineKindName(c.kind);
    }
    // The fake reports a correct engine by default: its calls stay as they are.
    EXPECT_FALSE(policy::decideEngine({}, fake.engineIdentity).operationSets.on);
}

TEST_F(OperationSets, EachHostCallsChangesGoInOneSetCommittedOnceAfterTheLast) {
    build(true, 3);
    const ObjectHandle listener = M3D_3D_open_listener();
    const struct {
        const char* call;
        std::function<void()> make;
        size_t changes;  // voice changes the call makes
    } cases[] = {
        {"a setter", [&] { M3D_set_3D_sample_volume(samples[0], kUnity); }, 6},
        {"a position", [&] { M3D_set_3D_position(samples[1], 1, 2, 3); }, 6},
        {"a listener change mixing every sample", [&] { M3D_set_3D_position(listener, 1, 0, 0); }, 3 * 6},
        {"a listener turn", [&] { M3D_set_3D_orientation(listener, 0, 1, 0, 0, 0, -1); }, 3 * 6},
    };
    std::set<std::string> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        fake.clearCalls();
        c.make();
        const Changes made = changesOf(fake);
        ASSERT_EQ(made.sets.size(), c.changes);
        ASSERT_EQ(made.commits.size(), 1u);
        EXPECT_TRUE(made.commitLast);
        EXPECT_NE(made.commits[0], "0");
        for (const std::string& s : made.sets) EXPECT_EQ(s, made.commits[0]);
        // A set of its own: no earlier call's.
        EXPECT_TRUE(seen.insert(made.commits[0]).second) << made.commits[0];
    }
}

TEST_F(OperationSets, WhatMustApplyAtOnceAndEveryCallOfAnEngineWithoutSetsApplyAtOnce) {
    const struct {
        const char* call;
        bool defers;
        std::function<void()> make;
    } cases[] = {
        // Queued, a Start would run after a Stop made at once before the next pass.
        {"a start", true, [this] { M3D_start_3D_sample(samples[0]); }},
        {"a resume", true, [this] { M3D_resume_3D_sample(samples[0]); }},
        {"a setter inside the end-of-buffer notification", true,
         [this] {
             M3D_start_3D_sample(samples[0]);
             M3D_set_3D_EOS(samples[1], samples[0],
                            [](HostValue sample) { M3D_set_3D_sample_volume(sample, kUnity); });
             fake.clearCalls();
             fake.finishBuffer(gEngine.slots[0].sourceVoice);
         }},
        {"a setter, on an engine without sets", false,
         [this] { M3D_set_3D_sample_volume(samples[0], kUnity); }},
        {"a listener change, on an engine without sets", false,
         [this] { M3D_set_3D_position(M3D_3D_open_listener(), 1, 0, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        resetProviderState();
        samples.clear();
        build(c.defers);
        c.make();
        const Changes made = changesOf(fake);
        EXPECT_FALSE(made.sets.empty());
        for (const std::string& s : made.sets) EXPECT_EQ(s, "0");
        EXPECT_TRUE(made.commits.empty());
    }
}

TEST_F(OperationSets, SetsAreUniqueAcrossThreads) {
    buildEngineDirectly(fake);
    gEngine.choices.operationSets.on = true;
    fake.recording = false;  // the fake's log is for one thread
    constexpr int kThreads = 4, kCalls = 2000;
    std::vector<std::vector<uint32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < kCalls; ++i) {
                VoiceChanges changes;
                const uint32_t first = changes.set();
                // One set for the whole call.
                if (changes.set() != first) ids[t].push_back(0);
                ids[t].push_back(first);
            }
        });
    for (auto& t : threads) t.join();
    std::set<uint32_t> all;
    for (const auto& perThread : ids)
        for (uint32_t id : perThread) {
            EXPECT_NE(id, XAUDIO2_COMMIT_NOW);
            all.insert(id);
        }
    EXPECT_EQ(all.size(), size_t(kThreads) * kCalls);
}

}  // namespace
}  // namespace quendra::fake
