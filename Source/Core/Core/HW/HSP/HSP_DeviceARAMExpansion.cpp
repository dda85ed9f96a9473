/*
 * Backs the expansion with host memory whose size is fixed at construction, then serves 32-byte
 * transfers by wrapping the address into that buffer. Transfers and state saving do nothing while
 * there is no buffer.
 */
#include "Core/HW/HSP/HSP_DeviceARAMExpansion.h"

#include <cstring>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Host/MemoryUtil.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"

namespace HSP
{
u32 CHSPDevice_ARAMExpansion::SizeForSetting(u32 setting)
{
  // Rounding 0 or anything above 2^31 up would wrap to 0, and a size below one block could
  // not hold a transfer.
  if (setting < kBlockSize || setting > 0x80000000)
  {
    WARN_LOG_FMT(HSP, "ARAM expansion size {:#x} is not usable; using {:#x}", setting,
                 kDefaultSize);
    return kDefaultSize;
  }
  // Spreads the highest set bit into all lower bits, then adds 1. Starting from setting - 1 keeps
  // exact powers: 0x500000 becomes 0x7FFFFF and then 0x800000, while 0x400000 stays 0x400000.
  u32 s = setting - 1;
  s |= s >> 1;
  s |= s >> 2;
  s |= s >> 4;
  s |= s >> 8;
  s |= s >> 16;
  return s + 1;
}

CHSPDevice_ARAMExpansion::CHSPDevice_ARAMExpansion()
    : IHSPDevice(HSPDeviceType::ARAMExpansion),
      m_size(SizeForSetting(Config::Get(Config::MAIN_ARAM_EXPANSION_SIZE))), m_mask(m_size - 1),
      m_ptr(static_cast<u8*>(Common::AllocateMemoryPages(m_size)))
{
}

CHSPDevice_ARAMExpansion::~CHSPDevice_ARAMExpansion()
{
  if (m_ptr)
    Common::FreeMemoryPages(m_ptr, m_size);
}

void CHSPDevice_ARAMExpansion::Read(u32 address, u8* destination)
{
  // The mask wraps the address and clearing the low five bits keeps the block inside the buffer:
  // with 0x400000 bytes, 0x400025 reads from 0x20.
  if (m_ptr)
    std::memcpy(destination, m_ptr + (address & m_mask & ~(kBlockSize - 1)), kBlockSize);
}

void CHSPDevice_ARAMExpansion::Write(u32 address, const u8* source)
{
  if (m_ptr)
    std::memcpy(m_ptr + (address & m_mask & ~(kBlockSize - 1)), source, kBlockSize);
}

void CHSPDevice_ARAMExpansion::DoState(PointerWrap& p)
{
  if (m_ptr)
    p.DoArray(m_ptr, m_size);
}
} // namespace HSP
