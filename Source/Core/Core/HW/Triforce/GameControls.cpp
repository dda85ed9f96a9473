/*
 * Emulates two steering wheels and a touchscreen on serial lines, along with the adapters that
 * turn pad input into switch and analog values. The wheels walk through whole packets in the
 * receive buffer, queue replies and consume what they have passed in one step at the end. The
 * adapters work on switch, analog and output state shared through m_owner. The F-Zero controls
 * also ask their wheel for its mode and position, so commands received on the serial line decide
 * whether the wheel or the pad's stick steers.
 */
#include "Core/HW/Triforce/GameControls.h"

#include <array>
#include <cstddef>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"

namespace Triforce
{
void FZeroAXSteeringWheel::Update()
{
  static constexpr std::array<u8, 4> REPLY{};
  std::size_t position = 0;
  while (m_receive_buffer.size() - position >= 4)
  {
    const u8* const packet = &m_receive_buffer[position];
    const u8 command = packet[0];
    // The check byte is the XOR of 0x80 and the three bytes before it: 84 01 00 needs 05.
    if ((0x80 ^ command ^ packet[1] ^ packet[2]) != packet[3])
    {
      WARN_LOG_FMT(SI_AMBB, "SteeringWheel: Bad checksum!");
      // Moving on by one byte, not four, lets the loop find the next packet boundary after a stray
      // byte.
      ++position;
      continue;
    }
    // The casts keep the low eight bits. Data bytes 01 00 make 128, and -128 - 128 wraps to 0, the
    // centre; 01 01 gives -1 and 00 00 gives -128.
    if (command == 0x84)
      m_position = static_cast<s8>(static_cast<u8>(-((packet[1] << 7) | packet[2]) - 128));
    else if (command == 0x87)
      m_mode = 2;
    else if (command == 0xFF)
      m_mode = 1;
    // A packet with another command but a good check byte also gets this reply of four zeros.
    QueueSendBytes(REPLY);
    position += 4;
  }
  ConsumeReceivedBytes(position);
}

void FZeroAXSteeringWheel::DoState(PointerWrap& p)
{
  p.Do(m_mode);
  p.Do(m_position);
}

void MarioKartGPSteeringWheel::Update()
{
  std::size_t position = 0;
  // Packets are ten bytes long, of which the first four are examined. A shorter remainder waits
  // for the next call.
  while (m_receive_buffer.size() - position >= 10)
  {
    const u8* const packet = &m_receive_buffer[position];
    const u32 lead =
        static_cast<u32>(packet[0] << 24 | packet[1] << 16 | packet[2] << 8 | packet[3]);
    if (lead == 0xFFFFFF01)
    {
      static constexpr std::array<u8, 3> E00{'E', '0', '0'};
      static constexpr std::array<u8, 3> C06{'C', '0', '6'};
      static constexpr std::array<u8, 3> C01{'C', '0', '1'};
      // E00 is sent once, then C06 and C01 alternate, because the last branch goes back to step 1
      // and not to 0.
      if (m_reply_step == 0)
      {
        QueueSendBytes(E00);
        m_reply_step = 1;
      }
      else if (m_reply_step == 1)
      {
        QueueSendBytes(C06);
        m_reply_step = 2;
      }
      else
      {
        QueueSendBytes(C01);
        m_reply_step = 1;
      }
    }
    else
    {
      WARN_LOG_FMT(SI_AMBB, "SteeringWheel: Unknown command: {:08x}", lead);
    }
    // An unknown packet is passed over with no reply and no change of step.
    position += 10;
  }
  ConsumeReceivedBytes(position);
}

void MarioKartGPSteeringWheel::DoState(PointerWrap& p)
{
  p.Do(m_reply_step);
}

void Touchscreen::Update()
{
  if (!m_receive_buffer.empty())
  {
    WARN_LOG_FMT(SI_AMBB, "Unexpected write of {} bytes to touchscreen.", m_receive_buffer.size());
    m_receive_buffer.clear();
  }
  const GCPadStatus pad = m_io_ports->GetPad(0);
  // Stretches 8 bits to 12: 0 stays 0 and 128 gives 2048, while the 15 added to odd values lets
  // 255 reach 4095.
  const auto position = [](u8 value)
  { return static_cast<u16>(value * 16 + ((value & 1) ? 15 : 0)); };
  const u16 x = position(pad.substick_x);
  const u16 y = position(pad.substick_y);
  std::array<u8, 10> report{0x55,
                            0x54,
                            0xFF,
                            static_cast<u8>(x),
                            static_cast<u8>(x >> 8),
                            static_cast<u8>(y),
                            static_cast<u8>(y >> 8),
                            pad.trigger_right,
                            0x00,
                            0};
  // The check byte is 0xAA plus the nine bytes before it, modulo 256. With both coordinates and
  // the trigger at zero it comes to 0x52.
  u8 check = 0xAA;
  for (std::size_t i = 0; i < 9; ++i)
    check = static_cast<u8>(check + report[i]);
  report[9] = check;
  QueueSendBytes(report);
}

void FZeroAXControlsAdapter::Update()
{
  static constexpr SwitchMapping PLAYER_0[] = {
      {PadButton::START, 0, 0x80}, {PadButton::RIGHT, 0, 0x20}, {PadButton::LEFT, 0, 0x10},
      {PadButton::UP, 0, 0x08},    {PadButton::DOWN, 0, 0x04},  {PadButton::A, 0, 0x02},
  };
  static constexpr SwitchMapping PLAYER_1[] = {
      {PadButton::X, 0, 0x20},
      {PadButton::Y, 0, 0x10},
  };
  m_owner->m_status_switches[0] &= static_cast<u8>(~0x20);
  const GCPadStatus pad = GetPad(0);
  MapButtons(pad, PLAYER_0, m_owner->GetSwitchInputs(0));
  MapButtons(pad, PLAYER_1, m_owner->GetSwitchInputs(1));
  auto& analog = m_owner->m_analog_inputs;
  // Position 0 maps to the midpoint 0x8000 and 32 to 0xC000; positions from -64 to 63 fit 16 bits
  // without wrapping. Outside mode 1 the stick supplies the value.
  analog[0] = m_wheel->GetMode() == 1 ? static_cast<u16>(0x8000 + m_wheel->GetPosition() * 512)
                                      : WidenPadValue(pad.stick_x);
  analog[1] = WidenPadValue(pad.stick_y);
  analog[4] = WidenPadValue(pad.trigger_right);
  analog[5] = WidenPadValue(pad.trigger_left);
  analog[6] = 0x8000;
}

void FZeroAXControlsAdapter::OnGenericOutputsChanged(const OutputBytes& bits_set,
                                                     const OutputBytes& bits_cleared)
{
  static constexpr Lamp LAMPS[] = {
      {0x80, "START BUTTON"},  {0x20, "VIEW CHANGE 1"}, {0x10, "VIEW CHANGE 2"},
      {0x08, "VIEW CHANGE 3"}, {0x04, "VIEW CHANGE 4"}, {0x40, "BOOST"},
  };
  LogLamps(LAMPS, bits_set, bits_cleared);
}

void FZeroAXFeedbackAdapter::Update()
{
  const auto& outputs = m_owner->m_generic_outputs;
  // Joins two output bytes and drops the low two bits: 01 C0 gives 0x70 and 03 C0 gives 0xF0.
  const u32 word = static_cast<u32>(outputs[1] * 256 + outputs[2]) >> 2;
  if (word == 0x70)
  {
    // The value changes on every tenth matching call and otherwise stays as it was, also while the
    // outputs hold some other word.
    ++m_counter;
    if (m_counter % 10 == 0)
      m_value = 0xFB;
  }
  else if (word == 0xF0)
  {
    m_value = 0xF0;
  }
  m_owner->GetSwitchInputs(0)[0] |= 0x01;
  // The high nibble goes to the first player's byte and the low one, moved up, to the second's:
  // 0xFB gives F0 and B0. Both are assignments and replace bits set earlier in those bytes.
  m_owner->GetSwitchInputs(0)[1] = m_value & 0xF0;
  m_owner->GetSwitchInputs(1)[1] = static_cast<u8>(m_value << 4);
}

void FZeroAXFeedbackAdapter::DoState(PointerWrap& p)
{
  p.Do(m_counter);
  p.Do(m_value);
}

void FZeroAXFixedSwitchAdapter::Update()
{
  m_owner->GetSwitchInputs(1)[0] |= 0x02;
}

void MarioKartGPControlsAdapter::Update()
{
  const GCPadStatus pad = GetPad(0);
  // Buttons are ORed in, so bits that other adapters have set in these bytes survive.
  const std::span<u8, 2> switches = m_owner->GetSwitchInputs(0);
  if (pad.button & PadButton::START)
    switches[0] |= 0x80;
  if (pad.button & PadButton::A)
    switches[1] |= 0x20;
  if (pad.button & PadButton::B)
    switches[1] |= 0x02;
  auto& analog = m_owner->m_analog_inputs;
  analog[0] = WidenPadValue(pad.stick_x);
  analog[1] = WidenPadValue(pad.trigger_right);
  analog[2] = WidenPadValue(pad.trigger_left);
}

void MarioKartGPControlsAdapter::OnGenericOutputsChanged(const OutputBytes& bits_set,
                                                         const OutputBytes& bits_cleared)
{
  // The wheel's reply sequence is reset from this output bit and not by a packet on its serial
  // line.
  if (bits_set[0] & 0x80)
  {
    INFO_LOG_FMT(SI_AMBB, "SteeringWheel: Reset");
    m_wheel->ResetReplies();
  }
  static constexpr Lamp LAMPS[] = {{0x04, "ITEM BUTTON"}, {0x08, "CANCEL BUTTON"}};
  LogLamps(LAMPS, bits_set, bits_cleared);
}
} // namespace Triforce
