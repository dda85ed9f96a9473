/*
 * Picks an audio back-end for an AudioConsole, then starts it, feeds it and takes it down. The
 * console holds the shared state: the stream, whether it runs and whether an audio dump has begun.
 * InitSoundStream has to come first, since the later steps fetch the stream from the console and
 * leave the sound alone when there is none. ActivateSoundStream then sets the volume and starts
 * output, PushDmaBuffer hands samples to the stream's mixer, and ShutdownSoundStream undoes it
 * all.
 */
#include "AudioCommon/AudioCommon.h"

#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "AudioCommon/AudioConsole.h"
#include "AudioCommon/CubebStream.h"
#include "AudioCommon/Mixer.h"
#include "AudioCommon/NoOutputStream.h"
#include "AudioCommon/OpenALStream.h"
#include "AudioCommon/SoundStream.h"
#ifdef _WIN32
#include "AudioCommon/WASAPIStream.h"
#endif
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/Thread/TimeUtil.h"
#include "Core/Config/MainSettings.h"

namespace AudioCommon
{
namespace
{
// The configured back-end is matched against these exact strings, so rewording one makes a setting
// saved with the old text count as unknown.
constexpr std::string_view kNoOutputName = "No Audio Output";
constexpr std::string_view kCubebName = "Cubeb";
constexpr std::string_view kOpenALName = "OpenAL";
#ifdef _WIN32
constexpr std::string_view kWASAPIName = "WASAPI (Exclusive Mode)";
#endif
} // namespace

std::string DefaultBackendName()
{
  // The setting's definition holds the default (the configuration sits below this library).
  return Config::MAIN_AUDIO_BACKEND.GetDefaultValue();
}

std::vector<std::string> ListBackends()
{
  std::vector<std::string> names{std::string(kNoOutputName), std::string(kCubebName)};
  if (OpenALStream::IsValid())
    names.emplace_back(kOpenALName);
    // The exclusive-mode back-end is Windows's own.
#ifdef _WIN32
  names.emplace_back(kWASAPIName);
#endif
  return names;
}

// Gives null for a name that matches nothing, which includes OpenAL when it is not valid here and
// WASAPI outside Windows. The caller must handle null.
std::unique_ptr<SoundStream> CreateStreamByName(std::string_view name, const AudioConsole& console)
{
  if (name == kNoOutputName)
    return std::make_unique<NoOutputStream>(console);
  if (name == kCubebName)
    return std::make_unique<CubebStream>(console);
  if (name == kOpenALName && OpenALStream::IsValid())
    return std::make_unique<OpenALStream>(console);
#ifdef _WIN32
  if (name == kWASAPIName)
    return std::make_unique<WASAPIStream>(console);
#endif
  return nullptr;
}

void InitSoundStream(AudioConsole& console)
{
  std::string backend = Config::Get(Config::MAIN_AUDIO_BACKEND);
  std::unique_ptr<SoundStream> stream = CreateStreamByName(backend, console);
  // There are two fallbacks in turn. With "OpenAL" configured but not valid, the stream is null
  // and the default is tried; if that one fails to initialize, the silent stream takes over.
  if (!stream)
  {
    WARN_LOG_FMT(AUDIO, "Unknown backend {}, using {} instead.", backend, DefaultBackendName());
    backend = DefaultBackendName();
    stream = CreateStreamByName(backend, console);
  }
  if (!stream || !stream->Init())
  {
    WARN_LOG_FMT(AUDIO, "Could not initialize backend {}, using {} instead.", backend,
                 kNoOutputName);
    // Destroys the failed stream before its replacement is built; assignment alone would have both
    // alive for a moment.
    stream.reset();
    stream = std::make_unique<NoOutputStream>(console);
    stream->Init();
  }
  console.SetSoundStream(std::move(stream));
}

void ActivateSoundStream(AudioConsole& console)
{
  // The volume goes in before the start, so output does not begin at another level. Muting is
  // volume 0 and leaves the configured volume untouched.
  if (SoundStream* stream = console.GetSoundStream())
  {
    stream->SetVolume(
        Config::Get(Config::MAIN_AUDIO_MUTED) ? 0 : Config::Get(Config::MAIN_AUDIO_VOLUME));
  }
  SetSoundStreamRunning(console, true);
  if (Config::Get(Config::MAIN_DUMP_AUDIO) && !console.IsAudioDumpStarted())
    BeginAudioDump(console);
}

void SetSoundStreamRunning(AudioConsole& console, bool running)
{
  SoundStream* stream = console.GetSoundStream();
  // A repeated start or stop ends here and never reaches the stream.
  if (!stream || console.IsSoundStreamRunning() == running)
    return;
  console.SetSoundStreamRunning(running);
  if (!stream->SetRunning(running))
    ERROR_LOG_FMT(AUDIO, "{}", running ? "Error starting stream." : "Error stopping stream.");
}

void ShutdownSoundStream(AudioConsole& console)
{
  INFO_LOG_FMT(AUDIO, "Shutting down sound stream");
  // The dump ends while the console still has its stream, because EndAudioDump reaches the mixer
  // through it.
  if (Config::Get(Config::MAIN_DUMP_AUDIO) && console.IsAudioDumpStarted())
    EndAudioDump(console);
  SetSoundStreamRunning(console, false);
  console.SetSoundStream(nullptr);
  INFO_LOG_FMT(AUDIO, "Done shutting down sound stream");
}

void PushDmaBuffer(AudioConsole& console, const s16* samples, u32 frames)
{
  SoundStream* stream = console.GetSoundStream();
  Mixer* mixer = stream ? stream->GetMixer() : nullptr;
  if (!mixer)
    return;
  // Compared on every push, so a changed dump setting takes effect with the next buffer, even one
  // whose samples are null.
  const bool dump_audio = mixer->IsDumpAudioSet();
  if (dump_audio && !console.IsAudioDumpStarted())
    BeginAudioDump(console);
  else if (!dump_audio && console.IsAudioDumpStarted())
    EndAudioDump(console);
  if (samples)
    mixer->PushDmaSamples(samples, frames);
}

void BeginAudioDump(AudioConsole& console)
{
  SoundStream* stream = console.GetSoundStream();
  if (!stream)
    return;
  const std::string base = File::GetUserPath(File::D_DUMPAUDIO_IDX) + console.GetGameID();
  // Without a local time the started flag stays false, so PushDmaBuffer tries again on its next
  // call.
  const std::optional<std::tm> local = Common::GetLocalTimeStruct(std::time(nullptr));
  if (!local)
    return;
  const std::string stamped = fmt::format("{}_{:%Y-%m-%d_%H-%M-%S}", base, *local);
  const std::string dtk_name = fmt::format("{}_dtkdump.wav", stamped);
  const std::string dsp_name = fmt::format("{}_dspdump.wav", stamped);
  File::CreateFullPath(dtk_name);
  File::CreateFullPath(dsp_name);
  stream->GetMixer()->StartDtkDump(dtk_name);
  stream->GetMixer()->StartDspDump(dsp_name);
  console.SetAudioDumpStarted(true);
}

void EndAudioDump(AudioConsole& console)
{
  SoundStream* stream = console.GetSoundStream();
  if (!stream)
    return;
  stream->GetMixer()->StopDtkDump();
  stream->GetMixer()->StopDspDump();
  console.SetAudioDumpStarted(false);
}

void AudioConsole::ShowMessage(const std::string& message, u32 milliseconds, u32) const
{
  WARN_LOG_FMT(AUDIO, "{} ({} ms)", message, milliseconds);
}

// Null while the console has no stream.
SampleSink* GetSampleSink(const AudioConsole& console)
{
  SoundStream* stream = console.GetSoundStream();
  return stream ? stream->GetMixer() : nullptr;
}
} // namespace AudioCommon
