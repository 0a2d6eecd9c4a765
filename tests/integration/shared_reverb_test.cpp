// The shared reverb against one reverb per slot, on the real engine, offline:
// the same calls in both graphs give the same sound, sample for sample,
// within a millionth of full scale wherever that is possible; and a shared
// reverb rests once its tails are over and wakes for the next sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/volumes.h"
#include "core/entries.h"
#include "platform/posix/quendra_offline.h"
#include "reverb/groups.h"
#include "render_support.h"

namespace quendra::test {
namespace {

using volumes::kUnity;

// Of full scale, or of the peak where a scene goes beyond it: a reverb of a sum
// and the sum of the reverbs round alike only up to the float's precision.
constexpr double kExact = 1e-6;
// A tail that rings on with the parameters it had while its slot changes apart
// from the other slots whose tails ring in the same reverb, or the other way
// round. Measured on 40 random scenes with the levels apart: 1.23 at most
// (docs/mix.md); the difference is the tail itself, and is over with it.
constexpr double kSplitTail = 1.5;

// Play binds a sound and starts it; Start starts what is bound again (while
// it plays, a second submission queues behind the first), `loops` 0 endless.
enum class Kind { Play, Start, Effects, Occlusion, Room, End, Release, Stop, Resume, Move, Cycle };

struct Event {
    uint32_t quantum;
    Kind kind;
    int voice = 0;
    float value = 0.0f;
    int sound = 0;
    uint32_t loops = 1;
    float x = 0.0f, z = 0.0f;
};

struct Sequence {
    std::string name;
    uint32_t quanta;
    std::vector<Event> events;
};

constexpr int kVoices = 6;
const float kLevels[] = {0.0f, 0.25f, 0.5f, 1.0f, -1.0f, 0.316f};

// A burst of noise, a tone or a sweep, under a second.
std::vector<std::vector<int16_t>> makeSounds() {
    std::vector<std::vector<int16_t>> sounds;
    std::mt19937 noise(7);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    const uint32_t lengths[] = {2400, 9600, 24000, 4800};
    for (int k = 0; k < 4; ++k) {
        std::vector<int16_t> pcm(lengths[k]);
        for (size_t i = 0; i < pcm.size(); ++i) {
            const double t = double(i) / kRate;
            double v = k == 0 ? white(noise) : std::sin(2.0 * M_PI * (220.0 * (k + 1) + 400.0 * t * k) * t);
            v *= 0.4 * std::min(1.0, double(pcm.size() - i) / 240.0);
            pcm[i] = int16_t(std::lround(v * 32767.0));
        }
        sounds.push_back(std::move(pcm));
    }
    return sounds;
}

// `apart`: effects levels per voice, changed at any time, and voices released
// while their tails ring; else one level for the whole scene, and voices only
// ended, so that every slot's parameters change with the room alike.
Sequence randomSequence(uint32_t seed, uint32_t quanta, bool apart) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    Sequence s{std::string(apart ? "levels apart" : "levels alike") + ", seed " + std::to_string(seed), quanta, {}};
    const float sceneLevel = kLevels[pick(6)];
    for (uint32_t q = 0; q < quanta - 60; q += 1 + pick(12)) {
        Event e{q, Kind::Play};
        const int roll = pick(100);
        e.voice = pick(kVoices);
        if (roll < 30) {
            e.kind = Kind::Play;
            e.sound = pick(4);
            e.loops = 1 + pick(2);
            e.value = !apart ? sceneLevel : pick(3) == 0 ? NAN : kLevels[pick(6)];  // NaN: left as it is
            e.x = float(pick(21) - 10);
            e.z = float(pick(21) - 10);
        } else if (roll < 48) {
            e.kind = apart ? Kind::Effects : Kind::Move;
            e.value = kLevels[pick(6)];
        } else if (roll < 58) {
            e.kind = Kind::Occlusion;
            e.value = float(pick(5)) / 4.0f;
        } else if (roll < 66) {
            e.kind = Kind::Room;
            e.value = float(pick(23));
        } else if (roll < 74) {
            e.kind = Kind::End;
        } else if (roll < 82) {
            e.kind = apart ? Kind::Release : Kind::End;
        } else if (roll < 87) {
            e.kind = Kind::Stop;
        } else if (roll < 92) {
            e.kind = Kind::Resume;
        } else if (roll < 98) {
            e.kind = Kind::Move;
            e.x = float(pick(21) - 10);
            e.z = float(pick(21) - 10);
        } else {
            e.kind = Kind::Cycle;
        }
        s.events.push_back(e);
    }
    return s;
}

// Starts, restarts (while playing and after), loop counts among them endless
// ones, releases, stops, resumes and effects levels apart, at random, in the
// room of activation; then nothing for `quiet` quanta but what loops on.
Sequence churnSequence(uint32_t seed, uint32_t churn, uint32_t quiet) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    const uint32_t loopCounts[] = {0, 1, 2, 40};
    Sequence s{"churn, seed " + std::to_string(seed), churn + quiet, {}};
    for (uint32_t q = 0; q < churn; q += 1 + pick(6)) {
        Event e{q, Kind::Start};
        e.voice = pick(kVoices);
        e.loops = loopCounts[pick(4)];
        const int roll = pick(100);
        if (roll < 35) {
            e.kind = Kind::Play;
            e.sound = pick(4);
            e.loops = 1 + pick(2);
            e.value = pick(3) == 0 ? NAN : kLevels[pick(6)];
            e.x = float(pick(21) - 10);
            e.z = float(pick(21) - 10);
            s.events.push_back(e);
            if (pick(2) == 0) continue;
            // Started again while it plays.
            e = {q + 1 + pick(4), Kind::Start, e.voice, 0.0f, 0, loopCounts[pick(4)]};
        } else if (roll < 50) {
            e.kind = Kind::Start;
        } else if (roll < 70) {
            e.kind = Kind::Effects;
            e.value = kLevels[pick(6)];
        } else if (roll < 80) {
            e.kind = Kind::Release;
        } else if (roll < 90) {
            e.kind = Kind::Stop;
        } else {
            e.kind = Kind::Resume;
        }
        s.events.push_back(e);
    }
    std::stable_sort(s.events.begin(), s.events.end(),
                     [](const Event& a, const Event& b) { return a.quantum < b.quantum; });
    return s;
}

