#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"

namespace Core
{
class CPUThreadGuard;
class System;
} // namespace Core

// The address spaces a memory viewer reads, writes and searches.
namespace MemoryView
{
class Accessor
{
public:
  virtual ~Accessor();

  virtual bool Accepts(const Core::CPUThreadGuard& guard, u32 address) const = 0;
  virtual u8 Read8(const Core::CPUThreadGuard& guard, u32 address) const = 0;
  virtual void Write8(const Core::CPUThreadGuard& guard, u32 address, u8 value) = 0;
  // Big-endian compositions of the byte accesses.
  virtual u16 Read16(const Core::CPUThreadGuard& guard, u32 address) const;
  virtual void Write16(const Core::CPUThreadGuard& guard, u32 address, u16 value);
  virtual u32 Read32(const Core::CPUThreadGuard& guard, u32 address) const;
  virtual void Write32(const Core::CPUThreadGuard& guard, u32 address, u32 value);
  virtual u64 Read64(const Core::CPUThreadGuard& guard, u32 address) const;
  virtual void Write64(const Core::CPUThreadGuard& guard, u32 address, u64 value);
  virtual float ReadFloat(const Core::CPUThreadGuard& guard, u32 address) const;
  // Host memory behind the space when it is one contiguous block, else null.
  virtual u8* begin() const { return nullptr; }
  virtual u8* end() const { return nullptr; }
  // Forward: the first occurrence at or after start. Backward: the nearest occurrence that ends
  // at or before start (none when start is below the pattern's length); the effective space,
  // which moves an address at a time, tries start itself first.
  virtual std::optional<u32> FindBytes(const Core::CPUThreadGuard& guard, u32 start,
                                       const u8* pattern, size_t length, bool forward) const = 0;
};

enum class Type
{
  // Addresses as the CPU's data accesses see them (MSR.DR).
  Effective,
  // The DSP's ARAM on a GameCube.
  Auxiliary,
  // Physical memory: MEM1 at 0, and on a Wii MEM2 at 0x10000000.
  Physical,
  Mem1,
  Mem2,
  FakeVMEM,
  None,
};

Accessor& Get(Type type);
// Binds the block spaces to the current guest memory, when the hardware starts.
void Bind(Core::System& system);
void Unbind();
bool IsBound();
} // namespace MemoryView
