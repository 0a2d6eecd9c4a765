/*
 * Drives the sample entries against a recording fake platform and checks what they do to a slot
 * and its voice: binding data, starting, stopping, resuming, ending, and the end-of-buffer
 * notification that marks the slot Done and calls the host. The usual shape is to bring a slot
 * into a state, clear the recorded calls, act, then compare the calls, the slot's fields and the
 * voice's queue. Notifications come from fake.finishBuffer or a direct OnBufferEnd, on the test's
 * own thread. Voices ended inside one are put aside and destroyed only after it has returned.
 */
#include "core/voices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "fake/alloc_counter.h"
#include "fake/provider_fixture.h"
#include "platform/null/null_engine.h"
#include "core/entries.h"
#include "spatial/positioning.h"

namespace quendra {
namespace {

using fake::VoiceKind;

// The client values the host was told, in order. The callback is a plain function pointer that
// cannot capture anything, so what it records and what it does live at file scope and are reset
// for each case.
std::vector<HostValue> eosClients;
// Runs inside the notification, after the client was recorded. It usually captures locals of the
// running case by reference, so it must be emptied before they go out of scope.
std::function<void()> eosAction;
void QAPI hostEos(HostValue client) {
    eosClients.push_back(client);
    if (eosAction) eosAction();
}
// Fails the test from inside the notification, so no later check is needed to notice it. It also
// serves as a second, distinct pointer where only the returned previous callback matters.
void QAPI otherHostEos(HostValue) { ADD_FAILURE() << "a stale notification reached the slot's next owner"; }

// The fields in order are format, address, length in bytes, rate, bits and channels. Tests change
// single fields of the result to get the refused variants.
SampleDataInfo mono(const void* data, uint32_t length, uint32_t rate = 22050) {
    return {1, data, length, rate, 16, 1};
}

// The comma goes in only when something is there already, so no parts give an empty string, which
// is what table rows without voice calls expect.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
}

class PlaybackTest : public fake::ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        fake::buildEngineDirectly(fake);
        eosClients.clear();
        eosAction = nullptr;
    }
    void TearDown() override {
        // The action goes first, since its captures refer to locals of a test body that has
        // returned. The voices put aside are destroyed next, while the fake that owns them is
        // still in place.
        eosAction = nullptr;
        destroyRetiredVoices();
        ProviderTest::TearDown();
    }
    // A fresh engine for the next case of a table.
    void resetProviderStateForCase() {
        eosAction = nullptr;
        // Must come before the reset: voices put aside are forgotten, not destroyed, once their
        // engine is gone.
        destroyRetiredVoices();
        fake::resetProviderState();
        // A refusal that was armed but not used up would otherwise strike the next case.
        fake.clearFailures();
        fake::buildEngineDirectly(fake);
        eosClients.clear();
    }
    static ObjectHandle handle(const SampleSlot& slot) { return handleOf(&slot); }
    // The calls that make up a voice's life, by method name.
    std::string voiceLife() const {
        std::vector<std::string> out;
        // Mixing and setter calls are left out, so a table row states only creation, submission,
        // start, stop and destruction. The filter goes by method name alone: the same method on
        // another voice counts too.
        for (const auto& c : fake.calls())
            if (c.method == "CreateSourceVoice" || c.method == "SubmitSourceBuffer" || c.method == "Start" ||
                c.method == "Stop" || c.method == "DestroyVoice")
                out.push_back(c.method);
        return join(out);
    }
    // Finds the first such call only, so the log has to be cleared before the action whose order
    // is compared. A method that was not called gives -1.
    int indexOf(const std::string& method) const {
        const auto& calls = fake.calls();
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].method == method) return static_cast<int>(i);
        return -1;
    }
    SampleSlot& boundSlot() {
        SampleSlot& slot = fake::takeSlot();
        const SampleDataInfo info = mono(data, sizeof data);
        // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which a function
        // returning a reference cannot do.
        EXPECT_EQ(M3D_set_3D_sample_data(handle(slot), &info), 1);
        return slot;
    }
    // Leaves exactly one submission queued. It stays queued until a test ends it, so a case
    // decides for itself when the sound is over.
    SampleSlot& playingSlot() {
        SampleSlot& slot = boundSlot();
        M3D_start_3D_sample(handle(slot));
        EXPECT_EQ(slot.status, Playing);
        return slot;
    }
    // Slots keep this address rather than a copy, so the array has to live as long as the fixture.
    int16_t data[100] = {};  // 200 bytes, 100 frames
};

// ---- call sequences and status transitions ----

enum class Before { Fresh, Bound, Playing, NullData };
// BufferEnd is the odd one out: it is the engine's notification, not a call the host makes.
enum class Op { Bind, BindStereo, BindFormat2, BindNullInfo, Start, Stop, Resume, BufferEnd, End };

struct SequenceCase {
    const char* name;
    Before before;
    Op op;
    int result;  // of M3D_set_3D_sample_data; -1 for other operations
    // As voiceLife gives them, joined by commas; empty when the operation must leave the voice
    // alone.
    const char* calls;
    uint32_t status;
    int queued;  // buffers queued on the slot's voice afterwards; -1 when it has none
};

// A binding ends the old data before it looks at the new, so even a refused one leaves the slot
// Done without a voice. Stop keeps the buffer queued, which is why its row still has 1, and a
// start while Playing makes that 2. With a null data address there is a voice but nothing to play:
// start and resume do nothing, while stop still reaches the voice.
const SequenceCase kSequences[] = {
    {"bind a fresh slot", Before::Fresh, Op::Bind, 1, "CreateSourceVoice", Stopped, 0},
    {"bind over playing data", Before::Playing, Op::Bind, 1, "Stop,DestroyVoice,CreateSourceVoice", Stopped, 0},
    {"stereo ends the old data", Before::Playing, Op::BindStereo, 0, "Stop,DestroyVoice", Done, -1},
    {"format 2 ends the old data", Before::Bound, Op::BindFormat2, 0, "Stop,DestroyVoice", Done, -1},
    {"no info ends the old data", Before::Playing, Op::BindNullInfo, 0, "Stop,DestroyVoice", Done, -1},
    {"no info on a fresh slot", Before::Fresh, Op::BindNullInfo, 0, "", Done, -1},
    {"start bound data", Before::Bound, Op::Start, -1, "SubmitSourceBuffer,Start", Playing, 1},
    {"start adds one more submission", Before::Playing, Op::Start, -1, "SubmitSourceBuffer,Start", Playing, 2},
    {"start without data", Before::Fresh, Op::Start, -1, "", Done, -1},
    {"start with a null data address", Before::NullData, Op::Start, -1, "", Stopped, 0},
    {"stop playing data", Before::Playing, Op::Stop, -1, "Stop", Stopped, 1},
    {"stop with a null data address", Before::NullData, Op::Stop, -1, "Stop", Stopped, 0},
    {"stop without a voice", Before::Fresh, Op::Stop, -1, "", Done, -1},
    {"resume submits nothing", Before::Bound, Op::Resume, -1, "Start", Playing, 0},
    {"resume with a null data address", Before::NullData, Op::Resume, -1, "", Stopped, 0},
    {"buffer end", Before::Playing, Op::BufferEnd, -1, "", Done, 0},
    {"end playing data", Before::Playing, Op::End, -1, "Stop,DestroyVoice", Done, -1},
};

