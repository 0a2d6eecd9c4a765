#include "reverb/groups.h"

#include <atomic>

#include "core/locks.h"
#include "core/voices.h"
#include "platform/lock.h"
#include "platform/pause.h"
#include "platform/services.h"
#include "reverb/planner.h"

namespace quendra {

namespace {

using Parameters = XAUDIO2FX_REVERB_PARAMETERS;

constexpr uint32_t kGroupStage = 1;

struct GroupVoice {
    IXAudio2SubmixVoice* submix = nullptr;
    IUnknown* effect = nullptr;
};

// Guards the planner and the groups' voices: a leaf, held for a few stores
// and never across an engine call, so that the engine's thread (a pass, an
// end of buffer) waits only for them. Made once and kept: a pass may still
// be on its way out when an engine goes.
platform::RecursiveLock gLock{platform::LockRank::Groups, "the reverb groups' lock"};
ReverbPlanner gPlanner;
// Each group's submix and reverb, there while the planner has it made.
GroupVoice gGroupVoices[kReverbGroupCount];
uint32_t gEngineRate = 0;
// Passes inside the callback past its check of `on`: the groups' submixes
// are destroyed only once none is, since the callback calls them unlocked.
std::atomic<int> gInPass{0};
// Whether this activation shares reverbs: written under the lock at activation
// and deactivation, read without it by the paths that only ask.
std::atomic<bool> gOn{false};

// Outside the lock: makes the reserved group or gives it its parameters;
// false when the group cannot be had.
bool prepareGroup(const GroupReservation& reservation) noexcept {
    if (reservation.group < 0) return false;
    Parameters parameters;
    IXAudio2SubmixVoice* submix = nullptr;
    {
        platform::LockGuard hold(gLock);
        parameters = gPlanner.parametersOf(reservation.group);
        submix = gGroupVoices[reservation.group].submix;
    }
    if (reservation.preparation == GroupPreparation::Retune) {
        if (submix) submix->SetEffectParameters(0, &parameters, sizeof parameters, XAUDIO2_COMMIT_NOW);
        return submix != nullptr;
    }
    // Made by an earlier step, or still being made on another thread.
    if (reservation.preparation == GroupPreparation::None) return submix != nullptr;
    IXAudio2SubmixVoice* made = nullptr;
    IUnknown* effect = nullptr;
    const bool isMade = makeReverbSubmix(gEngineRate, kGroupStage, false, parameters, made, effect);
    platform::LockGuard hold(gLock);
    if (!isMade) {
        gPlanner.groupNotMade(reservation.group);
        return false;
    }
    gGroupVoices[reservation.group] = {made, effect};
    gPlanner.groupMade(reservation.group);
    return true;
}

IXAudio2SubmixVoice* submixOfGroup(int group) noexcept {
    platform::LockGuard hold(gLock);
    return group >= 0 ? gGroupVoices[group].submix : nullptr;
}

// Before a sounding slot's sound reaches the group.
void wakeGroup(int group) noexcept {
    IXAudio2SubmixVoice* submix = nullptr;
    {
        platform::LockGuard hold(gLock);
        if (!gPlanner.wakeGroup(group)) return;
        submix = gGroupVoices[group].submix;
    }
    if (submix) submix->EnableEffect(0, XAUDIO2_COMMIT_NOW);
}

void sendSubmixToGroup(IXAudio2SubmixVoice* own, int group) noexcept {
    IXAudio2SubmixVoice* to = submixOfGroup(group);
    if (!own || !to) return;
    XAUDIO2_SEND_DESCRIPTOR send = {0, to};
    const XAUDIO2_VOICE_SENDS sends = {1, &send};
    own->SetOutputVoices(&sends);
}

ReverbPlan planUnderLock(const int* slots, const Parameters* parameters, int count) noexcept {
    platform::LockGuard hold(gLock);
    return gPlanner.planSlotChanges(slots, parameters, count);
}

void carryOutMove(const SlotMove& move) noexcept {
    // A group that cannot be had leaves the slot where it was.
    if (!prepareGroup(move.to)) {
        platform::LockGuard hold(gLock);
        gPlanner.stayInGroup(move.slot);
        return;
    }
    IXAudio2SubmixVoice* own = nullptr;
    {
        HeldIfExists mixing(gEngine.mixLock);
        own = gEngine.slots ? gEngine.slots[move.slot].submixVoice : nullptr;
    }
    bool sounding = false;
    {
        platform::LockGuard hold(gLock);
        sounding = gPlanner.moveSlot(move.slot, move.to.group);
    }
    if (sounding) wakeGroup(move.to.group);
    sendSubmixToGroup(own, move.to.group);
}

// Counts the engine's passes and puts to rest, at the start of a pass, the
// groups the planner finds over. A wake that lands between the decision and
// the disable is seen afterwards and enables again.
class PassCounter final : public IXAudio2EngineCallback {
public:
    void QAPI OnProcessingPassStart() override {
        IXAudio2SubmixVoice* resting[kReverbGroupCount];
        int rested[kReverbGroupCount];
        int count = 0;
        {
            platform::LockGuard hold(gLock);
            if (!gOn.load(std::memory_order_acquire)) return;
            gInPass.fetch_add(1);
            count = gPlanner.countPass(rested);
            for (int k = 0; k < count; ++k) resting[k] = gGroupVoices[rested[k]].submix;
        }
        if (count == 0) {
            gInPass.fetch_sub(1);
            return;
        }
        for (int k = 0; k < count; ++k) resting[k]->DisableEffect(0, XAUDIO2_COMMIT_NOW);
        int woken = 0;
        {
            platform::LockGuard hold(gLock);
            for (int k = 0; k < count; ++k)
                if (!gPlanner.isResting(rested[k])) resting[woken++] = resting[k];
        }
        for (int k = 0; k < woken; ++k) resting[k]->EnableEffect(0, XAUDIO2_COMMIT_NOW);
        gInPass.fetch_sub(1);
    }
    void QAPI OnProcessingPassEnd() override {}
    void QAPI OnCriticalError(HRESULT) override {}
};
PassCounter gPassCounter;

}  // namespace

bool makeReverbSubmix(uint32_t rate, uint32_t stage, bool running, const Parameters& parameters,
                      IXAudio2SubmixVoice*& submix, IUnknown*& effect) noexcept {
    submix = nullptr;
    effect = nullptr;
    void* object = nullptr;
    if (failed(platform::services().createInstance(CLSID_AudioReverb, IID_IUnknown, &object)) || !object)
        return false;
    auto* reverb = static_cast<IUnknown*>(object);
    XAUDIO2_EFFECT_DESCRIPTOR descriptor = {reverb, running ? 1 : 0, 1};
    XAUDIO2_EFFECT_CHAIN chain = {1, &descriptor};
    IXAudio2SubmixVoice* voice = nullptr;
    if (failed(gEngine.xaudio2->CreateSubmixVoice(&voice, 1, rate, 0, stage, nullptr, &chain)) || !voice) {
        reverb->Release();
        return false;
    }
    voice->SetEffectParameters(0, &parameters, sizeof parameters, XAUDIO2_COMMIT_NOW);
    submix = voice;
    effect = reverb;
    return true;
}

bool beginReverbGroups(bool on, uint32_t engineRate, const Parameters& preset) noexcept {
    if (!gLock.exists()) gLock.create();
    {
        platform::LockGuard hold(gLock);
        gOn.store(false, std::memory_order_release);
        gEngineRate = engineRate;
        gPlanner.reset(preset);
        for (GroupVoice& voice : gGroupVoices) voice = {};
    }
    if (!on) return true;
    if (failed(gEngine.xaudio2->RegisterForCallbacks(&gPassCounter))) return false;
    platform::LockGuard hold(gLock);
    gOn.store(true, std::memory_order_release);
    return true;
}

void endReverbGroups() noexcept {
    if (!gLock.exists()) return;
    {
        platform::LockGuard hold(gLock);
        if (!gOn.load(std::memory_order_acquire)) return;
        gOn.store(false, std::memory_order_release);
    }
    if (gEngine.xaudio2) gEngine.xaudio2->UnregisterForCallbacks(&gPassCounter);
    while (gInPass.load() != 0) platform::yieldThread();
    for (int group = 0; group < kReverbGroupCount; ++group) {
        GroupVoice voice;
        {
            platform::LockGuard hold(gLock);
            voice = gGroupVoices[group];
            gGroupVoices[group] = {};
            gPlanner.forgetGroup(group);
        }
        if (voice.submix) voice.submix->DestroyVoice();
        if (voice.effect) voice.effect->Release();
    }
}

bool reverbGroupsOn() noexcept { return gOn.load(std::memory_order_acquire); }

IXAudio2SubmixVoice* reverbSendOf(SampleSlot& slot) noexcept {
    {
        HeldIfExists mixing(gEngine.mixLock);
        if (slot.submixVoice || !reverbGroupsOn()) return slot.submixVoice;
    }
    const int index = slotIndex(slot);
    if (index < 0 || !gEngine.xaudio2) return nullptr;
    VoiceLockOnHostThread change;
    GroupReservation reservation;
    {
        platform::LockGuard hold(gLock);
        reservation = gPlanner.reserveGroupFor(index);
    }
    if (!prepareGroup(reservation)) return nullptr;
    XAUDIO2_SEND_DESCRIPTOR send = {0, submixOfGroup(reservation.group)};
    const XAUDIO2_VOICE_SENDS sends = {1, &send};
    IXAudio2SubmixVoice* own = nullptr;
    if (failed(gEngine.xaudio2->CreateSubmixVoice(&own, 1, gEngineRate, 0, 0, &sends, nullptr)) || !own)
        return nullptr;
    {
        platform::LockGuard hold(gLock);
        gPlanner.joinGroup(index, reservation.group);
    }
    HeldIfExists mixing(gEngine.mixLock);
    slot.submixVoice = own;
    return own;
}

void setSlotReverbs(const int* slots, const Parameters* parameters, int count) noexcept {
    if (!reverbGroupsOn()) return;
    VoiceLockOnHostThread change;
    const ReverbPlan plan = planUnderLock(slots, parameters, count);
    for (int k = 0; k < plan.retunedCount; ++k)
        prepareGroup({plan.retunedGroups[k], GroupPreparation::Retune});
    for (int k = 0; k < plan.moveCount; ++k) carryOutMove(plan.moves[k]);
}

void reverbStartsSounding(const SampleSlot& slot) noexcept {
    const int index = slotIndex(slot);
    if (index < 0 || !reverbGroupsOn()) return;
    platform::LockGuard hold(gLock);
    gPlanner.slotStartsSounding(index);
}

void wakeReverbOf(const SampleSlot& slot) noexcept {
    const int index = slotIndex(slot);
    if (index < 0 || !reverbGroupsOn()) return;
    int group = -1;
    {
        platform::LockGuard hold(gLock);
        if (!gPlanner.isSounding(index)) return;
        group = gPlanner.groupOf(index);
    }
    wakeGroup(group);
}

void reverbStopsSounding(const SampleSlot& slot) noexcept {
    if (!reverbGroupsOn()) return;
    const int index = slotIndex(slot);
    if (index < 0) return;
    platform::LockGuard hold(gLock);
    if (!gOn.load(std::memory_order_acquire)) return;
    gPlanner.slotStopsSounding(index);
}

ReverbGroupCounts reverbGroupCounts() noexcept {
    ReverbGroupCounts counts;
    if (!gLock.exists()) return counts;
    platform::LockGuard hold(gLock);
    counts.made = gPlanner.madeCount();
    counts.awake = gPlanner.awakeCount();
    counts.inexact = gPlanner.inexactChanges();
    return counts;
}

}  // namespace quendra
