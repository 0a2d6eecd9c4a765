// Every sample entry given what a careless or hostile host may pass: null,
// the listener, a handle from an earlier activation, a foreign pointer, an
// address inside a slot. Each row says what the entry must answer; nothing
// may be read or written through such a handle and no engine call is made.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake/provider_fixture.h"
#include "core/entries.h"

namespace quendra {
namespace {

using fake::ProviderTest;

// The handle comes from a function and not a stored value, because most of these addresses exist
// only once SetUp has built the pool. The test calls make again for every row.
struct BadHandle {
    const char* name;
    std::function<ObjectHandle()> make;
};

// A sample entry called with a bad handle: returns what it answered, 0 for void.
struct Row {
    // Serves as the failure label and also as the key by which AReleasedHandleChangesNothing picks
    // out the rows it skips, so a renamed row must be renamed in that list too.
    const char* entry;
    std::function<uint64_t(ObjectHandle)> call;
    // Float answers are held as bit patterns (see bits) and signed ones widened through uint32_t:
    // the -1 of a refused preference is 4294967295 here, not a sign-extended 64-bit value.
    uint64_t expected;
    bool servesListener;  // the listener is a valid object here (positions)
};

// Lets a float answer share the uint64_t of the other rows and be compared exactly: 7.0f becomes
// 0x40E00000 and 0.0f becomes 0. A negative zero would give 0x80000000, so the rows expecting 0
// accept positive zero alone.
uint64_t bits(float value) {
    uint32_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

// Target of the out pointers in the getter rows. The distance, position and velocity rows set it
// to 7 before the call, so finding 7 afterwards shows that the entry left the caller's variable
// alone. It is a global so that the lambdas need no capture.
float gFloatOut = 7.0f;
// Same idea for the cone row, which judges by this integer: 7 in, 7 out.
int32_t gIntOut = 7;
const int16_t kPcm[64] = {};
// A description the provider accepts for a real sample: format 1, 16 bits, one channel. When
// M3D_set_3D_sample_data answers 0 with it, the handle is the reason and not the data.
const SampleDataInfo kInfo = {1, kPcm, sizeof kPcm, 22050, 16, 1};

// One row for each entry, wrapped so that they all have the same signature. A void entry reports 0
// whatever it does, so for those rows the proof lies in the caller's checks of engine calls and
// slot bytes. The setters get extreme arguments (NAN, INT_MIN, UINT_MAX), which would leave a
// visible trace if one were stored.
std::vector<Row> rows() {
    return {
        {"M3D_set_3D_sample_data", [](ObjectHandle h) { return uint64_t(M3D_set_3D_sample_data(h, &kInfo)); }, 0, false},
        {"M3D_start_3D_sample", [](ObjectHandle h) { M3D_start_3D_sample(h); return uint64_t(0); }, 0, false},
        {"M3D_stop_3D_sample", [](ObjectHandle h) { M3D_stop_3D_sample(h); return uint64_t(0); }, 0, false},
        {"M3D_resume_3D_sample", [](ObjectHandle h) { M3D_resume_3D_sample(h); return uint64_t(0); }, 0, false},
        {"M3D_end_3D_sample", [](ObjectHandle h) { M3D_end_3D_sample(h); return uint64_t(0); }, 0, false},
        {"M3D_release_3D_sample_handle", [](ObjectHandle h) { M3D_release_3D_sample_handle(h); return uint64_t(0); }, 0, false},
        {"M3D_3D_sample_status", [](ObjectHandle h) { return uint64_t(M3D_3D_sample_status(h)); }, 0, false},
        {"M3D_set_3D_EOS", [](ObjectHandle h) { return uint64_t(reinterpret_cast<uintptr_t>(M3D_set_3D_EOS(1, h, nullptr))); }, 0, false},
        {"M3D_set_3D_sample_volume", [](ObjectHandle h) { M3D_set_3D_sample_volume(h, SampleVolume(1)); return uint64_t(0); }, 0, false},
        {"M3D_3D_sample_volume", [](ObjectHandle h) { return uint64_t(M3D_3D_sample_volume(h) != SampleVolume{}); }, 0, false},
        {"M3D_set_3D_sample_playback_rate", [](ObjectHandle h) { M3D_set_3D_sample_playback_rate(h, INT_MAX); return uint64_t(0); }, 0, false},
        {"M3D_3D_sample_playback_rate", [](ObjectHandle h) { return uint64_t(uint32_t(M3D_3D_sample_playback_rate(h))); }, 0, false},
        {"M3D_set_3D_sample_offset", [](ObjectHandle h) { M3D_set_3D_sample_offset(h, UINT_MAX); return uint64_t(0); }, 0, false},
        {"M3D_3D_sample_offset", [](ObjectHandle h) { return uint64_t(M3D_3D_sample_offset(h)); }, 0, false},
        {"M3D_3D_sample_length", [](ObjectHandle h) { return uint64_t(M3D_3D_sample_length(h)); }, 0, false},
        {"M3D_set_3D_sample_loop_count", [](ObjectHandle h) { M3D_set_3D_sample_loop_count(h, UINT_MAX); return uint64_t(0); }, 0, false},
        {"M3D_3D_sample_loop_count", [](ObjectHandle h) { return uint64_t(M3D_3D_sample_loop_count(h)); }, 0, false},
        {"M3D_set_3D_sample_loop_block", [](ObjectHandle h) { M3D_set_3D_sample_loop_block(h, INT_MIN, INT_MAX); return uint64_t(0); }, 0, false},
        {"M3D_set_3D_sample_distances", [](ObjectHandle h) { M3D_set_3D_sample_distances(h, NAN, -INFINITY); return uint64_t(0); }, 0, false},
        {"M3D_3D_sample_distances", [](ObjectHandle h) { gFloatOut = 7.0f; M3D_3D_sample_distances(h, &gFloatOut, &gFloatOut); return bits(gFloatOut); }, bits(7.0f), false},
        {"M3D_set_3D_sample_cone", [](ObjectHandle h) { M3D_set_3D_sample_cone(h, INFINITY, NAN, INT_MIN); return uint64_t(0); }, 0, false},
        {"M3D_3D_sample_cone", [](ObjectHandle h) { gIntOut = 7; M3D_3D_sample_cone(h, &gFloatOut, &gFloatOut, &gIntOut); return uint64_t(gIntOut); }, 7, false},
        {"M3D_set_3D_sample_obstruction", [](ObjectHandle h) { M3D_set_3D_sample_obstruction(h, NAN); return uint64_t(0); }, 0, false},
        {"M3D_3D_sample_obstruction", [](ObjectHandle h) { return bits(M3D_3D_sample_obstruction(h)); }, 0, false},
        {"M3D_set_3D_sample_occlusion", [](ObjectHandle h) { M3D_set_3D_sample_occlusion(h, -INFINITY); return uint64_t(0); }, 0, false},
        {"M3D_3D_sample_occlusion", [](ObjectHandle h) { return bits(M3D_3D_sample_occlusion(h)); }, 0, false},
        {"M3D_set_3D_sample_effects_level", [](ObjectHandle h) { M3D_set_3D_sample_effects_level(h, NAN); return uint64_t(0); }, 0, false},
        {"M3D_3D_sample_effects_level", [](ObjectHandle h) { return bits(M3D_3D_sample_effects_level(h)); }, 0, false},
        {"M3D_3D_sample_query_attribute", [](ObjectHandle h) { return uint64_t(M3D_3D_sample_query_attribute(h, INT_MIN)); }, 0, false},
        {"M3D_3D_set_sample_preference", [](ObjectHandle h) { return uint64_t(uint32_t(M3D_3D_set_sample_preference(h, INT_MAX, 0))); }, uint32_t(-1), false},
        {"M3D_3D_position", [](ObjectHandle h) { gFloatOut = 7.0f; M3D_3D_position(h, &gFloatOut, &gFloatOut, &gFloatOut); return bits(gFloatOut); }, bits(7.0f), true},
        {"M3D_3D_velocity", [](ObjectHandle h) { gFloatOut = 7.0f; M3D_3D_velocity(h, &gFloatOut, &gFloatOut, &gFloatOut); return bits(gFloatOut); }, bits(7.0f), true},
        {"M3D_set_3D_position", [](ObjectHandle h) { M3D_set_3D_position(h, NAN, INFINITY, -FLT_MAX); return uint64_t(0); }, 0, true},
        {"M3D_3D_update_position", [](ObjectHandle h) { M3D_3D_update_position(h, INFINITY); return uint64_t(0); }, 0, true},
        {"M3D_3D_auto_update_position", [](ObjectHandle h) { M3D_3D_auto_update_position(h, INT_MIN); return uint64_t(0); }, 0, true},
    };
}

// Builds the engine twice, so that one handle survives from a pool that is gone, then binds one
// slot of the second pool and photographs its memory. Tests start with an empty call list and can
// demand that it stays empty.
class HostileInput : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        // The first engine exists only to yield an address for stale_. Any slot would do; the
        // handle must be taken before the reset below gives the pool up.
        fake::buildEngineDirectly(fake);
        // A handle of an earlier pool: its address is no slot of the current one.
        stale_ = handleOf(&gEngine.slots[3]);
        fake::resetProviderState();
        // Keeps the freed pool's memory taken, so that the new pool lies elsewhere.
        std::vector<SampleSlot> occupier(kSlotCount);
        // The occupier is still in scope here, and has to be: it holds memory of the old pool's
        // size while the second pool is allocated.
        fake::buildEngineDirectly(fake);
        // Checks the precondition of the stale rows. Had the new pool landed on the old address,
        // stale_ would name a live slot and those rows would test a good handle.
        ASSERT_EQ(slotFromHandle(stale_), nullptr);
        bound_ = &fake::takeSlot();
        fake::bindDirectly(fake, *bound_, kPcm, sizeof kPcm);
        // Taken after binding, so that the voice and buffer fields of the bound slot belong to the
        // expected state. The copy covers the first two slots of the pool.
        std::memcpy(&snapshot_, gEngine.slots, sizeof snapshot_);
        // Must come last: building the engine and binding the slot make engine calls themselves,
        // and the tests expect a count of zero.
        fake.clearCalls();
    }

