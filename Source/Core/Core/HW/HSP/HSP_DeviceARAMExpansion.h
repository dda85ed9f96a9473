#pragma once

#include "Common/CommonTypes.h"
#include "Core/HW/HSP/HSP_Device.h"

namespace HSP
{
// Extra audio RAM behind the internal ARAM, its size a power of two from the settings.
class CHSPDevice_ARAMExpansion final : public IHSPDevice
{
public:
  static constexpr u32 kDefaultSize = 0x400000;
  static constexpr u32 kBlockSize = 32;

  CHSPDevice_ARAMExpansion();
  ~CHSPDevice_ARAMExpansion() override;

  // The size a setting gives: the next power of two, or the default when that is below one
  // block or above what 32 bits hold.
  static u32 SizeForSetting(u32 setting);

  void Read(u32 address, u8* destination) override;
  void Write(u32 address, const u8* source) override;
  void DoState(PointerWrap& p) override;

  u32 GetSize() const { return m_size; }
  u32 GetMask() const { return m_mask; }

private:
  u32 m_size;
  u32 m_mask;
  u8* m_ptr;
};
} // namespace HSP
