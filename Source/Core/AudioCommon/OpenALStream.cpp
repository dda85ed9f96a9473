/*
 * Plays the mixer's output through an OpenAL library bound at run time, calling it through one
 * process-wide function table. IsValid must succeed before Init, which uses that table unchecked.
 * Init opens the default device, makes its context current and starts a thread. The thread creates
 * the buffers and the source, then loops: take back played buffers, mix one block, queue it,
 * restart the source if it has stopped. Volume and run-state calls touch the source only once an
 * atomic flag says it exists. The destructor joins the thread before it releases anything.
 */
#include "AudioCommon/OpenALStream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include "Common/Config/Config.h"
#include "Common/Host/DynamicLibrary.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Thread/Thread.h"
#include "Core/Config/MainSettings.h"

namespace
{
struct OpenALFunctions
{
  LPALBUFFERDATA BufferData;
  LPALCCLOSEDEVICE CloseDevice;
  LPALCCREATECONTEXT CreateContext;
  LPALCDESTROYCONTEXT DestroyContext;
  LPALCGETCONTEXTSDEVICE GetContextsDevice;
  LPALCGETCURRENTCONTEXT GetCurrentContext;
  LPALCGETINTEGERV GetIntegerv;
  LPALCGETSTRING GetDeviceString;
  LPALCISEXTENSIONPRESENT IsDeviceExtensionPresent;
  LPALCMAKECONTEXTCURRENT MakeContextCurrent;
  LPALCOPENDEVICE OpenDevice;
  LPALDELETEBUFFERS DeleteBuffers;
  LPALDELETESOURCES DeleteSources;
  LPALGENBUFFERS GenBuffers;
  LPALGENSOURCES GenSources;
  LPALGETERROR GetError;
  LPALGETSOURCEI GetSourcei;
  LPALGETSTRING GetString;
  LPALISEXTENSIONPRESENT IsExtensionPresent;
  LPALSOURCEF Sourcef;
  LPALSOURCEI Sourcei;
  LPALSOURCEPLAY SourcePlay;
  LPALSOURCEQUEUEBUFFERS SourceQueueBuffers;
  LPALSOURCESTOP SourceStop;
  LPALSOURCEUNQUEUEBUFFERS SourceUnqueueBuffers;
};

// The slots are null until IsValid has loaded the library, so nothing may be called through them
// earlier.
OpenALFunctions s_al{};
Common::DynamicLibrary s_library;

using Common::DynamicLibrary;
// Pairs each exported name with its slot. A function added to the table needs an entry here and a
// larger array size, or its slot stays null.
const std::array<DynamicLibrary::EntryPoint, 25> kEntryPoints = {{
    DynamicLibrary::Entry("alBufferData", s_al.BufferData),
    DynamicLibrary::Entry("alcCloseDevice", s_al.CloseDevice),
    DynamicLibrary::Entry("alcCreateContext", s_al.CreateContext),
    DynamicLibrary::Entry("alcDestroyContext", s_al.DestroyContext),
    DynamicLibrary::Entry("alcGetContextsDevice", s_al.GetContextsDevice),
    DynamicLibrary::Entry("alcGetCurrentContext", s_al.GetCurrentContext),
    DynamicLibrary::Entry("alcGetIntegerv", s_al.GetIntegerv),
    DynamicLibrary::Entry("alcGetString", s_al.GetDeviceString),
    DynamicLibrary::Entry("alcIsExtensionPresent", s_al.IsDeviceExtensionPresent),
    DynamicLibrary::Entry("alcMakeContextCurrent", s_al.MakeContextCurrent),
    DynamicLibrary::Entry("alcOpenDevice", s_al.OpenDevice),
    DynamicLibrary::Entry("alDeleteBuffers", s_al.DeleteBuffers),
    DynamicLibrary::Entry("alDeleteSources", s_al.DeleteSources),
    DynamicLibrary::Entry("alGenBuffers", s_al.GenBuffers),
    DynamicLibrary::Entry("alGenSources", s_al.GenSources),
    DynamicLibrary::Entry("alGetError", s_al.GetError),
    DynamicLibrary::Entry("alGetSourcei", s_al.GetSourcei),
    DynamicLibrary::Entry("alGetString", s_al.GetString),
    DynamicLibrary::Entry("alIsExtensionPresent", s_al.IsExtensionPresent),
    DynamicLibrary::Entry("alSourcef", s_al.Sourcef),
    DynamicLibrary::Entry("alSourcei", s_al.Sourcei),
    DynamicLibrary::Entry("alSourcePlay", s_al.SourcePlay),
    DynamicLibrary::Entry("alSourceQueueBuffers", s_al.SourceQueueBuffers),
    DynamicLibrary::Entry("alSourceStop", s_al.SourceStop),
    DynamicLibrary::Entry("alSourceUnqueueBuffers", s_al.SourceUnqueueBuffers),
}};

// The five codes are consecutive, 0xA001 to 0xA005, so the offset from the first picks the name:
// AL_INVALID_VALUE, 0xA003, gives index 2.
const char* ErrorName(ALenum error)
{
  static constexpr std::array<const char*, 5> kNames = {"AL_INVALID_NAME", "AL_INVALID_ENUM",
                                                        "AL_INVALID_VALUE", "AL_INVALID_OPERATION",
                                                        "AL_OUT_OF_MEMORY"};
  if (error >= AL_INVALID_NAME && error <= AL_OUT_OF_MEMORY)
    return kNames[static_cast<std::size_t>(error - AL_INVALID_NAME)];
  return "UNKNOWN_ERROR";
}

template <typename T> T Saturate(double value)
{
  // Truncates toward zero, then clamps to the integer's range.
  const double truncated = std::trunc(value);
  // The clamp runs on the double because converting an out-of-range double to an integer is
  // undefined. A sample of 1.0 scaled by 2147483648 is one above the s32 maximum and comes out as
  // 2147483647.
  return static_cast<T>(std::clamp(truncated, static_cast<double>(std::numeric_limits<T>::min()),
                                   static_cast<double>(std::numeric_limits<T>::max())));
}
} // namespace

