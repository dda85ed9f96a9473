/*
 * The R status is the position as a digit; initializing ejects first, then clears both error
 * characters.
 */
#include "Core/HW/MagCard/StandardCardReader.h"

namespace MagCard
{
u8 StandardCardReader::GetStatusR() const
{
  return static_cast<u8>('0' + static_cast<u8>(m_position));
}

void StandardCardReader::Command_10_Initialize()
{
  EjectCard();
  m_status_p = '0';
  m_status_s = '0';
  FinishCommand();
}
} // namespace MagCard