    // Each entry is wrong in a different way. The address of a status field lies within the pool
    // but not at the start of a slot, so a bare range check would let it through; one past the
    // pool catches a bound that is off by one; the listener is a real object of the engine but no
    // sample.
    std::vector<BadHandle> badHandles() {
        return {
            {"null", [] { return ObjectHandle(0); }},
            {"foreign", [this] { return handleOf(&foreign_); }},
            {"inside a slot", [this] { return handleOf(&bound_->status); }},
            {"one past the pool", [] { return handleOf(gEngine.slots + kSlotCount); }},
            {"all bits", [] { return ~ObjectHandle(0); }},
            {"stale", [this] { return stale_; }},
            {"listener", [] { return handleOf(&gEngine.listener); }},
        };
    }

    // The one slot with a source voice and data, used as the real sample by the later tests.
    SampleSlot* bound_ = nullptr;
    ObjectHandle stale_ = 0;
    // A record that looks like a sample to a careless reader.
    SampleSlot foreign_ = [] {
        // Zeroed first, then given the two fields an entry might look at. An entry that judged a
        // handle by what it points to, and not by its address, would take this for a playing
        // sample.
        SampleSlot s{};
        s.isSample = 1;
        s.status = Playing;
        return s;
    }();
    // Raw bytes and not SampleSlot objects, since they are only ever compared with memcmp. The
    // size must stay a whole number of slots, no more than the pool holds.
    unsigned char snapshot_[sizeof(SampleSlot) * 2] = {};
};

// Runs every handle against every row: 7 handles by 35 rows, less the 5 rows in which the listener
// is valid, makes 240 calls.
TEST_F(HostileInput, EveryEntryAnswersAsForNoSampleAndTouchesNothing) {
    for (const BadHandle& bad : badHandles()) {
        for (const Row& row : rows()) {
            const bool listener = std::string(bad.name) == "listener";
            if (listener && row.servesListener) continue;  // a valid object there
            SCOPED_TRACE(std::string(row.entry) + " with " + bad.name);
            const ObjectHandle h = bad.make();
            EXPECT_EQ(row.call(h), row.expected);
            // The call list is not cleared between rows, so after one offending call the later
            // rows fail as well. The first trace names the entry to look at.
            EXPECT_EQ(fake.calls().size(), 0u) << "an engine call was made";
            EXPECT_EQ(std::memcmp(&snapshot_, gEngine.slots, sizeof snapshot_), 0) << "a slot was changed";
            // The foreign record lies outside the snapshot and needs a check of its own: a stop or
            // release that acted on it would move the status away from Playing.
            EXPECT_EQ(foreign_.status, uint32_t(Playing));
        }
    }
}

// A released handle changes nothing: its slot stays Free, at the defaults its
// next owner gets, and no engine call is made. Getters still read the slot
// (those defaults; the status reads 1, Free). The one setter that acts is the
// effects level, as for any handle of the pool: the reverb belongs to the
// slot, not to the sample, and its next owner hears what was set last.
TEST_F(HostileInput, AReleasedHandleChangesNothing) {
    const ObjectHandle released = M3D_allocate_3D_sample_handle();
    ASSERT_NE(released, 0u);
    // Resolved while the handle is still live; the reference stays good after the release because
    // the slot remains in the pool.
    SampleSlot& slot = *slotFromHandle(released);
    // These three calls move the slot away from its defaults, so that the release has something to
    // undo and a callback to drop.
    M3D_set_3D_sample_volume(released, SampleVolume(1));
    M3D_set_3D_EOS(5, released, nullptr);
    M3D_3D_auto_update_position(released, 0);
    M3D_release_3D_sample_handle(released);
    ASSERT_EQ(slot.status, uint32_t(Free));
    // Copied as bytes and not by assignment, because assignment need not carry padding over and
    // memcmp would then differ without any field having changed. The copy is taken after the
    // release: it is the state every later call must preserve.
    SampleSlot before;
    std::memcpy(static_cast<void*>(&before), &slot, sizeof slot);
    // Rows left out of the loop below, whose expected answers are those for no sample at all. A
    // released handle still names a slot, so distances, for one, would be written over the 7. The
    // last name is a setter, tested by itself further down.
    const std::vector<std::string> getters = {
        "M3D_3D_sample_status", "M3D_3D_sample_volume", "M3D_3D_sample_playback_rate", "M3D_3D_sample_offset",
        "M3D_3D_sample_length", "M3D_3D_sample_loop_count", "M3D_3D_sample_distances", "M3D_3D_sample_cone",
        "M3D_3D_sample_obstruction", "M3D_3D_sample_occlusion", "M3D_3D_sample_effects_level",
        "M3D_3D_sample_query_attribute", "M3D_3D_set_sample_preference", "M3D_3D_position", "M3D_3D_velocity",
        "M3D_set_3D_sample_effects_level"};
    fake.clearCalls();
    for (const Row& row : rows()) {
        if (std::find(getters.begin(), getters.end(), row.entry) != getters.end()) continue;
        SCOPED_TRACE(row.entry);
        // The release entry is among these rows, so this also shows that a second release of the
        // same handle does nothing.
        EXPECT_EQ(row.call(released), row.expected);
        EXPECT_EQ(fake.calls().size(), 0u) << "an engine call was made";
        EXPECT_EQ(std::memcmp(&before, &slot, sizeof slot), 0) << "the slot was changed";
    }
    // The velocity and orientation setters have no row in the table and are tried here by hand.
    M3D_set_3D_velocity(released, 1, 2, 3, 4);
    M3D_set_3D_velocity_vector(released, 1, 2, 3);
    M3D_set_3D_orientation(released, 1, 0, 0, 0, 0, 1);
    M3D_set_3D_sample_data(released, &kInfo);
    EXPECT_EQ(std::memcmp(&before, &slot, sizeof slot), 0) << "the slot was changed";
    EXPECT_EQ(fake.calls().size(), 0u);

    EXPECT_EQ(M3D_3D_sample_status(released), uint32_t(Free));
    // Starts at 7 so that a getter which wrote nothing would be noticed; the defaults read back
    // are a maximum of 0 and a minimum of 1.
    float maximum = 7.0f, minimum = 7.0f;
    M3D_3D_sample_distances(released, &maximum, &minimum);
    EXPECT_EQ(maximum, 0.0f);
    EXPECT_EQ(minimum, 1.0f);
    EXPECT_EQ(M3D_3D_sample_volume(released), SampleVolume{});

    M3D_set_3D_sample_effects_level(released, 0.5f);
    // Exactly one parameter call is expected, and on this slot's own submix voice: a level sent to
    // another slot's reverb would fail the comparison by name.
    EXPECT_EQ(fake.callNames({"SetEffectParameters"}),
              std::vector<std::string>{fake.idOf(slot.submixVoice) + ".SetEffectParameters"});
    EXPECT_EQ(M3D_3D_sample_effects_level(released), 0.5f);

    // Nothing was lost: the slot is the next one handed out.
    EXPECT_EQ(M3D_active_3D_sample_count(), 1);
    // Handles are slot addresses, so an equal number means the same slot. The count of 1 just
    // before is the slot bound in SetUp; the released one is not counted.
    EXPECT_EQ(M3D_allocate_3D_sample_handle(), released);
}

// Handles the host kept from before a deactivation, after later activations
// through the entries, with every slot of the new pool handed out and
// playing: the allocator would give a new pool the memory of the one just
// freed, so the pools of the last kReservedPools activations stay reserved and
// none of their handles names a slot of the current pool.
class StaleHandles : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        // Activation's settings file lies nowhere: nothing is read or written.
        fake.overrideCurrentDirectory = true;
        fake.currentDirectoryOverride = u"/nonexistent/quendra-stale-handles";
        ASSERT_EQ(M3D_startup(), 0);
    }
    void TearDown() override {
        M3D_activate(0);
        M3D_shutdown();
        ProviderTest::TearDown();
    }
    // Data of its own for each slot: binding refuses a fifth player of the same data.
    int16_t pcm_[kSlotCount][16] = {};
};

