// Proves our XAudio2 2.7 and X3DAudio 1.7 declarations against Wine's DLLs:
// engine, mastering voice, reverb in a submix, a source voice with two
// filtered sends, its end-of-buffer callback, and one 3D calculation. Then it
// plays the filtered-send case (a clear 12 kHz voice next to a muffled 9 kHz
// voice created before it) for the capture to be measured.
// Exit code: 0 all passed, 1 a check failed, 2 no audio device.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/services.h"
#include "platform/xaudio2.h"
#include "platform/x3daudio.h"

using namespace quendra;

namespace {

// Counts failed checks across the whole run; main turns it into the exit code at its end.
int failures = 0;

// Prints every result and carries on after a failure, so callers that need the object test the
// pointer themselves. An HRESULT passed as `value` is printed in decimal.
void check(bool ok, const char* what, long long value = 0) {
    std::printf("%s %s (%lld)\n", ok ? "ok  " : "FAIL", what, value);
    if (!ok) ++failures;
}

// The engine calls these methods from its own thread while main's thread sleeps in waitForEnd().
// An instance must outlive the voice it was given to.
class Callback final : public IXAudio2VoiceCallback {
public:
    void QAPI OnVoiceProcessingPassStart(uint32_t) override {}
    void QAPI OnVoiceProcessingPassEnd() override {}
    void QAPI OnStreamEnd() override {}
    void QAPI OnBufferStart(void*) override {}
    void QAPI OnBufferEnd(void* context) override {
        std::lock_guard<std::mutex> lock(mutex);
        ends++;
        lastContext = context;
        done.notify_all();
    }
    void QAPI OnLoopEnd(void*) override { loops++; }
    void QAPI OnVoiceError(void*, HRESULT) override { errors++; }
    // The predicate covers a buffer that ended before the wait began, as well as spurious wakeups.
    // `ends` is not reset, so once a buffer has ended later calls return at once; false means the
    // time ran out.
    bool waitForEnd(int seconds) {
        std::unique_lock<std::mutex> lock(mutex);
        return done.wait_for(lock, std::chrono::seconds(seconds), [this] { return ends > 0; });
    }
    std::mutex mutex;
    std::condition_variable done;
    int ends = 0, loops = 0, errors = 0;
    void* lastContext = nullptr;
};

// Mono 16-bit samples at 0.4 of full scale, a peak of about 13107, which leaves room for two such
// tones to be mixed without clipping.
std::vector<int16_t> sine(double hz, uint32_t frames, uint32_t rate) {
    std::vector<int16_t> pcm(frames);
    for (uint32_t i = 0; i < frames; ++i)
        pcm[i] = int16_t(std::lround(32767.0 * 0.4 * std::sin(2.0 * 3.14159265358979 * hz * i / rate)));
    return pcm;
}

// The buffer only points into `pcm`: the vector must stay alive and unresized until the voice has
// played it or is destroyed. AudioBytes is in bytes, so 12000 samples give 24000.
XAUDIO2_BUFFER bufferOf(const std::vector<int16_t>& pcm, void* context) {
    XAUDIO2_BUFFER b = {};
    b.Flags = XAUDIO2_END_OF_STREAM;
    b.AudioBytes = uint32_t(pcm.size() * 2);
    b.pAudioData = reinterpret_cast<const uint8_t*>(pcm.data());
    b.pContext = context;
    return b;
}

// A clear 12 kHz voice and a muffled (filter closed) 9 kHz voice, 0.5 s,
// both at unity into every channel.
bool playFilteredCase(IXAudio2* engine, IXAudio2MasteringVoice* mastering,
                      const WAVEFORMATEX& format, uint32_t channels, uint32_t rate,
                      bool muffledFirst) {
    // rate / 2 frames is half a second at any rate. Both vectors live until the function returns,
    // after the voices that read them are destroyed.
    const auto high = sine(12000, rate / 2, rate);
    const auto mid = sine(9000, rate / 2, rate);
    XAUDIO2_SEND_DESCRIPTOR direct = {XAUDIO2_SEND_USEFILTER, mastering};
    XAUDIO2_VOICE_SENDS directList = {1, &direct};
    IXAudio2SourceVoice* muffled = nullptr;
    IXAudio2SourceVoice* clear = nullptr;
    Callback clearDone;
    IXAudio2VoiceCallback* none = nullptr;
    // Pointers to the two voice pointers, so that a swap changes the order of creation while
    // `muffled` and `clear` keep their roles below.
    IXAudio2SourceVoice** order[2] = {&muffled, &clear};
    if (!muffledFirst) std::swap(order[0], order[1]);
    // Comparing addresses finds the clear voice in either order; it alone gets the callback.
    for (IXAudio2SourceVoice** v : order)
        engine->CreateSourceVoice(v, &format, 0, 2.0f, v == &clear ? &clearDone : none,
                                  &directList, nullptr);
    check(muffled && clear, muffledFirst ? "filtered-send case, muffled voice first"
                                         : "filtered-send case, muffled voice second");
    if (!muffled || !clear) return false;
    // A filter frequency here is not in Hz but 2 * sin(pi * cutoff / rate), from 0 to 1. With 1.0
    // for both frequency and 1/Q the low-pass lets everything through.
    const XAUDIO2_FILTER_PARAMETERS closed = {LowPassFilter, 0.0f, 1.0f};
    const XAUDIO2_FILTER_PARAMETERS open = {LowPassFilter, 1.0f, 1.0f};
    muffled->SetOutputFilterParameters(mastering, &closed, XAUDIO2_COMMIT_NOW);
    clear->SetOutputFilterParameters(mastering, &open, XAUDIO2_COMMIT_NOW);
    // One source channel into `channels` outputs takes that many coefficients, all 1.0 here.
    std::vector<float> both(channels, 1.0f);
    muffled->SetOutputMatrix(mastering, 1, channels, both.data(), XAUDIO2_COMMIT_NOW);
    clear->SetOutputMatrix(mastering, 1, channels, both.data(), XAUDIO2_COMMIT_NOW);
    XAUDIO2_BUFFER mb = bufferOf(mid, nullptr), cb = bufferOf(high, nullptr);
    muffled->SubmitSourceBuffer(&mb, nullptr);
    clear->SubmitSourceBuffer(&cb, nullptr);
    // Operation set 1 holds both starts back until CommitChanges(1), so the voices begin in the
    // same processing pass. Started one by one, they could be a pass or more apart.
    muffled->Start(0, 1);
    clear->Start(0, 1);
    engine->CommitChanges(1);
    // Waiting for the clear voice is enough: both buffers have the same length and start together.
    const bool played = clearDone.waitForEnd(5);
    check(played, "  played");
    // Destroyed before returning, since the voices still refer to the local callback and sample
    // vectors.
    muffled->DestroyVoice();
    clear->DestroyVoice();
    return played;
}

}  // namespace

