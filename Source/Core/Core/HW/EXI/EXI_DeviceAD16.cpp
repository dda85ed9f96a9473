#include "Core/HW/EXI/EXI_DeviceAD16.h"

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"

namespace ExpansionInterface
{
CEXIAD16::CEXIAD16(Core::System& system) : IEXIDevice(system, EXIDeviceKind::AD16) {}

void CEXIAD16::SetCS(int cs)
{
  if (cs)
    m_position = 0;
}

bool CEXIAD16::IsPresent() const
{
  return true;
}

void CEXIAD16::DoState(PointerWrap& p)
{
  p.Do(m_position);
  p.Do(m_command);
  p.Do(m_register);
}

void CEXIAD16::TransferByte(u8& byte)
{
  const u32 position = m_position++;
  if (position == 0)
  {
    m_command = byte;
    return;
  }
  const u32 index = position - 1;
  switch (m_command)
  {
  case Init:
    m_register = 0x00001204;
    if (position >= 2 && position <= 5)
      byte = static_cast<u8>(m_register >> (8 * (position - 2)));
    break;
  case Write:
    if (index < 4)
    {
      const u32 shift = 8 * index;
      m_register = (m_register & ~(0xFFu << shift)) | (u32{byte} << shift);
      if (index == 3)
        INFO_LOG_FMT(EXI, "AD16 received: 0x{:08X}", m_register);
    }
    break;
  case Read:
    if (index < 4)
      byte = static_cast<u8>(m_register >> (8 * index));
    break;
  default:
    break;
  }
}
} // namespace ExpansionInterface
