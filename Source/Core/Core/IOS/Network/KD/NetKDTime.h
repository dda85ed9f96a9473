#pragma once

// "/dev/net/kd/time": the universal time of the console (seconds since 1970, UTC) with an
// offset the guest sets, and a counter the guest keeps here. The emulated real-time clock counts
// local time; the host's time-zone rules turn it into universal time.

#include <atomic>
#include <optional>
#include <string>

#include "Common/CommonTypes.h"
#include "Core/IOS/Device.h"

namespace IOS::HLE
{
class NetKDTimeDevice final : public Device
{
public:
  NetKDTimeDevice(EmulationKernel& ios, const std::string& device_name);
  ~NetKDTimeDevice() override;

  std::optional<IPCReply> IOCtl(const IOCtlRequest& request) override;

  // The emulated universal time plus the guest's offset; also read by the KD request device's
  // workers.
  u64 GetUniversalTime() const;

private:
  // The emulated clock as universal time, without the offset.
  u64 GetAdjustedUTC() const;
  void SetUniversalTime(u64 requested_time);

  u64 m_rtc_counter = 0;
  std::atomic<s64> m_universal_time_offset{0};
  std::atomic<bool> m_short_buffer_logged{false};
};
} // namespace IOS::HLE
