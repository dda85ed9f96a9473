// The memory side of the patcher. It reads and writes guest memory and removes HLE hooks, so
// it is built with the emulation core rather than with the disc library.
#include <algorithm>

#include "Common/Logging/Log.h"
#include "Core/CPUThreadGuard.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/MMU.h"
#include "Core/System.h"
#include "DiscIO/Riivolution/RiivolutionPatcher.h"

namespace DiscIO::Riivolution
{
namespace
{
// ORed with an offset to form an address: 0x00003000 becomes 0x80003000, and an offset that
// already has the bit stays as it is.
constexpr u32 kMainRAMBase = 0x80000000;
// The PowerPC instruction that returns to the address in the link register.
constexpr u32 kBlr = 0x4E800020;

u32 MainRAMSize(const Core::CPUThreadGuard& guard)
{
  return guard.GetSystem().GetMemory().GetRamSizeReal();
}

// An empty list matches anywhere, which is how a patch without original bytes applies
// unconditionally. A byte that cannot be read counts as a mismatch.
bool GuestBytesEqual(const Core::CPUThreadGuard& guard, u32 address, const std::vector<u8>& bytes)
{
  for (size_t i = 0; i < bytes.size(); ++i)
  {
    const auto read = PowerPC::MMU::HostTryReadU8(guard, address + static_cast<u32>(i));
    if (!read || read->value != bytes[i])
      return false;
  }
  return true;
}
} // namespace

void ApplyMemoryPatch(const Core::CPUThreadGuard& guard, u32 address, const std::vector<u8>& value,
                      const std::vector<u8>& original)
{
  // The whole original is compared before the first write, so a mismatch leaves memory untouched.
  if (value.empty() || !GuestBytesEqual(guard, address, original))
    return;
  for (size_t i = 0; i < value.size(); ++i)
    PowerPC::MMU::HostTryWriteU8(guard, value[i], address + static_cast<u32>(i));

  const u32 size = static_cast<u32>(value.size());
  // A hook left in the range would keep acting in place of the new code. The end address is
  // exclusive.
  const u32 removed = HLE::UnpatchRange(guard.GetSystem(), address, address + size);
  if (removed != 0)
  {
    WARN_LOG_FMT(HLE, "Riivolution memory patch overlaps {} HLE hook(s) at {:08x} (size: {})",
                 removed, address, size);
  }
}

void ApplySearchPatch(const Core::CPUThreadGuard& guard, const Patch& patch,
                      const MemoryPatch& memory_patch, u32 start, u32 length)
{
  const u32 align = memory_patch.align;
  // An alignment of zero would never advance the loop below, and an empty original would match at
  // the first address.
  if (memory_patch.original.empty() || align == 0)
    return;
  // The 64-bit counter keeps the sum from wrapping for large ranges. A length of 0x10 with an
  // alignment of 4 tests offsets 0, 4, 8 and 0xC.
  for (u64 i = 0; i + align <= length; i += align)
  {
    const u32 address = start + static_cast<u32>(i);
    if (GuestBytesEqual(guard, address, memory_patch.original))
    {
      // The original is passed as empty because it has just been matched here. Only the first
      // match is patched.
      ApplyMemoryPatch(guard, address, GetMemoryPatchValue(patch, memory_patch, MainRAMSize(guard)),
                       {});
      return;
    }
  }
}

// Finds the patch's value in the range as a signature and replaces the next blr with a branch to
// the patch's offset. The value is only searched for, never written.
void ApplyOcarinaPatch(const Core::CPUThreadGuard& guard, const Patch& patch,
                       const MemoryPatch& memory_patch, u32 start, u32 length)
{
  if (memory_patch.offset == 0)
    return;
  const std::vector<u8> value = GetMemoryPatchValue(patch, memory_patch, MainRAMSize(guard));
  if (value.empty())
    return;

  for (u64 i = 0; i < length; i += 4)
  {
    if (!GuestBytesEqual(guard, start + static_cast<u32>(i), value))
      continue;
    // The routine ends at the first blr after its signature; that blr becomes the hook.
    for (u64 j = i; j < length; j += 4)
    {
      const u32 address = start + static_cast<u32>(j);
      const auto word = PowerPC::MMU::HostTryReadU32(guard, address);
      if (!word || word->value != kBlr)
        continue;
      const u32 target = memory_patch.offset | kMainRAMBase;
      // Encodes a relative branch that leaves the link register alone, so a blr at the target
      // returns to the routine's caller. From 0x80004000 to 0x80001000 the distance is -0x3000,
      // which masks to 0x03FFD000 and gives 0x4BFFD000.
      PowerPC::MMU::HostTryWriteU32(guard, 0x48000000 | ((target - address) & 0x03FFFFFC), address);
      if (HLE::UnpatchRange(guard.GetSystem(), address, address + 4) != 0)
        WARN_LOG_FMT(HLE, "Riivolution ocarina patch overlaps HLE hook at {}", address);
      break;
    }
    // Only the first signature counts, even when no blr follows it.
    return;
  }
}

// Handles just the patches that must be searched for in newly loaded code; those with a fixed
// address are written by ApplyPatchesToMemoryAtBoot. A patch marked both ocarina and search is
// treated as ocarina.
void ApplyPatchesToLoadedRange(const Core::CPUThreadGuard& guard, const std::vector<Patch>& patches,
                               u32 start, u32 length)
{
  for (const Patch& patch : patches)
  {
    for (const MemoryPatch& memory_patch : patch.memory_patches)
    {
      if (memory_patch.ocarina)
        ApplyOcarinaPatch(guard, patch, memory_patch, start, length);
      else if (memory_patch.search)
        ApplySearchPatch(guard, patch, memory_patch, start, length);
    }
  }
}

void ApplyPatchesToMemoryAtBoot(const Core::CPUThreadGuard& guard,
                                const std::vector<Patch>& patches)
{
  for (const Patch& patch : patches)
  {
    for (const MemoryPatch& memory_patch : patch.memory_patches)
    {
      // These are left to ApplyPatchesToLoadedRange.
      if (memory_patch.ocarina)
        continue;
      if (memory_patch.search)
      {
        ApplySearchPatch(guard, patch, memory_patch, kMainRAMBase, MainRAMSize(guard));
      }
      else if (memory_patch.offset != 0)
      {
        ApplyMemoryPatch(guard, memory_patch.offset | kMainRAMBase,
                         GetMemoryPatchValue(patch, memory_patch, MainRAMSize(guard)),
                         memory_patch.original);
      }
    }
  }
}
} // namespace DiscIO::Riivolution
