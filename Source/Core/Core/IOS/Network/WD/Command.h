#pragma once

// "/dev/net/wd/command": the wireless driver. There is no radio behind it: the driver's mode and
// status are a small state machine that the kernel's update pass moves one step at a time toward
// the status the guest asks for, a scan finds one fixed network, and the information record is
// built around the console's MAC address. Requests 0x8000 and 0x8001 are held until the opener
// closes the device.

#include <array>
#include <atomic>
#include <deque>
#include <optional>
#include <string>

#include "Common/CommonTypes.h"
#include "Core/IOS/Device.h"

namespace IOS::HLE
{
class NetWDCommandDevice final : public Device
{
public:
  enum class Mode : u32
  {
    NotInitialized = 0,
    DSCommunications = 1,
    Unknown2 = 2,
    AOSSAccessPointScan = 3,
    Unknown4 = 4,
    Unknown5 = 5,
    Unknown6 = 6,
  };

  enum class Status : u32
  {
    Idle = 0,
    ScanningForAOSSAccessPoint = 1,
    ScanningForDS = 2,
  };

  // The IPC reply values of the driver's failures.
  enum WDResult : u32
  {
    BadDescriptor = 0x80008000,
    BadParameter = 0x80008001,
    NotAvailable = 0x80008002,
  };

  // The driver information as the guest reads it; numbers big-endian.
  struct Info
  {
    std::array<u8, 6> mac;
    std::array<u8, 2> enabled_channels;
    std::array<u8, 2> allowed_channels;
    std::array<u8, 4> country_code;
    u8 channel;
    u8 initialised;
    std::array<u8, 128> unused;
  };
  static_assert(sizeof(Info) == 144);

  // The bytes of the one network a scan finds.
  static constexpr u32 kScanEntrySize = 62;

  NetWDCommandDevice(EmulationKernel& ios, const std::string& device_name);
  ~NetWDCommandDevice() override;

  void DoState(PointerWrap& p) override;
  std::optional<IPCReply> Open(const OpenRequest& request) override;
  std::optional<IPCReply> Close(u32 fd) override;
  std::optional<IPCReply> IOCtlV(const IOCtlVRequest& request) override;
  // The update step: runs whether or not a descriptor has the device open.
  void Update() override { HandleStateChange(); }
  bool IsOpened() const override { return true; }

  void HandleStateChange();

private:
  s32 SetLinkState(const IOCtlVRequest& request);
  s32 GetLinkState() const;
  s32 Disassociate(const IOCtlVRequest& request);
  s32 Scan(const IOCtlVRequest& request);
  s32 GetInfo(const IOCtlVRequest& request);
  // Answers every held request in the queue and empties it.
  void FlushRequestQueue(std::deque<u32>& queue);

  s32 m_opener = -1;
  Mode m_mode = Mode::NotInitialized;
  u32 m_buffer_flags = 0;
  Status m_status = Status::Idle;
  Status m_target_status = Status::Idle;
  u16 m_base_channel_mask = 0x3FFE;
  Info m_info{};
  // Set by Close, consumed by the next update.
  std::atomic<bool> m_clear_requests{false};
  // Guest addresses of the held requests 0x8000 (A) and 0x8001 (B).
  std::deque<u32> m_queue_a;
  std::deque<u32> m_queue_b;
};
} // namespace IOS::HLE
