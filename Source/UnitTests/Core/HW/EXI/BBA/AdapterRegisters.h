#pragma once

// The broadband adapter driven as a guest's network driver drives it, through immediate EXI
// transfers: registers, the transmit FIFO and the receive ring (pages first..last).

#include <optional>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/HW/EXI/EXI_DeviceEthernet.h"

namespace AdapterRegisters
{
using ExpansionInterface::CEXIETHERNET;

inline void WriteMx(CEXIETHERNET& bba, u16 address, const std::vector<u8>& bytes)
{
  bba.SetCS(1);
  bba.ImmWrite(0xC0000000 | (u32{address} << 8), 4);
  for (u8 byte : bytes)
    bba.ImmWrite(u32{byte} << 24, 1);
}

inline u8 ReadMx(CEXIETHERNET& bba, u16 address)
{
  bba.SetCS(1);
  bba.ImmWrite(0x80000000 | (u32{address} << 8), 4);
  return static_cast<u8>(bba.ImmRead(1) >> 24);
}

inline u16 ReadPointer(CEXIETHERNET& bba, u16 address)
{
  return static_cast<u16>(ReadMx(bba, address) | (ReadMx(bba, address + 1) << 8));
}

inline void WritePointer(CEXIETHERNET& bba, u16 address, u16 value)
{
  WriteMx(bba, address, {static_cast<u8>(value), static_cast<u8>(value >> 8)});
}

// The command register's bits, keeping the others (but reset, which acts on each write).
inline void SetCommand(CEXIETHERNET& bba, u8 set, u8 clear = 0)
{
  const u8 old = ReadMx(bba, CEXIETHERNET::BBA_NCRA) & ~CEXIETHERNET::NCRA_RESET;
  WriteMx(bba, CEXIETHERNET::BBA_NCRA, {static_cast<u8>((old & ~clear) | set)});
}

// Reset (the interface activates), an empty ring of pages 1 to 15, broadcasts and the station's
// own frames accepted, receive and transmit interrupts on.
inline void StartAdapter(CEXIETHERNET& bba)
{
  WriteMx(bba, CEXIETHERNET::BBA_NCRA, {CEXIETHERNET::NCRA_RESET});
  WriteMx(bba, CEXIETHERNET::BBA_NCRB, {CEXIETHERNET::NCRB_AB});
  WritePointer(bba, CEXIETHERNET::BBA_BP, 1);
  WritePointer(bba, CEXIETHERNET::BBA_RHBP, 15);
  WritePointer(bba, CEXIETHERNET::BBA_RWP, 1);
  WritePointer(bba, CEXIETHERNET::BBA_RRP, 1);
  WriteMx(bba, CEXIETHERNET::BBA_IMR, {CEXIETHERNET::INT_R | CEXIETHERNET::INT_T});
}

// The frame through the FIFO's data port, then the transmit command; true when the interface
// finished it (the FIFO count went back to 0).
inline bool Transmit(CEXIETHERNET& bba, const std::vector<u8>& frame)
{
  WriteMx(bba, CEXIETHERNET::BBA_WRTXFIFOD, frame);
  SetCommand(bba, CEXIETHERNET::NCRA_ST1);
  // A frame the interface refused stays in the FIFO.
  return ReadPointer(bba, CEXIETHERNET::BBA_TXFIFOCNT) == 0;
}

// The oldest unread frame of the ring, which the guest then frees; none when the ring is empty.
inline std::optional<std::vector<u8>> TakeFrame(CEXIETHERNET& bba)
{
  const u16 read = ReadPointer(bba, CEXIETHERNET::BBA_RRP);
  if (read == ReadPointer(bba, CEXIETHERNET::BBA_RWP))
    return std::nullopt;
  const u16 base = static_cast<u16>(read * CEXIETHERNET::kPageSize);
  u32 descriptor = 0;
  for (u16 i = 0; i < 4; ++i)
    descriptor |= u32{ReadMx(bba, base + i)} << (8 * i);
  const u16 next = descriptor & 0xFFF;
  const u32 length = ((descriptor >> 12) & 0xFFF) - 4;
  std::vector<u8> frame;
  u16 page = read;
  u32 offset = 4;
  const u16 start = ReadPointer(bba, CEXIETHERNET::BBA_BP);
  const u16 end = ReadPointer(bba, CEXIETHERNET::BBA_RHBP);
  while (frame.size() < length)
  {
    frame.push_back(ReadMx(bba, static_cast<u16>(page * CEXIETHERNET::kPageSize + offset)));
    if (++offset == CEXIETHERNET::kPageSize)
    {
      offset = 0;
      page = page == end ? start : static_cast<u16>(page + 1);
    }
  }
  WritePointer(bba, CEXIETHERNET::BBA_RRP, next);
  return frame;
}
} // namespace AdapterRegisters