TEST_F(PlaybackTest, CallSequencesAndStatusTransitions) {
    for (const auto& c : kSequences) {
        SCOPED_TRACE(c.name);
        resetProviderStateForCase();
        SampleSlot& slot = fake::takeSlot();
        const SampleDataInfo good = mono(data, sizeof data);
        const SampleDataInfo nullData = mono(nullptr, sizeof data);
        if (c.before == Before::Bound || c.before == Before::Playing) {
            ASSERT_EQ(M3D_set_3D_sample_data(handle(slot), &good), 1);
        }
        if (c.before == Before::NullData) {
            ASSERT_EQ(M3D_set_3D_sample_data(handle(slot), &nullData), 1);
        }
        if (c.before == Before::Playing) M3D_start_3D_sample(handle(slot));
        IXAudio2SourceVoice* voiceBefore = slot.sourceVoice;
        // The setup has already created and perhaps started a voice. Without this, "bind over
        // playing data" would not begin with Stop.
        fake.clearCalls();

        // Stays -1 for operations that return nothing, matching the table's result column.
        int result = -1;
        SampleDataInfo info = good;
        switch (c.op) {
            case Op::Bind: result = M3D_set_3D_sample_data(handle(slot), &info); break;
            case Op::BindStereo:
                info.channels = 2;
                result = M3D_set_3D_sample_data(handle(slot), &info);
                break;
            case Op::BindFormat2:
                info.format = 2;
                result = M3D_set_3D_sample_data(handle(slot), &info);
                break;
            case Op::BindNullInfo: result = M3D_set_3D_sample_data(handle(slot), nullptr); break;
            case Op::Start: M3D_start_3D_sample(handle(slot)); break;
            case Op::Stop: M3D_stop_3D_sample(handle(slot)); break;
            case Op::Resume: M3D_resume_3D_sample(handle(slot)); break;
            case Op::BufferEnd: fake.finishBuffer(voiceBefore); break;
            case Op::End: M3D_end_3D_sample(handle(slot)); break;
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(voiceLife(), c.calls);
        EXPECT_EQ(slot.status, c.status);
        // A slot without a voice must not keep a data address either. Otherwise the queue is read
        // from the voice the slot has now: after a binding over playing data that is the new one,
        // with 0 queued although the old one had 1.
        if (c.queued < 0) {
            EXPECT_EQ(slot.sourceVoice, nullptr);
            EXPECT_EQ(slot.data, nullptr);
        } else {
            ASSERT_NE(slot.sourceVoice, nullptr);
            EXPECT_EQ(fake.voice(slot.sourceVoice)->queued.size(), static_cast<size_t>(c.queued));
        }
    }
}

TEST_F(PlaybackTest, ForeignHandlesAreNoSample) {
    SampleSlot& slot = playingSlot();
    const SampleDataInfo info = mono(data, sizeof data);
    int local = 1;
    // Null, an address inside the engine that is not a slot, an address outside it, and one four
    // bytes into a real slot. None is the start of a slot, so the entries have to return before
    // they touch anything.
    for (ObjectHandle h : {ObjectHandle{0}, handleOf(&gEngine.listener), handleOf(&local), handle(slot) + 4}) {
        fake.clearCalls();
        EXPECT_EQ(M3D_set_3D_sample_data(h, &info), 0);
        M3D_start_3D_sample(h);
        M3D_stop_3D_sample(h);
        M3D_resume_3D_sample(h);
        EXPECT_EQ(M3D_set_3D_EOS(5, h, hostEos), nullptr);
        EXPECT_TRUE(fake.calls().empty());
    }
    // The last handle pointed into this slot, so its unchanged status and callback show that a
    // near miss is not rounded down to the slot it falls in.
    EXPECT_EQ(slot.status, Playing);
    EXPECT_EQ(slot.eosCallback, nullptr);
}

// The mix has to reach the voice before it runs, or its first moments would be heard with the
// levels of an earlier position.
TEST_F(PlaybackTest, StartAndResumeMixBeforeTheVoiceRuns) {
    SampleSlot& slot = boundSlot();
    fake.clearCalls();
    M3D_start_3D_sample(handle(slot));
    EXPECT_LT(indexOf("SubmitSourceBuffer"), indexOf("X3DAudioCalculate"));
    EXPECT_LT(indexOf("X3DAudioCalculate"), indexOf("Start"));
    M3D_stop_3D_sample(handle(slot));
    fake.clearCalls();
    M3D_resume_3D_sample(handle(slot));
    // A missing calculation would give -1, which is less than any index and would satisfy the next
    // check, so its presence is tested first.
    ASSERT_GE(indexOf("X3DAudioCalculate"), 0);
    EXPECT_LT(indexOf("X3DAudioCalculate"), indexOf("Start"));
    EXPECT_EQ(fake.count("SubmitSourceBuffer"), 0);
}

TEST_F(PlaybackTest, BindingCreatesAFilteredVoiceForMonoPcm) {
    SampleSlot& slot = fake::takeSlot();
    SampleDataInfo info = mono(data, sizeof data, 22050);
    info.bits = 8;  // never read: the data is always 16-bit
    ASSERT_EQ(M3D_set_3D_sample_data(handle(slot), &info), 1);
    const fake::VoiceState* v = fake.voice(slot.sourceVoice);
    ASSERT_NE(v, nullptr);
    // The unary plus makes a copy. The test macros take their arguments by reference, and a field
    // of a packed record cannot be bound to one.
    EXPECT_EQ(+v->format.wFormatTag, 1);
    EXPECT_EQ(+v->format.nChannels, 1);
    EXPECT_EQ(+v->format.nSamplesPerSec, 22050u);
    // 22050 frames a second at 2 bytes a frame. The 8 bits given above would have made it 22050.
    EXPECT_EQ(+v->format.nAvgBytesPerSec, 44100u);
    EXPECT_EQ(+v->format.nBlockAlign, 2);
    EXPECT_EQ(+v->format.wBitsPerSample, 16);
    EXPECT_EQ(+v->format.cbSize, 0);
    EXPECT_EQ(std::memcmp(&v->format, &slot.format, sizeof slot.format), 0);
    EXPECT_EQ(v->flags, 0u);
    EXPECT_EQ(v->maxFrequencyRatio, 2.0f);
    EXPECT_EQ(v->callback, &gEngine.voiceCallback);
    ASSERT_EQ(v->sends.size(), 2u);
    EXPECT_EQ(v->sends[0].voice, gEngine.masteringVoice);
    // XAudio2 accepts filter settings for a send only if the send was created with this flag, so
    // both the direct path to the mastering voice and the one to the slot's submix voice need it.
    EXPECT_EQ(v->sends[0].flags, XAUDIO2_SEND_USEFILTER);
    EXPECT_EQ(v->sends[1].voice, slot.submixVoice);
    EXPECT_EQ(v->sends[1].flags, XAUDIO2_SEND_USEFILTER);
    EXPECT_TRUE(v->effects.empty());
    // XAudio2 creates a source voice stopped, and binding leaves it so: the sample is silent until
    // the host starts it.
    EXPECT_EQ(fake.count("Start"), 0);

    EXPECT_EQ(slot.data, data);
    EXPECT_EQ(slot.dataLength, sizeof data);
    EXPECT_EQ(+slot.buffer.pAudioData, reinterpret_cast<const uint8_t*>(data));
    EXPECT_EQ(+slot.buffer.AudioBytes, sizeof data);
    // The context stands for this binding, not for the slot as such. It is not the slot's address,
    // and a new binding gets another, which is how a late notification from a replaced voice is
    // told apart.
    EXPECT_EQ(slotOfBindingContext(slot.buffer.pContext), &slot);
    // The three fields are joined so that one check covers them. A zero play range means the whole
    // buffer to XAudio2.
    EXPECT_EQ(+slot.buffer.Flags | slot.buffer.PlayBegin | slot.buffer.PlayLength, 0u);
}

TEST_F(PlaybackTest, WithoutASubmixVoiceTheVoiceGetsNoSendList) {
    SampleSlot& slot = fake::takeSlot();
    slot.submixVoice = nullptr;
    const SampleDataInfo info = mono(data, sizeof data);
    ASSERT_EQ(M3D_set_3D_sample_data(handle(slot), &info), 1);
    // With no send list XAudio2 connects a source voice to the mastering voice, so the sample is
    // still heard, just without its submix path.
    EXPECT_FALSE(fake.voice(slot.sourceVoice)->hadSendList);
}

TEST_F(PlaybackTest, FailedVoiceCreationClearsTheFormat) {
    SampleSlot& slot = playingSlot();
    // Counted from here: the voice playingSlot created is already past, so the refusal hits the
    // creation made by the next binding.
    fake.failNth("CreateSourceVoice", 1);
    const SampleDataInfo info = mono(data, sizeof data);
    EXPECT_EQ(M3D_set_3D_sample_data(handle(slot), &info), 0);
    const WAVEFORMATEX zero = {};
    // The slot must not describe a voice it does not have, so the whole format record goes back to
    // zero along with the voice and the data address.
    EXPECT_EQ(std::memcmp(&slot.format, &zero, sizeof zero), 0);
    EXPECT_EQ(slot.sourceVoice, nullptr);
    EXPECT_EQ(slot.data, nullptr);
    EXPECT_EQ(slot.status, Done);
}

// A rate XAudio2 refuses a source voice for refuses the binding, as XAudio2
// itself would, and the old data is gone all the same.
TEST_F(PlaybackTest, ARateOutsideTheEnginesRangeRefusesTheBinding) {
    const struct {
        uint32_t rate;
        int32_t result;
    } cases[] = {{0, 0}, {999, 0}, {1000, 1}, {48000, 1}, {200000, 1}, {200001, 0}, {0xFFFFFFFFu, 0}};
    // Both limits are tried from each side: 999 and 200001 are refused, 1000 and 200000 are
    // accepted. The largest value is one whose byte rate, twice the sample rate, would no longer
    // fit in 32 bits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        resetProviderStateForCase();
        SampleSlot& slot = playingSlot();
        fake.clearCalls();
        const SampleDataInfo info = mono(data, sizeof data, c.rate);
        EXPECT_EQ(M3D_set_3D_sample_data(handle(slot), &info), c.result);
        // A refused rate shows no CreateSourceVoice: the binding turns it down itself, without
        // asking the engine.
        EXPECT_EQ(voiceLife(), c.result ? "Stop,DestroyVoice,CreateSourceVoice" : "Stop,DestroyVoice");
        EXPECT_EQ(slot.status, c.result ? Stopped : Done);
        EXPECT_EQ(slot.format.nSamplesPerSec, c.result ? c.rate : 0u);
    }
}