TEST_F(StaleHandles, AHandleFromBeforeADeactivationIsRefusedByEveryEntryAfterTheNextActivations) {
    std::vector<std::vector<ObjectHandle>> earlier;  // the handles of each earlier activation
    for (int activation = 0; activation < kReservedPools + 3; ++activation) {
        SCOPED_TRACE("activation " + std::to_string(activation));
        ASSERT_EQ(M3D_activate(1), 0);
        std::vector<ObjectHandle> handles;
        for (int i = 0; i < kSlotCount; ++i) {
            const ObjectHandle h = M3D_allocate_3D_sample_handle();
            ASSERT_NE(h, 0u);
            const SampleDataInfo info = {1, pcm_[i], sizeof pcm_[i], 22050, 16, 1};
            ASSERT_EQ(M3D_set_3D_sample_data(h, &info), 1);
            M3D_start_3D_sample(h);
            handles.push_back(h);
        }
        std::vector<unsigned char> snapshot(sizeof(SampleSlot) * kSlotCount);
        std::memcpy(snapshot.data(), gEngine.slots, snapshot.size());
        fake.clearCalls();
        const size_t from = earlier.size() > size_t(kReservedPools) ? earlier.size() - kReservedPools : 0;
        for (size_t back = from; back < earlier.size(); ++back) {
            for (const ObjectHandle stale : earlier[back]) ASSERT_EQ(slotFromHandle(stale), nullptr);
            // Every entry, through the first, a middle and the last slot of that pool.
            for (const int index : {0, 31, kSlotCount - 1}) {
                for (const Row& row : rows()) {
                    SCOPED_TRACE(std::string(row.entry) + " on slot " + std::to_string(index) + " of activation " +
                                 std::to_string(back));
                    EXPECT_EQ(row.call(earlier[back][size_t(index)]), row.expected);
                    EXPECT_EQ(fake.calls().size(), 0u) << "an engine call was made";
                    EXPECT_EQ(std::memcmp(snapshot.data(), gEngine.slots, snapshot.size()), 0)
                        << "a slot of the current pool was changed";
                }
            }
        }
        EXPECT_EQ(M3D_active_3D_sample_count(), kSlotCount);
        for (const ObjectHandle h : handles) EXPECT_EQ(M3D_3D_sample_status(h), uint32_t(Playing));
        ASSERT_EQ(M3D_activate(0), 0);
        earlier.push_back(handles);
    }
}

