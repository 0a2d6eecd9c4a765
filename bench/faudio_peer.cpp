// The peer the provider's mix is measured against: plain FAudio through its
// public API, no provider. N voices as the provider's throughput scene plays
// them — each a looping mono buzz in a source voice of its own, sending to the
// mastering voice and to a reverb with the provider's default parameters (the
// converted GENERIC preset) — in one of two graphs: every voice into one
// shared reverb, or each into a reverb of its own. Rendered offline on this
// thread as fast as the machine allows: the engine procedure hands the device
// silence, and the main thread runs FAudio's own mix pass one quantum at a time.
//
//   quendra-faudio-peer --graph shared|per-source --voices N [--seconds 20] [--filtered]
//
// --filtered makes both sends of every voice filtered sends with a low-pass,
// as the provider's are; FAudio runs a send's filter over the whole mix of
// the voice it sends to, so this costs in proportion to senders times the
// destination's channels.
//
// Prints one line: graph, voices, reverbs, audio seconds, CPU seconds of the
// render loop alone, and the peak (the voices were heard).
#include <FAudio.h>
#include <FAPO.h>
#include <FAudioFX.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reverb/rooms.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kSoundRate = 22050;  // as the throughput scene's sounds
constexpr double kPi = 3.14159265358979323846;

struct Options {
    bool shared = true;
    bool filtered = false;
    int voices = 1;
    double seconds = 20.0;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "quendra-faudio-peer: %s\nusage: quendra-faudio-peer --graph shared|per-source --voices N "
                 "[--seconds S] [--filtered]\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    bool graphGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--filtered") {
            o.filtered = true;
            continue;
        }
        if (i + 1 >= argc) usage(("a value must follow " + a).c_str());
        const std::string v = argv[++i];
        if (a == "--graph") {
            if (v != "shared" && v != "per-source") usage("--graph is shared or per-source");
            o.shared = v == "shared";
            graphGiven = true;
        } else if (a == "--voices") {
            o.voices = std::atoi(v.c_str());
            if (o.voices < 0 || o.voices > 256) usage("--voices is 0..256");
        } else if (a == "--seconds") {
            o.seconds = std::atof(v.c_str());
            if (!(o.seconds > 0.0 && o.seconds <= 3600.0)) usage("--seconds is above 0 and at most 3600");
        } else {
            usage(("unknown option " + a).c_str());
        }
    }
    if (!graphGiven) usage("--graph is needed");
    return o;
}

// A second of a buzz, as the scene's "tone F 0.2 noise 0.05" makes it.
std::vector<int16_t> buzz(int index) {
    std::vector<int16_t> pcm(kSoundRate);
    std::mt19937 noise(uint32_t(index + 1));
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    const double hz = 110.0 + 7.0 * index;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double v = 0.2 * std::sin(2.0 * kPi * hz * double(i) / kSoundRate) + 0.05 * white(noise);
        pcm[i] = int16_t(std::lround(v * 32767.0));
    }
    return pcm;
}

FAudioFXReverbParameters defaultReverb() {
    const auto p = quendra::convertReverbParameters(quendra::RoomPresetTable[0]);
    FAudioFXReverbParameters f = {};
    f.WetDryMix = p.WetDryMix;
    f.ReflectionsDelay = p.ReflectionsDelay;
    f.ReverbDelay = p.ReverbDelay;
    f.RearDelay = p.RearDelay;
    f.PositionLeft = p.PositionLeft;
    f.PositionRight = p.PositionRight;
    f.PositionMatrixLeft = p.PositionMatrixLeft;
    f.PositionMatrixRight = p.PositionMatrixRight;
    f.EarlyDiffusion = p.EarlyDiffusion;
    f.LateDiffusion = p.LateDiffusion;
    f.LowEQGain = p.LowEQGain;
    f.LowEQCutoff = p.LowEQCutoff;
    f.HighEQGain = p.HighEQGain;
    f.HighEQCutoff = p.HighEQCutoff;
    f.RoomFilterFreq = p.RoomFilterFreq;
    f.RoomFilterMain = p.RoomFilterMain;
    f.RoomFilterHF = p.RoomFilterHF;
    f.ReflectionsGain = p.ReflectionsGain;
    f.ReverbGain = p.ReverbGain;
    f.DecayTime = p.DecayTime;
    f.Density = p.Density;
    f.RoomSize = p.RoomSize;
    return f;
}