TEST_F(PlaybackTest, EndingKeepsPropertiesAndCallbackForTheNextBinding) {
    SampleSlot& slot = playingSlot();
    slot.volume = SampleVolume(1);
    slot.loopCount = 3;
    M3D_set_3D_EOS(9, handle(slot), hostEos);
    M3D_end_3D_sample(handle(slot));
    const SampleDataInfo info = mono(data, sizeof data);
    ASSERT_EQ(M3D_set_3D_sample_data(handle(slot), &info), 1);
    M3D_start_3D_sample(handle(slot));
    // The host counts plays and XAudio2 counts repeats, so the 3 set before the sample was ended
    // arrives as 2 in a buffer of the next binding.
    EXPECT_EQ(fake.voice(slot.sourceVoice)->queued.back().LoopCount, 2u);
    fake.finishBuffer(slot.sourceVoice);
    // The callback and its client value were given before the end and not again, so the 9 shows
    // that they stayed with the slot.
    EXPECT_EQ(eosClients, std::vector<HostValue>{9});
}

// ---- loop arithmetic ----

struct LoopCase {
    // In bytes, as the host gives them, while the expected begin and length are in frames of two
    // bytes. The pair 3, 8 becomes begin 3 / 2 = 1 and length 8 / 2 = 4.
    int32_t start, end;
    // Plays, with 0 for endless. One play becomes 0 repeats and 5 become 4; from 256 on the result
    // stays at 255, which XAudio2 takes as endless, so 255 plays, giving 254, are the most that
    // are really counted.
    uint32_t count;
    uint32_t offset;
    // The region is fitted to what remains after the offset. For block 150, 20 at offset 40, 160
    // bytes or 80 frames remain; the loop begins at frame 75 and would run 10 frames, so it is cut
    // to 5. A begin of 80 leaves no room at all, and 0, 0 then loops the whole buffer.
    uint32_t loopBegin, loopLength, loopCount;
};

