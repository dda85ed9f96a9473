#pragma once

#include <memory>

#include "AudioCommon/AudioConsole.h"
#include "AudioCommon/Mixer.h"

// A host audio output pulling the mixer it owns. Concrete streams open their device in Init.
class SoundStream
{
public:
  // Every stream of this system plays at this rate.
  static constexpr u32 kOutputRate = 48000;

  // The console outlives the stream; the mixer asks it whether the core runs.
  explicit SoundStream(const AudioCommon::AudioConsole& console)
      : m_console(console), m_mixer(std::make_unique<Mixer>(kOutputRate))
  {
    m_mixer->SetCoreRunningQuery([&console] { return console.IsCoreRunning(); });
  }
  virtual ~SoundStream() = default;
  SoundStream(const SoundStream&) = delete;
  SoundStream& operator=(const SoundStream&) = delete;

  // False when the back-end cannot be used.
  virtual bool Init() { return false; }
  // Percent, 0..100.
  virtual void SetVolume(int) {}
  // False reports a failure to start or stop.
  virtual bool SetRunning(bool) { return false; }

  Mixer* GetMixer() const { return m_mixer.get(); }

protected:
  const AudioCommon::AudioConsole& GetConsole() const { return m_console; }

private:
  const AudioCommon::AudioConsole& m_console;
  std::unique_ptr<Mixer> m_mixer;
};