// The ends of sample the host was told of, by voice.
int gEnds[kVoices] = {};
void QAPI countEnd(HostValue voice) { ++gEnds[voice]; }

struct Outcome {
    Render render;
    int inexact = 0;
    uint32_t firstInexact = ~0u;  // the quantum of the first inexact change
    // Voice 0's status and the ends it was told of, after each quantum.
    std::vector<uint32_t> status;
    std::vector<int> ends;
};

class SharedReverb : public ::testing::Test {
protected:
    void SetUp() override { sounds_ = makeSounds(); }
    void TearDown() override { unsetenv("QUENDRA_SHARED_REVERB"); }

    void activate(const char* sharing) {
        ASSERT_EQ(setenv("QUENDRA_SHARED_REVERB", sharing, 1), 0);
        ASSERT_EQ(quendra_offline_enable(kRate, 2), 0);
        ASSERT_EQ(M3D_startup(), 0);
        // The room type outlives an activation.
        M3D_set_3D_room_type(0);
        ASSERT_EQ(M3D_activate(1), 0);
        ASSERT_EQ(reverbGroupsOn(), std::string(sharing) == "on");
    }
    void deactivate() {
        EXPECT_EQ(M3D_activate(0), 0);
        EXPECT_EQ(M3D_shutdown(), 0);
    }

