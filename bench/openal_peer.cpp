// quendra-openal-peer: the peer of the headphone scene, OpenAL Soft with its
// HRTF on, rendered offline through ALC_SOFT_loopback: CPU per audio second.
// Only this benchmark uses OpenAL Soft (Debian's libopenal1 and its HRTF data
// in /usr/share/openal/hrtf).
//
//   quendra-openal-peer [--voices N] [--seconds S] [--hrtf on|off] [--still]
//                       [--reverb on|off] [--filters on|off]
//
// The provider's headphone scene as closely as OpenAL allows
// (bench/headphones_cost.sh): each source loops its own one-second 22 050 Hz
// buzz on a circle of 5 units round the listener, the circle turning once a
// second, every source moved each 10 ms quantum (unless --still). As the
// provider's voices do, each source sends to one shared reverb (EFX, the
// GENERIC preset: the provider's room by default) and both its paths are
// low-passed (an EFX low-pass on the direct path and on the send); either
// can be left out.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx-presets.h>
#include <AL/efx.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds the whole scene first and reads the CPU clocks only around the render loop, so opening
// the device, filling buffers and starting sources stay out of the figures. The loopback device
// mixes only when asked, on the calling thread: the thread clock therefore covers the mixing, and
// the process clock adds whatever other threads spend. The context must be current before the EFX
// functions are fetched and the sources made. Failed setup checks return 1 with a message, and bad
// arguments return 2.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Sums the CPU time of all threads in the process; time spent waiting does not count.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A 440 Hz square wave whose height steps through (i * 7) % 5, giving peaks of 8000. Sample 1 is
// in the first half-wave, so -8000 * 2 / 4 = -4000; sample 26 is in the second and gives +4000.
// One second holds 440 whole periods, and 22050 divides by 5, so the loop has no seam.
std::vector<short> buzz() {
    constexpr int kRate = 22050;
    std::vector<short> s(kRate);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<short>(((i * 440 * 2 / kRate) % 2 ? 1 : -1) * 8000 * int((i * 7) % 5) / 4);
    return s;
}

// The EFX functions, found at run time as the extension asks.
struct Efx {
    // These initialisers run when an Efx is constructed, so constructing one is what does the
    // lookup. The type and the name string must agree, since the cast in load() hides any mismatch
    // from the compiler.
    LPALGENEFFECTS genEffects = load<LPALGENEFFECTS>("alGenEffects");
    LPALDELETEEFFECTS deleteEffects = load<LPALDELETEEFFECTS>("alDeleteEffects");
    LPALEFFECTI effecti = load<LPALEFFECTI>("alEffecti");
    LPALEFFECTF effectf = load<LPALEFFECTF>("alEffectf");
    LPALGENFILTERS genFilters = load<LPALGENFILTERS>("alGenFilters");
    LPALDELETEFILTERS deleteFilters = load<LPALDELETEFILTERS>("alDeleteFilters");
    LPALFILTERI filteri = load<LPALFILTERI>("alFilteri");
    LPALFILTERF filterf = load<LPALFILTERF>("alFilterf");
    LPALGENAUXILIARYEFFECTSLOTS genAuxiliaryEffectSlots =
        load<LPALGENAUXILIARYEFFECTSLOTS>("alGenAuxiliaryEffectSlots");
    LPALDELETEAUXILIARYEFFECTSLOTS deleteAuxiliaryEffectSlots =
        load<LPALDELETEAUXILIARYEFFECTSLOTS>("alDeleteAuxiliaryEffectSlots");
    LPALAUXILIARYEFFECTSLOTI auxiliaryEffectSloti = load<LPALAUXILIARYEFFECTSLOTI>("alAuxiliaryEffectSloti");

    // A function that is not found leaves a null pointer, and one null among them is enough to
    // make this false. Check it before calling through any member.
    [[nodiscard]] bool loaded() const {
        return genEffects && deleteEffects && effecti && effectf && genFilters && deleteFilters && filteri &&
               filterf && genAuxiliaryEffectSlots && deleteAuxiliaryEffectSlots && auxiliaryEffectSloti;
    }
    template <typename F>
    static F load(const char* name) {
        return reinterpret_cast<F>(alGetProcAddress(name));
    }
};

}  // namespace

