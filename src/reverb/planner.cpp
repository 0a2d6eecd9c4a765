#include "reverb/planner.h"

#include <cmath>
#include <cstring>

namespace quendra {

namespace {

static_assert(kSlotCount <= 64, "a set of slots is one 64-bit word");

// XAudio2 mixes in quanta of 10 ms.
constexpr double kPassesPerSecond = 100.0;
// A voice stopped mid-pass may still be heard in the pass after.
constexpr uint64_t kMarginPasses = 2;

uint64_t slotBit(int slot) noexcept { return uint64_t{1} << slot; }

// Only parameters equal bit for bit give every slot of a group its own sound.
bool equalParameters(const ReverbParameters& a, const ReverbParameters& b) noexcept {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The late field falls 60 dB in DecayTime (the longer of its two bands): three
// times that after both delays takes a full-scale sound 180 dB down, far
// below anything a float mix still carries of it.
uint64_t tailPassesOf(const ReverbParameters& p) noexcept {
    const double seconds =
        3.0 * static_cast<double>(p.DecayTime) + static_cast<double>(p.ReflectionsDelay + p.ReverbDelay) / 1000.0;
    return static_cast<uint64_t>(seconds * kPassesPerSecond) + 1 + kMarginPasses;
}

// Of the changing slots whose sound rings in a group, the one whose new
// parameters the most weight shares, and that weight.
struct HeaviestChange {
    int slot = -1;
    double alike = 0.0;
    double allChanging = 0.0;
};

HeaviestChange heaviestChange(uint64_t ringingChangers, const double* weight,
                              const ReverbParameters* next) noexcept {
    HeaviestChange heaviest;
    for (int j = 0; j < kSlotCount; ++j) {
        if (!(ringingChangers & slotBit(j))) continue;
        heaviest.allChanging += weight[j];
        double alike = 0.0;
        for (int k = 0; k < kSlotCount; ++k)
            if ((ringingChangers & slotBit(k)) && equalParameters(next[k], next[j])) alike += weight[k];
        if (heaviest.slot < 0 || alike > heaviest.alike) heaviest.slot = j, heaviest.alike = alike;
    }
    return heaviest;
}

}  // namespace

void ReverbPlanner::reset(const ReverbParameters& preset) noexcept {
    passes_ = 0;
    sounding_ = 0;
    inexact_ = 0;
    for (int i = 0; i < kSlotCount; ++i) {
        slotParameters_[i] = preset;
        slotGroup_[i] = -1;
    }
    for (Group& g : groups_) g = Group{};
}

// The parameters and the tail they give, always together.
void ReverbPlanner::setGroupParameters(Group& g, const ReverbParameters& p) noexcept {
    g.parameters = p;
    g.tailPasses = tailPassesOf(p);
}

bool ReverbPlanner::ringsIn(const Group& g, int slot) const noexcept {
    if ((g.feeders & sounding_ & slotBit(slot)) != 0) return true;
    return g.fedUntil[slot] != 0 && g.fedUntil[slot] + g.tailPasses > passes_;
}

// How much of the slot's sound is left in the group, 1 while it sounds: the
// late field falls 60 dB in DecayTime.
double ReverbPlanner::tailLeftIn(const Group& g, int slot) const noexcept {
    if ((g.feeders & sounding_ & slotBit(slot)) != 0) return 1.0;
    const uint64_t until = g.fedUntil[slot];
    const double passes = until >= passes_ ? 0.0 : static_cast<double>(passes_ - until);
    const double decay = static_cast<double>(g.parameters.DecayTime) * kPassesPerSecond;
    return decay > 0.0 ? std::pow(10.0, -3.0 * passes / decay) : 0.0;
}

// A made group of these parameters if there is one (not `exclude`); else a
// free entry, to be made; else a made one no slot feeds, given the
// parameters (a resting one first, so that no tail that can still be heard
// changes).
GroupReservation ReverbPlanner::reserveGroup(const ReverbParameters& p, int exclude) noexcept {
    for (int i = 0; i < kReverbGroupCount; ++i) {
        const Group& g = groups_[i];
        if (i != exclude && g.reserved && equalParameters(g.parameters, p)) return {i, GroupPreparation::None};
    }
    int unfed = -1;
    for (int i = 0; i < kReverbGroupCount; ++i) {
        Group& g = groups_[i];
        if (!g.reserved) {
            g = Group{};
            g.reserved = true;
            setGroupParameters(g, p);
            return {i, GroupPreparation::Make};
        }
        if (i == exclude || !g.made || g.feeders != 0) continue;
        if (unfed < 0 || (g.resting && !groups_[unfed].resting)) unfed = i;
    }
    if (unfed < 0) return {};
    Group& g = groups_[unfed];
    if (!g.resting) ++inexact_;
    setGroupParameters(g, p);
    g.lastFedPass = passes_;
    for (uint64_t& until : g.fedUntil) until = 0;
    return {unfed, GroupPreparation::Retune};
}

GroupReservation ReverbPlanner::reserveGroupFor(int slot) noexcept { return reserveGroup(slotParameters_[slot], -1); }

// What a group whose feeders change becomes, and which of its feeders leave
// it. If every slot whose sound rings in it changes, and alike, the group
// changes with them, exactly as each one's own reverb would. If not,
// whichever tails it follows, the others ring on with parameters their own
// reverb would not have; it follows those that are likely louder (each
// weighs what its tail has left, as if all were fed alike).
uint64_t ReverbPlanner::settleGroup(int group, uint64_t changing, const ReverbParameters* next,
                                    ReverbPlan& plan) noexcept {
    Group& g = groups_[group];
    const uint64_t changers = g.feeders & changing;
    if (!g.made || !changers) return 0;
    double weight[kSlotCount] = {};
    uint64_t ringingChangers = 0;
    double stayers = 0.0;
    for (int j = 0; j < kSlotCount; ++j) {
        if (!ringsIn(g, j)) continue;
        weight[j] = tailLeftIn(g, j);
        if (changers & slotBit(j)) ringingChangers |= slotBit(j);
        else stayers += weight[j];
    }
    const HeaviestChange heaviest = heaviestChange(ringingChangers, weight, next);
    const bool exact = stayers == 0.0 && heaviest.alike == heaviest.allChanging;
    const bool follow = heaviest.slot >= 0 &&
                        (exact || heaviest.alike > stayers + (heaviest.allChanging - heaviest.alike));
    if (heaviest.slot >= 0 && !exact) ++inexact_;
    if (!follow) return changers;
    setGroupParameters(g, next[heaviest.slot]);
    // What rings now decays with the new parameters from here on.
    for (int j = 0; j < kSlotCount; ++j)
        if (weight[j] > 0.0 && g.fedUntil[j] != 0) g.fedUntil[j] = passes_ + 1;
    g.lastFedPass = passes_;
    plan.retunedGroups[plan.retunedCount++] = group;
    uint64_t leaving = 0;
    for (int j = 0; j < kSlotCount; ++j) {
        if (!(g.feeders & slotBit(j))) continue;
        const ReverbParameters& p = (changing & slotBit(j)) ? next[j] : slotParameters_[j];
        if (!equalParameters(p, g.parameters)) leaving |= slotBit(j);
    }
    return leaving;
}

ReverbPlan ReverbPlanner::planSlotChanges(const int* slots, const ReverbParameters* parameters,
                                          int count) noexcept {
    ReverbPlan plan;
    ReverbParameters next[kSlotCount];
    uint64_t changing = 0;
    for (int k = 0; k < count; ++k) {
        const int i = slots[k];
        if (i < 0 || i >= kSlotCount || equalParameters(slotParameters_[i], parameters[k])) continue;
        changing |= slotBit(i);
        next[i] = parameters[k];
    }
    if (!changing) return plan;
    // First what each group whose feeders change becomes, then where the
    // slots go, so that a slot never joins a group about to change.
    uint64_t leaving[kReverbGroupCount];
    for (int group = 0; group < kReverbGroupCount; ++group) leaving[group] = settleGroup(group, changing, next, plan);
    for (int group = 0; group < kReverbGroupCount; ++group)
        for (int j = 0; j < kSlotCount && plan.moveCount < kSlotCount; ++j) {
            if (!(leaving[group] & slotBit(j))) continue;
            const ReverbParameters& p = (changing & slotBit(j)) ? next[j] : slotParameters_[j];
            plan.moves[plan.moveCount++] = {j, reserveGroup(p, group)};
        }
    for (int i = 0; i < kSlotCount; ++i)
        if (changing & slotBit(i)) slotParameters_[i] = next[i];
    return plan;
}

// A group is made resting; a voice's start wakes it.
void ReverbPlanner::groupMade(int group) noexcept {
    groups_[group].made = true;
    groups_[group].resting = true;
}

void ReverbPlanner::groupNotMade(int group) noexcept { groups_[group].reserved = false; }

void ReverbPlanner::forgetGroup(int group) noexcept { groups_[group] = Group{}; }

void ReverbPlanner::leaveGroup(int slot) noexcept {
    const int from = slotGroup_[slot];
    if (from < 0) return;
    Group& g = groups_[from];
    if ((g.feeders & sounding_ & slotBit(slot)) != 0) {
        g.fedUntil[slot] = passes_ + 1;
        g.lastFedPass = passes_;
    }
    g.feeders &= ~slotBit(slot);
    slotGroup_[slot] = -1;
}

void ReverbPlanner::joinGroup(int slot, int group) noexcept {
    Group& g = groups_[group];
    g.feeders |= slotBit(slot);
    slotGroup_[slot] = group;
    if ((sounding_ & slotBit(slot)) != 0) g.lastFedPass = passes_;
}

bool ReverbPlanner::moveSlot(int slot, int group) noexcept {
    leaveGroup(slot);
    joinGroup(slot, group);
    return isSounding(slot);
}

void ReverbPlanner::stayInGroup(int slot) noexcept {
    const int group = slotGroup_[slot];
    if (group >= 0) slotParameters_[slot] = groups_[group].parameters;
}

void ReverbPlanner::slotStartsSounding(int slot) noexcept { sounding_ |= slotBit(slot); }

void ReverbPlanner::slotStopsSounding(int slot) noexcept {
    if (!(sounding_ & slotBit(slot))) return;
    const int group = slotGroup_[slot];
    if (group >= 0) {
        Group& g = groups_[group];
        g.fedUntil[slot] = passes_ + 1;
        g.lastFedPass = passes_;
    }
    sounding_ &= ~slotBit(slot);
}

bool ReverbPlanner::isSounding(int slot) const noexcept { return (sounding_ & slotBit(slot)) != 0; }

int ReverbPlanner::groupOf(int slot) const noexcept { return slotGroup_[slot]; }

bool ReverbPlanner::wakeGroup(int group) noexcept {
    if (group < 0 || !groups_[group].resting) return false;
    groups_[group].resting = false;
    return true;
}

int ReverbPlanner::countPass(int rested[kReverbGroupCount]) noexcept {
    ++passes_;
    int count = 0;
    for (int i = 0; i < kReverbGroupCount; ++i) {
        Group& g = groups_[i];
        if (!g.made || g.resting || (g.feeders & sounding_) != 0) continue;
        if (passes_ < g.lastFedPass + g.tailPasses) continue;
        g.resting = true;
        rested[count++] = i;
    }
    return count;
}

bool ReverbPlanner::isResting(int group) const noexcept { return groups_[group].resting; }

const ReverbParameters& ReverbPlanner::parametersOf(int group) const noexcept { return groups_[group].parameters; }

const ReverbParameters& ReverbPlanner::slotParameters(int slot) const noexcept { return slotParameters_[slot]; }

int ReverbPlanner::madeCount() const noexcept {
    int count = 0;
    for (const Group& g : groups_) count += g.made;
    return count;
}

int ReverbPlanner::awakeCount() const noexcept {
    int count = 0;
    for (const Group& g : groups_) count += g.made && !g.resting;
    return count;
}

}  // namespace quendra