TEST_F(HostileInput, NonFiniteAndExtremeValuesOnARealSampleReachNoVoice) {
    const ObjectHandle h = handleOf(bound_);
    // Started first, so that the setters below work on a playing sample.
    M3D_start_3D_sample(h);
    fake.clearCalls();
    const float odd[] = {NAN, INFINITY, -INFINITY, FLT_MAX, -FLT_MAX};
    // Each value goes into every component at once. The two FLT_MAX cases are finite, but products
    // or sums of them can overflow to infinity inside the mix, which the check below would catch
    // too.
    for (float v : odd) {
        M3D_set_3D_position(h, v, v, v);
        M3D_set_3D_velocity(h, v, v, v, v);
        M3D_set_3D_orientation(h, v, v, v, v, v, v);
        M3D_set_3D_sample_distances(h, v, v);
        M3D_set_3D_sample_cone(h, v, v, INT_MIN);
        M3D_set_3D_sample_obstruction(h, v);
        M3D_set_3D_sample_occlusion(h, v);
        M3D_set_3D_position(handleOf(&gEngine.listener), v, v, v);
    }
    M3D_set_3D_sample_playback_rate(h, INT_MIN);
    M3D_set_3D_sample_playback_rate(h, INT_MAX);
    M3D_set_3D_sample_loop_block(h, INT_MIN, INT_MIN);
    M3D_set_3D_sample_loop_count(h, UINT_MAX);
    // Started again once the odd values are stored, so that the voice is also set up from them and
    // not only updated.
    M3D_start_3D_sample(h);
    // Without this the loop below would pass on an empty list and prove nothing.
    ASSERT_GT(fake.calls().size(), 0u);
    for (const auto& call : fake.calls()) {
        EXPECT_EQ(call.args.find("nan"), std::string::npos) << call.text();
        EXPECT_EQ(call.args.find("inf"), std::string::npos) << call.text();
    }
    EXPECT_EQ(M3D_3D_sample_status(h), uint32_t(Playing));

    // Finite but beyond what the engine takes: brought into its ranges.
#if QUENDRA_OLDER_HOST
    M3D_set_3D_sample_volume(h, INT_MAX);
#else
    M3D_set_3D_sample_volume(h, FLT_MAX);
#endif
    // From here to the listener's position, ordinary values replace the odd ones, apart from the
    // negative occlusion. What is left to limit is the volume, the pitch and the filter.
    M3D_set_3D_sample_obstruction(h, 0.0f);
    M3D_set_3D_sample_occlusion(h, -0.7f);
    M3D_set_3D_sample_distances(h, 0.0f, 1.0f);
    M3D_set_3D_sample_cone(h, 360.0f, 0.0f, 0);
    M3D_set_3D_orientation(h, 0, 0, 1, 0, 1, 0);
    M3D_set_3D_velocity_vector(h, 0, 0, 0);
    M3D_set_3D_position(h, 0, 0, 2);
    M3D_set_3D_position(handleOf(&gEngine.listener), 0, 0, 0);
    M3D_set_3D_sample_playback_rate(h, INT_MAX);
    const fake::VoiceState& voice = *fake.voice(bound_->sourceVoice);
    // 16777216 is 2 to the 24th, the largest volume XAudio2 takes. The ratio below ends at 2.0 in
    // the same way, although INT_MAX asks for a far higher one.
    EXPECT_EQ(voice.volume, 16777216.0f);
    EXPECT_EQ(voice.frequencyRatio, 2.0f);
    // The negative occlusion opens the filter further than XAudio2 allows; whatever is computed,
    // the frequency sent to each destination must lie within 0 to 1.
    for (const auto& [destination, filter] : voice.outputFilter) {
        EXPECT_LE(filter.Frequency, 1.0f);
        EXPECT_GE(filter.Frequency, 0.0f);
    }
}

