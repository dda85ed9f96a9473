#include "AudioCommon/AudioCommon.h"

#include <memory>

#include "AudioCommon/SoundStream.h"
#include "Core/System.h"

namespace AudioCommon
{
std::vector<std::string> ListSoundBackends()
{
  // Only the null stream exists until host audio output is built.
  return {"No Audio Output"};
}

void InitSoundStream(Core::System& system)
{
  auto stream = std::make_unique<SoundStream>();
  stream->Init();
  system.SetSoundStream(std::move(stream));
}

void ShutdownSoundStream(Core::System& system)
{
  SetSoundStreamRunning(system, false);
  system.SetSoundStream(nullptr);
}

void SetSoundStreamRunning(Core::System& system, bool running)
{
  if (SoundStream* stream = system.GetSoundStream())
    stream->SetRunning(running);
}

void SendAIBuffer(Core::System& system, const s16* samples, u32 num_frames)
{
  SoundStream* stream = system.GetSoundStream();
  if (stream == nullptr || samples == nullptr)
    return;
  stream->GetMixer()->PushSamples(samples, num_frames);
}
} // namespace AudioCommon
