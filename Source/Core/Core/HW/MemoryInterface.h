#pragma once

#include <array>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace MMIO
{
class Mapping;
}

namespace MemoryInterface
{
// The memory interface's 16-bit register file: plain storage without side effects.
class MemoryInterfaceManager
{
public:
  MemoryInterfaceManager();
  MemoryInterfaceManager(const MemoryInterfaceManager&) = delete;
  MemoryInterfaceManager& operator=(const MemoryInterfaceManager&) = delete;

  void Init();
  void Shutdown();
  void RegisterMMIO(MMIO::Mapping& mmio, u32 base);
  void DoState(PointerWrap& p);

private:
  // A 32-bit value whose halves are two consecutive 16-bit registers.
  struct SplitRegister
  {
    u16 lo;
    u16 hi;
  };

  struct Registers
  {
    std::array<u16, 8> protection_regions;
    u16 reg_10;
    u16 reg_1c;
    u16 reg_1e;
    u16 reg_20;
    SplitRegister reg_22_24;
    std::array<SplitRegister, 10> reg_32_58;
    u16 reg_5a;
    u16 reserved;
  };
  static_assert(sizeof(Registers) == 72);

  Registers m_regs{};
};
} // namespace MemoryInterface
