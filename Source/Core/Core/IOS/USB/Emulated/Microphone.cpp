#include "Core/IOS/USB/Emulated/Microphone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <cubeb/cubeb.h>

#include "AudioCommon/CubebUtils.h"
#include "Common/Logging/Log.h"
#include "Common/Swap.h"
#include "Core/Core.h"
#include "Core/HW/CPU.h"
#include "Core/System.h"

namespace IOS::HLE::USB
{
namespace
{
const double kMinDecibels = 20.0 * std::log10(1.0 / 32767.0);
const double kMaxDecibels = 20.0 * std::log10(1.0);
const double kDecibelStep = (kMaxDecibels - kMinDecibels) / Microphone::kLoudnessFullScale;

// Audio captured while the emulation does not run is dropped. A machine driven without the
// emulation thread (the test machine) runs while its CPU manager is up and not stepping.
bool CoreRuns(Core::System& system)
{
  switch (Core::GetState(system))
  {
  case Core::State::Running:
    return true;
  case Core::State::Uninitialized:
    return Core::IsRunningOrStarting(system) && !system.GetCPU().IsStepping();
  default:
    return false;
  }
}
} // namespace

Microphone::Microphone(Core::System& system, const CaptureControls& controls,
                       std::string worker_name)
    : m_system(system), m_controls(controls),
      m_worker(std::make_unique<CubebUtils::CoInitSyncWorker>(std::move(worker_name)))
{
}

Microphone::~Microphone()
{
  StreamTerminate();
}

void Microphone::StreamTerminate()
{
  if (m_worker == nullptr)
    return;
  if (m_stream != nullptr)
    m_worker->Execute([this] { StopTask(); });
  if (m_context != nullptr)
    m_worker->Execute([this] { m_context.reset(); });
  m_worker.reset();
  std::lock_guard lock(m_mutex);
  m_ring = {};
}

void Microphone::StreamInit()
{
  if (!m_worker->Execute([this] { m_context = CubebUtils::GetContext(); }))
  {
    ERROR_LOG_FMT(IOS_USB, "Failed to init microphone stream");
    return;
  }
  const u32 rate = m_controls.GetInitialSampleRate();
  if (m_context != nullptr)
    m_worker->Execute([this, rate] { StartTask(rate); });
}

void Microphone::StreamStart(u32 rate)
{
  if (m_stream != nullptr)
    m_worker->Execute([this] { StopTask(); });
  if (m_context != nullptr)
    m_worker->Execute([this, rate] { StartTask(rate); });
}

void Microphone::StartTask(u32 rate)
{
  const CubebUtils::Functions& cubeb = *CubebUtils::Library();
  // A ring smaller than one read block could never be read: no stream gets one.
  const u32 ring_size = GetRingSize();
  if (ring_size < kBlockSamples)
  {
    ERROR_LOG_FMT(IOS_USB, "Error initializing cubeb stream: a ring of {} samples at {} Hz",
                  ring_size, rate);
    return;
  }
  // The ring is sized before the stream exists, so that no callback of the new stream runs
  // ahead of it. The lock is not held across the library's calls: they wait for the library's
  // thread, which may itself be waiting for this lock in a callback.
  {
    std::lock_guard lock(m_mutex);
    m_ring.resize(ring_size);
    m_write_index = 0;
  }

  cubeb_stream_params params{};
  params.format = CUBEB_SAMPLE_S16LE;
  params.rate = rate;
  params.channels = 1;
  params.layout = CUBEB_LAYOUT_MONO;
  params.prefs = CUBEB_STREAM_PREF_NONE;

  u32 minimum_latency = 0;
  if (cubeb.get_min_latency(m_context.get(), &params, &minimum_latency) != CUBEB_OK)
  {
    WARN_LOG_FMT(IOS_USB, "Error getting minimum latency");
    minimum_latency = kMinLatencyFrames;
  }
  const u32 latency = std::max(minimum_latency, kMinLatencyFrames);

  const std::string device_id = GetCaptureDeviceId();
  const void* device = CubebUtils::GetInputDeviceById(device_id);
  const std::string name = GetCaptureStreamName();
  if (cubeb.stream_init(
          m_context.get(), &m_stream, name.c_str(), device, &params, nullptr, nullptr, latency,
          CaptureCallback, [](cubeb_stream*, void*, cubeb_state) {}, this) != CUBEB_OK)
  {
    ERROR_LOG_FMT(IOS_USB, "Error initializing cubeb stream");
    m_stream = nullptr;
    return;
  }
  if (cubeb.stream_start(m_stream) != CUBEB_OK)
  {
    ERROR_LOG_FMT(IOS_USB, "Error starting cubeb stream");
    return;
  }
  INFO_LOG_FMT(IOS_USB, "started cubeb stream");
}

void Microphone::StopTask()
{
  const CubebUtils::Functions& cubeb = *CubebUtils::Library();
  if (cubeb.stream_stop(m_stream) != CUBEB_OK)
    ERROR_LOG_FMT(IOS_USB, "Error stopping cubeb stream");
  cubeb.stream_destroy(m_stream);
  m_stream = nullptr;
}

long Microphone::CaptureCallback(cubeb_stream*, void* user_data, const void* input, void*,
                                 long frames)
{
  auto* microphone = static_cast<Microphone*>(user_data);
  if (input == nullptr || frames <= 0 || !CoreRuns(microphone->m_system) ||
      microphone->IsHostMuted())
    return frames;
  microphone->StoreSamples(static_cast<const s16*>(input), frames);
  return frames;
}

void Microphone::StoreSamples(const s16* samples, long frames)
{
  std::lock_guard lock(m_mutex);
  if (!m_controls.IsCapturing() || m_controls.IsGuestMuted())
    return;
  const float factor = std::pow(10.0f, GetGainDecibels() / 20.0f);
  const u32 ring_size = static_cast<u32>(m_ring.size());
  const bool swap = StoresSamplesBigEndian();
  if (ring_size == 0)
    return;
  for (long i = 0; i < frames; ++i)
  {
    const s16 value = ApplyGain(samples[i], factor);
    FeedLoudness(value);
    m_ring[m_write_index] =
        swap ? static_cast<s16>(Common::swap16(static_cast<u16>(value))) : value;
    m_write_index = (m_write_index + 1) % ring_size;
  }
  m_available = static_cast<u32>(std::min<u64>(u64{m_available} + u64(frames), ring_size));
}

s16 Microphone::ApplyGain(s16 sample, float factor)
{
  const float value = factor * sample;
  if (value < -32768.0f)
    return -32768;
  if (value >= 32767.0f)
    return 32767;
  return static_cast<s16>(value);
}

void Microphone::FeedLoudness(s16 value)
{
  m_window_min = std::min(m_window_min, value);
  m_window_max = std::max(m_window_max, value);
  if (++m_window_count < kLoudnessWindow)
    return;
  const int peak = std::max(-int{m_window_min}, int{m_window_max});
  m_loudness_level.store(LoudnessOf(peak));
  m_window_count = 0;
  m_window_min = 0;
  m_window_max = 0;
}

s16 Microphone::LoudnessOf(int peak)
{
  if (peak <= 0)
    return 0;
  const double decibels = 20.0 * std::log10(peak / 32767.0);
  return static_cast<s16>((decibels - kMinDecibels) / kDecibelStep);
}

bool Microphone::HasSamples(u32 count) const
{
  std::lock_guard lock(m_mutex);
  return m_available >= count;
}

u16 Microphone::ReadSamples(u8* dst, u32 size)
{
  std::lock_guard lock(m_mutex);
  const u32 ring_size = static_cast<u32>(m_ring.size());
  if (ring_size < kBlockSamples)
    return 0;
  // The count answers in 16 bits: a larger request takes the whole blocks that fit them.
  const u32 room = std::min<u32>(size, 0xFFFF);
  u32 written = 0;
  while (room - written >= kBlockBytes && m_available >= kBlockSamples)
  {
    for (u32 i = 0; i < kBlockSamples; ++i)
    {
      const s16 sample = m_ring[(m_read_index + i) % ring_size];
      std::memcpy(dst + written + i * sizeof(s16), &sample, sizeof(s16));
    }
    m_available -= kBlockSamples;
    m_read_index = (m_read_index + kBlockSamples) % ring_size;
    written += kBlockBytes;
  }
  return static_cast<u16>(written);
}

u16 Microphone::GetLoudness() const
{
  if (m_controls.IsGuestMuted() || IsHostMuted())
    return 0;
  return static_cast<u16>(m_loudness_level.load());
}

u32 Microphone::RingCapacity() const
{
  std::lock_guard lock(m_mutex);
  return static_cast<u32>(m_ring.size());
}
} // namespace IOS::HLE::USB
