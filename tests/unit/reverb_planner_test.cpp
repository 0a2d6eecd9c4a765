// The reverb planner on its own: what a change of slots' reverb parameters
// asks of the shared groups (docs/mix.md, "Changes"), where slots go, and
// when a group rests. No engine: a plan is carried out here as the groups
// carry it out when the engine makes everything asked of it.
#include "reverb/planner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quendra {
namespace {

// A late field that falls 60 dB a second, with no delays: its tail is 303
// passes (three seconds, and a pass and two more for a voice stopped
// mid-pass), and what is left of a sound k passes after its slot stopped is
// 10^(-3 (k-1) / 100).
ReverbParameters reverbOf(float roomFilter, float decaySeconds = 1.0f) {
    ReverbParameters p = {};
    p.WetDryMix = 100.0f;
    p.DecayTime = decaySeconds;
    p.RoomFilterMain = roomFilter;
    return p;
}
const ReverbParameters kA = reverbOf(-10.0f), kB = reverbOf(-6.0f), kC = reverbOf(0.0f);
constexpr int kTailPasses = 303;

bool equal(const ReverbParameters& a, const ReverbParameters& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Where a slot's sound is at the change.
struct SlotState {
    enum Kind { Silent, Sounding, Stopped } kind;
    int passesAgo = 0;  // Stopped: passes since
};
const SlotState kSilent = {SlotState::Silent};
const SlotState kSounding = {SlotState::Sounding};
SlotState stopped(int passesAgo) { return {SlotState::Stopped, passesAgo}; }

struct Move {
    int slot;
    int group;
    GroupPreparation preparation;
    bool sounding;  // what the move answers: its group is woken
};

bool operator==(const Move& a, const SlotMove& b) {
    return a.slot == b.slot && a.group == b.to.group && a.preparation == b.to.preparation;
}

class ReverbPlannerTest : public ::testing::Test {
protected:
    void SetUp() override { planner->reset(kA); }

    // A slot's first binding: its submix feeds a group of its parameters.
    int bind(int slot) {
        const GroupReservation r = planner->reserveGroupFor(slot);
        if (r.preparation == GroupPreparation::Make) planner->groupMade(r.group);
        planner->joinGroup(slot, r.group);
        return r.group;
    }
    void start(int slot) {
        planner->slotStartsSounding(slot);
        (void)planner->wakeGroup(planner->groupOf(slot));
    }
    // The groups put to rest in `count` passes.
    std::vector<int> passes(int count) {
        std::vector<int> all;
        for (int k = 0; k < count; ++k) {
            int rested[kReverbGroupCount];
            const int restedCount = planner->countPass(rested);
            all.insert(all.end(), rested, rested + restedCount);
        }
        return all;
    }
    // Every slot of `states` bound (into group 0, all of kA's parameters),
    // then started, stopped and the passes run so that each is as it says.
    void arrange(const std::vector<SlotState>& states) {
        int longest = 0;
        for (int slot = 0; slot < int(states.size()); ++slot) {
            EXPECT_EQ(bind(slot), 0);
            if (states[slot].kind != SlotState::Silent) start(slot);
            if (states[slot].kind == SlotState::Stopped) longest = std::max(longest, states[slot].passesAgo);
        }
        for (int ago = longest; ago >= 0; --ago) {
            for (int slot = 0; slot < int(states.size()); ++slot)
                if (states[slot].kind == SlotState::Stopped && states[slot].passesAgo == ago)
                    planner->slotStopsSounding(slot);
            if (ago > 0) passes(1);
        }
    }
    ReverbPlan change(const std::vector<std::pair<int, ReverbParameters>>& changes) {
        std::vector<int> slots;
        std::vector<ReverbParameters> parameters;
        for (const auto& [slot, p] : changes) {
            slots.push_back(slot);
            parameters.push_back(p);
        }
        return planner->planSlotChanges(slots.data(), parameters.data(), int(slots.size()));
    }
    // As the groups do when the engine makes every group asked for; what
    // each move answered goes to `sounding`.
    void carryOut(const ReverbPlan& plan, std::vector<bool>* sounding = nullptr) {
        for (int k = 0; k < plan.moveCount; ++k) {
            const SlotMove& move = plan.moves[k];
            ASSERT_GE(move.to.group, 0);
            if (move.to.preparation == GroupPreparation::Make) planner->groupMade(move.to.group);
            const bool moveSounds = planner->moveSlot(move.slot, move.to.group);
            if (moveSounds) (void)planner->wakeGroup(move.to.group);
            if (sounding) sounding->push_back(moveSounds);
        }
    }
    // Every slot's submix feeds a group of its own parameters.
    void expectEverySlotInAGroupOfItsParameters(int slots) {
        for (int slot = 0; slot < slots; ++slot) {
            const int group = planner->groupOf(slot);
            ASSERT_GE(group, 0) << "slot " << slot;
            EXPECT_TRUE(equal(planner->parametersOf(group), planner->slotParameters(slot))) << "slot " << slot;
        }
    }

    std::unique_ptr<ReverbPlanner> planner = std::make_unique<ReverbPlanner>();
};

struct ChangeCase {
    const char* name;
    std::vector<SlotState> slots;
    std::vector<std::pair<int, ReverbParameters>> changes;
    std::vector<int> retuned;
    ReverbParameters groupZeroAfter;
    std::vector<Move> moves;
    bool exact;
};

// The cases of docs/mix.md. Every slot begins in group 0 with kA; the groups
// a slot moves to are made at the first free entries, 1 and on.
const ChangeCase kChangeCases[] = {
    {"one slot alone, its tail over: it moves", {stopped(400)}, {{0, kB}}, {}, kA,
     {{0, 1, GroupPreparation::Make, false}}, true},
    {"one slot alone, sounding: its group changes with it", {kSounding}, {{0, kB}}, {0}, kB, {}, true},
    {"one slot alone, its tail ringing: its group changes with it", {stopped(50)}, {{0, kB}}, {0}, kB, {}, true},
    {"every ringing slot changes alike, a silent one with them", {kSounding, stopped(20), kSilent},
     {{0, kB}, {1, kB}, {2, kB}}, {0}, kB, {}, true},
    {"every ringing slot changes alike; a silent one the change does not reach moves out",
     {kSounding, kSounding, kSilent}, {{0, kB}, {1, kB}}, {0}, kB, {{2, 1, GroupPreparation::Make, false}}, true},
    {"one of two sounding slots changes: it moves, its tail rings on unchanged", {kSounding, kSounding},
     {{1, kB}}, {}, kA, {{1, 1, GroupPreparation::Make, true}}, false},
    {"one of two ringing slots changes, the louder: the group follows it, the other moves out",
     {stopped(50), kSounding}, {{1, kB}}, {0}, kB, {{0, 1, GroupPreparation::Make, false}}, false},
    {"one of two ringing slots changes, the fainter: it moves", {kSounding, stopped(50)}, {{1, kB}}, {}, kA,
     {{1, 1, GroupPreparation::Make, false}}, false},
    {"a released slot rings through a room change as loud: the changed slot moves", {kSounding, stopped(0)},
     {{0, kB}}, {}, kA, {{0, 1, GroupPreparation::Make, true}}, false},
    {"a released slot rings through a room change, fainter: the group changes, the released slot moves out",
     {kSounding, stopped(30)}, {{0, kB}}, {0}, kB, {{1, 1, GroupPreparation::Make, false}}, false},
    {"a released slot whose tail is over: the group changes, the released slot moves out", {kSounding, stopped(400)},
     {{0, kB}}, {0}, kB, {{1, 1, GroupPreparation::Make, false}}, true},
    {"slots change apart: the group follows the heavier side, the other moves", {kSounding, kSounding, kSounding},
     {{0, kB}, {1, kC}, {2, kB}}, {0}, kB, {{1, 1, GroupPreparation::Make, true}}, false},
    {"two slots move to the same new parameters: one group for both", {kSounding, kSounding, kSounding, kSounding},
     {{2, kB}, {3, kB}}, {}, kA, {{2, 1, GroupPreparation::Make, true}, {3, 1, GroupPreparation::None, true}},
     false},
};

TEST_F(ReverbPlannerTest, EachCaseOfAChangePlansItsRetunesAndMoves) {
    for (const ChangeCase& c : kChangeCases) {
        SCOPED_TRACE(c.name);
        planner->reset(kA);
        arrange(c.slots);
        const ReverbPlan plan = change(c.changes);
        EXPECT_EQ(std::vector<int>(plan.retunedGroups, plan.retunedGroups + plan.retunedCount), c.retuned);
        EXPECT_TRUE(equal(planner->parametersOf(0), c.groupZeroAfter));
        ASSERT_EQ(plan.moveCount, int(c.moves.size()));
        for (int k = 0; k < plan.moveCount; ++k) EXPECT_TRUE(c.moves[k] == plan.moves[k]) << "move " << k;
        EXPECT_EQ(planner->inexactChanges(), c.exact ? 0 : 1);
        std::vector<bool> sounding;
        carryOut(plan, &sounding);
        for (int k = 0; k < plan.moveCount; ++k) EXPECT_EQ(sounding[k], c.moves[k].sounding) << "move " << k;
        expectEverySlotInAGroupOfItsParameters(int(c.slots.size()));
    }
}

// A slot that starts or stops sounding between the plan and its move (a
// start on another host thread wakes the group it still feeds then): the
// move answers what the slot does when it moves, so that the group it joins
// is woken if, and only if, it sounds into it.
TEST_F(ReverbPlannerTest, AMoveAnswersWhetherTheSlotSoundsWhenItMoves) {
    struct Case {
        const char* name;
        SlotState before;
        bool startsSounding;
        bool sounds;
    };
    const Case cases[] = {
        {"started after the plan", kSilent, true, true},
        {"stopped after the plan", kSounding, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        planner->reset(kA);
        // The other slot keeps group 0 to itself, so the changed one moves.
        arrange({kSounding, c.before});
        const ReverbPlan plan = change({{1, kB}});
        ASSERT_EQ(plan.moveCount, 1);
        ASSERT_EQ(plan.moves[0].slot, 1);
        const int to = plan.moves[0].to.group;
        ASSERT_EQ(plan.moves[0].to.preparation, GroupPreparation::Make);
        planner->groupMade(to);
        if (c.startsSounding) {
            planner->slotStartsSounding(1);
            EXPECT_FALSE(planner->wakeGroup(planner->groupOf(1)));  // group 0, awake already
        } else {
            planner->slotStopsSounding(1);
        }
        EXPECT_EQ(planner->moveSlot(1, to), c.sounds);
        EXPECT_TRUE(planner->isResting(to));
        if (c.sounds) EXPECT_TRUE(planner->wakeGroup(to));
    }
}

// Parameters equal to a slot's own, and slots that are none, change nothing.
TEST_F(ReverbPlannerTest, AChangeToTheSameParametersPlansNothing) {
    arrange({kSounding, kSilent});
    const ReverbPlan plan = change({{0, kA}, {1, kA}, {-1, kB}, {kSlotCount, kB}});
    EXPECT_EQ(plan.retunedCount, 0);
    EXPECT_EQ(plan.moveCount, 0);
    EXPECT_EQ(planner->inexactChanges(), 0);
    EXPECT_TRUE(equal(planner->parametersOf(0), kA));
}

// A slot that leaves for parameters a made group has joins it as it is. The
// sound it leaves behind rings on where it was, and weighs there: the last
// feeder of a group changing is not every tail in it.
TEST_F(ReverbPlannerTest, ASlotJoinsAMadeGroupOfItsParametersAndItsTailStaysBehind) {
    arrange({kSounding, kSounding, kSounding});
    carryOut(change({{1, kB}}));
    ASSERT_EQ(planner->groupOf(1), 1);
    ReverbPlan plan = change({{2, kB}});
    ASSERT_EQ(plan.moveCount, 1);
    EXPECT_TRUE((Move{2, 1, GroupPreparation::None, true} == plan.moves[0]));
    carryOut(plan);
    EXPECT_EQ(planner->inexactChanges(), 2);
    // Slot 0 feeds group 0 alone now, where the other two's sound is as loud
    // as its own: it moves as well.
    plan = change({{0, kC}});
    EXPECT_EQ(plan.retunedCount, 0);
    ASSERT_EQ(plan.moveCount, 1);
    EXPECT_TRUE((Move{0, 2, GroupPreparation::Make, true} == plan.moves[0]));
    EXPECT_EQ(planner->inexactChanges(), 3);
    carryOut(plan);
    // Slot 1 goes back to group 0; half a second on, what the others left
    // there is 30 dB down, and the group follows slot 1 into its change.
    carryOut(change({{1, kA}}));
    ASSERT_EQ(planner->groupOf(1), 0) << "group 0 has kA still";
    passes(51);
    plan = change({{1, kC}});
    EXPECT_EQ(std::vector<int>(plan.retunedGroups, plan.retunedGroups + plan.retunedCount), std::vector<int>{0});
    EXPECT_EQ(plan.moveCount, 0);
    EXPECT_EQ(planner->inexactChanges(), 5);
}

// With every entry taken, a group no slot feeds is given the parameters: a
// resting one before one whose tail may still be heard, which counts as
// inexact.
TEST_F(ReverbPlannerTest, WithNoFreeEntryAnUnfedGroupIsRetunedARestingOneFirst) {
    auto distinct = [](int k) { return reverbOf(-20.0f - float(k)); };
    // Each slot moves, silent, to a group of its own, and then to another:
    // group 0 and the first 63 they left are fed by none, and all 128 made.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        bind(slot);
        carryOut(change({{slot, distinct(slot)}}));
    }
    for (int slot = 0; slot < kSlotCount - 1; ++slot) carryOut(change({{slot, distinct(kSlotCount + slot)}}));
    ASSERT_EQ(planner->madeCount(), kReverbGroupCount);
    EXPECT_EQ(planner->awakeCount(), 0);
    ASSERT_TRUE(planner->wakeGroup(0));  // a tail may ring in it
    ReverbPlan plan = change({{kSlotCount - 1, kC}});
    ASSERT_EQ(plan.moveCount, 1);
    EXPECT_TRUE((Move{kSlotCount - 1, 1, GroupPreparation::Retune, false} == plan.moves[0]));
    EXPECT_TRUE(equal(planner->parametersOf(1), kC));
    EXPECT_EQ(planner->inexactChanges(), 0);
    carryOut(plan);
    // Every unfed group awake: the first is taken, and counted.
    for (int group = 0; group < kReverbGroupCount; ++group) (void)planner->wakeGroup(group);
    plan = change({{kSlotCount - 2, kB}});
    ASSERT_EQ(plan.moveCount, 1);
    EXPECT_TRUE((Move{kSlotCount - 2, 0, GroupPreparation::Retune, false} == plan.moves[0]));
    EXPECT_EQ(planner->inexactChanges(), 1);
}

// A group rests a whole tail after its last feeder stops, never while one
// sounds; a change of its parameters while it rings counts the tail again,
// by the new ones. A wake after a rest is asked for once.
TEST_F(ReverbPlannerTest, AGroupRestsATailAfterItsLastSoundAndAfterAChangeWhileItRings) {
    arrange({kSounding, kSounding});
    planner->slotStopsSounding(0);
    for (int k = 0; k < 2 * kTailPasses; ++k) ASSERT_EQ(passes(1), std::vector<int>{}) << "slot 1 sounds";
    planner->slotStopsSounding(1);
    EXPECT_EQ(passes(kTailPasses - 1), std::vector<int>{});
    EXPECT_EQ(passes(1), std::vector<int>{0});
    EXPECT_TRUE(planner->isResting(0));
    EXPECT_EQ(planner->awakeCount(), 0);

    start(0);
    EXPECT_FALSE(planner->isResting(0));
    EXPECT_FALSE(planner->wakeGroup(0)) << "awake already";
    planner->slotStopsSounding(0);
    passes(100);
    // The only tail there changes to a room of half the decay: 153 passes
    // from the change, neither from the stop nor by the old room's time.
    const ReverbPlan plan = change({{0, reverbOf(-10.0f, 0.5f)}, {1, reverbOf(-10.0f, 0.5f)}});
    EXPECT_EQ(plan.retunedCount, 1);
    EXPECT_EQ(passes(152), std::vector<int>{});
    EXPECT_EQ(passes(1), std::vector<int>{0});
    EXPECT_TRUE(planner->wakeGroup(0));
    EXPECT_FALSE(planner->wakeGroup(0));
}

}  // namespace
}  // namespace quendra
