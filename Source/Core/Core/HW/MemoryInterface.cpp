/*
 * Backs a bank of 16-bit guest registers with plain fields: a read returns the stored value and a
 * write replaces it, with no other effect.
 */
#include "Core/HW/MemoryInterface.h"

#include "Common/ChunkFile.h"
#include "MMIO/MMIO.h"

namespace MemoryInterface
{
MemoryInterfaceManager::MemoryInterfaceManager() = default;

void MemoryInterfaceManager::Init()
{
  m_regs = {};
}

void MemoryInterfaceManager::Shutdown()
{
  m_regs = {};
}

void MemoryInterfaceManager::RegisterMMIO(MMIO::Mapping& mmio, u32 base)
{
  const auto direct = [&](u32 offset, u16* field)
  {
    // The handlers are given the field's address, so m_regs has to stay where it is while they are
    // in use.
    mmio.Register<u16>(base | offset, MMIO::DirectRead<u16>(field, 0xFFFF),
                       MMIO::DirectWrite<u16>(field, 0xFFFF));
  };

  for (u32 i = 0; i < m_regs.protection_regions.size(); ++i)
    direct(2 * i, &m_regs.protection_regions[i]);
  direct(0x10, &m_regs.reg_10);
  direct(0x1C, &m_regs.reg_1c);
  direct(0x1E, &m_regs.reg_1e);
  direct(0x20, &m_regs.reg_20);
  direct(0x22, &m_regs.reg_22_24.hi);
  direct(0x24, &m_regs.reg_22_24.lo);
  for (u32 i = 0; i < m_regs.reg_32_58.size(); ++i)
  {
    // Pairs are 4 bytes apart: i = 0 covers 0x32 and 0x34, i = 9 covers 0x56 and 0x58.
    direct(0x32 + 4 * i, &m_regs.reg_32_58[i].hi);
    direct(0x34 + 4 * i, &m_regs.reg_32_58[i].lo);
  }
  direct(0x5A, &m_regs.reg_5a);

  mmio.AdaptBlock(MMIO::Mapping::BlockAdapter::SplitWords, base, 0x1000);
}

void MemoryInterfaceManager::DoState(PointerWrap& p)
{
  p.DoPOD(m_regs);
}
} // namespace MemoryInterface
