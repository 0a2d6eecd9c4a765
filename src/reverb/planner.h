// The decisions of reverbs shared by equal parameters (docs/mix.md), apart
// from the engine: which group each slot's submix feeds, what each group's
// parameters, tail and rest are, and what a change of the slots' parameters
// asks of the groups. A plain record with no lock and no engine call; the
// groups (reverb/groups.cpp) keep one under their lock and make the calls
// its answers ask for.
#pragma once

#include <cstdint>

#include "core/slots.h"
#include "platform/xaudio2.h"

namespace quendra {

using ReverbParameters = XAUDIO2FX_REVERB_PARAMETERS;

// Every slot can hold parameters of its own while as many groups still ring
// with sound the slots left in them.
constexpr int kReverbGroupCount = 2 * kSlotCount;

// What must happen to a group before a slot's submix may feed it.
enum class GroupPreparation {
    None,    // made already, or being made for an earlier step
    Make,    // a free entry, taken for these parameters: its submix is to be made
    Retune,  // a made group that no slot feeds, given these parameters
};

struct GroupReservation {
    int group = -1;  // none to be had
    GroupPreparation preparation = GroupPreparation::None;
};

struct SlotMove {
    int slot = -1;
    GroupReservation to;
};

// What a change of slots' parameters asks of the engine, in this order: the
// groups that take new parameters, then the slots whose submix moves.
struct ReverbPlan {
    int retunedGroups[kReverbGroupCount];
    int retunedCount = 0;
    SlotMove moves[kSlotCount];
    int moveCount = 0;
};

class ReverbPlanner {
public:
    // Every slot's parameters are `preset`, no slot feeds a group, no group
    // is made, no pass counted.
    void reset(const ReverbParameters& preset) noexcept;

    // A group of the slot's parameters, for its first submix to feed.
    [[nodiscard]] GroupReservation reserveGroupFor(int slot) noexcept;
    // The slots' new parameters, all at once; each group whose feeders change
    // gets what it becomes here, and the slots' targets are reserved. Entries
    // outside the slots, or equal to a slot's parameters, change nothing.
    [[nodiscard]] ReverbPlan planSlotChanges(const int* slots, const ReverbParameters* parameters,
                                             int count) noexcept;

    // A reserved entry got its engine objects (it rests until woken), or
    // could not: it is free again.
    void groupMade(int group) noexcept;
    void groupNotMade(int group) noexcept;
    // The group's entry is free, its engine objects gone.
    void forgetGroup(int group) noexcept;

    // The slot's submix feeds `group` from now on: its first, or one it
    // moves to, leaving its sound in the one before to ring out. A move
    // answers whether the slot sounds now: a start since the plan woke the
    // group it left, so the one it joins must be woken on this answer.
    void joinGroup(int slot, int group) noexcept;
    [[nodiscard]] bool moveSlot(int slot, int group) noexcept;
    // The group a move was planned to could not be had: the slot feeds the
    // one it fed, and takes that group's parameters as its own, so that the
    // change asked again is planned again.
    void stayInGroup(int slot) noexcept;

    // A slot sounds while its voice runs with a submission queued.
    void slotStartsSounding(int slot) noexcept;
    void slotStopsSounding(int slot) noexcept;
    [[nodiscard]] bool isSounding(int slot) const noexcept;
    [[nodiscard]] int groupOf(int slot) const noexcept;  // -1 while it feeds none

    // True if the group rested: it is awake from now on, and its effect is
    // to be enabled.
    [[nodiscard]] bool wakeGroup(int group) noexcept;
    // At the start of each pass: counts it, and puts to rest each awake group
    // that no sounding slot feeds and whose tail is over. Their indices go
    // to `rested`; returns how many.
    [[nodiscard]] int countPass(int rested[kReverbGroupCount]) noexcept;
    [[nodiscard]] bool isResting(int group) const noexcept;

    [[nodiscard]] const ReverbParameters& parametersOf(int group) const noexcept;
    [[nodiscard]] const ReverbParameters& slotParameters(int slot) const noexcept;
    [[nodiscard]] int madeCount() const noexcept;
    [[nodiscard]] int awakeCount() const noexcept;
    // Changes that left a tail ringing with other parameters than a reverb
    // of the slot's own would give it.
    [[nodiscard]] int inexactChanges() const noexcept { return inexact_; }

private:
    struct Group {
        bool reserved = false;  // taken: made or being made
        bool made = false;
        ReverbParameters parameters = {};
        uint64_t tailPasses = 0;
        uint64_t feeders = 0;      // the slots whose submix feeds it
        uint64_t lastFedPass = 0;  // the last pass a slot sounded into it
        bool resting = true;
        // The pass after which each slot last sounded into it; 0 for never.
        uint64_t fedUntil[kSlotCount] = {};
    };

    void setGroupParameters(Group& group, const ReverbParameters& parameters) noexcept;
    [[nodiscard]] bool ringsIn(const Group& group, int slot) const noexcept;
    [[nodiscard]] double tailLeftIn(const Group& group, int slot) const noexcept;
    [[nodiscard]] GroupReservation reserveGroup(const ReverbParameters& parameters, int exclude) noexcept;
    [[nodiscard]] uint64_t settleGroup(int group, uint64_t changing, const ReverbParameters* next,
                                       ReverbPlan& plan) noexcept;
    void leaveGroup(int slot) noexcept;

    uint64_t passes_ = 0;
    uint64_t sounding_ = 0;
    int inexact_ = 0;
    ReverbParameters slotParameters_[kSlotCount] = {};
    int slotGroup_[kSlotCount] = {};
    Group groups_[kReverbGroupCount];
};

}  // namespace quendra
