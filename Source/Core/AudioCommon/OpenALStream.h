#pragma once

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "AudioCommon/SoundStream.h"
#include "Common/CommonTypes.h"

// The "OpenAL" stream: the OpenAL library is opened at run time, never linked, and the back-end
// exists only when it and all its entry points are there. A thread keeps three buffers queued
// on one source.
class OpenALStream final : public SoundStream
{
public:
  static constexpr std::size_t kBuffers = 3;
  static constexpr u32 kMaxFramesPerBuffer = 4096;
  // The library file this host loads in place of openal32.dll.
  static constexpr const char* kLibraryName = "libopenal.so.1";

  using SoundStream::SoundStream;
  ~OpenALStream() override;

  // Binds the library on the first success and keeps it for the life of the process.
  static bool IsValid();
  // Frames per buffer for a latency setting (ms) at an output rate, on a device that mixes
  // `device_refresh` times a second (0: not known). The library takes a whole update from the
  // queue at once and the thread refills only buffers it has finished, so the two buffers left
  // beside a half-played one must hold an update: each is at least half an update long, with
  // a millisecond to spare for the thread's poll.
  static u32 FramesPerBuffer(u32 rate, int latency_ms, int device_refresh = 0);

  bool Init() override;
  void SetVolume(int volume) override;
  bool SetRunning(bool running) override;

private:
  void SoundLoop();
  int CheckALError(const char* description);

  std::thread m_thread;
  std::atomic<bool> m_run_thread{false};
  std::vector<s16> m_realtime_buffer;
  std::array<u32, kBuffers> m_buffers{};
  u32 m_source = 0;
  std::atomic<float> m_volume{1.0f};
  std::atomic<bool> m_source_ready{false};
};