// The device thread hands us FAudio's mix pass and gets silence back.
struct Pull {
    std::atomic<FAudioEngineCallEXT> standard{nullptr};
    std::atomic<uint32_t> floats{0};
};

void FAUDIOCALL procedure(FAudioEngineCallEXT standard, FAudio*, float* output, void* user) {
    auto* pull = static_cast<Pull*>(user);
    pull->standard.store(standard, std::memory_order_release);
    if (output) std::memset(output, 0, pull->floats.load() * sizeof(float));
}

// A mono submix voice carrying one reverb, as the provider builds each slot's.
FAudioSubmixVoice* reverbSubmix(FAudio* audio, const FAudioFXReverbParameters& parameters) {
    FAPO* reverb = nullptr;
    if (FAudioCreateReverb(&reverb, 0) != 0) return nullptr;
    FAudioEffectDescriptor descriptor = {reverb, 1, 1};
    FAudioEffectChain chain = {1, &descriptor};
    FAudioSubmixVoice* submix = nullptr;
    const uint32_t result = FAudio_CreateSubmixVoice(audio, &submix, 1, kRate, 0, 0, nullptr, &chain);
    reverb->Release(reverb);  // the voice holds its own reference
    if (result != 0) return nullptr;
    FAudioVoice_SetEffectParameters(submix, 0, &parameters, sizeof parameters, FAUDIO_COMMIT_NOW);
    return submix;
}

double processSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    // No sound device: SDL's disk driver into /dev/null, paced as a device
    // would be, so its thread sleeps between the silent quanta we hand it.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    unsetenv("SDL_DISKAUDIODELAY");

    FAudio* audio = nullptr;
    if (FAudioCOMConstructEXT(&audio, 7) != 0 || FAudio_Initialize(audio, 0, FAUDIO_DEFAULT_PROCESSOR) != 0) {
        std::fprintf(stderr, "quendra-faudio-peer: FAudio did not start\n");
        return 1;
    }
    Pull pull;
    FAudio_SetEngineProcedureEXT(audio, procedure, &pull);
    FAudioMasteringVoice* master = nullptr;
    if (FAudio_CreateMasteringVoice(audio, &master, kChannels, kRate, 0, 0, nullptr) != 0) {
        std::fprintf(stderr, "quendra-faudio-peer: no mastering voice\n");
        return 1;
    }
    uint32_t quantum = 0, rate = 0;
    FAudio_GetProcessingQuantum(audio, &quantum, &rate);
    quantum = uint32_t(uint64_t(kRate) * quantum / rate);
    pull.floats.store(quantum * kChannels);

    const FAudioFXReverbParameters parameters = defaultReverb();
    std::vector<FAudioSubmixVoice*> reverbs;
    const int reverbCount = o.shared ? 1 : o.voices;
    for (int i = 0; i < reverbCount; ++i) {
        FAudioSubmixVoice* submix = reverbSubmix(audio, parameters);
        if (!submix) {
            std::fprintf(stderr, "quendra-faudio-peer: reverb %d was not made\n", i);
            return 1;
        }
        reverbs.push_back(submix);
    }

    std::vector<std::vector<int16_t>> sounds;
    std::vector<FAudioSourceVoice*> sources;
    for (int i = 0; i < o.voices; ++i) sounds.push_back(buzz(i));
    for (int i = 0; i < o.voices; ++i) {
        FAudioWaveFormatEx format = {FAUDIO_FORMAT_PCM, 1, kSoundRate, kSoundRate * 2, 2, 16, 0};
        const uint32_t flags = o.filtered ? FAUDIO_SEND_USEFILTER : 0;
        FAudioSendDescriptor sends[2] = {{flags, master}, {flags, reverbs[o.shared ? 0 : size_t(i)]}};
        FAudioVoiceSends sendList = {2, sends};
        FAudioSourceVoice* source = nullptr;
        if (FAudio_CreateSourceVoice(audio, &source, &format, 0, FAUDIO_DEFAULT_FREQ_RATIO, nullptr, &sendList,
                                     nullptr) != 0) {
            std::fprintf(stderr, "quendra-faudio-peer: voice %d was not made\n", i);
            return 1;
        }
        // Placed round the listener as the scene places them: a pan and a reverb level.
        const float pan = float(i % 8 - 4) / 8.0f + 0.5f;
        const float direct[2] = {0.7f * (1.0f - pan), 0.7f * pan};
        const float wet = 0.3f;
        FAudioVoice_SetOutputMatrix(source, master, 1, kChannels, direct, FAUDIO_COMMIT_NOW);
        FAudioVoice_SetOutputMatrix(source, reverbs[o.shared ? 0 : size_t(i)], 1, 1, &wet, FAUDIO_COMMIT_NOW);
        if (o.filtered) {
            // The low-pass a mix beyond the minimum distance gives both sends.
            const FAudioFilterParameters lowPass = {FAudioLowPassFilter, 0.75f, 1.0f};
            FAudioVoice_SetOutputFilterParameters(source, master, &lowPass, FAUDIO_COMMIT_NOW);
            FAudioVoice_SetOutputFilterParameters(source, reverbs[o.shared ? 0 : size_t(i)], &lowPass,
                                                  FAUDIO_COMMIT_NOW);
        }
        FAudioBuffer buffer = {};
        buffer.AudioBytes = uint32_t(sounds[size_t(i)].size() * 2);
        buffer.pAudioData = reinterpret_cast<const uint8_t*>(sounds[size_t(i)].data());
        buffer.LoopCount = FAUDIO_LOOP_INFINITE;
        FAudioSourceVoice_SubmitSourceBuffer(source, &buffer, nullptr);
        FAudioSourceVoice_Start(source, 0, FAUDIO_COMMIT_NOW);
        sources.push_back(source);
    }

    // The device thread calls the procedure within one of its periods.
    for (int wait = 0; !pull.standard.load(std::memory_order_acquire); ++wait) {
        if (wait == 5000) {
            std::fprintf(stderr, "quendra-faudio-peer: the device never asked for audio\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const FAudioEngineCallEXT mixPass = pull.standard.load();
    const uint64_t passes = uint64_t(std::ceil(o.seconds * kRate / quantum));
    std::vector<float> block(size_t(quantum) * kChannels);
    float peak = 0.0f;
    const double began = processSeconds();
    for (uint64_t p = 0; p < passes; ++p) {
        std::memset(block.data(), 0, block.size() * sizeof(float));
        mixPass(audio, block.data());
        for (float v : block) peak = std::fmax(peak, std::fabs(v));
    }
    const double cpu = processSeconds() - began;

    for (FAudioSourceVoice* source : sources) FAudioVoice_DestroyVoice(source);
    for (FAudioSubmixVoice* submix : reverbs) FAudioVoice_DestroyVoice(submix);
    FAudioVoice_DestroyVoice(master);
    FAudio_Release(audio);

    const double audioSeconds = double(passes) * quantum / kRate;
    std::printf("graph %s%s voices %d reverbs %d audio_s %.3f render_cpu_s %.4f cpu_per_audio_s %.5f peak %.3f\n",
                o.shared ? "shared" : "per-source", o.filtered ? " filtered" : "", o.voices, reverbCount, audioSeconds, cpu, cpu / audioSeconds,
                double(peak));
    return 0;
}
