/*
 * Emulates a microphone that the guest drives one byte at a time and that a host capture stream
 * feeds. A status write that raises the sampling bit picks rate and buffer size, starts timed
 * interrupts and opens the cubeb stream; clearing the bit closes it. cubeb's callback fills a
 * circular store, from which buffer reads move one guest buffer at a time into a small ring.
 * Callback and emulation share the store and the status word under m_ring_lock.
 */
#include "Core/HW/EXI/EXI_DeviceMic.h"

#include <algorithm>
#include <cstring>

#include <cubeb/cubeb.h>

#include "AudioCommon/CubebUtils.h"
#include "Common/Logging/Log.h"
#include "Core/CoreTiming.h"
#include "Core/HW/EXI/EXI.h"
#include "Core/HW/GCPad.h"
#include "Core/HW/SystemTimers.h"
#include "Core/System.h"

namespace ExpansionInterface
{
CEXIMic::CEXIMic(Core::System& system, int index)
    : IEXIDevice(system, EXIDeviceKind::Microphone), m_index(index),
      m_worker(std::make_unique<CubebUtils::CoInitSyncWorker>("Mic Worker"))
{
  // COM has no form on this host: the set-up on the worker counts as done.
  m_coinit_success = m_worker->Execute([this] { StreamInit(); });
}

CEXIMic::~CEXIMic()
{
  // The stream goes first, while its context and worker still exist; the context is then released
  // on the worker, which itself goes last.
  StreamStop();
  if (m_cubeb_ctx && m_coinit_success)
    m_worker->Execute([this] { StreamTerminate(); });
  m_coinit_success = false;
  m_worker.reset();
}

bool CEXIMic::IsPresent() const
{
  return true;
}

void CEXIMic::SetCS(int cs)
{
  if (cs)
    m_position = 0;
}

int CEXIMic::SamplesAvailable()
{
  std::lock_guard lock(m_ring_lock);
  return m_samples_avail;
}

void CEXIMic::StreamInit()
{
  m_cubeb_ctx = CubebUtils::GetContext();
}

void CEXIMic::StreamTerminate()
{
  m_cubeb_ctx.reset();
}

// cubeb calls this with the CEXIMic given to stream_init. It returns the full nframes even when
// the input is dropped, since cubeb takes a smaller count as the end of the stream.
long CEXIMic::DataCallback(cubeb_stream*, void* user_data, const void* input_buffer, void*,
                           long nframes)
{
  CEXIMic* mic = static_cast<CEXIMic*>(user_data);
  const s16* samples = static_cast<const s16*>(input_buffer);
  std::lock_guard lock(mic->m_ring_lock);
  if (mic->m_stream_size == 0 || samples == nullptr)
    return nframes;
  for (long i = 0; i < nframes; ++i)
  {
    mic->m_stream_buffer[mic->m_stream_wpos] = samples[i];
    mic->m_stream_wpos = (mic->m_stream_wpos + 1) % mic->m_stream_size;
  }
  mic->m_samples_avail += static_cast<int>(nframes);
  // When more samples wait than the store holds (8000 with 16-sample buffers), the count restarts
  // at zero and the overflow bit tells the guest of the loss.
  if (mic->m_samples_avail > mic->m_stream_size)
  {
    mic->m_samples_avail = 0;
    mic->m_status |= kBufferOverflow;
  }
  return nframes;
}

void CEXIMic::StreamStart()
{
  {
    std::lock_guard lock(m_ring_lock);
    // The store is a whole multiple of the guest buffer, so a read position moving in buffer steps
    // meets the end exactly and the memcpy in GetBuffer needs no split. Buffers of 32 samples give
    // a store of 16000.
    m_stream_size = m_buff_size_samples * 500;
    m_stream_buffer.assign(m_stream_size, 0);
  }
  // Without a context (no sound system, or no cubeb library) there is no stream to open.
  if (!m_cubeb_ctx)
  {
    ERROR_LOG_FMT(EXI, "Error initializing cubeb stream");
    m_cubeb_stream = nullptr;
    return;
  }

  cubeb_stream_params params{};
  params.format = CUBEB_SAMPLE_S16LE;
  params.rate = static_cast<u32>(m_sample_rate);
  params.channels = 1;
  params.layout = CUBEB_LAYOUT_MONO;
  params.prefs = CUBEB_STREAM_PREF_NONE;

  u32 minimum_latency = 0;
  const bool have_minimum = CubebUtils::Library()->get_min_latency(m_cubeb_ctx.get(), &params,
                                                                   &minimum_latency) == CUBEB_OK;
  if (!have_minimum)
    WARN_LOG_FMT(EXI, "Error getting minimum latency");
  // Latency is in frames, here one sample each: a buffer of 32 with a host minimum of 441 asks for
  // 441.
  const u32 latency = have_minimum
                          ? std::max(static_cast<u32>(m_buff_size_samples), minimum_latency)
                          : static_cast<u32>(m_buff_size_samples);

  if (CubebUtils::Library()->stream_init(
          m_cubeb_ctx.get(), &m_cubeb_stream, "Orvex Emulated GameCube Microphone", nullptr,
          &params, nullptr, nullptr, latency, DataCallback,
          [](cubeb_stream*, void*, cubeb_state) {}, this) != CUBEB_OK)
  {
    ERROR_LOG_FMT(EXI, "Error initializing cubeb stream");
    m_cubeb_stream = nullptr;
    return;
  }
  if (CubebUtils::Library()->stream_start(m_cubeb_stream) != CUBEB_OK)
  {
    ERROR_LOG_FMT(EXI, "Error starting cubeb stream");
    // The opened stream stays in m_cubeb_stream, so StreamStop still destroys it.
    return;
  }
  INFO_LOG_FMT(EXI, "started cubeb stream");
}

void CEXIMic::StreamStop()
{
  if (m_cubeb_stream)
  {
    m_worker->Execute(
        [this]
        {
          if (CubebUtils::Library()->stream_stop(m_cubeb_stream) != CUBEB_OK)
            ERROR_LOG_FMT(EXI, "Error stopping cubeb stream");
          CubebUtils::Library()->stream_destroy(m_cubeb_stream);
          m_cubeb_stream = nullptr;
        });
  }
  // Not held during the stream work above, where a callback waiting for it could hold up the stop.
  std::lock_guard lock(m_ring_lock);
  m_samples_avail = m_stream_wpos = m_stream_rpos = 0;
  m_stream_size = 0;
  m_stream_buffer.clear();
  m_stream_buffer.shrink_to_fit();
}

void CEXIMic::StartSampling()
{
  {
    std::lock_guard lock(m_ring_lock);
    // Rate comes from status bits 11-12, size from bits 13-14. A high status byte of 0xB0 means
    // sampling, 44100 Hz (code 2) and 64 bytes or 32 samples (code 1).
    m_sample_rate = 11025 << ((m_status >> 11) & 3);
    // Buffer code 3 (256 bytes) would overrun the 128-byte ring: it reads as code 2.
    m_buff_size = 32 << std::min((m_status >> 13) & 3, 2);
    m_buff_size_samples = m_buff_size / 2;
  }
  ScheduleBufferInterrupt();
  if (m_cubeb_ctx && m_coinit_success)
    m_worker->Execute([this] { StreamStart(); });
}

void CEXIMic::ScheduleBufferInterrupt()
{
  const u32 ticks_per_second = m_system.GetSystemTimers().GetTicksPerSecond();
  // The time one buffer takes to fill, about 1.45 ms for 16 samples at 11025 Hz. Dividing first
  // keeps the product below ticks_per_second, so it fits 32 bits.
  const u32 delay =
      ticks_per_second / static_cast<u32>(m_sample_rate) * static_cast<u32>(m_buff_size_samples);
  m_next_int_ticks = static_cast<u64>(m_system.GetCoreTiming().GetTicks()) + delay;
  m_system.GetExpansionInterface().ScheduleUpdateInterrupts(CoreTiming::FromThread::CPU,
                                                            static_cast<int>(delay));
}

// Asking has an effect: a true answer plans the next interrupt while sampling lasts, and otherwise
// sets the time to zero, which means none is planned. An interrupt that falls due after sampling
// stopped is still reported.
bool CEXIMic::IsInterruptSet()
{
  if (m_next_int_ticks == 0 ||
      static_cast<u64>(m_system.GetCoreTiming().GetTicks()) < m_next_int_ticks)
  {
    return false;
  }
  bool sampling;
  {
    std::lock_guard lock(m_ring_lock);
    sampling = (m_status & kSampling) != 0;
  }
  if (sampling)
    ScheduleBufferInterrupt();
  else
    m_next_int_ticks = 0;
  return true;
}

void CEXIMic::TransferByte(u8& byte)
{
  if (m_position == 0)
  {
    m_command = byte;
    byte = 0xFF;
    m_position++;
    return;
  }

  const u32 pos = m_position - 1;
  switch (m_command)
  {
  case GetDeviceId:
    // Past the identifier the board answers zeros.
    byte = pos < kDeviceId.size() ? kDeviceId[pos] : 0;
    break;
  case GetBuffer:
  {
    // The ring is refilled at the start of a guest buffer if a whole one is waiting; otherwise its
    // earlier bytes go out again. m_ring_pos outlives a chip select, so one buffer can be read
    // over several commands.
    if (m_ring_pos == 0)
    {
      std::lock_guard lock(m_ring_lock);
      if (m_samples_avail >= m_buff_size_samples)
      {
        std::memcpy(m_ring_buffer.data(), &m_stream_buffer[m_stream_rpos], m_buff_size);
        m_samples_avail -= m_buff_size_samples;
        m_stream_rpos = (m_stream_rpos + m_buff_size_samples) % m_stream_size;
      }
    }
    // The guest reads big-endian samples.
    byte = m_ring_buffer[m_ring_pos ^ 1];
    m_ring_pos = (m_ring_pos + 1) % m_buff_size;
    break;
  }
  case GetStatus:
  {
    const bool button = pos == 0 && Pad::GetMicButton(m_index);
    std::lock_guard lock(m_ring_lock);
    if (pos == 0)
      m_status = button ? (m_status | kButton) : (m_status & ~kButton);
    byte = static_cast<u8>(m_status >> ((pos & 1) ? 0 : 8));
    // The overflow bit went out in the high byte at pos 0, so it can be dropped now.
    if (pos == 1)
      m_status &= ~kBufferOverflow;
    break;
  }
  case SetStatus:
  {
    bool was_sampling, is_sampling;
    {
      std::lock_guard lock(m_ring_lock);
      was_sampling = (m_status & kSampling) != 0;
      const int shift = (pos & 1) ? 0 : 8;
      m_status = static_cast<u16>((m_status & ~(0xFF << shift)) | (byte << shift));
      is_sampling = (m_status & kSampling) != 0;
    }
    // The lock is released by now because both calls take it themselves and std::mutex is not
    // recursive. Sampling, rate and size bits share the high byte, so they arrive together.
    if (!was_sampling && is_sampling)
      StartSampling();
    else if (was_sampling && !is_sampling)
      StreamStop();
    break;
  }
  default:
    ERROR_LOG_FMT(EXI, "EXI MIC: unknown command byte {:02x}", m_command);
    break;
  }
  m_position++;
}
} // namespace ExpansionInterface
