#pragma once

// The host audio capture behind the emulated USB microphones: mono 16-bit samples from a host
// input device, through cubeb, kept in a ring from which the device answers the guest's
// isochronous IN transfers. The capture knows nothing of USB; the device gives its host
// settings through the virtual operations and its guest controls through CaptureControls.
//
// Threads: the CPU thread reads samples and restarts the stream; the worker runs every cubeb
// call (the caller waits); cubeb's capture thread stores samples. The mutex guards the ring,
// its three counters and the loudness window.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

struct cubeb;
struct cubeb_stream;

namespace Core
{
class System;
}
namespace CubebUtils
{
class CoInitSyncWorker;
}

namespace IOS::HLE::USB
{
// The guest's side of a microphone, implemented by the device. The capture callback reads the
// first two from cubeb's thread: they must be atomics.
class CaptureControls
{
public:
  virtual ~CaptureControls() = default;
  // The guest has sampling switched on.
  virtual bool IsCapturing() const = 0;
  virtual bool IsGuestMuted() const = 0;
  // The rate in Hz StreamInit opens the stream at.
  virtual u32 GetInitialSampleRate() const = 0;
};

class Microphone
{
public:
  // Samples moved by one read step.
  static constexpr u32 kBlockSamples = 32;
  static constexpr u32 kBlockBytes = kBlockSamples * sizeof(s16);
  // Samples per loudness measurement.
  static constexpr u16 kLoudnessWindow = 128;
  // Loudness runs from 0 (silence) to this value (full scale) in equal decibel steps.
  static constexpr s16 kLoudnessFullScale = 16384;
  static constexpr u32 kMinLatencyFrames = 16;

  // Captured audio is kept only while `system` runs its emulation.
  Microphone(Core::System& system, const CaptureControls& controls, std::string worker_name);
  virtual ~Microphone();
  Microphone(const Microphone&) = delete;
  Microphone& operator=(const Microphone&) = delete;

  // Takes the shared cubeb context and opens the stream at the controls' initial rate.
  void StreamInit();
  // Restarts the stream at the rate; the ring takes the size GetRingSize gives for it.
  void StreamStart(u32 rate);
  bool HasSamples(u32 count) const;
  // Whole 32-sample blocks, as stored, into dst of size bytes; the bytes written.
  u16 ReadSamples(u8* dst, u32 size);
  // 0 while muted by the guest or the user, else the level of the last full window.
  u16 GetLoudness() const;

  // The level of a window whose largest magnitude is peak (0..32768).
  static s16 LoudnessOf(int peak);
  // A sample scaled by the gain factor, clamped to the 16-bit range.
  static s16 ApplyGain(s16 sample, float factor);

  // Whether a stream exists (opened by the last start, and not stopped since).
  bool HasStream() const { return m_stream != nullptr; }
  // The capacity of the ring of the running stream, in samples.
  u32 RingCapacity() const;

  virtual std::string GetCaptureDeviceId() const = 0;
  virtual std::string GetCaptureStreamName() const = 0;
  virtual s16 GetGainDecibels() const = 0;
  virtual bool StoresSamplesBigEndian() const = 0;
  virtual bool IsHostMuted() const = 0;
  virtual u32 GetRingSize() const = 0;

protected:
  // Stops the stream and releases the context and the worker. The derived class's destructor
  // calls it first, so that no callback reaches its operations while it is taken apart.
  void StreamTerminate();

private:
  static long CaptureCallback(cubeb_stream* stream, void* user_data, const void* input,
                              void* output, long frames);
  void StartTask(u32 rate);
  void StopTask();
  void StoreSamples(const s16* samples, long frames);
  void FeedLoudness(s16 value);

  std::vector<s16> m_ring;
  u32 m_write_index = 0;
  u32 m_read_index = 0;
  u32 m_available = 0;
  std::atomic<s16> m_loudness_level = 0;
  u16 m_window_count = 0;
  s16 m_window_min = 0;
  s16 m_window_max = 0;
  mutable std::mutex m_mutex;
  Core::System& m_system;
  const CaptureControls& m_controls;
  std::shared_ptr<cubeb> m_context;
  cubeb_stream* m_stream = nullptr;
  std::unique_ptr<CubebUtils::CoInitSyncWorker> m_worker;
};
} // namespace IOS::HLE::USB
