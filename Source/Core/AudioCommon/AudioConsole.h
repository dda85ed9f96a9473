#pragma once

#include <memory>
#include <string>

#include "Common/CommonTypes.h"

class SoundStream;

namespace AudioCommon
{
// What the audio layer needs of the console it plays for: the slot that owns the one sound
// stream, the flags kept beside it, and the facts the streams ask about. The console
// implements it; the audio layer never reaches the console another way.
class AudioConsole
{
public:
  // The host audio output; null while none is set up.
  virtual SoundStream* GetSoundStream() const = 0;
  // Replaces the stream, destroying the previous one.
  virtual void SetSoundStream(std::unique_ptr<SoundStream> sound_stream) = 0;
  virtual bool IsSoundStreamRunning() const = 0;
  virtual void SetSoundStreamRunning(bool running) = 0;
  virtual bool IsAudioDumpStarted() const = 0;
  virtual void SetAudioDumpStarted(bool started) = 0;

  // Whether the running title is a Wii one (its Wii Remote speakers may get streams).
  virtual bool IsWii() const = 0;
  // The running title's ID, which names the wave dumps.
  virtual std::string GetGameID() const = 0;
  // Whether emulation runs (not paused or stopped); asked from the stream's thread.
  virtual bool IsCoreRunning() const = 0;
  // A message for the user on the screen, for that many milliseconds in that ARGB colour. A
  // console without a screen logs it.
  virtual void ShowMessage(const std::string& message, u32 milliseconds, u32 argb) const;

protected:
  ~AudioConsole() = default;
};
} // namespace AudioCommon
