/*
 * Serves the guest's time requests from the emulated clock, which it never changes itself.
 * Universal time is that clock converted to UTC plus a stored offset: setting the time replaces
 * the offset, and later reads add it back. The time difference is that same universal time less
 * the counter the guest last set, so setting the time shifts it too.
 */
#include "Core/IOS/Network/KD/NetKDTime.h"

#include <ctime>

#include <fmt/chrono.h>

#include "Common/Logging/Log.h"
#include "Core/HW/EXI/EXI_DeviceIPL.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Network/KD/KDOutput.h"
#include "Core/System.h"

namespace IOS::HLE
{
namespace
{
enum : u32
{
  IOCTL_NW24_GET_UNIVERSAL_TIME = 0x14,
  IOCTL_NW24_SET_UNIVERSAL_TIME = 0x15,
  IOCTL_NW24_UNIMPLEMENTED = 0x16,
  IOCTL_NW24_SET_RTC_COUNTER = 0x17,
  IOCTL_NW24_GET_TIME_DIFF = 0x18,
};

constexpr s32 kUnimplemented = -9;
} // namespace

NetKDTimeDevice::NetKDTimeDevice(EmulationKernel& ios, const std::string& device_name)
    : Device(ios, device_name)
{
}

NetKDTimeDevice::~NetKDTimeDevice() = default;

std::optional<IPCReply> NetKDTimeDevice::IOCtl(const IOCtlRequest& request)
{
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  KDOutput output(memory, request, m_short_buffer_logged, "NET_KD_TIME");
  s32 result = IPC_SUCCESS;
  switch (request.request)
  {
  case IOCTL_NW24_GET_UNIVERSAL_TIME:
  {
    const u64 time = GetUniversalTime();
    // The 64-bit value starts at offset 4 because the first word holds the status written after
    // the switch.
    output.Write64(4, time);
    INFO_LOG_FMT(IOS_WC24, "IOCTL_NW24_GET_UNIVERSAL_TIME = {}, time = {}", 0, time);
    break;
  }
  case IOCTL_NW24_SET_UNIVERSAL_TIME:
  {
    const u64 requested = memory.Read_U64(request.buffer_in);
    SetUniversalTime(requested);
    // The word at offset 8 is read only for this log line.
    INFO_LOG_FMT(IOS_WC24, "IOCTL_NW24_SET_UNIVERSAL_TIME ({}, {}) = {}", requested,
                 memory.Read_U32(request.buffer_in + 8), 0);
    break;
  }
  case IOCTL_NW24_UNIMPLEMENTED:
    result = kUnimplemented;
    INFO_LOG_FMT(IOS_WC24, "IOCTL_NW24_UNIMPLEMENTED = {}", result);
    break;
  case IOCTL_NW24_SET_RTC_COUNTER:
    m_rtc_counter = memory.Read_U32(request.buffer_in);
    INFO_LOG_FMT(IOS_WC24, "IOCTL_NW24_SET_RTC_COUNTER ({}, {}) = {}", m_rtc_counter,
                 memory.Read_U32(request.buffer_in + 4), 0);
    break;
  case IOCTL_NW24_GET_TIME_DIFF:
  {
    const u64 time_diff = GetUniversalTime() - m_rtc_counter;
    output.Write64(4, time_diff);
    INFO_LOG_FMT(IOS_WC24, "IOCTL_NW24_GET_TIME_DIFF = {}, time_diff = {}", 0, time_diff);
    break;
  }
  default:
    request.DumpUnknown(memory, GetDeviceName(), Common::Log::LogType::IOS_WC24,
                        Common::Log::LogLevel::LERROR);
    break;
  }
  // Runs for every request, so even the unimplemented one writes 0 here and returns its -9 only in
  // the IPC reply.
  output.Write32(0, 0);
  return IPCReply{result};
}

u64 NetKDTimeDevice::GetAdjustedUTC() const
{
  const time_t emulated = ExpansionInterface::CEXIIPL::GetEmulatedTime(m_ios.GetSystem(), 0);
  std::tm broken_down = fmt::gmtime(emulated);
  // The clock counts local time: read its universal break-down back as local time. mktime
  // tells whether daylight saving time holds then, which moves the zone's offset by an hour.
  const u32 local = static_cast<u32>(mktime(&broken_down));
  // fmt::gmtime leaves tm_isdst at 0, so mktime first reads the time as standard time. With a
  // UTC+1 zone in summer, 12:00 becomes 11:00 UTC, and the 3600 seconds taken off give 10:00.
  return u64(local) - (broken_down.tm_isdst > 0 ? 3600 : 0);
}

u64 NetKDTimeDevice::GetUniversalTime() const
{
  return GetAdjustedUTC() + static_cast<u64>(m_universal_time_offset.load());
}

void NetKDTimeDevice::SetUniversalTime(u64 requested_time)
{
  // An earlier time wraps in u64 and becomes a negative offset: requesting 1000 at clock 1500
  // stores -500, and at clock 1510 the getter returns 1010.
  m_universal_time_offset.store(static_cast<s64>(requested_time - GetAdjustedUTC()));
}
} // namespace IOS::HLE