bool OpenALStream::IsValid()
{
  // An open library stands for a fully bound one, so repeat calls return at once.
  if (s_library.IsOpen())
    return true;
  if (!s_library.Open(kLibraryName))
    return false;
  if (!s_library.LoadEntryPoints(kEntryPoints))
  {
    // Left open, the library would make the next call report success with entry points missing.
    s_library.Close();
    return false;
  }
  return true;
}

// At 48000 Hz and 20 ms the setting gives 48 * 20 / 3 = 320 frames. With a refresh of 50 an update
// is 960 frames, half of it plus 1 ms is 528, and the larger value wins. A latency of 0 or less
// counts as 1 ms.
u32 OpenALStream::FramesPerBuffer(u32 rate, int latency_ms, int device_refresh)
{
  const u32 per_ms = rate / 1000;
  u32 frames = (latency_ms > 0 ? per_ms * static_cast<u32>(latency_ms) : per_ms) /
               static_cast<u32>(kBuffers);
  if (device_refresh > 0)
  {
    // Rounds up, as does the halving below, so an uneven division cannot leave the buffer shorter
    // than half an update.
    const u32 update =
        (rate + static_cast<u32>(device_refresh) - 1) / static_cast<u32>(device_refresh);
    frames = std::max(frames, (update + 1) / 2 + per_ms);
  }
  // The cap overrides the update minimum, and SoundLoop sizes its surround arrays by it.
  return std::min(frames, kMaxFramesPerBuffer);
}

