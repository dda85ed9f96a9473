/*
 * Answers the guest's calls on the wireless driver and steps its status toward a target. Open
 * records the opener and the mode, SetLinkState derives the target status from that mode,
 * HandleStateChange moves the status there during updates, and GetLinkState reports whether it has
 * arrived. Held requests wait in two queues as guest addresses. Close resets both statuses and
 * raises a flag, and the next update answers the queues. A link state request therefore takes
 * effect only after an update has run.
 */
#include "Core/IOS/Network/WD/Command.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "Common/BigEndian.h"
#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Common/Network/Network.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Network/MACUtils.h"
#include "Core/System.h"
#include "GameQuirks/GameQuirk.h"

namespace IOS::HLE
{
namespace
{
using Mode = NetWDCommandDevice::Mode;
using Status = NetWDCommandDevice::Status;

enum : u32
{
  IOCTLV_WD_INVALID = 0x1000,
  IOCTLV_WD_GET_MODE = 0x1001,
  IOCTLV_WD_SET_LINKSTATE = 0x1002,
  IOCTLV_WD_GET_LINKSTATE = 0x1003,
  IOCTLV_WD_DISASSOC = 0x1007,
  IOCTLV_WD_SCAN = 0x100A,
  IOCTLV_WD_GET_INFO = 0x100E,
  IOCTLV_WD_RECV_FRAME = 0x8000,
  IOCTLV_WD_RECV_NOTIFICATION = 0x8001,
};

// Bit n stands for channel n, as FirstChannel reads it: 0xFFFE holds channels 1 to 15 and 0x7FFE
// channels 1 to 14.
constexpr u16 kEnabledChannels = 0xFFFE;
constexpr u16 kChannelSearchMask = 0x7FFE;
// Bits 16 to 30 of the open flags; the low 16 bits carry the mode.
constexpr u32 kBufferFlagsMask = 0x7FFF0000;

// Indexed by the numeric value of Mode, so the order must match the enum; the same goes for the
// status names and Status.
constexpr std::array<std::string_view, 7> kModeNames{
    "Not initialized", "DS Communications", "Unknown 2", "AOSS Access Point Scan",
    "Unknown 4",       "Unknown 5",         "Unknown 6"};
constexpr std::array<std::string_view, 3> kStatusNames{"Idle", "Scanning for AOSS Access Point",
                                                       "Scanning for DS"};

// The range check matters because a mode comes straight from guest flags: 7 is described as
// "Invalid (7)" instead of reading past the table.
template <size_t N> std::string Describe(const std::array<std::string_view, N>& names, u32 value)
{
  if (value < names.size())
    return fmt::format("{} ({})", names[value], value);
  return fmt::format("Invalid ({})", value);
}

std::string Describe(Mode mode)
{
  return Describe(kModeNames, static_cast<u32>(mode));
}
std::string Describe(Status status)
{
  return Describe(kStatusNames, static_cast<u32>(status));
}

// NotInitialized lies below the range, so a device that has not taken a mode yet fails here.
bool IsValidMode(Mode mode)
{
  return mode >= Mode::DSCommunications && mode <= Mode::Unknown6;
}

// The status in which the link counts as up for a mode. SetLinkState uses it as the target and
// GetLinkState compares against it, so both must keep using the same mapping.
Status ExpectedStatus(Mode mode)
{
  switch (mode)
  {
  case Mode::DSCommunications:
    return Status::ScanningForDS;
  case Mode::AOSSAccessPointScan:
    return Status::ScanningForAOSSAccessPoint;
  default:
    return Status::Idle;
  }
}

// The first of the channels 3, 6, 9, ... (each step 3 further, modulo 16) set in the mask.
u8 FirstChannel(u16 mask)
{
  u32 channel = 3;
  // 3 and 16 share no factor, so sixteen steps visit every bit once: 3, 6, 9, 12, 15, 2, 5 and so
  // on, with 0 last. The mask 0x7FFE yields 3 at once, while 0x0002 yields 1 on the eleventh step.
  for (int step = 0; step < 16; ++step, channel = (channel + 3) % 16)
  {
    if (mask & (1u << channel))
      return static_cast<u8>(channel);
  }
  // Reached only with an empty mask.
  return 0;
}

// The guest address of the request's first vector (in vectors first) when it holds size bytes.
std::optional<u32> FirstVector(const IOCtlVRequest& request, u32 size)
{
  // A request without in vectors yields its first io vector here. A vector larger than needed is
  // accepted.
  const IOCtlVRequest::IOVector* vector = request.GetVector(0);
  if (!vector || vector->address == 0 || vector->size < size)
    return std::nullopt;
  return vector->address;
}
} // namespace

NetWDCommandDevice::NetWDCommandDevice(EmulationKernel& ios, const std::string& device_name)
    : Device(ios, device_name)
{
  m_info.mac = IOS::Net::GetMACAddress();
  Common::PutBE16(m_info.enabled_channels.data(), kEnabledChannels);
  // The masks combine to 0x3FFE, channels 1 to 13. The member's default value is already set when
  // the constructor body runs.
  Common::PutBE16(m_info.allowed_channels.data(), kEnabledChannels & m_base_channel_mask & 0x3FFE);
  std::memcpy(m_info.country_code.data(), "US\0\0", 4);
  m_info.channel = FirstChannel(kChannelSearchMask);
  m_info.initialised = 1;
}

NetWDCommandDevice::~NetWDCommandDevice() = default;

void NetWDCommandDevice::DoState(PointerWrap& p)
{
  Device::DoState(p);
  // The order and types of these calls are the savestate's layout, so changing them makes existing
  // states unreadable.
  p.Do(m_opener);
  p.Do(m_mode);
  p.Do(m_buffer_flags);
  p.Do(m_status);
  p.Do(m_target_status);
  p.Do(m_base_channel_mask);
  p.DoPOD(m_info);
  p.Do(m_queue_a);
  p.Do(m_queue_b);
}

std::optional<IPCReply> NetWDCommandDevice::Open(const OpenRequest& request)
{
  // Only the open that finds no opener is checked for its mode and can set it; a later one leaves
  // mode, flags and opener as they are.
  if (m_opener < 0)
  {
    // Flags of 0x00010003, for example, give mode 3 and buffer flags 0x00010000.
    const Mode mode = static_cast<Mode>(request.flags & 0xFFFF);
    const u32 buffer_flags = request.flags & kBufferFlagsMask;
    INFO_LOG_FMT(IOS_NET, "Opening with mode={} buffer_flags={:08x}", Describe(mode), buffer_flags);
    if (mode != Mode::DSCommunications && mode != Mode::AOSSAccessPointScan)
    {
      ERROR_LOG_FMT(IOS_NET, "Unsupported WD operating mode: {}", Describe(mode));
      ReportGameQuirk(GameQuirk::UsesUncommonWDMode);
      return IPCReply{static_cast<s32>(NotAvailable)};
    }
    // The mode is replaced only while the target is Idle, so it does not change under a target
    // that was derived from it.
    if (m_target_status == Status::Idle)
    {
      m_mode = mode;
      m_opener = static_cast<s32>(request.fd);
      m_buffer_flags = buffer_flags;
    }
  }
  INFO_LOG_FMT(IOS_NET, "Opened");
  return Device::Open(request);
}

std::optional<IPCReply> NetWDCommandDevice::Close(u32 fd)
{
  // The sign is tested first, so that the -1 of "no opener", cast to unsigned, cannot match a
  // descriptor of 0xFFFFFFFF.
  if (m_opener < 0 || static_cast<u32>(m_opener) != fd)
  {
    ERROR_LOG_FMT(IOS_NET, "Invalid close attempt.");
    return IPCReply{static_cast<s32>(BadDescriptor)};
  }
  INFO_LOG_FMT(IOS_NET, "Closing and resetting status to Idle");
  // Both statuses are set together, past the stepwise transitions, so the next update finds
  // nothing left to move.
  m_status = Status::Idle;
  m_target_status = Status::Idle;
  m_opener = -1;
  // The held requests are not answered here. The next HandleStateChange sees the flag and flushes
  // both queues.
  m_clear_requests.store(true);
  return Device::Close(fd);
}

// Takes 0 for link down and 1 for link up. The vector is checked first, then the value, then the
// mode, and the target stays unchanged when one of these fails.
s32 NetWDCommandDevice::SetLinkState(const IOCtlVRequest& request)
{
  const std::optional<u32> address = FirstVector(request, 4);
  if (!address)
    return static_cast<s32>(BadParameter);
  const u32 state = m_ios.GetSystem().GetMemory().Read_U32(*address);
  INFO_LOG_FMT(IOS_NET, "WD_SetLinkState called (state={}, mode={})", state, Describe(m_mode));
  if (state > 1)
    return static_cast<s32>(BadParameter);
  if (!IsValidMode(m_mode))
    return static_cast<s32>(NotAvailable);
  Status target = Status::Idle;
  if (state == 1)
  {
    target = ExpectedStatus(m_mode);
    // Moving to a new status needs at least one enabled channel; a device already in the wanted
    // status passes without one.
    if (m_status != target && Common::GetBE16(m_info.enabled_channels.data()) == 0)
      return static_cast<s32>(NotAvailable);
  }
  // Only the target changes here. In DS mode with an Idle status, GetLinkState still returns 0
  // after this call and returns 1 once an update has moved the status.
  m_target_status = target;
  INFO_LOG_FMT(IOS_NET, "WD_SetLinkState: setting target status to {}", Describe(target));
  return IPC_SUCCESS;
}

s32 NetWDCommandDevice::GetLinkState() const
{
  INFO_LOG_FMT(IOS_NET, "WD_GetLinkState called (status={}, mode={})", Describe(m_status),
               Describe(m_mode));
  if (!IsValidMode(m_mode))
    return static_cast<s32>(NotAvailable);
  return m_status == ExpectedStatus(m_mode) ? 1 : 0;
}

// Every path returns an error, and the checks decide which one: a missing or short vector gives
// BadParameter, a wrong mode or status NotAvailable, and a request that passes them all
// BadParameter again.
s32 NetWDCommandDevice::Disassociate(const IOCtlVRequest& request)
{
  const std::optional<u32> address = FirstVector(request, 6);
  if (!address)
    return static_cast<s32>(BadParameter);
  Common::MACAddress mac{};
  m_ios.GetSystem().GetMemory().CopyFromEmu(mac.data(), *address, mac.size());
  INFO_LOG_FMT(IOS_NET, "WD_Disassociate: MAC {}", Common::MacAddressToString(mac));

  Status required;
  if (m_mode == Mode::DSCommunications)
    required = Status::ScanningForDS;
  else if (m_mode == Mode::Unknown5 || m_mode == Mode::Unknown6)
    required = Status::Idle;
  else
  {
    ERROR_LOG_FMT(IOS_NET, "WD_Disassociate: cannot disassociate in mode {}", Describe(m_mode));
    return static_cast<s32>(NotAvailable);
  }
  if (m_status != required)
  {
    ERROR_LOG_FMT(IOS_NET, "WD_Disassociate: cannot disassociate in status {} (target {})",
                  Describe(m_status), Describe(required));
    return static_cast<s32>(NotAvailable);
  }
  // There is no association to end.
  return static_cast<s32>(BadParameter);
}

s32 NetWDCommandDevice::Scan(const IOCtlVRequest& request)
{
  // The entry is written back to the guest, so it must be the first io vector; FirstVector would
  // also accept an in vector.
  if (request.io_vectors.empty() || request.io_vectors[0].address == 0 ||
      request.io_vectors[0].size < kScanEntrySize)
  {
    ERROR_LOG_FMT(IOS_NET, "WD_Scan: no io vector of {} bytes", kScanEntrySize);
    return static_cast<s32>(BadParameter);
  }
  u8* entry = m_ios.GetSystem().GetMemory().GetPointerForRange(request.io_vectors[0].address,
                                                               kScanEntrySize);
  if (!entry)
    return static_cast<s32>(BadParameter);
  constexpr std::string_view kNetworkName = "orvex-emu";
  constexpr std::array<u8, 6> kBssid{0, 1, 2, 3, 4, 5};
  // Clearing the whole entry first leaves zeros in the bytes not written below, including those
  // after the name.
  std::memset(entry, 0, kScanEntrySize);
  Common::PutBE16(entry + 0, 1);
  Common::PutBE16(entry + 2, 60);
  Common::PutBE16(entry + 4, 0xFFFF);
  std::copy(kBssid.begin(), kBssid.end(), entry + 6);
  // The name's length, 9, goes to offset 12 and its characters to offsets 14 to 22, without a
  // terminator of their own.
  Common::PutBE16(entry + 12, static_cast<u16>(kNetworkName.size()));
  std::copy(kNetworkName.begin(), kNetworkName.end(), entry + 14);
  Common::PutBE16(entry + 52, 2);
  return IPC_SUCCESS;
}

s32 NetWDCommandDevice::GetInfo(const IOCtlVRequest& request)
{
  const std::optional<u32> address = FirstVector(request, sizeof(Info));
  if (!address)
    return static_cast<s32>(BadParameter);
  // The record can be copied byte for byte because its 16-bit fields are kept as big-endian byte
  // arrays. The guest's vector must hold all 144 bytes.
  m_ios.GetSystem().GetMemory().CopyToEmu(*address, &m_info, sizeof(Info));
  return IPC_SUCCESS;
}

std::optional<IPCReply> NetWDCommandDevice::IOCtlV(const IOCtlVRequest& request)
{
  switch (request.request)
  {
  case IOCTLV_WD_INVALID:
    return IPCReply{static_cast<s32>(NotAvailable)};
  case IOCTLV_WD_GET_MODE:
    // Modes are small positive numbers, while the WDResult values turn negative as s32, so the
    // guest can tell them apart.
    return IPCReply{static_cast<s32>(m_mode)};
  case IOCTLV_WD_SET_LINKSTATE:
    return IPCReply{SetLinkState(request)};
  case IOCTLV_WD_GET_LINKSTATE:
    return IPCReply{GetLinkState()};
  case IOCTLV_WD_DISASSOC:
    return IPCReply{Disassociate(request)};
  case IOCTLV_WD_SCAN:
    return IPCReply{Scan(request)};
  case IOCTLV_WD_GET_INFO:
    return IPCReply{GetInfo(request)};
  case IOCTLV_WD_RECV_FRAME:
    // Returning nothing withholds the reply. Only the block's guest address is kept, and
    // FlushRequestQueue builds the request again from it.
    m_queue_a.push_back(request.address);
    return std::nullopt;
  case IOCTLV_WD_RECV_NOTIFICATION:
    m_queue_b.push_back(request.address);
    return std::nullopt;
  default:
    // An unknown request number is reported and dumped but still answered with success.
    ReportGameQuirk(GameQuirk::UsesWDUnimplementedIoctl);
    request.Dump(m_ios.GetSystem().GetMemory(), GetDeviceName(), Common::Log::LogType::IOS_NET,
                 Common::Log::LogLevel::LWARNING);
    return IPCReply{IPC_SUCCESS};
  }
}

void NetWDCommandDevice::FlushRequestQueue(std::deque<u32>& queue)
{
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  // One result serves the whole queue. After a Close it is BadDescriptor, unless the device has
  // been opened again before this update, in which case it is success.
  const s32 result = m_opener < 0 ? static_cast<s32>(BadDescriptor) : IPC_SUCCESS;
  for (const u32 address : queue)
  {
    INFO_LOG_FMT(IOS_NET, "Processed request {:08x} (result {:08x})", address,
                 static_cast<u32>(result));
    m_ios.EnqueueIPCReply(Request(memory, address), result);
  }
  queue.clear();
}

void NetWDCommandDevice::HandleStateChange()
{
  // The exchange reads and clears the flag in one step, so a Close raised meanwhile is either
  // handled now or left for the next update.
  if (m_clear_requests.exchange(false))
  {
    // Held notification requests are answered before held frame requests.
    FlushRequestQueue(m_queue_b);
    FlushRequestQueue(m_queue_a);
  }
  if (m_status == m_target_status)
    return;
  INFO_LOG_FMT(IOS_NET, "{}: Handling status change ({} -> {})", "HandleStateChange",
               Describe(m_status), Describe(m_target_status));
  const Status old_status = m_status;
  if (m_status == Status::Idle)
  {
    if (m_target_status == Status::ScanningForAOSSAccessPoint ||
        m_target_status == Status::ScanningForDS)
    {
      m_status = m_target_status;
    }
  }
  else if (m_status == Status::ScanningForDS)
  {
    // A DS scan goes back to Idle whatever the target is; a different scan can start only at the
    // update after that.
    m_status = Status::Idle;
  }
  INFO_LOG_FMT(IOS_NET, "{}: done (status: {} -> {}, target was {})", "HandleStateChange",
               Describe(old_status), Describe(m_status), Describe(m_target_status));
}
} // namespace IOS::HLE