    void apply(const Event& e, ObjectHandle (&voices)[kVoices], int& inexact) {
        ObjectHandle& v = voices[e.voice];
        switch (e.kind) {
            case Kind::Play: {
                if (!v) v = M3D_allocate_3D_sample_handle();
                if (!v) return;
                const std::vector<int16_t>& pcm = sounds_[size_t(e.sound)];
                const SampleDataInfo info = {1, pcm.data(), uint32_t(pcm.size() * 2), kRate, 16, 1};
                if (!M3D_set_3D_sample_data(v, &info)) return;
                M3D_set_3D_EOS(HostValue(e.voice), v, countEnd);
                M3D_set_3D_sample_volume(v, kUnity);
                if (!std::isnan(e.value)) M3D_set_3D_sample_effects_level(v, e.value);
                M3D_set_3D_sample_loop_count(v, e.loops);
                M3D_set_3D_position(v, e.x, 0.0f, e.z);
                M3D_start_3D_sample(v);
                return;
            }
            case Kind::Start:
                M3D_set_3D_sample_loop_count(v, e.loops);
                return M3D_start_3D_sample(v);
            case Kind::Effects: return M3D_set_3D_sample_effects_level(v, e.value);
            case Kind::Occlusion: return M3D_set_3D_sample_occlusion(v, e.value);
            case Kind::Room: return M3D_set_3D_room_type(int32_t(e.value));
            case Kind::End: return M3D_end_3D_sample(v);
            case Kind::Release:
                M3D_release_3D_sample_handle(v);
                v = 0;
                return;
            case Kind::Stop: return M3D_stop_3D_sample(v);
            case Kind::Resume: return M3D_resume_3D_sample(v);
            case Kind::Move: return M3D_set_3D_position(v, e.x, 0.0f, e.z);
            case Kind::Cycle:
                inexact += reverbGroupCounts().inexact;
                EXPECT_EQ(M3D_activate(0), 0);
                EXPECT_EQ(M3D_activate(1), 0);
                for (ObjectHandle& h : voices) h = 0;
                return;
        }
    }

    Outcome play(const Sequence& s, const char* sharing) {
        Outcome out;
        activate(sharing);
        ObjectHandle voices[kVoices] = {};
        for (int& ends : gEnds) ends = 0;
        std::vector<float> block(size_t(kQuantum) * 2);
        out.render.channels = 2;
        size_t next = 0;
        for (uint32_t q = 0; q < s.quanta; ++q) {
            while (next < s.events.size() && s.events[next].quantum == q) apply(s.events[next++], voices, out.inexact);
            if (out.firstInexact == ~0u && out.inexact + reverbGroupCounts().inexact > 0) out.firstInexact = q;
            if (quendra_offline_render(block.data(), kQuantum) != kQuantum) break;
            out.render.samples.insert(out.render.samples.end(), block.begin(), block.end());
            out.status.push_back(M3D_3D_sample_status(voices[0]));
            out.ends.push_back(gEnds[0]);
        }
        out.inexact += reverbGroupCounts().inexact;
        deactivate();
        return out;
    }

    std::vector<std::vector<int16_t>> sounds_;
};

struct Difference {
    double largest = 0.0;
    uint32_t quantum = 0;  // where it is
};

// Over the quanta [from, until).
Difference largestDifference(const Render& a, const Render& b, uint32_t from = 0, uint32_t until = ~0u) {
    Difference d;
    if (a.samples.size() != b.samples.size()) d.largest = INFINITY;
    const size_t end = std::min({a.samples.size(), b.samples.size(), size_t(until) * kQuantum * 2});
    for (size_t i = size_t(from) * kQuantum * 2; i < end; ++i) {
        const double here = std::fabs(a.samples[i] - b.samples[i]);
        if (here > d.largest) d = {here, uint32_t(i / 2 / kQuantum)};
    }
    return d;
}

double peakOf(const Render& r) {
    double peak = 0.0;
    for (float v : r.samples) peak = std::max(peak, double(std::fabs(v)));
    return peak;
}

// `agreeFrom`: where the tails an inexact change left are over.
void expectAlike(const Sequence& s, const Outcome& own, const Outcome& shared, uint32_t agreeFrom = ~0u) {
    const Difference d = largestDifference(own.render, shared.render);
    const double difference = d.largest;
    std::printf("%s: largest difference %.3g in quantum %u (peak %.3g), %d inexact change(s)\n", s.name.c_str(),
                difference, d.quantum, peakOf(own.render), shared.inexact);
    const double exact = kExact * std::max(1.0, peakOf(own.render));
    EXPECT_GT(peakOf(own.render), 0.01) << s.name << ": the sequence was heard";
    EXPECT_EQ(own.inexact, 0);
    EXPECT_LE(difference, shared.inexact ? kSplitTail : exact) << s.name;
    // Up to the first inexact change the two graphs agree.
    const Difference before = largestDifference(own.render, shared.render, 0, shared.firstInexact);
    EXPECT_LE(before.largest, exact) << s.name << ": before the first inexact change, in quantum " << before.quantum;
    if (agreeFrom < s.quanta) {
        const Difference after = largestDifference(own.render, shared.render, agreeFrom);
        std::printf("%s: from quantum %u on, largest difference %.3g\n", s.name.c_str(), agreeFrom, after.largest);
        EXPECT_LE(after.largest, exact) << s.name << ": once the tails are over, in quantum " << after.quantum;
    }
}