bool OpenALStream::Init()
{
  if (!s_al.IsDeviceExtensionPresent(nullptr, "ALC_ENUMERATION_EXT"))
  {
    PanicAlertFmtT(AUDIO, "OpenAL: can't find sound devices");
    return false;
  }
  const char* name_text = s_al.GetDeviceString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
  // Building a std::string from a null pointer is undefined, hence the fallback.
  const std::string name = name_text ? name_text : "";
  INFO_LOG_FMT(AUDIO, "Found OpenAL device {}", name);

  ALCdevice* device = s_al.OpenDevice(name.c_str());
  if (!device)
  {
    PanicAlertFmtT(AUDIO, "OpenAL: can't open device {0}", name);
    return false;
  }
  ALCcontext* context = s_al.CreateContext(device, nullptr);
  if (!context)
  {
    // The destructor cleans up only after a started thread, so this failure has to close the
    // device itself.
    s_al.CloseDevice(device);
    PanicAlertFmtT(AUDIO, "OpenAL: can't create context for device {0}", name);
    return false;
  }
  // SoundLoop finds its device through the current context, so this precedes the thread. So does
  // the flag, or the thread could see it false and leave its loop at once.
  s_al.MakeContextCurrent(context);
  m_run_thread.store(true);
  m_thread = std::thread(&OpenALStream::SoundLoop, this);
  return true;
}

OpenALStream::~OpenALStream()
{
  // Without a started thread there is no source, buffer or open device to release.
  if (!m_thread.joinable())
    return;
  m_run_thread.store(false);
  // The thread uses the source and the mixer owned by the base class, so it must end before either
  // goes.
  m_thread.join();
  s_al.SourceStop(m_source);
  // Buffers still attached to a source cannot be deleted, so the queue is detached first.
  s_al.Sourcei(m_source, AL_BUFFER, 0);
  s_al.DeleteSources(1, &m_source);
  m_source = 0;
  s_al.DeleteBuffers(static_cast<ALsizei>(kBuffers), m_buffers.data());
  // Neither handle is stored, so both are fetched while the context is still current. The context
  // is destroyed before its device is closed.
  ALCcontext* context = s_al.GetCurrentContext();
  ALCdevice* device = s_al.GetContextsDevice(context);
  s_al.MakeContextCurrent(nullptr);
  s_al.DestroyContext(context);
  s_al.CloseDevice(device);
}

void OpenALStream::SetVolume(int volume)
{
  // 50 percent is a gain of 0.5. It is stored even when there is no source yet, since SoundLoop
  // reads it on creating one.
  const float gain = static_cast<float>(volume) / 100.0f;
  m_volume.store(gain);
  if (m_source_ready.load())
    s_al.Sourcef(m_source, AL_GAIN, gain);
}

bool OpenALStream::SetRunning(bool running)
{
  // The source is made by the thread; before it exists there is nothing to start or stop.
  if (m_source_ready.load())
  {
    if (running)
      s_al.SourcePlay(m_source);
    else
      s_al.SourceStop(m_source);
  }
  return true;
}

// Reading the error also clears it, so the code is returned for callers that act on it.
int OpenALStream::CheckALError(const char* description)
{
  const ALenum error = s_al.GetError();
  if (error != AL_NO_ERROR)
    ERROR_LOG_FMT(AUDIO, "Error {}: {:08x} {}", description, error, ErrorName(error));
  return error;
}

