/* A stand-in OpenAL library for the OpenAL stream's tests: it offers no multichannel formats
 * and records every format handed to alBufferData in the file named by
 * VELMORA_OPENAL_STUB_LOG. Built once whole and once without alSourceUnqueueBuffers, for a
 * library that lacks an entry point. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The API types are declared by hand, so the library builds without OpenAL headers. Their sizes
   must match the real ones, since callers pass arguments laid out by those. */
typedef int ALenum;
typedef int ALint;
typedef int ALsizei;
typedef unsigned int ALuint;
typedef float ALfloat;
typedef char ALboolean;
typedef char ALCboolean;
typedef char ALCchar;
typedef int ALCenum;
typedef int ALCint;
typedef int ALCsizei;

/* Only the addresses of these two matter: they serve as the device and context handles that the
   functions below hand out and compare. */
static int s_device;
static int s_context;
static int* s_current;
/* One count shared by all sources, raised by queueing and lowered by unqueueing. */
static ALint s_queued;

void alBufferData(ALuint buffer, ALenum format, const void* data, ALsizei size, ALsizei freq)
{
  (void)buffer;
  (void)data;
  /* Opened for append and closed on each call, so a test can read complete lines while the library
     is still loaded. Format 0x1103 with 4096 bytes at 48000 Hz becomes "1103 4096 48000". With the
     variable unset nothing is written. */
  const char* path = getenv("VELMORA_OPENAL_STUB_LOG");
  FILE* file = path ? fopen(path, "a") : NULL;
  if (file)
  {
    fprintf(file, "%x %d %d\n", (unsigned)format, size, freq);
    fclose(file);
  }
}
ALCboolean alcCloseDevice(void* device)
{
  return device == &s_device;
}
void* alcCreateContext(void* device, const ALCint* attributes)
{
  (void)attributes;
  return device == &s_device ? &s_context : NULL;
}
void alcDestroyContext(void* context)
{
  (void)context;
}
void* alcGetContextsDevice(void* context)
{
  return context == &s_context ? &s_device : NULL;
}
void* alcGetCurrentContext(void)
{
  return s_current;
}
void alcGetIntegerv(void* device, ALCenum param, ALCsizei size, ALCint* values)
{
  (void)device;
  (void)param;
  if (size > 0)
    values[0] = 0;
}
const ALCchar* alcGetString(void* device, ALCenum param)
{
  (void)device;
  (void)param;
  return "Stub Device";
}
ALCboolean alcIsExtensionPresent(void* device, const ALCchar* name)
{
  (void)device;
  /* The one extension reported is device enumeration; a query for any other name gets 0. */
  return strcmp(name, "ALC_ENUMERATION_EXT") == 0;
}
ALCboolean alcMakeContextCurrent(void* context)
{
  /* Passing NULL clears the current context, and the call succeeds either way. */
  s_current = context;
  return 1;
}
void* alcOpenDevice(const ALCchar* name)
{
  (void)name;
  return &s_device;
}
void alDeleteBuffers(ALsizei n, const ALuint* buffers)
{
  (void)n;
  (void)buffers;
}
void alDeleteSources(ALsizei n, const ALuint* sources)
{
  (void)n;
  (void)sources;
}
void alGenBuffers(ALsizei n, ALuint* buffers)
{
  /* Names start at 1 because OpenAL reserves 0 for "no buffer". */
  for (ALsizei i = 0; i < n; ++i)
    buffers[i] = (ALuint)(i + 1);
}
void alGenSources(ALsizei n, ALuint* sources)
{
  for (ALsizei i = 0; i < n; ++i)
    sources[i] = (ALuint)(i + 1);
}
ALenum alGetError(void)
{
  return 0;
}
void alGetSourcei(ALuint source, ALenum param, ALint* value)
{
  (void)source;
  /* Every queued buffer counts as played at once; the source always plays. */
  *value = param == 0x1016 ? s_queued : 0x1012;
}
const char* alGetString(ALenum param)
{
  (void)param;
  return "Stub Renderer";
}
ALboolean alIsExtensionPresent(const char* name)
{
  (void)name;
  /* Refusing every extension is what denies the caller multichannel formats. */
  return 0;
}
void alSourcef(ALuint source, ALenum param, ALfloat value)
{
  (void)source;
  (void)param;
  (void)value;
}
void alSourcei(ALuint source, ALenum param, ALint value)
{
  (void)source;
  (void)param;
  (void)value;
}
void alSourcePlay(ALuint source)
{
  (void)source;
}
void alSourceQueueBuffers(ALuint source, ALsizei n, const ALuint* buffers)
{
  (void)source;
  (void)buffers;
  /* Three buffers queued and one unqueued leave 2, which alGetSourcei then reports as processed,
     so a caller never waits for playback. */
  s_queued += n;
}
void alSourceStop(ALuint source)
{
  (void)source;
}
#ifndef VELMORA_STUB_MISSING_ENTRY
void alSourceUnqueueBuffers(ALuint source, ALsizei n, ALuint* buffers)
{
  (void)source;
  (void)buffers;
  s_queued -= n;
}
#endif