// Rooms changing, effects levels, occlusion, voices ending and restarting,
// deactivation and activation, all at random. With the levels alike every
// change is one the shared reverbs follow exactly; apart, some leave a tail
// ringing with the parameters it had (`inexact` counts them).
TEST_F(SharedReverb, RandomScenesSoundAsWithOneReverbPerSlot) {
    for (bool apart : {false, true})
        for (uint32_t seed : {1u, 2u, 3u}) {
            const Sequence s = randomSequence(seed, 250, apart);
            const Outcome own = play(s, "off");
            const Outcome shared = play(s, "on");
            expectAlike(s, own, shared);
            if (!apart) {
                EXPECT_EQ(shared.inexact, 0) << s.name;
            }
        }
}

// The sequences the two graphs cannot agree on, and those next to them that
// they must: `inexact` says which.
TEST_F(SharedReverb, ATailRingsOnInTheReverbItsSlotLeft) {
    const auto play2 = [](uint32_t quanta, std::vector<Event> tail) {
        std::vector<Event> events = {
            {0, Kind::Play, 0, 1.0f, 0, 1, -3.0f, 2.0f},
            {0, Kind::Play, 1, 1.0f, 3, 1, 3.0f, 2.0f},
        };
        events.insert(events.end(), tail.begin(), tail.end());
        return Sequence{"", quanta, events};
    };
    // In GENERIC and ROOM the tails are 120 dB down in 3 s.
    constexpr uint32_t kQuanta = 500, kOver = 330;
    struct Case {
        const char* name;
        Sequence sequence;
        bool inexact;
    } cases[] = {
        // Both tails ring in one reverb; one slot changes apart.
        {"one of two ringing slots changes its level", play2(kQuanta, {{12, Kind::Effects, 1, 0.25f}}), true},
        // Both change alike: the reverb changes with them.
        {"a room change for both", play2(kQuanta, {{12, Kind::Room, 0, 2.0f}}), false},
        // The other's tail is over before the change.
        {"a change once the other's tail is over",
         play2(kQuanta, {{10, Kind::Release, 0}, {480, Kind::Effects, 1, 0.25f}, {481, Kind::Play, 0, 0.5f, 1, 1}}),
         false},
        // The changing slot's sound is over; it leaves nothing behind.
        {"a change of a slot whose tail is over",
         play2(kQuanta, {{10, Kind::End, 1}, {480, Kind::Effects, 1, 0.25f}, {482, Kind::Play, 1, NAN, 2, 1}}),
         false},
        // A released slot keeps ringing while the room changes for the others.
        {"a room change while a released slot rings",
         play2(kQuanta, {{8, Kind::Release, 0}, {12, Kind::Room, 0, 2.0f}}), true},
    };
    for (Case& c : cases) {
        c.sequence.name = c.name;
        const Outcome own = play(c.sequence, "off");
        const Outcome shared = play(c.sequence, "on");
        expectAlike(c.sequence, own, shared, 12 + kOver);
        EXPECT_EQ(shared.inexact != 0, c.inexact) << c.name;
    }
}

