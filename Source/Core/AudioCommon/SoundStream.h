#pragma once

#include <memory>

#include "AudioCommon/Mixer.h"

// A host audio output pulling the mixer it owns. Concrete streams open their device in Init.
class SoundStream
{
public:
  // Every stream of this system plays at this rate.
  static constexpr u32 kOutputRate = 48000;

  SoundStream() : m_mixer(std::make_unique<Mixer>(kOutputRate)) {}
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

private:
  std::unique_ptr<Mixer> m_mixer;
};