// 200 bytes of data: 100 frames.
const LoopCase kLoops[] = {
    {0, 0, 0, 0, 0, 0, 255},   // fresh slot: endless
    {0, 0, 1, 0, 0, 0, 0},     // plays once
    {0, 0, 5, 0, 0, 0, 4},
    {3, 0, 0, 0, 1, 0, 255},   // bytes to frames, truncated
    {3, 8, 0, 0, 1, 4, 255},   // the end is a length
    {4, 7, 2, 0, 2, 3, 1},
    {0, -1, 0, 0, 0, 0, 255},  // no positive length
    {-1, 10, 0, 0, 0, 5, 255}, // -1 / 2 truncates toward zero
    {-4, 10, 0, 0, 0, 0, 255}, // a region before the buffer: the whole buffer
    {200, 10, 0, 0, 0, 0, 255},  // a region after the buffer: the whole buffer
    {198, 10, 0, 0, 99, 1, 255}, // a region running past the end stops at it
    {100, 0x7FFFFFFE, 0, 0, 50, 50, 255},
    {4, 8, 1, 0, 0, 0, 0},     // played once: no region for the engine to refuse
    {0, 0, 255, 0, 0, 0, 254},
    {0, 0, 256, 0, 0, 0, 255},
    {0, 0, 300, 0, 0, 0, 255}, // more than the engine counts: endless
    {150, 20, 0, 40, 75, 5, 255},  // counted from the offset
    {160, 8, 0, 40, 0, 0, 255},    // 80 frames after the offset
};

TEST_F(PlaybackTest, LoopArithmetic) {
    for (const auto& c : kLoops) {
        SCOPED_TRACE(::testing::Message() << "loop block " << c.start << "," << c.end << " count " << c.count
                                          << " offset " << c.offset);
        resetProviderStateForCase();
        SampleSlot& slot = boundSlot();
        M3D_set_3D_sample_loop_block(handle(slot), c.start, c.end);
        M3D_set_3D_sample_loop_count(handle(slot), c.count);
        M3D_set_3D_sample_offset(handle(slot), c.offset);
        M3D_start_3D_sample(handle(slot));
        ASSERT_EQ(fake.voice(slot.sourceVoice)->queued.size(), 1u);
        // What the engine was given, as opposed to slot.buffer, which the slot keeps for itself.
        // The setters come before the start because a submission already queued does not follow
        // later changes.
        const XAUDIO2_BUFFER& b = fake.voice(slot.sourceVoice)->queued.back();
        EXPECT_EQ(+b.LoopBegin, c.loopBegin);
        EXPECT_EQ(+b.LoopLength, c.loopLength);
        EXPECT_EQ(+b.LoopCount, c.loopCount);
        EXPECT_EQ(+b.AudioBytes, sizeof data - c.offset);
        // The offset moves the address and shortens the length by the same amount, so the end of
        // the data stays put: with offset 40 the buffer starts 40 bytes in and holds 160.
        EXPECT_EQ(+b.pAudioData, reinterpret_cast<const uint8_t*>(data) + c.offset);
        // The notification hands this value back, and it is the only thing that ties the end of
        // the buffer to the slot.
        EXPECT_EQ(+b.pContext, +slot.buffer.pContext);
        EXPECT_EQ(slotOfBindingContext(b.pContext), &slot);
        EXPECT_EQ(+slot.buffer.LoopCount, c.loopCount);  // kept in the slot
    }
}

// Data too short to hold a frame ends at once, as if played, whatever its
// loop count: the engine plays one silent frame and reports its end.
TEST_F(PlaybackTest, DataWithoutAWholeFrameEndsAtOnceAsIfPlayed) {
    struct Case {
        const char* name;
        // What counts is length minus offset: 200 - 199 leaves one byte, half a frame, which is
        // treated like no data at all.
        uint32_t length, offset, loopCount;
    };
    const Case cases[] = {
        {"no bytes", 0, 0, 1}, {"one byte", 1, 0, 1}, {"offset at the end", 200, 200, 1},
        {"offset one byte before the end", 200, 199, 1}, {"endless loop of nothing", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetProviderStateForCase();
        SampleSlot& slot = fake::takeSlot();
        const SampleDataInfo info = mono(data, c.length);
        ASSERT_EQ(M3D_set_3D_sample_data(handle(slot), &info), 1);
        M3D_set_3D_sample_offset(handle(slot), c.offset);
        M3D_set_3D_sample_loop_count(handle(slot), c.loopCount);
        M3D_set_3D_EOS(77, handle(slot), hostEos);
        // Drops the voice creation of the binding, so that voiceLife shows what the start alone
        // does.
        fake.clearCalls();
        M3D_start_3D_sample(handle(slot));
        EXPECT_EQ(voiceLife(), "SubmitSourceBuffer,Start");
        EXPECT_EQ(slot.status, Playing);
        const fake::VoiceState* voice = fake.voice(slot.sourceVoice);
        ASSERT_EQ(voice->queued.size(), 1u);
        const XAUDIO2_BUFFER& silent = voice->queued[0];
        // Packed record: its fields are read by value.
        const uint32_t bytes = silent.AudioBytes;
        const uint8_t* audio = silent.pAudioData;
        const void* context = silent.pContext;
        // One 16-bit mono frame. The host's data is too short to submit, so the bytes must come
        // from elsewhere and be readable whatever address the host gave.
        EXPECT_EQ(bytes, 2u);
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio[0] | audio[1], 0);
        // The loop count matters most: an endless 0 from the host normally becomes 255, and a
        // silent frame with that would not end, so the host would wait for its callback in vain.
        EXPECT_EQ(silent.LoopBegin | silent.LoopLength | silent.LoopCount | silent.PlayBegin | silent.PlayLength, 0u);
        EXPECT_EQ(slotOfBindingContext(context), &slot);
        // The slot keeps its own buffer and offset.
        EXPECT_EQ(M3D_3D_sample_offset(handle(slot)), c.offset);

        // From here it is an ordinary end: the silent frame's context leads to the slot, which
        // becomes Done and tells its client.
        fake.finishBuffer(slot.sourceVoice);
        EXPECT_EQ(slot.status, Done);
        EXPECT_EQ(eosClients, std::vector<HostValue>{77});
    }
}

// ---- the limit of players of one data address ----

struct ShareCase {
    const char* name;
    int playingSame, stoppedSame, doneSame, playingOverlapping;
    // The slot to be bound already plays the same address before the binding.
    bool targetPlayingSame;
    int32_t result;
};

// The limit is four players of one address, the new one included: three others leave room, four do
// not. Only the status Playing and an equal start address count. In the last row the target plays
// too, making four, but its own data is about to end and is left out.
const ShareCase kShares[] = {
    {"three others playing", 3, 0, 0, 0, false, 1},
    {"four others playing", 4, 0, 0, 0, false, 0},
    {"five others playing", 5, 0, 0, 0, false, 0},
    {"stopped and done ones do not count", 3, 4, 4, 0, false, 1},
    {"overlapping data does not count", 0, 0, 0, 8, false, 1},
    {"three plus overlapping", 3, 0, 0, 5, false, 1},
    {"the slot being bound does not count", 3, 0, 0, 0, true, 1},
};

