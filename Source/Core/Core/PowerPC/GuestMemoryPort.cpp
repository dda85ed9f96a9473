/*
 * Turns an access size carried as data into a call of the matching accessor. Narrow reads come
 * back zero-extended to 64 bits.
 */
#include "Core/PowerPC/GuestMemoryPort.h"

#include "Common/Assert.h"

namespace PowerPC::GuestMemoryPort
{
u64 Read(MMU& mmu, u32 address, u32 bytes)
{
  ASSERT(IsAccessSize(bytes));
  switch (bytes)
  {
  case 1:
    return ReadU8(mmu, address);
  case 2:
    return ReadU16(mmu, address);
  case 4:
    return ReadU32(mmu, address);
  default:
    return ReadU64(mmu, address);
  }
}

void Write(MMU& mmu, u64 value, u32 address, u32 bytes)
{
  ASSERT(IsAccessSize(bytes));
  switch (bytes)
  {
  case 1:
    // Narrow stores keep the low bytes only: 0x1234 written with size 1 stores 0x34.
    WriteU8(mmu, static_cast<u8>(value), address);
    break;
  case 2:
    WriteU16(mmu, static_cast<u16>(value), address);
    break;
  case 4:
    WriteU32(mmu, static_cast<u32>(value), address);
    break;
  default:
    WriteU64(mmu, value, address);
    break;
  }
}
} // namespace PowerPC::GuestMemoryPort
