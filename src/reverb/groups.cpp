#include "reverb/groups.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "core/locks.h"
#include "core/voices.h"
#include "platform/lock.h"
#include "platform/pause.h"
#include "platform/services.h"

namespace quendra {

namespace {

using Parameters = XAUDIO2FX_REVERB_PARAMETERS;

// Every slot can hold parameters of its own while as many groups still ring
// with sound the slots left in them.
constexpr int kGroupCount = 2 * kSlotCount;
constexpr uint32_t kGroupStage = 1;
// XAudio2 mixes in quanta of 10 ms.
constexpr double kPassesPerSecond = 100.0;
// A voice stopped mid-pass may still be heard in the pass after.
constexpr uint64_t kMarginPasses = 2;

inline uint64_t bit(int slot) noexcept { return uint64_t{1} << slot; }
inline bool same(const Parameters& a, const Parameters& b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

// The late field falls 60 dB in DecayTime (the longer of its two bands): three
// times that after both delays takes a full-scale sound 180 dB down, far
// below anything a float mix still carries of it.
uint64_t tailPassesOf(const Parameters& p) noexcept {
    const double seconds =
        3.0 * static_cast<double>(p.DecayTime) + static_cast<double>(p.ReflectionsDelay + p.ReverbDelay) / 1000.0;
    return static_cast<uint64_t>(seconds * kPassesPerSecond) + 1 + kMarginPasses;
}

struct Group {
    bool reserved = false;  // the entry is taken, made or being made
    IXAudio2SubmixVoice* submix = nullptr;
    IUnknown* effect = nullptr;
    Parameters parameters = {};
    uint64_t tailPasses = 0;
    uint64_t routed = 0;   // the slots whose submix feeds it
    uint64_t lastFed = 0;  // the last pass a slot sounded into it
    bool resting = true;
    // The pass after which each slot last sounded into it; 0 for never.
    uint64_t fedUntil[kSlotCount] = {};
};

// The parameters and the tail they give, always together.
void setParameters(Group& g, const Parameters& p) noexcept {
    g.parameters = p;
    g.tailPasses = tailPassesOf(p);
}

struct Book {
    uint32_t rate = 0;
    uint64_t passes = 0;
    uint64_t sounding = 0;
    int inexact = 0;
    Parameters slotParameters[kSlotCount] = {};
    int slotGroup[kSlotCount] = {};
    Group groups[kGroupCount];
};

// Guards the book: a leaf, held for a few stores and never across an engine
// call, so that the engine's thread (a pass, an end of buffer) waits only for
// them. Made once and kept: a pass may still be on its way out when an
// engine goes.
platform::RecursiveLock gLock{platform::LockRank::Groups, "the reverb groups' lock"};
Book gBook;
// Passes inside the callback past its check of `on`: the groups' submixes
// are destroyed only once none is, since the callback calls them unlocked.
std::atomic<int> gInPass{0};
// Whether this activation shares reverbs: written under the lock at activation
// and deactivation, read without it by the paths that only ask.
std::atomic<bool> gOn{false};

bool ringsIn(const Group& g, int slot) noexcept {
    if ((g.routed & gBook.sounding & bit(slot)) != 0) return true;
    return g.fedUntil[slot] != 0 && g.fedUntil[slot] + g.tailPasses > gBook.passes;
}

// How much of the slot's sound is left in the group, 1 while it sounds: the
// late field falls 60 dB in DecayTime.
double tailLeftOf(const Group& g, int slot) noexcept {
    if ((g.routed & gBook.sounding & bit(slot)) != 0) return 1.0;
    const uint64_t until = g.fedUntil[slot];
    const double passes = until >= gBook.passes ? 0.0 : static_cast<double>(gBook.passes - until);
    const double decay = static_cast<double>(g.parameters.DecayTime) * kPassesPerSecond;
    return decay > 0.0 ? std::pow(10.0, -3.0 * passes / decay) : 0.0;
}

void leaveGroup(int slot) noexcept {
    const int from = gBook.slotGroup[slot];
    if (from < 0) return;
    Group& g = gBook.groups[from];
    if ((g.routed & gBook.sounding & bit(slot)) != 0) {
        g.fedUntil[slot] = gBook.passes + 1;
        g.lastFed = gBook.passes;
    }
    g.routed &= ~bit(slot);
    gBook.slotGroup[slot] = -1;
}

void joinGroup(int slot, int to) noexcept {
    Group& g = gBook.groups[to];
    g.routed |= bit(slot);
    gBook.slotGroup[slot] = to;
    if ((gBook.sounding & bit(slot)) != 0) g.lastFed = gBook.passes;
}

// What must happen to a group entry, outside the lock, before a slot joins it.
enum class Readying { None, Make, Reparameterise };
struct Ready {
    int group = -1;
    Readying action = Readying::None;
};

// Under the lock: a group of these parameters for a slot to join. A made one
// if there is one (not `exclude`); else a free entry, to be made; else one
// no slot feeds, given the parameters (a resting one first, so that no tail
// that can still be heard changes).
Ready reserveGroup(const Parameters& p, int exclude) noexcept {
    for (int i = 0; i < kGroupCount; ++i) {
        const Group& g = gBook.groups[i];
        if (i != exclude && g.reserved && same(g.parameters, p)) return {i, Readying::None};
    }
    int unfed = -1;
    for (int i = 0; i < kGroupCount; ++i) {
        Group& g = gBook.groups[i];
        if (!g.reserved) {
            g = Group{};
            g.reserved = true;
            setParameters(g, p);
            return {i, Readying::Make};
        }
        if (i == exclude || !g.submix || g.routed != 0) continue;
        if (unfed < 0 || (g.resting && !gBook.groups[unfed].resting)) unfed = i;
    }
    if (unfed < 0) return {};
    Group& g = gBook.groups[unfed];
    if (!g.resting) ++gBook.inexact;
    setParameters(g, p);
    g.lastFed = gBook.passes;
    for (uint64_t& until : g.fedUntil) until = 0;
    return {unfed, Readying::Reparameterise};
}

// Outside the lock: makes or re-parameterises the entry. A group is made
// resting; a voice's start wakes it.
bool ready(const Ready& r) noexcept {
    if (r.group < 0) return false;
    Parameters p;
    IXAudio2SubmixVoice* submix = nullptr;
    {
        platform::LockGuard hold(gLock);
        p = gBook.groups[r.group].parameters;
        submix = gBook.groups[r.group].submix;
    }
    if (r.action == Readying::Reparameterise) {
        if (submix) submix->SetEffectParameters(0, &p, sizeof p, XAUDIO2_COMMIT_NOW);
        return submix != nullptr;
    }
    // Made by an earlier step, or still being made on another thread.
    if (r.action == Readying::None) return submix != nullptr;
    IXAudio2SubmixVoice* made = nullptr;
    IUnknown* effect = nullptr;
    const bool isMade = makeReverbSubmix(gBook.rate, kGroupStage, false, p, made, effect);
    platform::LockGuard hold(gLock);
    Group& g = gBook.groups[r.group];
    if (!isMade) {
        g.reserved = false;
        return false;
    }
    g.submix = made;
    g.effect = effect;
    g.resting = true;
    return true;
}

IXAudio2SubmixVoice* submixOfGroup(int group) noexcept {
    platform::LockGuard hold(gLock);
    return group >= 0 ? gBook.groups[group].submix : nullptr;
}

// Before a sounding slot's sound reaches the group.
void wake(int group) noexcept {
    IXAudio2SubmixVoice* submix = nullptr;
    {
        platform::LockGuard hold(gLock);
        if (group < 0) return;
        Group& g = gBook.groups[group];
        if (!g.resting) return;
        g.resting = false;
        submix = g.submix;
    }
    if (submix) submix->EnableEffect(0, XAUDIO2_COMMIT_NOW);
}

void route(IXAudio2SubmixVoice* own, int group) noexcept {
    IXAudio2SubmixVoice* to = submixOfGroup(group);
    if (!own || !to) return;
    XAUDIO2_SEND_DESCRIPTOR send = {0, to};
    const XAUDIO2_VOICE_SENDS sends = {1, &send};
    own->SetOutputVoices(&sends);
}

// Counts the engine's passes and puts to rest, at the start of a pass, each
// group that no sounding slot feeds and whose tail is over. A wake that lands
// between the decision and the disable is seen afterwards and enables again.
class PassCounter final : public IXAudio2EngineCallback {
public:
    void QAPI OnProcessingPassStart() override {
        IXAudio2SubmixVoice* resting[kGroupCount];
        int indices[kGroupCount];
        int count = 0;
        {
            platform::LockGuard hold(gLock);
            if (!gOn.load(std::memory_order_acquire)) return;
            gInPass.fetch_add(1);
            ++gBook.passes;
            for (int i = 0; i < kGroupCount; ++i) {
                Group& g = gBook.groups[i];
                if (!g.submix || g.resting || (g.routed & gBook.sounding) != 0) continue;
                if (gBook.passes < g.lastFed + g.tailPasses) continue;
                g.resting = true;
                resting[count] = g.submix;
                indices[count++] = i;
            }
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
                if (!gBook.groups[indices[k]].resting) resting[woken++] = resting[k];
        }
        for (int k = 0; k < woken; ++k) resting[k]->EnableEffect(0, XAUDIO2_COMMIT_NOW);
        gInPass.fetch_sub(1);
    }
    void QAPI OnProcessingPassEnd() override {}
    void QAPI OnCriticalError(HRESULT) override {}
};
PassCounter gCounter;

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
        gBook.rate = engineRate;
        gBook.passes = 0;
        gBook.sounding = 0;
        gBook.inexact = 0;
        for (int i = 0; i < kSlotCount; ++i) {
            gBook.slotParameters[i] = preset;
            gBook.slotGroup[i] = -1;
        }
        for (Group& g : gBook.groups) g = Group{};
    }
    if (!on) return true;
    if (failed(gEngine.xaudio2->RegisterForCallbacks(&gCounter))) return false;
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
    if (gEngine.xaudio2) gEngine.xaudio2->UnregisterForCallbacks(&gCounter);
    while (gInPass.load() != 0) platform::yieldThread();
    for (Group& g : gBook.groups) {
        IXAudio2SubmixVoice* submix = nullptr;
        IUnknown* effect = nullptr;
        {
            platform::LockGuard hold(gLock);
            submix = g.submix;
            effect = g.effect;
            g = Group{};
        }
        if (submix) submix->DestroyVoice();
        if (effect) effect->Release();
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
    Ready r;
    {
        platform::LockGuard hold(gLock);
        r = reserveGroup(gBook.slotParameters[index], -1);
    }
    if (!ready(r)) return nullptr;
    XAUDIO2_SEND_DESCRIPTOR send = {0, submixOfGroup(r.group)};
    const XAUDIO2_VOICE_SENDS sends = {1, &send};
    IXAudio2SubmixVoice* own = nullptr;
    if (failed(gEngine.xaudio2->CreateSubmixVoice(&own, 1, gBook.rate, 0, 0, &sends, nullptr)) || !own)
        return nullptr;
    {
        platform::LockGuard hold(gLock);
        joinGroup(index, r.group);
    }
    HeldIfExists mixing(gEngine.mixLock);
    slot.submixVoice = own;
    return own;
}

void setSlotReverbs(const int* slots, const Parameters* parameters, int count) noexcept {
    if (!reverbGroupsOn()) return;
    VoiceLockOnHostThread change;
    struct Move {
        int slot;
        Ready to;
        bool sounding;
    };
    Move moves[kSlotCount];
    int moveCount = 0;
    Ready changed[kGroupCount];
    int changedCount = 0;
    {
        platform::LockGuard hold(gLock);
        Parameters next[kSlotCount];
        uint64_t changing = 0;
        for (int k = 0; k < count; ++k) {
            const int i = slots[k];
            if (i < 0 || i >= kSlotCount || same(gBook.slotParameters[i], parameters[k])) continue;
            changing |= bit(i);
            next[i] = parameters[k];
        }
        if (!changing) return;
        // First what each reverb whose slots change becomes, then where the
        // slots go, so that a slot never joins a reverb about to change.
        uint64_t moversOf[kGroupCount] = {};
        for (int gi = 0; gi < kGroupCount; ++gi) {
            Group& g = gBook.groups[gi];
            const uint64_t changers = g.routed & changing;
            if (!g.submix || !changers) continue;
            // Which of the slots whose sound rings in this reverb change, and
            // to what: if they all change alike the reverb changes with them,
            // exactly as each one's own would. If not, whichever tails the
            // reverb follows, the others ring on with parameters their own
            // reverb would not have; it follows those that are likely louder
            // (each weighs what its tail has left, as if all were fed alike).
            double weight[kSlotCount] = {};
            uint64_t ringingChangers = 0;
            double stayers = 0.0;
            for (int j = 0; j < kSlotCount; ++j) {
                if (!ringsIn(g, j)) continue;
                weight[j] = tailLeftOf(g, j);
                if (changers & bit(j)) ringingChangers |= bit(j);
                else stayers += weight[j];
            }
            int best = -1;
            double bestWeight = 0.0, changersWeight = 0.0;
            for (int j = 0; j < kSlotCount; ++j) {
                if (!(ringingChangers & bit(j))) continue;
                changersWeight += weight[j];
                double alike = 0.0;
                for (int k = 0; k < kSlotCount; ++k)
                    if ((ringingChangers & bit(k)) && same(next[k], next[j])) alike += weight[k];
                if (best < 0 || alike > bestWeight) best = j, bestWeight = alike;
            }
            const bool exact = stayers == 0.0 && bestWeight == changersWeight;
            const bool follow = best >= 0 && (exact || bestWeight > stayers + (changersWeight - bestWeight));
            if (best >= 0 && !exact) ++gBook.inexact;
            moversOf[gi] = changers;
            if (!follow) continue;
            setParameters(g, next[best]);
            // What rings now decays with the new parameters from here on.
            for (int j = 0; j < kSlotCount; ++j)
                if (weight[j] > 0.0 && g.fedUntil[j] != 0) g.fedUntil[j] = gBook.passes + 1;
            g.lastFed = gBook.passes;
            changed[changedCount++] = {gi, Readying::Reparameterise};
            moversOf[gi] = 0;
            for (int j = 0; j < kSlotCount; ++j) {
                if (!(g.routed & bit(j))) continue;
                const Parameters& p = (changing & bit(j)) ? next[j] : gBook.slotParameters[j];
                if (!same(p, g.parameters)) moversOf[gi] |= bit(j);
            }
        }
        for (int gi = 0; gi < kGroupCount; ++gi)
            for (int j = 0; j < kSlotCount && moveCount < kSlotCount; ++j) {
                if (!(moversOf[gi] & bit(j))) continue;
                const Parameters& p = (changing & bit(j)) ? next[j] : gBook.slotParameters[j];
                moves[moveCount++] = {j, reserveGroup(p, gi), (gBook.sounding & bit(j)) != 0};
            }
        for (int i = 0; i < kSlotCount; ++i)
            if (changing & bit(i)) gBook.slotParameters[i] = next[i];
    }
    for (int k = 0; k < changedCount; ++k) ready(changed[k]);
    for (int k = 0; k < moveCount; ++k) {
        const Move& m = moves[k];
        // A group that cannot be had leaves the slot where it was.
        if (!ready(m.to)) continue;
        IXAudio2SubmixVoice* own = nullptr;
        {
            HeldIfExists mixing(gEngine.mixLock);
            own = gEngine.slots ? gEngine.slots[m.slot].submixVoice : nullptr;
        }
        {
            platform::LockGuard hold(gLock);
            leaveGroup(m.slot);
            joinGroup(m.slot, m.to.group);
        }
        if (m.sounding) wake(m.to.group);
        route(own, m.to.group);
    }
}

void reverbStartsSounding(const SampleSlot& slot) noexcept {
    const int index = slotIndex(slot);
    if (index < 0 || !reverbGroupsOn()) return;
    int group = -1;
    {
        platform::LockGuard hold(gLock);
        gBook.sounding |= bit(index);
        group = gBook.slotGroup[index];
    }
    wake(group);
}

void reverbStopsSounding(const SampleSlot& slot) noexcept {
    if (!reverbGroupsOn()) return;
    const int index = slotIndex(slot);
    if (index < 0) return;
    platform::LockGuard hold(gLock);
    if (!gOn.load(std::memory_order_acquire) || !(gBook.sounding & bit(index))) return;
    const int group = gBook.slotGroup[index];
    if (group >= 0) {
        Group& g = gBook.groups[group];
        g.fedUntil[index] = gBook.passes + 1;
        g.lastFed = gBook.passes;
    }
    gBook.sounding &= ~bit(index);
}

ReverbGroupCounts reverbGroupCounts() noexcept {
    ReverbGroupCounts counts;
    if (!gLock.exists()) return counts;
    platform::LockGuard hold(gLock);
    for (const Group& g : gBook.groups) {
        if (!g.submix) continue;
        ++counts.made;
        counts.awake += !g.resting;
    }
    counts.inexact = gBook.inexact;
    return counts;
}

}  // namespace quendra
