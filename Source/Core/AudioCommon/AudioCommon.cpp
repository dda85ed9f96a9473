#include "AudioCommon/AudioCommon.h"

#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "AudioCommon/CubebStream.h"
#include "AudioCommon/Mixer.h"
#include "AudioCommon/NoOutputStream.h"
#include "AudioCommon/OpenALStream.h"
#include "AudioCommon/SoundStream.h"
#include "Common/Config/Config.h"
#include "Common/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/TimeUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/System.h"

namespace AudioCommon
{
namespace
{
constexpr std::string_view kNoOutputName = "No Audio Output";
constexpr std::string_view kCubebName = "Cubeb";
constexpr std::string_view kOpenALName = "OpenAL";
} // namespace

std::string DefaultBackendName()
{
  // The setting's definition holds the default (the configuration sits below this library).
  return Config::MAIN_AUDIO_BACKEND.GetDefaultValue();
}

std::vector<std::string> ListBackends()
{
  // The Windows-only exclusive-mode back-end is not built on this host.
  std::vector<std::string> names{std::string(kNoOutputName), std::string(kCubebName)};
  if (OpenALStream::IsValid())
    names.emplace_back(kOpenALName);
  return names;
}

std::unique_ptr<SoundStream> CreateStreamByName(std::string_view name)
{
  if (name == kNoOutputName)
    return std::make_unique<NoOutputStream>();
  if (name == kCubebName)
    return std::make_unique<CubebStream>();
  if (name == kOpenALName && OpenALStream::IsValid())
    return std::make_unique<OpenALStream>();
  return nullptr;
}

void InitSoundStream(Core::System& system)
{
  std::string backend = Config::Get(Config::MAIN_AUDIO_BACKEND);
  std::unique_ptr<SoundStream> stream = CreateStreamByName(backend);
  if (!stream)
  {
    WARN_LOG_FMT(AUDIO, "Unknown backend {}, using {} instead.", backend, DefaultBackendName());
    backend = DefaultBackendName();
    stream = CreateStreamByName(backend);
  }
  if (!stream || !stream->Init())
  {
    WARN_LOG_FMT(AUDIO, "Could not initialize backend {}, using {} instead.", backend,
                 kNoOutputName);
    stream.reset();
    stream = std::make_unique<NoOutputStream>();
    stream->Init();
  }
  system.SetSoundStream(std::move(stream));
}

void ActivateSoundStream(Core::System& system)
{
  if (SoundStream* stream = system.GetSoundStream())
  {
    stream->SetVolume(
        Config::Get(Config::MAIN_AUDIO_MUTED) ? 0 : Config::Get(Config::MAIN_AUDIO_VOLUME));
  }
  SetSoundStreamRunning(system, true);
  if (Config::Get(Config::MAIN_DUMP_AUDIO) && !system.IsAudioDumpStarted())
    BeginAudioDump(system);
}

void SetSoundStreamRunning(Core::System& system, bool running)
{
  SoundStream* stream = system.GetSoundStream();
  if (!stream || system.IsSoundStreamRunning() == running)
    return;
  system.SetSoundStreamRunning(running);
  if (!stream->SetRunning(running))
    ERROR_LOG_FMT(AUDIO, "{}", running ? "Error starting stream." : "Error stopping stream.");
}

void ShutdownSoundStream(Core::System& system)
{
  INFO_LOG_FMT(AUDIO, "Shutting down sound stream");
  if (Config::Get(Config::MAIN_DUMP_AUDIO) && system.IsAudioDumpStarted())
    EndAudioDump(system);
  SetSoundStreamRunning(system, false);
  system.SetSoundStream(nullptr);
  INFO_LOG_FMT(AUDIO, "Done shutting down sound stream");
}

void PushDmaBuffer(Core::System& system, const s16* samples, u32 frames)
{
  SoundStream* stream = system.GetSoundStream();
  if (!stream)
    return;
  const bool dump_audio = Config::Get(Config::MAIN_DUMP_AUDIO);
  if (dump_audio && !system.IsAudioDumpStarted())
    BeginAudioDump(system);
  else if (!dump_audio && system.IsAudioDumpStarted())
    EndAudioDump(system);
  if (Mixer* mixer = stream->GetMixer(); mixer && samples)
    mixer->PushDmaSamples(samples, frames);
}

void BeginAudioDump(Core::System& system)
{
  SoundStream* stream = system.GetSoundStream();
  if (!stream)
    return;
  const std::string base =
      File::GetUserPath(File::D_DUMPAUDIO_IDX) + SConfig::GetInstance().GetGameID();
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
  system.SetAudioDumpStarted(true);
}

void EndAudioDump(Core::System& system)
{
  SoundStream* stream = system.GetSoundStream();
  if (!stream)
    return;
  stream->GetMixer()->StopDtkDump();
  stream->GetMixer()->StopDspDump();
  system.SetAudioDumpStarted(false);
}
} // namespace AudioCommon