void OpenALStream::SoundLoop()
{
  Common::SetCurrentThreadName("Audio thread - openal");

  const bool float32 = s_al.IsExtensionPresent("AL_EXT_float32");
  const char* renderer = s_al.GetString(AL_RENDERER);
  const bool xfi = renderer && std::string_view(renderer).find("X-Fi") != std::string_view::npos;
  const bool surround_ok = s_al.IsExtensionPresent("AL_EXT_MCFORMATS") || xfi;
  bool use_surround = Config::ShouldUseDPL2Decoder() && surround_ok;

  const u32 rate = GetMixer()->GetOutputRate();
  // Stays 0, which FramesPerBuffer takes as not known, if the query writes nothing.
  ALCint refresh = 0;
  s_al.GetIntegerv(s_al.GetContextsDevice(s_al.GetCurrentContext()), ALC_REFRESH, 1, &refresh);
  const u32 frames = FramesPerBuffer(rate, Config::Get(Config::MAIN_AUDIO_LATENCY), refresh);
  INFO_LOG_FMT(AUDIO, "Using {} buffers, each with {} audio frames for a total of {}.", kBuffers,
               frames, kBuffers * frames);

  m_realtime_buffer.resize(std::size_t{frames} * 2);
  std::vector<float> surround(std::size_t{kMaxFramesPerBuffer} * Mixer::kSurroundChannels);
  std::vector<s32> surround_int32(surround.size());
  std::vector<s16> surround_int16(surround.size());

  // Drops any error left by earlier calls, so the next check reports on buffer creation alone.
  s_al.GetError();
  s_al.GenBuffers(static_cast<ALsizei>(kBuffers), m_buffers.data());
  CheckALError("generating buffers");
  s_al.GenSources(1, &m_source);
  CheckALError("generating sources");
  s_al.Sourcef(m_source, AL_GAIN, m_volume.load());
  // Set after the source and its gain, because SetVolume and SetRunning use the source as soon as
  // they see the flag.
  m_source_ready.store(true);

  // The buffers form a ring. OpenAL returns them in the order they were queued, so the slot at
  // `next` is free whenever `queued` is below three. With two of three played, `queued` drops to 1
  // and two passes refill them without sleeping.
  std::size_t queued = 0;
  std::size_t next = 0;
  while (m_run_thread.load())
  {
    ALint processed = 0;
    s_al.GetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    if (queued == kBuffers && processed == 0)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (processed > 0)
    {
      std::array<ALuint, kBuffers> ids{};
      const ALsizei count = std::min<ALsizei>(processed, static_cast<ALsizei>(kBuffers));
      s_al.SourceUnqueueBuffers(m_source, count, ids.data());
      CheckALError("unqueuing buffers");
      queued -= static_cast<std::size_t>(count);
    }

    if (use_surround)
    {
      const std::size_t n = GetMixer()->MixSurround(surround.data(), frames);
      // A short surround block is not queued; `next` and `queued` stay put, so the same slot is
      // tried again.
      if (n < frames)
        continue;
      const std::size_t values = n * Mixer::kSurroundChannels;
      ALenum format;
      const void* data;
      ALsizei size;
      if (float32)
      {
        format = AL_FORMAT_51CHN32;
        data = surround.data();
        size = static_cast<ALsizei>(values * sizeof(float));
      }
      else if (xfi)
      {
        for (std::size_t i = 0; i < values; ++i)
          surround_int32[i] = Saturate<s32>(static_cast<double>(surround[i]) * 2147483648.0);
        format = AL_FORMAT_51CHN32;
        data = surround_int32.data();
        size = static_cast<ALsizei>(values * sizeof(s32));
      }
      else
      {
        for (std::size_t i = 0; i < values; ++i)
          surround_int16[i] = Saturate<s16>(static_cast<double>(surround[i]) * 32767.0);
        format = AL_FORMAT_51CHN16;
        data = surround_int16.data();
        size = static_cast<ALsizei>(values * sizeof(s16));
      }
      s_al.BufferData(m_buffers[next], format, data, size, static_cast<ALsizei>(rate));
      // The format was refused: later passes mix stereo for the rest of the thread's life.
      if (CheckALError("buffering data") == AL_INVALID_ENUM)
      {
        WARN_LOG_FMT(
            AUDIO, "Unable to set 5.1 surround mode.  Updating OpenAL Soft might fix this issue.");
        use_surround = false;
      }
    }
    else
    {
      const std::size_t n = GetMixer()->MixStereo(m_realtime_buffer.data(), frames);
      if (n == 0)
        continue;
      // Two 16-bit channels make 4 bytes a frame. The size follows `n`, so a partly filled block
      // is queued at its real length.
      s_al.BufferData(m_buffers[next], AL_FORMAT_STEREO16, m_realtime_buffer.data(),
                      static_cast<ALsizei>(n * 4), static_cast<ALsizei>(rate));
    }

    s_al.SourceQueueBuffers(m_source, 1, &m_buffers[next]);
    CheckALError("queuing buffers");
    ++queued;
    next = (next + 1) % kBuffers;

    ALint state = 0;
    s_al.GetSourcei(m_source, AL_SOURCE_STATE, &state);
    // A source stops by itself when its queue runs dry, and a new one has not started, so playback
    // is resumed here, once a buffer is queued.
    if (state != AL_PLAYING)
    {
      s_al.SourcePlay(m_source);
      CheckALError("occurred resuming playback");
    }
  }
}