TEST_F(PlaybackTest, SharingLimitCountsOtherPlayingSlotsOnTheSameAddress) {
    for (const auto& c : kShares) {
        SCOPED_TRACE(c.name);
        resetProviderStateForCase();
        const uint8_t* same = reinterpret_cast<const uint8_t*>(data);
        // Binds without going through the entry, so that the limit under test has no say in the
        // setup, and writes the status by hand.
        auto add = [&](int n, const void* address, uint32_t status) {
            for (int i = 0; i < n; ++i) {
                SampleSlot& s = fake::takeSlot();
                fake::bindDirectly(fake, s, address, 100);
                s.status = status;
            }
        };
        add(c.playingSame, same, Playing);
        add(c.stoppedSame, same, Stopped);
        add(c.doneSame, same, Done);
        // Two bytes further on, so 98 of the 100 bytes are shared, yet the address differs and the
        // slots are not counted.
        add(c.playingOverlapping, same + 2, Playing);
        SampleSlot& target = fake::takeSlot();
        if (c.targetPlayingSame) {
            fake::bindDirectly(fake, target, same, 100);
            target.status = Playing;
        }
        const SampleDataInfo info = mono(same, 100);
        EXPECT_EQ(M3D_set_3D_sample_data(handle(target), &info), c.result);
        // A refused binding is no reprieve for the old data: the target is Done either way unless
        // the new data was accepted.
        EXPECT_EQ(target.status, c.result ? Stopped : Done);
        EXPECT_EQ(target.sourceVoice != nullptr, c.result == 1);
        if (!c.result) {
            // The limit is checked before a voice is asked for. Nothing clears the log after the
            // setup, so this relies on bindDirectly recording no CreateSourceVoice.
            EXPECT_EQ(fake.count("CreateSourceVoice"), 0);
        }
    }
}

// ---- the end-of-sample callback ----

TEST_F(PlaybackTest, SetEosReturnsThePreviousCallback) {
    SampleSlot& slot = boundSlot();
    EXPECT_EQ(M3D_set_3D_EOS(1, handle(slot), hostEos), nullptr);
    EXPECT_EQ(M3D_set_3D_EOS(2, handle(slot), otherHostEos), hostEos);
    // A null callback is a valid way to take the old one out. The client value is stored all the
    // same, as the 3 below shows.
    EXPECT_EQ(M3D_set_3D_EOS(3, handle(slot), nullptr), otherHostEos);
    EXPECT_EQ(slot.eosClient, 3u);
    M3D_start_3D_sample(handle(slot));
    fake.finishBuffer(slot.sourceVoice);
    EXPECT_EQ(slot.status, Done);  // no callback: only marked
    EXPECT_TRUE(eosClients.empty());
}

TEST_F(PlaybackTest, BufferEndMarksDoneAndCallsTheHostOnce) {
    SampleSlot& slot = playingSlot();
    M3D_set_3D_EOS(0x1234, handle(slot), hostEos);
    // The status has to be set before the host is called. Set afterwards, it would overwrite the
    // Playing of a host that starts the sample again from its callback.
    eosAction = [&] { EXPECT_EQ(slot.status, Done); };
    fake.finishBuffer(slot.sourceVoice);
    EXPECT_EQ(eosClients, std::vector<HostValue>{0x1234});
    EXPECT_EQ(slot.status, Done);
    // The voice and data stay: the sample plays again from the same voice.
    IXAudio2SourceVoice* voice = slot.sourceVoice;
    // Nothing is bound in between: a buffer that has played out does not use up the binding, so a
    // plain start is enough.
    M3D_start_3D_sample(handle(slot));
    EXPECT_EQ(slot.sourceVoice, voice);
    EXPECT_EQ(slot.status, Playing);
}

// A sample ends when its sound ends: the end of a submission with another
// queued behind it (a start while playing queues one) leaves the sample
// Playing and tells the host nothing; the end of the last one marks it Done
// and tells the host once. Each step: what is done, then the status, the
// ends told so far and the submissions queued on the voice (-1: no voice).
enum class Step {
    // LoopForEver, RefuseNextSubmission and EndDuringNextSubmission change nothing at once; they
    // prepare the Start that follows, so their own row repeats the state before it.
    Start, Stop, Resume, BufferEnd, LateEnd, LoopForEver, RefuseNextSubmission, Bind, End,
    EndDuringNextSubmission,  // the first queued buffer ends while the next is being submitted
    EndOfReplacedVoice,       // late, of the voice the last binding replaced
};

struct EndCase {
    const char* name;
    uint32_t dataBytes;
    std::vector<std::tuple<Step, uint32_t, int, int>> steps;
};

