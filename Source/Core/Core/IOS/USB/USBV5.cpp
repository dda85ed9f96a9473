#include "Core/IOS/USB/USBV5.h"

#include <fmt/format.h>

#include "Core/HW/Memmap.h"

namespace IOS::HLE::USB
{
namespace
{
// The command block's bytes a message reads, up to the endpoint of a bulk transfer.
constexpr u32 kV5BlockBytes = 19;

u32 SizeOf(const IOCtlVRequest::IOVector* vector)
{
  return vector != nullptr ? vector->size : 0;
}
} // namespace

V5CtrlMessage::V5CtrlMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv)
    : CtrlMessage(ios, ioctlv, AddressOf(ioctlv.GetVector(1)))
{
  if (!Holds(InVector(ioctlv, 0), kV5BlockBytes, "the command block") ||
      !Holds(ioctlv.GetVector(1), 0, "vector 1"))
  {
    return;
  }
  const Memory::MemoryManager& memory = GetMemory();
  const u32 block = ioctlv.in_vectors[0].address;
  request_type = memory.Read_U8(block + 8);
  request = memory.Read_U8(block + 9);
  value = memory.Read_U16(block + 10);
  index = memory.Read_U16(block + 12);
  length = static_cast<u16>(SizeOf(ioctlv.GetVector(1)));
  CheckData(length);
}

V5BulkMessage::V5BulkMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv)
    : BulkMessage(ios, ioctlv, AddressOf(ioctlv.GetVector(1)))
{
  if (!Holds(InVector(ioctlv, 0), kV5BlockBytes, "the command block") ||
      !Holds(ioctlv.GetVector(1), 0, "vector 1"))
  {
    return;
  }
  endpoint = GetMemory().Read_U8(ioctlv.in_vectors[0].address + 18);
  length = SizeOf(ioctlv.GetVector(1));
  CheckData(length);
}

V5IntrMessage::V5IntrMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv)
    : IntrMessage(ios, ioctlv, AddressOf(ioctlv.GetVector(1)))
{
  if (!Holds(InVector(ioctlv, 0), kV5BlockBytes, "the command block") ||
      !Holds(ioctlv.GetVector(1), 0, "vector 1"))
  {
    return;
  }
  endpoint = GetMemory().Read_U8(ioctlv.in_vectors[0].address + 14);
  length = SizeOf(ioctlv.GetVector(1));
  CheckData(length);
}

V5IsoMessage::V5IsoMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv)
    : IsoMessage(ios, ioctlv, AddressOf(ioctlv.GetVector(2)))
{
  if (!Holds(InVector(ioctlv, 0), kV5BlockBytes, "the command block") ||
      !Holds(ioctlv.GetVector(1), 0, "vector 1") || !Holds(ioctlv.GetVector(2), 0, "vector 2"))
  {
    return;
  }
  const Memory::MemoryManager& memory = GetMemory();
  const u32 block = ioctlv.in_vectors[0].address;
  num_packets = memory.Read_U8(block + 16);
  endpoint = memory.Read_U8(block + 17);
  packet_sizes_addr = ioctlv.GetVector(1)->address;
  length = ioctlv.GetVector(2)->size;
  CheckData(length);
  if (!IsValid())
    return;
  ReadPacketSizes(ioctlv.GetVector(1)->size);
  u32 total = 0;
  for (const u16 size : packet_sizes)
    total += size;
  if (IsValid() && total != length)
    Refuse(fmt::format("wrong buffer size ({:#x} != {:#x})", length, total));
}
} // namespace IOS::HLE::USB