TEST_F(HostileInput, NullOutPointersAndNullDataAreSkipped) {
    const ObjectHandle h = handleOf(bound_);
    const ObjectHandle listener = handleOf(&gEngine.listener);
    // These getters have no result to compare; returning at all, without writing through null, is
    // what is tested.
    M3D_3D_sample_distances(h, nullptr, nullptr);
    M3D_3D_sample_cone(h, nullptr, nullptr, nullptr);
    M3D_3D_position(h, nullptr, nullptr, nullptr);
    M3D_3D_velocity(listener, nullptr, nullptr, nullptr);
    M3D_3D_orientation(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(M3D_set_3D_sample_data(h, nullptr), 0);
    // Differs from kInfo in the channel count alone, as the next one does in the format alone, so
    // each refusal has a single cause.
    const SampleDataInfo stereo = {1, kPcm, sizeof kPcm, 22050, 16, 2};
    const SampleDataInfo notPcm = {INT_MIN, kPcm, sizeof kPcm, 22050, 16, 1};
    EXPECT_EQ(M3D_set_3D_sample_data(h, &stereo), 0);
    EXPECT_EQ(M3D_set_3D_sample_data(h, &notPcm), 0);
    // The slot had a voice from SetUp and has none now: after refused data the sample is left
    // without sound and does not keep the earlier one.
    EXPECT_EQ(bound_->sourceVoice, nullptr);
    EXPECT_EQ(M3D_activate(INT_MIN), 2);  // any non-zero asks for activation: already active
    EXPECT_EQ(M3D_activate(INT_MAX), 2);
}

}  // namespace
}  // namespace quendra
