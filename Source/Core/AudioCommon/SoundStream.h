#pragma once

#include <memory>

#include "AudioCommon/Mixer.h"

// A host audio output pulling the mixer. This base plays nothing (the null output); host
// back-ends derive from it.
class SoundStream
{
public:
  SoundStream() : m_mixer(std::make_unique<Mixer>()) {}
  virtual ~SoundStream() = default;
  SoundStream(const SoundStream&) = delete;
  SoundStream& operator=(const SoundStream&) = delete;

  virtual bool Init() { return true; }
  virtual bool SetRunning(bool running)
  {
    m_running = running;
    return true;
  }
  bool IsRunning() const { return m_running; }

  Mixer* GetMixer() const { return m_mixer.get(); }

private:
  std::unique_ptr<Mixer> m_mixer;
  bool m_running = false;
};
