/*
 * Turns a guest's transfer request into a message the USB code can submit. Each constructor hands
 * its base class the address of the data vector, tests the vectors with Holds, then reads the
 * request fields from guest memory and has the data buffer checked against the length found there.
 * A failed test ends the constructor early, leaving the remaining fields unread.
 */
#include "Core/IOS/USB/USBV0.h"

#include "Common/Swap.h"
#include "Core/HW/Memmap.h"

namespace IOS::HLE::USB
{
V0CtrlMessage::V0CtrlMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv)
    : CtrlMessage(ios, ioctlv, AddressOf(IoVector(ioctlv, 0)))
{
  // The guest chooses how many vectors it sends and how long they are, so indexing in_vectors
  // below depends on these tests having passed first.
  if (!Holds(InVector(ioctlv, 0), 1, "in[0]") || !Holds(InVector(ioctlv, 1), 1, "in[1]") ||
      !Holds(InVector(ioctlv, 2), 2, "in[2]") || !Holds(InVector(ioctlv, 3), 2, "in[3]") ||
      !Holds(InVector(ioctlv, 4), 2, "in[4]"))
  {
    return;
  }
  const Memory::MemoryManager& memory = GetMemory();
  request_type = memory.Read_U8(ioctlv.in_vectors[0].address);
  request = memory.Read_U8(ioctlv.in_vectors[1].address);
  // Read_U16 takes guest memory as big-endian while these fields are little-endian: the bytes 09
  // 04 are read as 0x0904 and swapped to 0x0409.
  value = Common::swap16(memory.Read_U16(ioctlv.in_vectors[2].address));
  index = Common::swap16(memory.Read_U16(ioctlv.in_vectors[3].address));
  length = Common::swap16(memory.Read_U16(ioctlv.in_vectors[4].address));
  // A request without a data stage may come without io[0], so the vector is tested only for a
  // non-zero length.
  if (length != 0 && Holds(IoVector(ioctlv, 0), length, "io[0]"))
    CheckData(length);
}

V0BulkMessage::V0BulkMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv, bool long_length)
    : BulkMessage(ios, ioctlv, AddressOf(IoVector(ioctlv, 0)))
{
  if (!Holds(InVector(ioctlv, 0), 1, "in[0]") ||
      !Holds(InVector(ioctlv, 1), long_length ? 4 : 2, "in[1]"))
    return;
  const Memory::MemoryManager& memory = GetMemory();
  endpoint = memory.Read_U8(ioctlv.in_vectors[0].address);
  const u32 at = ioctlv.in_vectors[1].address;
  // The width read must match the width tested above. The bytes 00 01 00 00 mean 0x10000 in the
  // long form, but 1 in the short one.
  length = long_length ? memory.Read_U32(at) : memory.Read_U16(at);
  if (length != 0 && Holds(IoVector(ioctlv, 0), length, "io[0]"))
    CheckData(length);
}

V0IntrMessage::V0IntrMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv)
    : IntrMessage(ios, ioctlv, AddressOf(IoVector(ioctlv, 0)))
{
  if (!Holds(InVector(ioctlv, 0), 1, "in[0]") || !Holds(InVector(ioctlv, 1), 2, "in[1]"))
    return;
  const Memory::MemoryManager& memory = GetMemory();
  endpoint = memory.Read_U8(ioctlv.in_vectors[0].address);
  length = memory.Read_U16(ioctlv.in_vectors[1].address);
  if (length != 0 && Holds(IoVector(ioctlv, 0), length, "io[0]"))
    CheckData(length);
}

V0IsoMessage::V0IsoMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv)
    : IsoMessage(ios, ioctlv, AddressOf(IoVector(ioctlv, 1)))
{
  // A minimum of 0 for io[0] asks only that the vector is there; its real size goes to
  // ReadPacketSizes below.
  if (!Holds(InVector(ioctlv, 0), 1, "in[0]") || !Holds(InVector(ioctlv, 1), 2, "in[1]") ||
      !Holds(InVector(ioctlv, 2), 1, "in[2]") || !Holds(IoVector(ioctlv, 0), 0, "io[0]"))
  {
    return;
  }
  const Memory::MemoryManager& memory = GetMemory();
  endpoint = memory.Read_U8(ioctlv.in_vectors[0].address);
  length = memory.Read_U16(ioctlv.in_vectors[1].address);
  num_packets = memory.Read_U8(ioctlv.in_vectors[2].address);
  packet_sizes_addr = ioctlv.io_vectors[0].address;
  if (length != 0 && !Holds(IoVector(ioctlv, 1), length, "io[1]"))
    return;
  CheckData(length);
  // ReadPacketSizes is given only the vector's size, so num_packets and packet_sizes_addr have to
  // be set before this call.
  if (IsValid())
    ReadPacketSizes(ioctlv.io_vectors[0].size);
}
} // namespace IOS::HLE::USB
