// Data binding, start, stop and resume, and the end-of-sample notification.
#include "core/entries.h"
#include "core/gate.h"
#include "core/locks.h"
#include "core/log.h"
#include "core/state.h"
#include "core/voices.h"
#include "reverb/groups.h"
#include "samples/pool.h"
#include "spatial/binaural_graph.h"
#include "spatial/mix.h"

namespace quendra {

namespace {

// Binding is refused while this many other slots play the same data.
constexpr int kMaxOtherPlayersOfData = 3;
// What a start submits for data too short to hold one frame.
const int16_t kSilentFrame[1] = {0};

// Written only if another thread has not ended the sample meanwhile.
bool setStatusOfVoice(SampleSlot& slot, IXAudio2SourceVoice* voice, SampleStatus status) noexcept {
    HeldIfExists hold(gEngine.engineLock);
    if (slot.sourceVoice != voice) return false;
    slot.status = status;
    return true;
}

bool stillHolds(SampleSlot& slot, IXAudio2SourceVoice* voice) noexcept {
    HeldIfExists hold(gEngine.engineLock);
    return slot.sourceVoice == voice;
}

// Counted before the engine can end it, so that the end of an earlier
// submission, on the engine's thread, never finds this one missing; and the
// voice feeds its reverb from here on, since it runs already or is about to.
bool countSubmission(SampleSlot& slot, IXAudio2SourceVoice* voice) noexcept {
    HeldIfExists hold(gEngine.engineLock);
    if (slot.sourceVoice != voice) return false;
    ++slot.queuedBuffers;
    reverbStartsSounding(slot);
    return true;
}

// A submission the engine refused was never queued. True when that leaves
// the voice nothing to play: a run would mark the sample Playing with no end
// to come. A sample that reads Playing then had its last sound end while
// this one was counted, untold: it is Done, and the host is not called back
// from inside its own call.
bool uncountSubmission(SampleSlot& slot, IXAudio2SourceVoice* voice) noexcept {
    HeldIfExists hold(gEngine.engineLock);
    // A voice gone from the slot is not run anyway (runVoice).
    if (slot.sourceVoice != voice) return false;
    if (slot.queuedBuffers != 0 && --slot.queuedBuffers != 0) return false;
    reverbStopsSounding(slot);
    if (slot.status == Playing) slot.status = Done;
    return true;
}

// A start's mix and its Start apply at once on every engine. Queued in an
// operation set, the Start would run at the next pass, and a Stop made at
// once before that (a stop, an end, the end of a voice taken meanwhile) would
// be overtaken by it: the voice would play on, reading data the host may
// have taken back.
//
// Runs a slot's voice. The slot is marked Playing before the voice runs, so
// that a buffer ending at once turns it into Done rather than being
// overwritten by it. An end on another thread may still take the voice between
// the mark and the Start, which would have it go on reading data the host
// takes back and report its end to the slot's next binding: it is stopped
// again then (the use still held keeps it alive for that). A voice with
// nothing queued plays nothing and feeds no reverb.
void runVoice(SampleSlot& slot, IXAudio2SourceVoice* voice) noexcept {
    {
        HeldIfExists hold(gEngine.engineLock);
        if (slot.sourceVoice != voice) return;
        slot.status = Playing;
        if (slot.queuedBuffers != 0) reverbStartsSounding(slot);
    }
    wakeReverbOf(slot);
    voice->Start(0, XAUDIO2_COMMIT_NOW);
    if (!stillHolds(slot, voice)) {
        voice->Stop(0, XAUDIO2_COMMIT_NOW);
        reverbStopsSounding(slot);
    }
}

// The loop fields of the buffer from the slot's loop settings, in frames of
// the submitted buffer. XAudio2 refuses a buffer whose loop region lies
// outside it, or that names a region without looping; such a buffer would
// leave the voice with nothing queued, so the region is brought inside.
void workOutLoop(SampleSlot& slot, uint32_t frames) noexcept {
    XAUDIO2_BUFFER& buffer = slot.buffer;
    const int32_t blockAlign = slot.format.nBlockAlign;
    const int32_t loopBegin = slot.loopStart / blockAlign;
    const int32_t loopLength = slot.loopEnd >= 1 ? slot.loopEnd / blockAlign : 0;
    uint32_t loopCount = slot.loopCount == 0 ? XAUDIO2_LOOP_INFINITE : slot.loopCount - 1;
    // Counts beyond what the engine can count play endlessly, as 256 does.
    if (loopCount > XAUDIO2_LOOP_INFINITE) loopCount = XAUDIO2_LOOP_INFINITE;

    buffer.LoopCount = loopCount;
    if (loopCount == 0 || loopBegin < 0 || static_cast<uint32_t>(loopBegin) >= frames) {
        // Played once, or a region that starts outside the buffer: the whole
        // buffer is the region.
        buffer.LoopBegin = 0;
        buffer.LoopLength = 0;
        return;
    }
    const uint32_t room = frames - static_cast<uint32_t>(loopBegin);
    buffer.LoopBegin = static_cast<uint32_t>(loopBegin);
    // A region running past the end loops up to the end.
    buffer.LoopLength = static_cast<uint32_t>(loopLength) > room ? room : static_cast<uint32_t>(loopLength);
}

SampleSlot* playableSlot(ObjectHandle sample, const char* entry = QUENDRA_CALLER) noexcept {
    SampleSlot* slot = slotFromHandle(sample, entry);
    if (!slot || !slot->sourceVoice || !slot->buffer.pAudioData) return nullptr;
    return slot;
}

}  // namespace

int32_t QAPI M3D_set_3D_sample_data(ObjectHandle sample, const SampleDataInfo* info) noexcept {
    EntryShare share;
    SampleSlot* slot = heldSlotFromHandle(sample);
    if (!slot) return 0;
    destroyRetiredVoices();
    endSample(*slot);
    constexpr const char* kEntry = "M3D_set_3D_sample_data";
    if (!info) return noteIncident(Incident::NoDataDescription, kEntry), 0;
    if (info->format != kWaveFormatPcm) return noteIncident(Incident::DataFormat, kEntry, info->format), 0;
    if (info->channels != 1) return noteIncident(Incident::DataChannels, kEntry, info->channels), 0;
    // XAudio2 refuses a source voice at a rate outside these; FAudio takes it
    // and mixes far slower than real time.
    if (info->rate < XAUDIO2_MIN_SAMPLE_RATE || info->rate > XAUDIO2_MAX_SAMPLE_RATE)
        return noteIncident(Incident::DataRate, kEntry, info->rate), 0;

    int othersPlaying = 0;
    {
        HeldIfExists hold(gEngine.engineLock);
        for (int i = 0; i < kSlotCount; ++i)
            othersPlaying += gEngine.slots[i].status == Playing && gEngine.slots[i].data == info->data;
    }
    if (othersPlaying > kMaxOtherPlayersOfData)
        return noteIncident(Incident::DataPlayers, kEntry, static_cast<uint32_t>(othersPlaying)), 0;

    WAVEFORMATEX format = {};
    format.wFormatTag = kWaveFormatPcm;
    format.nChannels = static_cast<uint16_t>(info->channels);
    format.nSamplesPerSec = info->rate;
    format.nBlockAlign = static_cast<uint16_t>(2 * format.nChannels);
    format.nAvgBytesPerSec = format.nBlockAlign * info->rate;
    format.wBitsPerSample = 16;
    format.cbSize = 0;

    IXAudio2SubmixVoice* reverbSend = reverbSendOf(*slot);
    if (!reverbSend && reverbGroupsOn()) return 0;
    // With headphones the direct path goes through the slot's binaural
    // submix, whose effect runs its filter (spatial/mix.cpp).
    IXAudio2SubmixVoice* binaural = binauralSendOf(*slot);
    XAUDIO2_SEND_DESCRIPTOR sends[2] = {
        {XAUDIO2_SEND_USEFILTER, gEngine.masteringVoice},
        {XAUDIO2_SEND_USEFILTER, reverbSend},
    };
    if (binaural) sends[0] = {0, binaural};
    const XAUDIO2_VOICE_SENDS sendList = {reverbSend ? 2u : 1u, sends};
    IXAudio2SourceVoice* voice = nullptr;
    HRESULT result = hr::fail;
    if (gEngine.xaudio2) {
        VoiceLockOnHostThread change;
        result = gEngine.xaudio2->CreateSourceVoice(&voice, &format, 0, kVoiceMaxFrequencyRatio,
                                                    &gEngine.voiceCallback,
                                                    reverbSend || binaural ? &sendList : nullptr, nullptr);
    }
    if (failed(result) || !voice)
        return noteIncident(Incident::VoiceRefused, kEntry, static_cast<uint32_t>(failed(result) ? result : hr::fail)),
               0;
    // A host may use one handle on two threads at once (a stale handle of an
    // earlier pool names a slot of this one): the slot may have been released
    // or bound again meanwhile. Neither voice may be lost: a lost one goes on
    // sending into voices that deactivation destroys.
    IXAudio2SourceVoice* displaced = nullptr;
    bool released = false;
    {
        // Under both locks: other slots' bindings scan `data`, notifications
        // read the voice, and a listener change may be mixing this slot.
        HeldIfExists hold(gEngine.engineLock);
        HeldIfExists mixing(gEngine.mixLock);
        released = slot->status == Free;
        if (!released) {
            // Bound meanwhile: this later binding ends that one, as in turn.
            displaced = slot->sourceVoice;
            slot->format = format;
            slot->sourceVoice = voice;
            slot->binauralSend = binaural;
            slot->queuedBuffers = 0;
            slot->data = info->data;
            slot->dataLength = info->length;
            slot->buffer = {};
            slot->buffer.pAudioData = static_cast<const uint8_t*>(info->data);
            slot->buffer.AudioBytes = info->length;
            slot->buffer.pContext = newBindingContext(*slot);
            slot->status = Stopped;
        }
    }
    if (released) {
        retireSourceVoice(*slot, voice);
        return 0;
    }
    if (displaced) {
        displaced->Stop(0, XAUDIO2_COMMIT_NOW);
        retireSourceVoice(*slot, displaced);
    }
    logLine(LogLevel::Trace, "%s: sample %d plays %u bytes of data at %u Hz", kEntry, slotIndex(*slot), info->length,
            info->rate);
    return 1;
}

void QAPI M3D_start_3D_sample(ObjectHandle sample) noexcept {
    EntryShare share;
    destroyRetiredVoices();
    VoiceUse use;
    IXAudio2SourceVoice* voice = nullptr;
    XAUDIO2_BUFFER buffer;
    SampleSlot* slot = nullptr;
    {
        HeldIfExists mixing(gEngine.mixLock);
        slot = playableSlot(sample);
        if (!slot) return;
        const uint32_t blockAlign = slot->format.nBlockAlign;
        const uint32_t frames = blockAlign ? slot->buffer.AudioBytes / blockAlign : 0;
        voice = use.claim(*slot);
        if (!voice) return;
        if (frames != 0) {
            workOutLoop(*slot, frames);
            buffer = slot->buffer;
        } else {
            // Nothing to play, which takes no time however often: the engine
            // refuses a buffer without a whole frame, so it gets one silent
            // frame, played once, and reports its end on its own thread as
            // for any other sample.
            buffer = {};
            buffer.AudioBytes = sizeof kSilentFrame;
            buffer.pAudioData = reinterpret_cast<const uint8_t*>(kSilentFrame);
            buffer.pContext = slot->buffer.pContext;
        }
    }
    if (!countSubmission(*slot, voice)) return;
    // A voice that runs already plays the buffer at once.
    wakeReverbOf(*slot);
    if (failed(voice->SubmitSourceBuffer(&buffer, nullptr)) && uncountSubmission(*slot, voice)) return;
    VoiceChanges beforeItRuns(VoiceChanges::When::AtOnce);
    spatializeSample(*slot, beforeItRuns);
    runVoice(*slot, voice);
}

void QAPI M3D_stop_3D_sample(ObjectHandle sample) noexcept {
    EntryShare share;
    destroyRetiredVoices();
    VoiceUse use;
    IXAudio2SourceVoice* voice = nullptr;
    SampleSlot* slot = nullptr;
    {
        HeldIfExists mixing(gEngine.mixLock);
        slot = slotFromHandle(sample);
        if (!slot) return;
        voice = use.claim(*slot);
        if (!voice) return;
    }
    voice->Stop(0, XAUDIO2_COMMIT_NOW);
    reverbStopsSounding(*slot);
    setStatusOfVoice(*slot, voice, Stopped);
}

void QAPI M3D_resume_3D_sample(ObjectHandle sample) noexcept {
    EntryShare share;
    destroyRetiredVoices();
    VoiceUse use;
    IXAudio2SourceVoice* voice = nullptr;
    SampleSlot* slot = nullptr;
    {
        HeldIfExists mixing(gEngine.mixLock);
        slot = playableSlot(sample);
        if (!slot) return;
        voice = use.claim(*slot);
        if (!voice) return;
    }
    if (!stillHolds(*slot, voice)) return;
    VoiceChanges beforeItRuns(VoiceChanges::When::AtOnce);
    spatializeSample(*slot, beforeItRuns);
    runVoice(*slot, voice);
}

EosCallback QAPI M3D_set_3D_EOS(HostValue client, ObjectHandle sample, EosCallback callback) noexcept {
    EntryShare share;
    // A released handle's callback would be called for the slot's next owner.
    SampleSlot* slot = heldSlotFromHandle(sample);
    if (!slot) return nullptr;
    // Under the lock, so that a notification never pairs the new callback
    // with the old client value.
    HeldIfExists hold(gEngine.engineLock);
    const EosCallback previous = slot->eosCallback;
    slot->eosClient = client;
    slot->eosCallback = callback;
    return previous;
}

void QAPI XAudio2Callback::OnVoiceProcessingPassStart(uint32_t) noexcept {}
void QAPI XAudio2Callback::OnVoiceProcessingPassEnd() noexcept {}
void QAPI XAudio2Callback::OnStreamEnd() noexcept {}
void QAPI XAudio2Callback::OnBufferStart(void*) noexcept {}

void QAPI XAudio2Callback::OnBufferEnd(void* bufferContext) noexcept {
    HeldIfExists hold(gEngine.engineLock);
    InsideBufferEnd inside;
    // A host thread may have ended or released the slot while this buffer
    // ended: a slot that no longer holds a voice has nobody to tell, and a
    // voice that left its slot ends nothing counted on the one there now,
    // whose binding the context no longer names.
    SampleSlot* slot = slotOfBindingContext(bufferContext);
    if (!slot || slot->status == Free || !slot->sourceVoice || slot->queuedBuffers == 0) return;
    // A start while playing queued another submission behind this one: the
    // sound goes on, and the host, told it ended, would free data it hears.
    if (--slot->queuedBuffers != 0) return;
    slot->status = Done;
    reverbStopsSounding(*slot);
    if (slot->eosCallback) slot->eosCallback(slot->eosClient);
}

void QAPI XAudio2Callback::OnLoopEnd(void*) noexcept {}
void QAPI XAudio2Callback::OnVoiceError(void*, HRESULT) noexcept {}

}  // namespace quendra