// Runs the checks in order of dependence: COM, engine, device, mastering voice, reverb submix,
// source voice, then playback and teardown. Where a later step would need an object that was not
// made, it returns 1 at once; other failures are only counted.
int main() {
    platform::Services& s = platform::services();
    check(succeeded(s.coInitialize()), "CoInitializeEx");
    void* object = nullptr;
    HRESULT r = s.createInstance(CLSID_XAudio2, IID_IXAudio2, &object);
    check(succeeded(r) && object, "CoCreateInstance XAudio2 2.7", r);
    if (!object) return 1;
    auto* engine = static_cast<IXAudio2*>(object);
    r = engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR);
    check(succeeded(r), "Initialize", r);
    platform::EngineIdentity identity;
    s.identifyEngine(engine, identity);
    std::printf("     served by %s: %s\n", platform::engineKindName(identity.kind), identity.module);
    // The leading backslash makes the whole file name match, not just the end of a longer one. The
    // size test must come before compare(), or the subtraction would wrap for a short path and
    // compare() would throw.
    const std::string module = identity.module, file = "\\xaudio2_7.dll";
    check(identity.kind == platform::EngineKind::WineBuiltin && identity.filtersWholeMix &&
              module.size() > file.size() && module.compare(module.size() - file.size(), file.size(), file) == 0,
          "the engine comes from Wine's builtin xaudio2_7.dll");
    uint32_t count = 0;
    engine->GetDeviceCount(&count);
    // Only logs the number; having no device is reported by exit code 2, not as a failed check.
    check(true, "GetDeviceCount", count);
    if (count == 0) {
        // Wine's engine crashes on GetDeviceDetails and CreateMasteringVoice then.
        engine->Release();
        s.coUninitialize();
        return 2;
    }
    XAUDIO2_DEVICE_DETAILS details = {};
    r = engine->GetDeviceDetails(0, &details);
    const WAVEFORMATEXTENSIBLE& f = details.OutputFormat;
    check(succeeded(r) && f.Format.nChannels >= 1 && f.Format.nSamplesPerSec >= 8000,
          "GetDeviceDetails", r);
    std::printf("     device: %u channels, %u Hz, mask 0x%x, %u bits\n", f.Format.nChannels,
                f.Format.nSamplesPerSec, f.dwChannelMask, f.Format.wBitsPerSample);
    // Clamped to 20000..48000: 96000 becomes 48000, 8000 becomes 20000 and 44100 stays. The
    // mastering voice, submix, source format and tones all use this one rate.
    const uint32_t rate = f.Format.nSamplesPerSec < 20000 ? 20000
                          : f.Format.nSamplesPerSec > 48000 ? 48000 : f.Format.nSamplesPerSec;
    const uint32_t channels = f.Format.nChannels;

    IXAudio2MasteringVoice* mastering = nullptr;
    r = engine->CreateMasteringVoice(&mastering, XAUDIO2_DEFAULT_CHANNELS, rate, 0, 0, nullptr);
    check(succeeded(r) && mastering, "CreateMasteringVoice", r);
    if (!mastering) return 1;
    XAUDIO2_VOICE_DETAILS md = {};
    mastering->GetVoiceDetails(&md);
    // The mastering voice was made with the default channel count, which should resolve to the
    // device's own.
    check(md.InputChannels == channels && md.InputSampleRate == rate, "mastering details",
          md.InputSampleRate);

    r = s.createInstance(CLSID_AudioReverb, IID_IUnknown, &object);
    check(succeeded(r) && object, "CoCreateInstance reverb", r);
    auto* reverb = static_cast<IUnknown*>(object);
    // The effect starts enabled and puts out one channel, matching the mono submix it runs in.
    XAUDIO2_EFFECT_DESCRIPTOR effect = {reverb, 1, 1};
    XAUDIO2_EFFECT_CHAIN chain = {1, &effect};
    IXAudio2SubmixVoice* submix = nullptr;
    r = engine->CreateSubmixVoice(&submix, 1, rate, 0, 0, nullptr, &chain);
    check(succeeded(r) && submix, "CreateSubmixVoice with reverb", r);
    XAUDIO2FX_REVERB_PARAMETERS p = {};
    p.WetDryMix = 100.0f;
    p.ReflectionsDelay = 5;
    p.ReverbDelay = 5;
    p.PositionLeft = p.PositionRight = 6;
    p.PositionMatrixLeft = p.PositionMatrixRight = 27;
    p.EarlyDiffusion = p.LateDiffusion = 15;
    p.LowEQGain = p.HighEQGain = 8;
    p.LowEQCutoff = 4;
    p.HighEQCutoff = 6;
    p.RoomFilterFreq = 5000.0f;
    p.DecayTime = 1.5f;
    p.Density = p.RoomSize = 100.0f;
    // The size goes along with the block, so the declaration has to be packed: padding after its
    // byte-sized fields would change the 52 bytes and shift the floats behind them.
    r = submix->SetEffectParameters(0, &p, sizeof p, XAUDIO2_COMMIT_NOW);
    check(succeeded(r), "SetEffectParameters (52 bytes)", r);

    Callback callback;
    // For mono 16-bit a frame is 2 bytes, so 48000 Hz gives 96000 bytes per second. The
    // filtered-send case reuses this format.
    WAVEFORMATEX format = {kWaveFormatPcm, 1, rate, rate * 2, 2, 16, 0};
    // XAudio2 wants all destinations of a voice to run at the same input rate, which is why the
    // submix was created at the mastering voice's.
    XAUDIO2_SEND_DESCRIPTOR sends[2] = {{XAUDIO2_SEND_USEFILTER, mastering},
                                        {XAUDIO2_SEND_USEFILTER, submix}};
    XAUDIO2_VOICE_SENDS list = {2, sends};
    IXAudio2SourceVoice* voice = nullptr;
    r = engine->CreateSourceVoice(&voice, &format, 0, XAUDIO2_DEFAULT_FREQ_RATIO, &callback, &list,
                                  nullptr);
    check(succeeded(r) && voice, "CreateSourceVoice, two filtered sends", r);
    if (!voice) return 1;

    // X3DAudio: an emitter on the listener's right.
    X3DAUDIO_HANDLE x3d = {};
    s.x3dInitialize(f.dwChannelMask, 343.5f, x3d);
    X3DAUDIO_LISTENER listener = {};
    listener.OrientFront = {0, 0, 1};
    listener.OrientTop = {0, 1, 0};
    X3DAUDIO_EMITTER emitter = {};
    emitter.OrientFront = {0, 0, 1};
    emitter.OrientTop = {0, 1, 0};
    // With front along +z and top along +y, +x is the listener's right.
    emitter.Position = {5, 0, 0};
    emitter.ChannelCount = 1;
    emitter.CurveDistanceScaler = 1.0f;
    emitter.DopplerScaler = 1.0f;
    // The calculation writes its result straight into this vector, so it must hold SrcChannelCount
    // * DstChannelCount floats, here 1 * channels.
    std::vector<float> matrix(channels, 0.0f);
    X3DAUDIO_DSP_SETTINGS dsp = {};
    dsp.pMatrixCoefficients = matrix.data();
    dsp.SrcChannelCount = 1;
    dsp.DstChannelCount = channels;
    s.x3dCalculate(x3d, &listener, &emitter, 0x3D, &dsp);
    std::printf("     X3DAudioCalculate: L %.3f R %.3f, lpf %.3f/%.3f, reverb %.3f, doppler %.3f\n",
                matrix[0], channels > 1 ? matrix[1] : 0.0f, dsp.LPFDirectCoefficient,
                dsp.LPFReverbCoefficient, dsp.ReverbLevel, dsp.DopplerFactor);
    // Testing `channels` first keeps matrix[1] in range; a mono device fails this check. Neither
    // side has a velocity, so the Doppler factor should be 1.
    check(channels > 1 && matrix[1] > matrix[0] && dsp.DopplerFactor > 0.99f &&
              dsp.DopplerFactor < 1.01f,
          "X3DAudioCalculate: right emitter louder on the right");

    r = voice->SetOutputMatrix(mastering, 1, channels, matrix.data(), XAUDIO2_COMMIT_NOW);
    check(succeeded(r), "SetOutputMatrix", r);
    // Turns the X3DAudio coefficient into a filter frequency: 1 gives 2 * sin(pi / 6) = 1.0, fully
    // open, 0.5 gives about 0.518 and 0 gives 0.
    const XAUDIO2_FILTER_PARAMETERS lpf = {LowPassFilter, 2.0f * std::sin(3.1415927f / 6.0f * dsp.LPFDirectCoefficient), 1.0f};
    r = voice->SetOutputFilterParameters(mastering, &lpf, XAUDIO2_COMMIT_NOW);
    check(succeeded(r), "SetOutputFilterParameters", r);
    check(succeeded(voice->SetFrequencyRatio(1.0f, XAUDIO2_COMMIT_NOW)), "SetFrequencyRatio");
    check(succeeded(voice->SetVolume(1.0f, XAUDIO2_COMMIT_NOW)), "SetVolume");

    const auto tone = sine(1000, rate / 4, rate);
    // Only the address matters: the callback must hand back this same pointer.
    int context = 7;
    XAUDIO2_BUFFER buffer = bufferOf(tone, &context);
    r = voice->SubmitSourceBuffer(&buffer, nullptr);
    check(succeeded(r), "SubmitSourceBuffer", r);
    XAUDIO2_VOICE_STATE state = {};
    voice->GetState(&state);
    // The voice has not been started, so the buffer cannot have been consumed yet.
    check(state.BuffersQueued == 1, "GetState: one buffer queued", state.BuffersQueued);
    r = voice->Start(0, XAUDIO2_COMMIT_NOW);
    check(succeeded(r), "Start", r);
    const bool ended = callback.waitForEnd(5);
    check(ended && callback.lastContext == &context, "OnBufferEnd with the buffer's context",
          callback.ends);
    voice->GetState(&state);
    check(state.BuffersQueued == 0, "GetState: none queued after the end", state.BuffersQueued);
    XAUDIO2_VOICE_DETAILS vd = {};
    voice->GetVoiceDetails(&vd);
    check(vd.InputChannels == 1 && vd.InputSampleRate == rate, "source voice details",
          vd.InputSampleRate);
    voice->Stop(0, XAUDIO2_COMMIT_NOW);
    // Has to go before the submix and the mastering voice, because XAudio2 does not destroy a
    // voice that another still sends to.
    voice->DestroyVoice();

    // The filtered-send case, the muffled voice created first and then second.
    for (bool muffledFirst : {true, false}) {
        // A case that could not be created or did not finish in time ends the probe with exit code
        // 1.
        if (!playFilteredCase(engine, mastering, format, channels, rate, muffledFirst)) return 1;
    }

    // Drops the effect chain's hold on the reverb, so that the Release() below gives up the last
    // reference and returns 0. A higher count would mean that something still holds it.
    submix->DestroyVoice();
    check(reverb->Release() == 0, "reverb released last");
    mastering->DestroyVoice();
    engine->Release();
    s.coUninitialize();
    std::printf("%s\n", failures ? "FAILED" : "PASSED");
    return failures ? 1 : 0;
}
