/* Offline rendering of the native provider: the caller runs each mix pass of
 * the engine on its own thread, so a scene renders to the same samples every
 * run and as fast as the machine allows. The native provider libraries export
 * these functions; find them with dlsym in the provider library itself (each
 * library has its own engine). Plain C, so any driver can include it. */
#ifndef QUENDRA_OFFLINE_H
#define QUENDRA_OFFLINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Call before the engine is created (before M3D_activate(1)). The engine made
 * next reports one device of this rate and channel count, needs no sound
 * device (SDL's disk driver writes to /dev/null), and mixes only when asked.
 * Returns 0, or -1 for an unusable format. */
typedef int (*quendra_offline_enable_fn)(uint32_t sampleRate, uint32_t channels);
/* Engines created afterwards play in real time again. */
typedef void (*quendra_offline_disable_fn)(void);
/* Frames of one mix pass (480 at 48 kHz), the rate and the channel count of
 * the current offline engine's mastering voice; 0 while there is none. */
typedef uint32_t (*quendra_offline_query_fn)(void);
/* Mixes `frames` frames, a multiple of the quantum, into `interleaved`
 * (frames * channels floats). Changes made before the call take effect at its
 * first frame; end-of-buffer callbacks run on the calling thread. Returns the
 * frames written, or -1 without an offline engine or for a bad count. */
typedef int64_t (*quendra_offline_render_fn)(float* interleaved, uint32_t frames);

int quendra_offline_enable(uint32_t sampleRate, uint32_t channels);
void quendra_offline_disable(void);
uint32_t quendra_offline_quantum_frames(void);
uint32_t quendra_offline_sample_rate(void);
uint32_t quendra_offline_channels(void);
int64_t quendra_offline_render(float* interleaved, uint32_t frames);

#ifdef __cplusplus
}
#endif

#endif