int main(int argc, char** argv) {
    int voices = 64;
    double seconds = 20.0;
    bool hrtf = true;
    bool still = false;
    bool reverb = true;
    bool filters = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last without its value fails the i + 1 < argc test and falls through to
        // the usage message. For the on|off options, every value other than "off" counts as on.
        if (a == "--voices" && i + 1 < argc) voices = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (a == "--hrtf" && i + 1 < argc) hrtf = std::string(argv[++i]) != "off";
        else if (a == "--still") still = true;
        else if (a == "--reverb" && i + 1 < argc) reverb = std::string(argv[++i]) != "off";
        else if (a == "--filters" && i + 1 < argc) filters = std::string(argv[++i]) != "off";
        else {
            std::fprintf(stderr, "usage: quendra-openal-peer [--voices N] [--seconds S] [--hrtf on|off] [--still] "
                                 "[--reverb on|off] [--filters on|off]\n");
            return 2;
        }
    }
    // Asked with a null device because none is open yet; the two loopback functions are fetched
    // the same way.
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
        std::fprintf(stderr, "quendra-openal-peer: no ALC_SOFT_loopback\n");
        return 1;
    }
    auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    ALCdevice* device = openLoopback ? openLoopback(nullptr) : nullptr;
    if (!device || !renderSamples) {
        std::fprintf(stderr, "quendra-openal-peer: cannot open a loopback device\n");
        return 1;
    }
    constexpr int kRate = 48000;
    // 480 frames at 48,000 Hz are 10 ms, the step at which sources move and audio is rendered.
    constexpr int kQuantum = 480;
    // Key and value pairs ended by a single 0. A loopback context needs its channels, sample type
    // and rate stated here, as there is no hardware to take them from. The mono source count asks
    // for room for every voice, and one auxiliary send is enough for the shared reverb.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, kRate, ALC_HRTF_SOFT, hrtf ? ALC_TRUE : ALC_FALSE,
                                 ALC_MONO_SOURCES, voices, ALC_MAX_AUXILIARY_SENDS, 1, 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    if (!context || !alcMakeContextCurrent(context)) {
        std::fprintf(stderr, "quendra-openal-peer: cannot make a context\n");
        return 1;
    }
    // ALC_HRTF_SOFT is only a request, so the state actually reached is read back from the device.
    ALCint status = 0;
    alcGetIntegerv(device, ALC_HRTF_STATUS_SOFT, 1, &status);
    const ALCchar* name = alcGetString(device, ALC_HRTF_SPECIFIER_SOFT);
    std::printf("OpenAL Soft %s, HRTF %s%s%s\n", alGetString(AL_VERSION), status == ALC_HRTF_ENABLED_SOFT ? "on" : "off",
                name && status == ALC_HRTF_ENABLED_SOFT ? ": " : "", status == ALC_HRTF_ENABLED_SOFT && name ? name : "");
    // Stops here because a run without the HRTF would measure ordinary stereo panning under the
    // wrong label.
    if (hrtf && status != ALC_HRTF_ENABLED_SOFT) {
        std::fprintf(stderr, "quendra-openal-peer: HRTF asked for but not on (status %d)\n", status);
        return 1;
    }

    const Efx efx;
    // EFX is required only when one of its two uses is on; with both off, the scene runs without
    // it.
    if ((reverb || filters) && !(alcIsExtensionPresent(device, "ALC_EXT_EFX") && efx.loaded())) {
        std::fprintf(stderr, "quendra-openal-peer: no EFX for the reverb and the filters\n");
        return 1;
    }
    ALuint slot = 0, effect = 0, lowPass = 0;
    if (reverb) {
        // The provider's default room, GENERIC, in OpenAL Soft's own reverb.
        const EFXEAXREVERBPROPERTIES generic = EFX_REVERB_PRESET_GENERIC;
        efx.genEffects(1, &effect);
        efx.effecti(effect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
        efx.effectf(effect, AL_EAXREVERB_DENSITY, generic.flDensity);
        efx.effectf(effect, AL_EAXREVERB_DIFFUSION, generic.flDiffusion);
        efx.effectf(effect, AL_EAXREVERB_GAIN, generic.flGain);
        efx.effectf(effect, AL_EAXREVERB_GAINHF, generic.flGainHF);
        efx.effectf(effect, AL_EAXREVERB_DECAY_TIME, generic.flDecayTime);
        efx.effectf(effect, AL_EAXREVERB_DECAY_HFRATIO, generic.flDecayHFRatio);
        efx.effectf(effect, AL_EAXREVERB_REFLECTIONS_GAIN, generic.flReflectionsGain);
        efx.effectf(effect, AL_EAXREVERB_REFLECTIONS_DELAY, generic.flReflectionsDelay);
        efx.effectf(effect, AL_EAXREVERB_LATE_REVERB_GAIN, generic.flLateReverbGain);
        efx.effectf(effect, AL_EAXREVERB_LATE_REVERB_DELAY, generic.flLateReverbDelay);
        efx.genAuxiliaryEffectSlots(1, &slot);
        // Attaching copies the effect's current parameters into the slot, so this must follow all
        // the effectf calls. A later change to the effect would not be heard until it was attached
        // again.
        efx.auxiliaryEffectSloti(slot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(effect));
    }
    if (filters) {
        // The provider's voices beyond their minimum distance: X3DAudio's
        // low-pass coefficient 0.75, about 6 kHz.
        efx.genFilters(1, &lowPass);
        efx.filteri(lowPass, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
        efx.filterf(lowPass, AL_LOWPASS_GAIN, 1.0f);
        // High frequencies are halved, about 6 dB down, while the overall gain above stays at 1.
        efx.filterf(lowPass, AL_LOWPASS_GAINHF, 0.5f);
    }

    const std::vector<short> samples = buzz();
    std::vector<ALuint> buffers(voices), sources(voices);
    alGenBuffers(voices, buffers.data());
    alGenSources(voices, sources.data());
    for (int v = 0; v < voices; ++v) {
        // Each source gets its own copy of the same samples, so the sample memory read by the
        // mixer grows with the number of voices.
        alBufferData(buffers[v], AL_FORMAT_MONO16, samples.data(), static_cast<ALsizei>(samples.size() * sizeof(short)), 22050);
        alSourcei(sources[v], AL_BUFFER, static_cast<ALint>(buffers[v]));
        alSourcei(sources[v], AL_LOOPING, AL_TRUE);
        // The source takes over the filter's settings at this call, which lets one filter object
        // serve every direct path and every send.
        if (filters) alSourcei(sources[v], AL_DIRECT_FILTER, static_cast<ALint>(lowPass));
        // Send 0 feeds the shared slot. AL_FILTER_NULL leaves the send unfiltered when the filters
        // are off.
        if (reverb)
            alSource3i(sources[v], AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(slot), 0,
                       filters ? static_cast<ALint>(lowPass) : AL_FILTER_NULL);
    }
    // The turn counts whole rotations, and v / voices spreads the sources evenly. At turn 0,
    // source 0 is at (0, 0, -5), straight ahead of OpenAL's default listener; source 16 of 64 is a
    // quarter turn on, at (5, 0, 0), to the right.
    auto place = [&](int v, double turn) {
        const double a = 2.0 * 3.14159265358979323846 * (turn + static_cast<double>(v) / voices);
        alSource3f(sources[v], AL_POSITION, static_cast<float>(5.0 * std::sin(a)), 0.0f, static_cast<float>(-5.0 * std::cos(a)));
    };
    // With --still these starting places last for the whole run.
    for (int v = 0; v < voices; ++v) place(v, 0.0);
    alSourcePlayv(voices, sources.data());
    // OpenAL keeps the first error until it is read, so this one check covers the effect, filter,
    // buffer and source calls above.
    if (alGetError() != AL_NO_ERROR) {
        std::fprintf(stderr, "quendra-openal-peer: setting up the sources failed\n");
        return 1;
    }

    std::vector<float> out(2 * kQuantum);
    // A partial quantum at the end is cut off: 20 s gives 2000 quanta, and 0.015 s gives one.
    const int quanta = static_cast<int>(seconds * kRate / kQuantum);
    const double startThread = threadSeconds();
    const double startProcess = processSeconds();
    for (int q = 0; q < quanta; ++q) {
        if (!still) {
            // Suspending holds the moves back until alcProcessContext, so they take effect
            // together before the next render rather than one by one.
            alcSuspendContext(context);
            // Each quantum adds 0.01 of a turn, 3.6 degrees, and after 100 quanta the circle is
            // back where it began.
            for (int v = 0; v < voices; ++v) place(v, static_cast<double>(q) * kQuantum / kRate);
            alcProcessContext(context);
        }
        // The length is in frames, not floats, so it is half the size of the stereo buffer. Each
        // call overwrites the last block.
        renderSamples(device, out.data(), kQuantum);
    }
    const double thread = threadSeconds() - startThread;
    const double process = processSeconds() - startProcess;
    // Taken from the quanta really rendered rather than the seconds asked for, so the cut-off
    // remainder does not distort the averages.
    const double audio = static_cast<double>(quanta) * kQuantum / kRate;
    // For example, 0.4 s of thread time for 20 s of audio is 0.02 s CPU per audio second, and with
    // 64 sources about 0.31 ms each.
    std::printf("%d sources, %s, reverb %s, filters %s, %.0f s of audio: %.4f s CPU per audio second (render "
                "thread), %.4f (process), %.3f ms per source per audio second\n",
                voices, still ? "still" : "turning once a second", reverb ? "on" : "off", filters ? "on" : "off",
                audio, thread / audio, process / audio, 1000.0 * thread / audio / voices);

    // Sources go first: a buffer or an effect slot still in use by a source cannot be deleted.
    alDeleteSources(voices, sources.data());
    alDeleteBuffers(voices, buffers.data());
    if (reverb) {
        efx.deleteAuxiliaryEffectSlots(1, &slot);
        efx.deleteEffects(1, &effect);
    }
    if (filters) efx.deleteFilters(1, &lowPass);
    // The context is released before it is destroyed, and the device closes last because it cannot
    // close while it still has a context.
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    return 0;
}
