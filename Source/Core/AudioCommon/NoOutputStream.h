#pragma once

#include "AudioCommon/SoundStream.h"

// "No Audio Output": nothing is played and the mixer does no mixing work; dumps still run.
class NoOutputStream final : public SoundStream
{
public:
  using SoundStream::SoundStream;

  bool Init() override
  {
    GetMixer()->SetOutputRate(0);
    return true;
  }
  bool SetRunning(bool) override { return true; }
};
