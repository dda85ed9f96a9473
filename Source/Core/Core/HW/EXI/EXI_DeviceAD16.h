#pragma once

#include "Common/CommonTypes.h"
#include "Core/HW/EXI/EXI_Device.h"

namespace ExpansionInterface
{
// A board with one 32-bit register the guest can identify, write and read back.
class CEXIAD16 final : public IEXIDevice
{
public:
  explicit CEXIAD16(Core::System& system);

  void SetCS(int cs) override;
  bool IsPresent() const override;
  void DoState(PointerWrap& p) override;

private:
  enum Command : u32
  {
    Init = 0x00,
    Write = 0xA0,
    Read = 0xA2,
  };

  void TransferByte(u8& byte) override;

  u32 m_position = 0;
  u32 m_command = 0;
  // Byte 0 is the least significant.
  u32 m_register = 0;
};
} // namespace ExpansionInterface
