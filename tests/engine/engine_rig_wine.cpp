// The engine checks under Wine: Wine's own XAudio2 2.7 and X3DAudio 1.7
// through the DLL build's platform code, playing in real time on ALSA's
// default device. What it plays lands in $QUENDRA_WINE_AUDIO (float32
// stereo, 48 kHz), read back through Wine's Z: drive.
#include "engine/engine_rig.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/test_voices.h"
#include "policy/filtered_sends.h"
#include "platform/services.h"

namespace quendra::engine_checks {

namespace {

constexpr EngineFacts kFacts = {"Wine's XAudio2 2.7", platform::EngineKind::WineBuiltin, false, false};

// COM for the checks' thread, once, as the host's start-up gives it.
void comOnce() {
    static const bool initialised = succeeded(platform::services().coInitialize());
    (void)initialised;
}

std::string capturePath() {
    const char* path = std::getenv("QUENDRA_WINE_AUDIO");
    return path ? std::string("Z:") + path : std::string();
}

size_t captureBytes(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path.empty() || !GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return size_t(data.nFileSizeLow) / 8 * 8;
}

void readCapture(const std::string& path, size_t from, size_t to, Render& out) {
    out.channels = 2;
    std::FILE* f = path.empty() || to <= from ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) return;
    std::vector<float> more((to - from) / sizeof(float));
    std::fseek(f, long(from), SEEK_SET);
    more.resize(std::fread(more.data(), sizeof(float), more.size(), f) / 2 * 2);
    std::fclose(f);
    out.samples.insert(out.samples.end(), more.begin(), more.end());
}

}  // namespace

const EngineFacts& facts() { return kFacts; }

bool isExpectedModule(const char* module) {
    const std::string name = module, file = "\\xaudio2_7.dll";
    return name.size() > file.size() && name.compare(name.size() - file.size(), file.size(), file) == 0;
}

bool removeDevice() {
    // The no-device run gives the program a HOME without any ALSA device.
    comOnce();
    return capturePath().empty();
}

void restoreDevice() {}

void prepareEngine() { comOnce(); }

bool runUntil(const std::function<bool()>& done, double seconds, Render* played) {
    const std::string path = capturePath();
    const size_t from = captureBytes(path);
    bool held = false;
    for (DWORD waited = 0; !(held = done()) && waited < DWORD(seconds * 1000); waited += 5) Sleep(5);
    if (played) {
        // What the engine mixed last reaches the sink a little later.
        Sleep(250);
        readCapture(path, from, captureBytes(path), *played);
    }
    return held;
}

void disableOfflineRendering() {}
uint32_t quantumFrames() { return 0; }
uint32_t offlineChannels() { return 0; }
uint32_t offlineSampleRate() { return 0; }
int64_t renderFrames(float*, uint32_t) { return -1; }

TestEngine::TestEngine(uint32_t channelCount, uint32_t, bool corrected) : channels(channelCount) {
    comOnce();
    void* object = nullptr;
    if (failed(platform::services().createInstance(CLSID_XAudio2, IID_IXAudio2, &object)) || !object) return;
    engine = static_cast<IXAudio2*>(object);
    if (corrected) {
        IXAudio2* wrapped = policy::correctFilteredSends(engine);
        if (!wrapped) return;
        engine = wrapped;
    }
    if (failed(engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR))) return;
    uint32_t count = 0;
    XAUDIO2_DEVICE_DETAILS details = {};
    // Without a device Wine's engine crashes in the calls that follow.
    if (failed(engine->GetDeviceCount(&count)) || count == 0 || failed(engine->GetDeviceDetails(0, &details)))
        return;
    channels = details.OutputFormat.Format.nChannels;
    if (failed(engine->CreateMasteringVoice(&mastering, XAUDIO2_DEFAULT_CHANNELS, kRate, 0, 0, nullptr)))
        mastering = nullptr;
}

TestEngine::~TestEngine() {
    if (mastering) mastering->DestroyVoice();
    if (engine) engine->Release();
}

Render TestEngine::render(uint32_t) {
    Render none;
    none.channels = channels;
    return none;
}

IXAudio2SourceVoice* TestEngine::source(uint32_t flags, IXAudio2VoiceCallback* callback, uint32_t rate,
                                        IXAudio2Voice* destination) {
    return test_voices::monoSource(engine, destination ? destination : mastering, flags, callback, rate);
}

void TestEngine::play(IXAudio2SourceVoice* voice, const std::vector<int16_t>& pcm, uint32_t loops, void* context) {
    test_voices::play(voice, pcm, loops, context);
}

}  // namespace quendra::engine_checks
