/*
 * Adds a shutter to the common card reader by overriding its status, insertion check and two
 * commands. The shutter flag they share is saved after the base reader's state.
 */
#include "Core/HW/MagCard/C1231BR.h"

#include <array>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"

namespace MagCard
{
namespace
{
// Indexed by the card position.
constexpr std::array<u8, 5> POSITION_BITS{0x00, 0x18, 0x07, 0x1C, 0x01};
constexpr u8 DISPENSER_FULL_BIT = 0x20;
constexpr u8 SHUTTER_OPEN_BIT = 0x80;
constexpr u8 SHUTTER_CLOSED_BIT = 0x40;
} // namespace

u8 C1231BR::GetStatusR() const
{
  // With position index 4, a stocked dispenser and a closed shutter this gives 0x01 | 0x20 | 0x40
  // = 0x61. One of the two shutter bits is set in any status.
  u8 status = POSITION_BITS[static_cast<u8>(m_position)];
  if (!m_settings->m_dispenser_empty)
    status |= DISPENSER_FULL_BIT;
  status |= m_shutter_open ? SHUTTER_OPEN_BIT : SHUTTER_CLOSED_BIT;
  return status;
}

bool C1231BR::CanInsertCard() const
{
  return m_position == CardPosition::NO_CARD && m_shutter_open;
}

void C1231BR::Command_10_Initialize()
{
  if (!m_command_data.empty() && m_command_data[0] == '1')
  {
    m_shutter_open = true;
    MoveCard(CardPosition::ENTRY_SLOT);
  }
  FinishCommand();
}

void C1231BR::Command_D0_Shutter()
{
  // Without an argument the shutter stays as it was and the command ends with P error 'A'.
  if (m_command_data.empty())
  {
    SetPError('A');
    return;
  }
  m_shutter_open = m_command_data[0] == '1';
  INFO_LOG_FMT(SI_CARD, "Shutter: {}", m_shutter_open ? "Open" : "Close");
  FinishCommand();
}

void C1231BR::DoState(PointerWrap& p)
{
  MagneticCardReader::DoState(p);
  p.Do(m_shutter_open);
}
} // namespace MagCard
