#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/HW/EXI/EXI_Device.h"

struct cubeb;
struct cubeb_stream;

namespace CubebUtils
{
class CoInitSyncWorker;
}

namespace ExpansionInterface
{
// A microphone in a memory card slot: a status word that picks the rate and buffer size, buffer
// interrupts while sampling, and samples captured from the host's default recording device.
class CEXIMic final : public IEXIDevice
{
public:
  CEXIMic(Core::System& system, int index);
  ~CEXIMic() override;

  void SetCS(int cs) override;
  bool IsInterruptSet() override;
  bool IsPresent() const override;

  // Captured samples not yet handed to the guest (for tools and tests).
  int SamplesAvailable();

private:
  enum Command : u8
  {
    GetDeviceId = 0x00,
    GetBuffer = 0x20,
    GetStatus = 0x40,
    SetStatus = 0x80,
  };
  enum StatusBit : u16
  {
    kButton = 1 << 8,
    kBufferOverflow = 1 << 9,
    kSampling = 1 << 15,
  };
  static constexpr std::array<u8, 5> kDeviceId{0x00, 0x0A, 0x00, 0x00, 0x00};
  static constexpr int kRingSize = 128;

  void TransferByte(u8& byte) override;
  void StartSampling();
  void ScheduleBufferInterrupt();
  void UpdateNextInterruptTicks();
  void StreamInit();
  void StreamTerminate();
  void StreamStart();
  void StreamStop();
  static long DataCallback(cubeb_stream* stream, void* user_data, const void* input_buffer,
                           void* output_buffer, long nframes);

  const int m_index;
  u32 m_position = 0;
  int m_command = 0;
  int m_ring_pos = 0;
  std::array<u8, kRingSize> m_ring_buffer{};
  u64 m_next_int_ticks = 0;

  std::shared_ptr<cubeb> m_cubeb_ctx;
  cubeb_stream* m_cubeb_stream = nullptr;
  std::unique_ptr<CubebUtils::CoInitSyncWorker> m_worker;
  bool m_coinit_success = false;

  // Guards the store, its positions and count, and the status word.
  std::mutex m_ring_lock;
  u16 m_status = 0;
  int m_sample_rate = 11025;
  int m_buff_size = 32;
  int m_buff_size_samples = 16;
  std::vector<s16> m_stream_buffer;
  int m_stream_size = 0;
  int m_stream_wpos = 0;
  int m_stream_rpos = 0;
  int m_samples_avail = 0;
};
} // namespace ExpansionInterface