// A start while a sample plays queues its buffer behind the one playing: the
// sample plays on, so it stays Playing, the host is told of its end once, when
// the last submission ends, and its reverb runs as long as it feeds it. A
// shared reverb that rested at the first end would pass the voice on dry.
TEST_F(SharedReverb, ASampleStartedWhilePlayingSoundsUntilItsLastSubmissionEnds) {
    constexpr uint32_t kQuiet = 1000;  // 10 s
    // Sound 1 plays 20 quanta; the quantum in which its end is told.
    const Sequence once = {"once", 100, {{0, Kind::Play, 0, NAN, 1, 1}}};
    const Outcome probe = play(once, "off");
    const uint32_t firstEnd = uint32_t(std::find(probe.ends.begin(), probe.ends.end(), 1) - probe.ends.begin());
    ASSERT_LT(firstEnd, once.quanta);
    EXPECT_EQ(probe.status[firstEnd - 1], uint32_t(Playing));
    EXPECT_EQ(probe.status[firstEnd], uint32_t(Done));
    struct Case {
        const char* name;
        uint32_t restartAt;
        uint32_t loops;      // of the second start; 0 endless
        uint32_t lastEnd;    // the quantum in which the end is told; ~0u: never
    } cases[] = {
        {"a playing one-shot restarted as an endless loop", 5, 0, ~0u},
        {"a one-shot started twice", 5, 1, firstEnd + 20},
        // Past the three decay times after the first end at which a reverb
        // that went by that end would rest.
        {"a one-shot started again for 6 s", 5, 30, firstEnd + 30 * 20},
        {"started while the end of the first lands in the same quantum", firstEnd, 30, firstEnd + 30 * 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t sounding = c.lastEnd == ~0u ? 600 : c.lastEnd;
        const Sequence s = {c.name, sounding + kQuiet,
                            {{0, Kind::Play, 0, NAN, 1, 1}, {c.restartAt, Kind::Start, 0, 0.0f, 0, c.loops}}};
        const Outcome own = play(s, "off");
        const Outcome shared = play(s, "on");
        expectAlike(s, own, shared);
        EXPECT_EQ(shared.inexact, 0);
        for (const Outcome* o : {&own, &shared}) {
            for (uint32_t q = 0; q < s.quanta; ++q) {
                const bool ended = q >= c.lastEnd;
                ASSERT_EQ(o->status[q], uint32_t(ended ? Done : Playing)) << "quantum " << q;
                ASSERT_EQ(o->ends[q], ended ? 1 : 0) << "quantum " << q;
            }
        }
    }
}

// The soak that found a shared reverb resting under a voice that still fed
// it: restarts of playing samples, endless loops, releases and effects levels
// apart, then quiet. Once the tails that inexact changes left are over (3.5 s
// in GENERIC is 140 dB) the two graphs agree, also past three decay times
// after a restarted sample's first end, where its reverb would rest if it
// went by that end rather than by what the voice still has queued.
TEST_F(SharedReverb, ChurnOfRestartsLoopsAndReleasesSoundsAsWithOneReverbPerSlot) {
    constexpr uint32_t kChurn = 400, kQuiet = 600, kTailsOver = 350;
    for (uint32_t seed = 11; seed <= 16; ++seed) {
        const Sequence s = churnSequence(seed, kChurn, kQuiet);
        const Outcome own = play(s, "off");
        const Outcome shared = play(s, "on");
        expectAlike(s, own, shared, kChurn + kTailsOver);
    }
}

// Nothing playing: once the tails are over no reverb runs; a start wakes its
// reverb before its first pass, so that nothing of it is lost.
TEST_F(SharedReverb, RestsWhenTheTailsAreOverAndWakesForTheNextSound) {
    const Sequence s = {"rest and wake", 700,
                        {{0, Kind::Play, 0, NAN, 0, 1}, {600, Kind::Play, 1, NAN, 3, 1, 2.0f, 2.0f}}};
    activate("on");
    ObjectHandle voices[kVoices] = {};
    int inexact = 0;
    std::vector<float> block(size_t(kQuantum) * 2);
    int awakeAt[700] = {};
    for (uint32_t q = 0; q < s.quanta; ++q) {
        for (const Event& e : s.events)
            if (e.quantum == q) apply(e, voices, inexact);
        ASSERT_EQ(quendra_offline_render(block.data(), kQuantum), kQuantum);
        awakeAt[q] = reverbGroupCounts().awake;
    }
    EXPECT_EQ(reverbGroupCounts().made, 1) << "one group for two slots of equal parameters";
    deactivate();
    EXPECT_EQ(awakeAt[1], 1);
    // GENERIC's tail: three times 1.49 s after 18 ms of delays, and the margin.
    EXPECT_EQ(awakeAt[520], 0) << "resting once the tail is over";
    EXPECT_EQ(awakeAt[600], 1) << "awake for the next sound";
    // And what rest and wake did is inaudible: the per-slot graph agrees.
    expectAlike(s, play(s, "off"), play(s, "on"));
}

}  // namespace
}  // namespace quendra::test