TEST_F(PlaybackTest, ASampleEndsWhenTheLastOfItsSubmissionsEnds) {
    // An end counts only while something is queued: in "resumed once its data played out" the late
    // end finds nothing queued and leaves the slot Playing. A refused start restores what was
    // there: Stopped before a first start, Done after the data played out, Playing with 1 queued
    // if an earlier submission is still running.
    const EndCase cases[] = {
        {"a one-shot started twice", sizeof data,
         {{Step::Start, Playing, 0, 1}, {Step::Start, Playing, 0, 2}, {Step::BufferEnd, Playing, 0, 1},
          {Step::BufferEnd, Done, 1, 0}, {Step::LateEnd, Done, 1, 0}}},
        {"a playing one-shot restarted as an endless loop", sizeof data,
         {{Step::Start, Playing, 0, 1}, {Step::LoopForEver, Playing, 0, 1}, {Step::Start, Playing, 0, 2},
          {Step::BufferEnd, Playing, 0, 1}}},
        {"started three times, the middle end first told to nobody", sizeof data,
         {{Step::Start, Playing, 0, 1}, {Step::Start, Playing, 0, 2}, {Step::Start, Playing, 0, 3},
          {Step::BufferEnd, Playing, 0, 2}, {Step::BufferEnd, Playing, 0, 1}, {Step::BufferEnd, Done, 1, 0}}},
        {"stopped with its buffer queued, then resumed", sizeof data,
         {{Step::Start, Playing, 0, 1}, {Step::Stop, Stopped, 0, 1}, {Step::Resume, Playing, 0, 1},
          {Step::BufferEnd, Done, 1, 0}}},
        {"started again while stopped", sizeof data,
         {{Step::Start, Playing, 0, 1}, {Step::Stop, Stopped, 0, 1}, {Step::Start, Playing, 0, 2},
          {Step::BufferEnd, Playing, 0, 1}, {Step::BufferEnd, Done, 1, 0}}},
        {"resumed once its data played out", sizeof data,
         {{Step::Start, Playing, 0, 1}, {Step::BufferEnd, Done, 1, 0}, {Step::Resume, Playing, 1, 0},
          {Step::LateEnd, Playing, 1, 0}, {Step::Start, Playing, 1, 1}, {Step::BufferEnd, Done, 2, 0}}},
        {"data without a frame started twice", 1,
         {{Step::Start, Playing, 0, 1}, {Step::Start, Playing, 0, 2}, {Step::BufferEnd, Playing, 0, 1},
          {Step::BufferEnd, Done, 1, 0}}},
        {"a submission the engine refuses", sizeof data,
         {{Step::Start, Playing, 0, 1}, {Step::RefuseNextSubmission, Playing, 0, 1}, {Step::Start, Playing, 0, 1},
          {Step::BufferEnd, Done, 1, 0}}},
        {"a first start whose submission the engine refuses", sizeof data,
         {{Step::RefuseNextSubmission, Stopped, 0, 0}, {Step::Start, Stopped, 0, 0}, {Step::Start, Playing, 0, 1},
          {Step::BufferEnd, Done, 1, 0}}},
        {"a start refused once the data played out", sizeof data,
         {{Step::Start, Playing, 0, 1}, {Step::BufferEnd, Done, 1, 0}, {Step::RefuseNextSubmission, Done, 1, 0},
          {Step::Start, Done, 1, 0}, {Step::Start, Playing, 1, 1}, {Step::BufferEnd, Done, 2, 0}}},
        {"a start refused while the submission before it ends: done, told to nobody", sizeof data,
         {{Step::Start, Playing, 0, 1}, {Step::RefuseNextSubmission, Playing, 0, 1},
          {Step::EndDuringNextSubmission, Playing, 0, 1}, {Step::Start, Done, 0, 0}, {Step::Start, Playing, 0, 1},
          {Step::BufferEnd, Done, 1, 0}}},
        {"new data while two are queued", sizeof data,
         {{Step::Start, Playing, 0, 1}, {Step::Start, Playing, 0, 2}, {Step::Bind, Stopped, 0, 0},
          {Step::LateEnd, Stopped, 0, 0}, {Step::Start, Playing, 0, 1}, {Step::BufferEnd, Done, 1, 0}}},
        {"an end of the voice a binding replaced, once the new one plays", sizeof data,
         {{Step::Start, Playing, 0, 1}, {Step::Bind, Stopped, 0, 0}, {Step::Start, Playing, 0, 1},
          {Step::EndOfReplacedVoice, Playing, 0, 1}, {Step::BufferEnd, Done, 1, 0}}},
        {"ended while two are queued", sizeof data,
         {{Step::Start, Playing, 0, 1}, {Step::Start, Playing, 0, 2}, {Step::End, Done, 0, -1},
          {Step::LateEnd, Done, 0, -1}}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        resetProviderStateForCase();
        SampleSlot& slot = fake::takeSlot();
        const SampleDataInfo info = mono(data, c.dataBytes);
        ASSERT_EQ(M3D_set_3D_sample_data(handle(slot), &info), 1);
        // A fresh slot loops for ever, so one play is asked for; the row that wants an endless
        // restart changes it on the way.
        M3D_set_3D_sample_loop_count(handle(slot), 1);
        M3D_set_3D_EOS(5, handle(slot), hostEos);
        int at = 0;
        void* replacedContext = nullptr;
        for (const auto& [step, status, ends, queued] : c.steps) {
            SCOPED_TRACE("step " + std::to_string(at++));
            // Read anew at each step, because a binding replaces the voice and an end takes it
            // away.
            IXAudio2SourceVoice* voice = slot.sourceVoice;
            switch (step) {
                case Step::Start: M3D_start_3D_sample(handle(slot)); break;
                case Step::Stop: M3D_stop_3D_sample(handle(slot)); break;
                case Step::Resume: M3D_resume_3D_sample(handle(slot)); break;
                case Step::BufferEnd: fake.finishBuffer(voice); break;
                // As from a voice that has nothing queued, or one gone from the slot.
                case Step::LateEnd: gEngine.voiceCallback.OnBufferEnd(slot.buffer.pContext); break;
                case Step::LoopForEver: M3D_set_3D_sample_loop_count(handle(slot), 0); break;
                case Step::RefuseNextSubmission: fake.failNth("SubmitSourceBuffer", 1); break;
                case Step::Bind:
                    // Taken before the binding, which puts its own context into the slot's buffer.
                    // Afterwards the old one could not be had from the slot any more.
                    replacedContext = slot.buffer.pContext;
                    ASSERT_EQ(M3D_set_3D_sample_data(handle(slot), &info), 1);
                    break;
                case Step::EndOfReplacedVoice: gEngine.voiceCallback.OnBufferEnd(replacedContext); break;
                case Step::End: M3D_end_3D_sample(handle(slot)); break;
                case Step::EndDuringNextSubmission:
                    // Lets the queued buffer end in the middle of the start's own submission,
                    // which the step before has arranged to fail. The start then returns with
                    // nothing queued, so the slot cannot stay Playing: it becomes Done, and the
                    // host is not told.
                    fake.onCall = [this, voice](const fake::Call& call) {
                        if (call.method != "SubmitSourceBuffer") return false;
                        fake.finishBuffer(voice);
                        return true;
                    };
                    break;
            }
            EXPECT_EQ(slot.status, status);
            EXPECT_EQ(eosClients.size(), static_cast<size_t>(ends));
            if (queued < 0) {
                EXPECT_EQ(slot.sourceVoice, nullptr);
                // Without a voice there is no queue to look at; the status and the ends told have
                // been checked above.
                continue;
            }
            ASSERT_NE(slot.sourceVoice, nullptr);
            // A stopped sample's voice does not run, not even after a refused start.
            if (status == Stopped) EXPECT_FALSE(fake.voice(slot.sourceVoice)->running);
            EXPECT_EQ(fake.voice(slot.sourceVoice)->queued.size(), static_cast<size_t>(queued));
            // The slot keeps its own count, from which it knows the last end. It has to agree with
            // the voice's real queue after each step, refused submissions included, or the end
            // would be told too early or not at all.
            EXPECT_EQ(slot.queuedBuffers, static_cast<uint32_t>(queued));
        }
        // The row is picked by a word in its name, so a rename must keep it. By then its first
        // submission has ended, and the front of the queue is the restart, which carries the
        // endless count.
        if (std::string(c.name).find("endless") != std::string::npos) {
            EXPECT_EQ(+fake.voice(slot.sourceVoice)->queued.front().LoopCount, XAUDIO2_LOOP_INFINITE);
        }
    }
}

TEST_F(PlaybackTest, LateBufferEndOfAnEndedOrReleasedSlotTellsNobody) {
    SampleSlot& slot = playingSlot();
    M3D_set_3D_EOS(1, handle(slot), hostEos);
    // Kept because the notification may arrive after the slot has let go of its data, with the
    // context it was submitted with.
    void* const played = slot.buffer.pContext;
    // The host ended the sample while its buffer was ending on the engine's thread.
    M3D_end_3D_sample(handle(slot));
    gEngine.voiceCallback.OnBufferEnd(played);
    EXPECT_TRUE(eosClients.empty());

    M3D_release_3D_sample_handle(handle(slot));
    gEngine.voiceCallback.OnBufferEnd(played);
    // A late end must not turn Free into Done: the slot has no owner whose sample could have
    // ended.
    EXPECT_EQ(slot.status, Free);
    // A new owner with a callback of its own and no data yet.
    ASSERT_EQ(M3D_allocate_3D_sample_handle(), handle(slot));
    // The new owner sits in the same slot, so the old context still leads to memory in use. Only
    // the check of the binding keeps this callback from being called.
    M3D_set_3D_EOS(2, handle(slot), otherHostEos);
    gEngine.voiceCallback.OnBufferEnd(played);
    // Done is also what a slot without data shows in the sequence table, so the real proof is that
    // otherHostEos did not run.
    EXPECT_EQ(slot.status, Done);

    int local = 0;
    // None of these is a binding's context: null, two addresses that are no slot, the slot's own
    // address and one inside it. Even the slot's exact address has to be turned down.
    for (void* context : {static_cast<void*>(nullptr), static_cast<void*>(&gEngine.listener),
                          static_cast<void*>(&local), static_cast<void*>(&slot),
                          static_cast<void*>(reinterpret_cast<char*>(&slot) + 4)})
        gEngine.voiceCallback.OnBufferEnd(context);
    EXPECT_TRUE(eosClients.empty());
}

// ---- the host's callback calls back into the provider on the engine's thread ----

enum class Reentry { StartAgain, Release, BindNew, End };

struct ReentryCase {
    const char* name;
    Reentry action;
    uint32_t status;
    bool keepsVoice;    // the slot still holds the voice that ended
    bool holdsAVoice;   // the slot holds some voice afterwards
};

// Only starting again keeps the voice. The other three part the slot from it while its
// notification is still running, so it is stopped and put aside; a new binding has a voice
// afterwards, but another one.
const ReentryCase kReentries[] = {
    {"start the same sample again", Reentry::StartAgain, Playing, true, true},
    {"release it", Reentry::Release, Free, false, false},
    {"bind new data", Reentry::BindNew, Stopped, false, true},
    {"end it", Reentry::End, Done, false, false},
};

// XAudio2 does not allow DestroyVoice from inside a voice callback: it waits for the engine's
// thread, which is the one making the call. Ending a sample there may therefore only stop the
// voice and leave the rest for later.
TEST_F(PlaybackTest, HostCallbackMayCallAnyEntryWithoutDestroyingAVoiceOnTheEngineThread) {
    for (const auto& c : kReentries) {
        SCOPED_TRACE(c.name);
        resetProviderStateForCase();
        // Takes no part in the callback. It is there to make an ordinary host call at the end, on
        // a slot with a voice of its own.
        SampleSlot& other = boundSlot();
        SampleSlot& slot = playingSlot();
        IXAudio2SourceVoice* ended = slot.sourceVoice;
        M3D_set_3D_EOS(7, handle(slot), hostEos);
        // Neither result of the binding, so a callback that did not run cannot pass for one that
        // did.
        int bound = -1;
        eosAction = [&] {
            // Another address, 20 bytes into the array, so the slot's data shows afterwards that
            // this binding took hold and not the old one.
            const SampleDataInfo info = mono(data + 10, 20);
            switch (c.action) {
                case Reentry::StartAgain: M3D_start_3D_sample(handle(slot)); break;
                case Reentry::Release: M3D_release_3D_sample_handle(handle(slot)); break;
                case Reentry::BindNew: bound = M3D_set_3D_sample_data(handle(slot), &info); break;
                case Reentry::End: M3D_end_3D_sample(handle(slot)); break;
            }
            destroyRetiredVoices();  // must wait for a host thread
        };
        fake.clearCalls();
        fake.finishBuffer(ended);
        EXPECT_EQ(eosClients.size(), 1u);
        EXPECT_EQ(fake.count("DestroyVoice"), 0);
        EXPECT_EQ(slot.status, c.status);
        // Compared by address, so a slot that was given a fresh voice does not pass for one that
        // kept its own.
        EXPECT_EQ(slot.sourceVoice == ended, c.keepsVoice);
        EXPECT_EQ(slot.sourceVoice != nullptr, c.holdsAVoice);
        if (c.action == Reentry::BindNew) {
            EXPECT_EQ(bound, 1);
            EXPECT_EQ(slot.data, data + 10);
        }
        if (c.action == Reentry::StartAgain) {
            // The first submission has ended, so the 1 is the one the callback queued, on the very
            // voice whose notification was running.
            EXPECT_EQ(fake.voice(ended)->queued.size(), 1u);
            EXPECT_TRUE(fake.voice(ended)->running);
        } else {
            EXPECT_FALSE(fake.voice(ended)->running);
            EXPECT_FALSE(fake.voice(ended)->destroyed);
            // The next host-thread entry that touches voices destroys it.
            M3D_stop_3D_sample(handle(other));
            EXPECT_TRUE(fake.voice(ended)->destroyed);
            // Exactly one: the stopped sample keeps its voice, and the one put aside is not
            // destroyed twice.
            EXPECT_EQ(fake.count("DestroyVoice"), 1);
        }
    }
}

TEST_F(PlaybackTest, EndingOnAHostThreadDestroysAtOnceAndDrainsWhatWasPutAside) {
    SampleSlot& first = playingSlot();
    SampleSlot& second = playingSlot();
    IXAudio2SourceVoice* firstVoice = first.sourceVoice;
    IXAudio2SourceVoice* secondVoice = second.sourceVoice;
    M3D_set_3D_EOS(1, handle(first), hostEos);
    // Ends the sample from inside its own notification, which leaves firstVoice stopped and
    // waiting.
    eosAction = [&] { M3D_end_3D_sample(handle(first)); };
    fake.finishBuffer(firstVoice);
    EXPECT_FALSE(fake.voice(firstVoice)->destroyed);
    // Removes the Stop that firstVoice already had, so the list below holds only what ending the
    // second sample does.
    fake.clearCalls();
    M3D_end_3D_sample(handle(second));
    EXPECT_TRUE(fake.voice(firstVoice)->destroyed);
    EXPECT_TRUE(fake.voice(secondVoice)->destroyed);
    // The second voice is stopped at once, then the waiting voices are destroyed in the order they
    // were put aside, so firstVoice goes before the one just ended.
    EXPECT_EQ(fake.callNames({"Stop", "DestroyVoice"}),
              (std::vector<std::string>{fake.idOf(secondVoice) + ".Stop", fake.idOf(firstVoice) + ".DestroyVoice",
                                        fake.idOf(secondVoice) + ".DestroyVoice"}));
}

TEST_F(PlaybackTest, MoreRetiredVoicesThanTheListHoldsStayStoppedAndNothingBreaks) {
    SampleSlot& slot = playingSlot();
    SampleSlot& other = fake::takeSlot();
    M3D_set_3D_EOS(1, handle(slot), hostEos);
    // Two more than the list of voices put aside has room for, all retired within a single
    // notification, where nothing can drain it.
    constexpr int kRetired = 2 * kSlotCount + 2;
    std::vector<IXAudio2SourceVoice*> retired;
    eosAction = [&] {
        const SampleDataInfo info = mono(data, sizeof data);
        for (int i = 0; i < kRetired; ++i) {
            ASSERT_EQ(M3D_set_3D_sample_data(handle(other), &info), 1);
            // Noted before the end, which takes the voice out of the slot. Each round binds anew
            // and so gets a voice of its own.
            retired.push_back(other.sourceVoice);
            M3D_start_3D_sample(handle(other));
            M3D_end_3D_sample(handle(other));
        }
    };
    fake.clearCalls();
    fake.finishBuffer(slot.sourceVoice);
    EXPECT_EQ(fake.count("DestroyVoice"), 0);
    destroyRetiredVoices();
    // The list's full size. The two that found no room are not destroyed here, but they were
    // stopped like the others, so the loop below finds none of them running.
    EXPECT_EQ(fake.count("DestroyVoice"), 2 * kSlotCount);
    ASSERT_EQ(retired.size(), static_cast<size_t>(kRetired));
    for (IXAudio2SourceVoice* v : retired) EXPECT_FALSE(fake.voice(v)->running);
    EXPECT_EQ(other.status, Done);
}

TEST_F(PlaybackTest, VoicesPutAsideForAnEngineThatIsGoneAreNeverCalled) {
    SampleSlot& slot = playingSlot();
    IXAudio2SourceVoice* voice = slot.sourceVoice;
    M3D_set_3D_EOS(1, handle(slot), hostEos);
    eosAction = [&] { M3D_end_3D_sample(handle(slot)); };
    fake.finishBuffer(voice);
    IXAudio2* engine = gEngine.xaudio2;
    // Stands for an engine that has been released. Its voices went with it, so draining the list
    // now must drop them without a call.
    gEngine.xaudio2 = nullptr;
    destroyRetiredVoices();
    // With the engine back, a second drain would destroy the voice if it had only been skipped.
    // That it stays untouched shows the list was emptied the first time.
    gEngine.xaudio2 = engine;
    destroyRetiredVoices();
    EXPECT_FALSE(fake.voice(voice)->destroyed);
}

// ---- no heap on the paths the host and the engine run all the time ----

using platform::NullServices;
using platform::NullVoice;

// A bare counter instead of hostEos, whose vector could allocate as it grows and spoil the
// measurement.
int quietEosCalls = 0;
void QAPI quietEos(HostValue) { ++quietEosCalls; }

TEST_F(PlaybackTest, RunningPathsAllocateNothing) {
    SampleSlot& slot = fake::takeSlot();
    // Used in place of the fake's voice, whose bookkeeping would allocate on its own account. The
    // services are swapped below for the same reason.
    NullVoice voice;
    NullServices quiet;
    fake::bindDirectly(fake, slot, data, sizeof data);
    // Kept so that the slot can have it back before the teardown; the null voice is a local and
    // must not stay in the slot.
    IXAudio2SourceVoice* fakeVoice = slot.sourceVoice;
    slot.sourceVoice = &voice;
    slot.eosCallback = quietEos;
    slot.autoUpdateTimer = 3;
    slot.velocity = {0.001f, 0.0f, 0.0f};
    fake.recording = false;
    // Only after the binding, which still needs the fake.
    platform::Services* previous = platform::setServices(&quiet);
    const ObjectHandle h = handle(slot);
    // Leaves the queue as it found it, so it can run twice: the start queues one buffer, the
    // resume none, and the notification ends that one. It comes while the sample is Playing, so
    // the host callback is on the measured path too.
    auto run = [&] {
        M3D_start_3D_sample(h);
        M3D_stop_3D_sample(h);
        M3D_resume_3D_sample(h);
        gEngine.voiceCallback.OnBufferEnd(slot.buffer.pContext);
        M3D_set_3D_sample_volume(h, SampleVolume(1));
        M3D_set_3D_sample_playback_rate(h, 11025);
        M3D_set_3D_sample_offset(h, 4);
        M3D_set_3D_sample_loop_count(h, 2);
        M3D_set_3D_sample_loop_block(h, 0, 8);
        M3D_set_3D_sample_distances(h, 10.0f, 2.0f);
        M3D_set_3D_sample_cone(h, 90.0f, 180.0f, 0);
        M3D_set_3D_sample_obstruction(h, 0.5f);
        M3D_set_3D_sample_occlusion(h, 0.5f);
        M3D_set_3D_position(h, 1.0f, 2.0f, 3.0f);
        M3D_set_3D_velocity(h, 1.0f, 0.0f, 0.0f, 0.001f);
        M3D_set_3D_orientation(h, 0, 0, 1, 0, 1, 0);
        float a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
        int32_t volume = 0;
        M3D_3D_position(h, &a, &b, &c);
        M3D_3D_velocity(h, &a, &b, &c);
        M3D_3D_orientation(h, &a, &b, &c, &d, &e, &f);
        M3D_3D_sample_distances(h, &a, &b);
        M3D_3D_sample_cone(h, &a, &b, &volume);
        (void)M3D_3D_sample_volume(h);
        (void)M3D_3D_sample_playback_rate(h);
        (void)M3D_3D_sample_offset(h);
        (void)M3D_3D_sample_length(h);
        (void)M3D_3D_sample_loop_count(h);
        (void)M3D_3D_sample_obstruction(h);
        (void)M3D_3D_sample_occlusion(h);
        M3D_3D_update_position(h, 10.0f);
        autoUpdateTick(h);
    };
    run();  // first use of anything lazily made
    size_t allocations = 0;
    {
        // Lives only in this block, and the count is copied out before it closes, so the restoring
        // and the checks below, which may allocate, are not counted.
        fake::AllocationCounter counter;
        run();
        allocations = counter.count();
    }
    // Everything borrowed goes back before the checks, so the teardown finds the fake, its
    // recording and its voice as they were.
    platform::setServices(previous);
    fake.recording = true;
    slot.sourceVoice = fakeVoice;
    EXPECT_EQ(allocations, 0u);
    // One start in each of the two runs; the resume submits nothing.
    EXPECT_EQ(voice.submissions, 2);
    EXPECT_EQ(quietEosCalls, 2);
    // Shows that the runs did get as far as mixing. Without it, entries that returned early would
    // pass as free of allocations.
    EXPECT_GT(quiet.calculations, 0);
}

}  // namespace
}  // namespace quendra
