/*
 * Answers network configuration requests by checking each against a table before acting on it.
 * IOCtlV finds the request's Shape, lets Fits compare the guest's vectors with it, and only then
 * touches guest memory, so the handlers can index vectors without further checks. They share
 * m_config, the working copy of the record that requests load, change and store, and m_lock_owner.
 * How the operation went is written into guest memory, while the IPC reply itself says only
 * whether the request was accepted.
 */
#include "Core/IOS/Network/NCD/Manage.h"

#include <algorithm>
#include <array>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/FS/FileSystem.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Network/MACUtils.h"
#include "Core/System.h"

namespace IOS::HLE
{
namespace
{
enum : u32
{
  IOCTLV_NCD_LOCKWIRELESSDRIVER = 1,
  IOCTLV_NCD_UNLOCKWIRELESSDRIVER = 2,
  IOCTLV_NCD_GETCONFIG = 3,
  IOCTLV_NCD_SETCONFIG = 4,
  IOCTLV_NCD_READCONFIG = 5,
  IOCTLV_NCD_WRITECONFIG = 6,
  IOCTLV_NCD_GETLINKSTATUS = 7,
  IOCTLV_NCD_GETWIRELESSMACADDRESS = 8,
};

constexpr u32 kConfigSize = Net::WiiNetConfig::kSize;
constexpr u32 kLinkStatus = 3;
// The lock holder is asked again while it holds the lock; unlocked by another descriptor.
constexpr s32 kLocked = -4;
constexpr s32 kNotOwner = -3;

// What a request reads and writes: the vectors it needs (exact counts for the lock, at least
// these for the rest) and the bytes each must hold, in vectors first.
struct Shape
{
  u32 number;
  const char* log_line;
  bool exact;
  u32 in_count;
  u32 io_count;
  std::array<u32, 2> in_sizes;
  std::array<u32, 2> io_sizes;
};

// A row has to cover the furthest byte its handler touches, so the two change together. The link
// status row asks for 8 bytes: the result word at +0 and the status at +4. Sizes not listed are
// zero.
constexpr std::array kShapes{
    Shape{IOCTLV_NCD_LOCKWIRELESSDRIVER, nullptr, true, 0, 1, {}, {8}},
    Shape{IOCTLV_NCD_UNLOCKWIRELESSDRIVER, nullptr, true, 1, 1, {4}, {4}},
    Shape{IOCTLV_NCD_GETCONFIG,
          "NET_NCD_MANAGE: IOCTLV_NCD_GETCONFIG",
          false,
          0,
          2,
          {},
          {kConfigSize, 8}},
    Shape{IOCTLV_NCD_SETCONFIG,
          "NET_NCD_MANAGE: IOCTLV_NCD_SETCONFIG",
          false,
          1,
          1,
          {kConfigSize},
          {4}},
    Shape{IOCTLV_NCD_READCONFIG,
          "NET_NCD_MANAGE: IOCTLV_NCD_READCONFIG",
          false,
          0,
          1,
          {},
          {kConfigSize}},
    Shape{IOCTLV_NCD_WRITECONFIG,
          "NET_NCD_MANAGE: IOCTLV_NCD_WRITECONFIG",
          false,
          1,
          1,
          {kConfigSize},
          {4}},
    Shape{
        IOCTLV_NCD_GETLINKSTATUS, "NET_NCD_MANAGE: IOCTLV_NCD_GETLINKSTATUS", false, 0, 1, {}, {8}},
    Shape{IOCTLV_NCD_GETWIRELESSMACADDRESS,
          "NET_NCD_MANAGE: IOCTLV_NCD_GETWIRELESSMACADDRESS",
          false,
          0,
          2,
          {},
          {4, 6}},
};
// Any other number writes only its result word.
constexpr Shape kOtherShape{0, nullptr, false, 0, 1, {}, {4}};

// Unlisted numbers get a shape too, and every shape has at least one io vector, which is why
// IOCtlV may read io_vectors[0] for any request that fits.
const Shape& ShapeOf(u32 number)
{
  const auto it = std::find_if(kShapes.begin(), kShapes.end(),
                               [number](const Shape& shape) { return shape.number == number; });
  return it != kShapes.end() ? *it : kOtherShape;
}

bool Fits(const IOCtlVRequest& request, const Shape& shape)
{
  // The counts are checked first because the loops below index by them. Without `exact`, surplus
  // vectors are accepted and not looked at.
  if (shape.exact ? !request.HasNumberOfValidVectors(shape.in_count, shape.io_count)
                  : request.in_vectors.size() < shape.in_count ||
                        request.io_vectors.size() < shape.io_count)
  {
    return false;
  }
  const auto holds = [](const IOCtlVRequest::IOVector& vector, u32 size)
  { return vector.size >= size && vector.address != 0; };
  for (u32 i = 0; i < shape.in_count; ++i)
  {
    if (!holds(request.in_vectors[i], shape.in_sizes[i]))
      return false;
  }
  for (u32 i = 0; i < shape.io_count; ++i)
  {
    if (!holds(request.io_vectors[i], shape.io_sizes[i]))
      return false;
  }
  return true;
}
} // namespace

NetNCDManageDevice::NetNCDManageDevice(EmulationKernel& ios, const std::string& device_name)
    : Device(ios, device_name)
{
  // Loading may also write to the NAND: a missing or unreadable file is replaced by defaults.
  m_config.ReadConfig(*ios.GetFS());
}

NetNCDManageDevice::~NetNCDManageDevice() = default;

void NetNCDManageDevice::DoState(PointerWrap& p)
{
  Device::DoState(p);
  p.Do(m_lock_owner);
}

// Gives the guest its descriptor at +4 as the token to pass to Unlock: descriptor 5 stores 5 in
// both places. IOCtlV adds the result word at +0 afterwards. If the lock is taken, even by the
// same descriptor, +4 stays unwritten.
s32 NetNCDManageDevice::Lock(const IOCtlVRequest& request)
{
  if (m_lock_owner != 0)
    return kLocked;
  m_lock_owner = request.fd;
  m_ios.GetSystem().GetMemory().Write_U32(request.fd, request.io_vectors[0].address + 4);
  return IPC_SUCCESS;
}

s32 NetNCDManageDevice::Unlock(const IOCtlVRequest& request)
{
  // The word the guest passes has to equal the stored owner. While the lock is free the owner is
  // 0, so a nonzero word gets kNotOwner.
  if (m_ios.GetSystem().GetMemory().Read_U32(request.in_vectors[0].address) != m_lock_owner)
    return kNotOwner;
  m_lock_owner = 0;
  return IPC_SUCCESS;
}

std::optional<IPCReply> NetNCDManageDevice::IOCtlV(const IOCtlVRequest& request)
{
  const Shape& shape = ShapeOf(request.request);
  if (!Fits(request, shape))
  {
    ERROR_LOG_FMT(IOS_NET, "NET_NCD_MANAGE: refused IOCtlV {:#x} with {} in and {} io vectors",
                  request.request, request.in_vectors.size(), request.io_vectors.size());
    return IPCReply{IPC_EINVAL};
  }
  if (shape.log_line)
    INFO_LOG_FMT(IOS_NET, "{}", shape.log_line);

  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  FS::FileSystem& fs = *m_ios.GetFS();
  // Some shapes have no in vector, and indexing an empty list would be out of bounds.
  const u32 in0 = shape.in_count ? request.in_vectors[0].address : 0;
  const u32 io0 = request.io_vectors[0].address;
  s32 result = IPC_SUCCESS;
  u32 result_address = io0;
  switch (request.request)
  {
  case IOCTLV_NCD_LOCKWIRELESSDRIVER:
    result = Lock(request);
    break;
  case IOCTLV_NCD_UNLOCKWIRELESSDRIVER:
    result = Unlock(request);
    break;
  case IOCTLV_NCD_GETCONFIG:
    m_config.WriteToMem(memory, io0);
    // The record occupies the first vector, so the result moves to the second. It is stored there
    // twice, at +4 here and at +0 by the common write after the switch.
    result_address = request.io_vectors[1].address;
    WriteReturnValue(memory, result, result_address + 4);
    break;
  case IOCTLV_NCD_SETCONFIG:
    // Changes only the working copy: the file stays as it is until a WRITECONFIG, and a READCONFIG
    // loads the file over it.
    m_config.ReadFromMem(memory, in0);
    break;
  case IOCTLV_NCD_READCONFIG:
    m_config.ReadConfig(fs);
    m_config.WriteToMem(memory, io0);
    break;
  case IOCTLV_NCD_WRITECONFIG:
    m_config.ReadFromMem(memory, in0);
    // The working copy has already taken the guest's record at this point and keeps it even if
    // storing fails; the guest learns of that through the converted result.
    result = FS::ConvertResult(m_config.WriteConfig(fs));
    break;
  case IOCTLV_NCD_GETLINKSTATUS:
    memory.Write_U32(kLinkStatus, io0 + 4);
    break;
  case IOCTLV_NCD_GETWIRELESSMACADDRESS:
  {
    const Common::MACAddress mac = IOS::Net::GetMACAddress();
    memory.CopyToEmu(request.io_vectors[1].address, mac.data(), mac.size());
    break;
  }
  default:
    // An unknown number is logged and still answered with success in its result word.
    INFO_LOG_FMT(IOS_NET, "NET_NCD_MANAGE IOCtlV: {:#x}", request.request);
    break;
  }
  // This comes after the handlers because they may change both the value and the address.
  WriteReturnValue(memory, result, result_address);
  return IPCReply{IPC_SUCCESS};
}
} // namespace IOS::HLE
