/*
 * Brings the provider's global state to a known point, so a test can begin in the middle of a
 * sample's life. Tests that skip activation go from resetProviderState to buildEngineDirectly,
 * takeSlot, bindDirectly and playDirectly, where a later step uses what an earlier one left in
 * gEngine or the slot. StartedInFolderTest instead calls M3D_startup in a temporary folder and
 * undoes it in TearDown.
 */
#include "fake/provider_fixture.h"

#include <cstdlib>
#include <cstring>
#include <random>

#include "core/entries.h"
#include "core/host_binding.h"
#include "core/voices.h"
#include "provider/logging.h"

namespace quendra::fake {

void resetProviderState() {
    // Voices put aside by an earlier test belong to a fake that is gone.
    discardRetiredVoices();
    // Must come before the pointer is cleared below, which would lose the array.
    if (gEngine.slots) deleteSlotArray(gEngine.slots);
    if (gEngine.engineLock.exists()) gEngine.engineLock.destroy();
    gEngine.xaudio2 = nullptr;
    gEngine.masteringVoice = nullptr;
    gEngine.slots = nullptr;
    gEngine.roomType = 0;
    gEngine.speakerType = 0;
    gEngine.providerHandle = 0;
    gEngine.startupCount = 0;
    std::memset(gEngine.errorText, 0, sizeof gEngine.errorText);
    gEngine.reverbVolume = 1.0f;
    gEngine.choices = {};
    gEngine.deviceDetails = {};
    gEngine.x3dHandle = {};
    gEngine.listener = {};
    gEngine.poolClosed = false;
    gEngine.teardownPending = false;
    for (auto& handedOut : gEngine.handedOut) handedOut = false;
    gHost = HostEntryTable{};
    // Off, unless the run forces a level: then every test runs with the log on.
    stopLog();
    forgetIncidents();
    // Stays None if the variable is unset or does not parse, and then no log is started.
    LogLevel forced = LogLevel::None;
    if (const char* level = std::getenv(kLogLevelVariable); level && parseLogLevel(level, forced))
        startLog(forced, std::getenv(kLogFileVariable));
}

void buildEngineDirectly(FakePlatform& fake, bool withSubmixVoices) {
    if (!gEngine.engineLock.exists()) gEngine.engineLock.create();
    void* engine = nullptr;
    fake.createInstance(CLSID_XAudio2, IID_IXAudio2, &engine);
    gEngine.xaudio2 = static_cast<IXAudio2*>(engine);
    gEngine.xaudio2->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR);
    gEngine.xaudio2->GetDeviceDetails(0, &gEngine.deviceDetails);
    // A reference into gEngine, so the details must be filled first; its sample rate serves the
    // mastering voice and the submix voices alike.
    const auto& format = gEngine.deviceDetails.OutputFormat;
    gEngine.xaudio2->CreateMasteringVoice(&gEngine.masteringVoice, 0, format.Format.nSamplesPerSec, 0, 0,
                                          nullptr);
    gEngine.listener = {};
    gEngine.listener.face = {0, 0, 1};
    gEngine.listener.up = {0, 1, 0};
    gEngine.listener.x3dListener.OrientFront = {0, 0, 1};
    gEngine.listener.x3dListener.OrientTop = {0, 1, 0};
    gEngine.slots = newSlotArray();
    for (auto& handedOut : gEngine.handedOut) handedOut = false;
    for (int i = 0; i < kSlotCount; ++i) {
        SampleSlot& slot = gEngine.slots[i];
        resetSlot(slot);
        // The slot then keeps the submixVoice that resetSlot gave it, and bindDirectly checks that
        // pointer before using the sends.
        if (!withSubmixVoices) continue;
        void* reverb = nullptr;
        fake.createInstance(CLSID_AudioReverb, IID_IUnknown, &reverb);
        slot.reverbEffect = static_cast<IUnknown*>(reverb);
        // The effect starts enabled with one output channel, matching the mono submix voice below.
        XAUDIO2_EFFECT_DESCRIPTOR descriptor = {slot.reverbEffect, 1, 1};
        XAUDIO2_EFFECT_CHAIN chain = {1, &descriptor};
        gEngine.xaudio2->CreateSubmixVoice(&slot.submixVoice, 1, format.Format.nSamplesPerSec, 0, 0, nullptr,
                                           &chain);
    }
    fake.clearCalls();
}

SampleSlot& takeSlot() {
    for (int i = 0; i < kSlotCount; ++i) {
        if (gEngine.slots[i].status == Free) {
            // No longer Free, so the next call moves on to a later slot.
            gEngine.slots[i].status = Done;
            setHandedOut(gEngine.slots[i], true);
            return gEngine.slots[i];
        }
    }
    // Records a failure without stopping the test, so a reference must still be returned; slot 0
    // may already be in use.
    ADD_FAILURE() << "no free slot";
    return gEngine.slots[0];
}

void bindDirectly(FakePlatform& fake, SampleSlot& slot, const void* data, uint32_t length, uint32_t rate) {
    // Mono 16-bit PCM has 2 bytes a frame, so a rate of 22050 gives 44100 bytes a second.
    slot.format = {kWaveFormatPcm, 1, rate, 2 * rate, 2, 16, 0};
    XAUDIO2_SEND_DESCRIPTOR sends[2] = {
        {XAUDIO2_SEND_USEFILTER, gEngine.masteringVoice},
        {XAUDIO2_SEND_USEFILTER, slot.submixVoice},
    };
    XAUDIO2_VOICE_SENDS sendList = {2, sends};
    // Without a submix voice the second send would have no target, so the list is left out and
    // XAudio2 sends to the mastering voice by default. The 2.0 lets the voice play at up to twice
    // its rate.
    gEngine.xaudio2->CreateSourceVoice(&slot.sourceVoice, &slot.format, 0, 2.0f, &gEngine.voiceCallback,
                                       slot.submixVoice ? &sendList : nullptr, nullptr);
    slot.data = data;
    slot.dataLength = length;
    // Only the pointer is kept, so the caller's data must stay alive while the slot can play it.
    slot.buffer.pAudioData = static_cast<const uint8_t*>(data);
    slot.buffer.AudioBytes = length;
    slot.buffer.pContext = newBindingContext(slot);
    slot.status = Stopped;
    fake.clearCalls();
}

void playDirectly(SampleSlot& slot) {
    slot.sourceVoice->SubmitSourceBuffer(&slot.buffer, nullptr);
    // Counted by hand for the buffer just submitted; a second call queues and counts another.
    ++slot.queuedBuffers;
    slot.sourceVoice->Start(0, 0);
    slot.status = Playing;
}

void StartedInFolderTest::SetUp() {
    ProviderTest::SetUp();
    // Saved before the change of folder, so that TearDown can go back.
    previous_ = std::filesystem::current_path();
    std::random_device random;
    folder_ = std::filesystem::temp_directory_path() / ("quendra-" + name_ + "-" + std::to_string(QUENDRA_OLDER_HOST) +
                                                        "-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(folder_ / "System");
    std::filesystem::current_path(folder_);
    // A failure here leaves SetUp at once and skips the test body, but TearDown still runs.
    ASSERT_EQ(M3D_startup(), 0);
    fake.clearCalls();
}

void StartedInFolderTest::TearDown() {
    M3D_activate(0);
    M3D_shutdown();
    // Leaves the folder before deleting it, since Windows will not remove a current directory. The
    // error code keeps a failed removal from throwing.
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    ProviderTest::TearDown();
}

}  // namespace quendra::fake
