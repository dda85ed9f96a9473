#pragma once

#include "Common/CommonTypes.h"
#include "Core/PowerPC/MMU.h"

// The one way the CPU cores' slow paths reach guest memory: the MMU's guest accesses by size,
// with translation, exceptions and memory checks. Plain functions, since generated code calls
// them by address; loads are widened to a full register here, so that generated code needs no
// extension of its own.
namespace PowerPC::GuestMemoryPort
{
inline u32 ReadU8(MMU& mmu, u32 address)
{
  return mmu.Read_U8(address);
}
inline u32 ReadU16(MMU& mmu, u32 address)
{
  return mmu.Read_U16(address);
}
inline u32 ReadU32(MMU& mmu, u32 address)
{
  return mmu.Read_U32(address);
}
inline u64 ReadU64(MMU& mmu, u32 address)
{
  return mmu.Read_U64(address);
}
inline void WriteU8(MMU& mmu, u32 value, u32 address)
{
  mmu.Write_U8(value, address);
}
inline void WriteU16(MMU& mmu, u32 value, u32 address)
{
  mmu.Write_U16(value, address);
}
inline void WriteU32(MMU& mmu, u32 value, u32 address)
{
  mmu.Write_U32(value, address);
}
inline void WriteU64(MMU& mmu, u64 value, u32 address)
{
  mmu.Write_U64(value, address);
}
// Byte-reversed stores.
inline void WriteU16Swap(MMU& mmu, u32 value, u32 address)
{
  mmu.Write_U16_Swap(value, address);
}
inline void WriteU32Swap(MMU& mmu, u32 value, u32 address)
{
  mmu.Write_U32_Swap(value, address);
}
inline void WriteU64Swap(MMU& mmu, u64 value, u32 address)
{
  mmu.Write_U64_Swap(value, address);
}

// Whether the port moves accesses of this many bytes: 1, 2, 4 or 8.
constexpr bool IsAccessSize(u32 bytes)
{
  return bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8;
}
// The accesses above by their size in bytes, for callers that carry the size as data; the size
// is one IsAccessSize takes.
u64 Read(MMU& mmu, u32 address, u32 bytes);
void Write(MMU& mmu, u64 value, u32 address, u32 bytes);
} // namespace PowerPC::GuestMemoryPort
