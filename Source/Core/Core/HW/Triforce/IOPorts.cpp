/*
 * Gathers the emulated pads into the baseboard's input lines and passes changes of its output
 * lines on. IOPorts::Update resets the inputs and then runs the adapters in the order they were
 * added, each writing into the same shared bytes. SetGenericOutputs and ResetGenericOutputs work
 * out which bits changed, store the new state and then notify the adapters. Some adapters also put
 * cards into the IC card readers or eject them, driven by those output bits or by the reader's own
 * state.
 */
#include "Core/HW/Triforce/IOPorts.h"

#include <algorithm>
#include <utility>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/HW/DVD/AMMediaboard.h"
#include "Core/HW/GCPad.h"
#include "Core/HW/SI/SI.h"
#include "Core/HW/SI/SI_Device.h"
#include "Core/HW/Triforce/ICCardReader.h"
#include "Core/System.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace Triforce
{
// The odd case lets the top of the range be reached: 255 becomes 65535, while 128 becomes 0x8000,
// the same value Update uses for an idle input.
u16 WidenPadValue(u8 value)
{
  return static_cast<u16>(value * 256 + ((value & 1) ? 255 : 0));
}

// Unlike MapButtons this also clears the bit, so the result does not depend on what the byte held
// before.
void SetBit(u8& byte, u8 bit, bool on)
{
  if (on)
    byte |= bit;
  else
    byte &= static_cast<u8>(~bit);
}

// Only ever sets bits, so several adapters can add to the same switches. Released buttons read as
// 0 because IOPorts::Update cleared the bytes beforehand.
void MapButtons(const GCPadStatus& pad, std::span<const SwitchMapping> mappings,
                std::span<u8, 2> switches)
{
  for (const SwitchMapping& mapping : mappings)
  {
    if (pad.button & mapping.button)
      switches[mapping.byte] |= mapping.bit;
  }
}

void LogLamps(std::span<const Lamp> lamps, const OutputBytes& bits_set,
              const OutputBytes& bits_cleared)
{
  for (const Lamp& lamp : lamps)
  {
    if ((bits_set[0] | bits_cleared[0]) & lamp.bit)
      INFO_LOG_FMT(SI_JVS, "JVS-IO: {}: {}", lamp.name, (bits_set[0] & lamp.bit) ? "ON" : "OFF");
  }
}

IOAdapter::~IOAdapter() = default;
// The base hooks do nothing, so an adapter overrides just those it needs.
void IOAdapter::Update() {}
void IOAdapter::DoState(PointerWrap&) {}
void IOAdapter::OnGenericOutputsChanged(const OutputBytes&, const OutputBytes&) {}
// Goes through the owner, which AddAdapter sets. An adapter must be added to the ports before it
// reads a pad.
GCPadStatus IOAdapter::GetPad(int pad) const
{
  return m_owner->GetPad(pad);
}

IOPorts::IOPorts() = default;
IOPorts::~IOPorts() = default;

GCPadStatus IOPorts::GetPad(int pad) const
{
  return m_pad_source ? m_pad_source(pad) : Pad::GetStatus(pad);
}

void IOPorts::Update()
{
  // The inputs must be cleared before the adapters run, since most of their writes only OR bits in
  // and a released button would otherwise stay pressed.
  m_system_switches = 0;
  for (auto& player : m_player_switches)
    player.fill(0);
  m_analog_inputs.fill(0x8000);
  m_coin_flags.fill(0);
  for (const auto& adapter : m_adapters)
    adapter->Update();
}

// The span refers to the stored bytes, so writing through it changes the inputs directly.
std::span<u8, 2> IOPorts::GetSwitchInputs(std::size_t player_index)
{
  if (player_index < PLAYER_COUNT)
    return m_player_switches[player_index];
  m_absent_player.fill(0);
  return m_absent_player;
}

// Bytes past the fourth are dropped, and if fewer come the remaining outputs keep their values.
// When nothing changes the adapters hear nothing.
void IOPorts::SetGenericOutputs(std::span<const u8> bytes)
{
  if (bytes.size() > m_generic_outputs.size())
    WARN_LOG_FMT(SI_JVS, "SetGenericOutputs: Unexpected byte count: {}", bytes.size());
  const std::size_t count = std::min(bytes.size(), m_generic_outputs.size());
  if (std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count),
                 m_generic_outputs.begin()))
  {
    return;
  }
  OutputBytes bits_set{};
  OutputBytes bits_cleared{};
  for (std::size_t i = 0; i < count; ++i)
  {
    const u8 old_value = m_generic_outputs[i];
    // A bit is set if it is on now and was off, and cleared the other way round. Going from 0x50
    // to 0x90 gives 0x80 set and 0x40 cleared.
    bits_set[i] = bytes[i] & static_cast<u8>(~old_value);
    bits_cleared[i] = old_value & static_cast<u8>(~bytes[i]);
    m_generic_outputs[i] = bytes[i];
  }
  // Comes after the loop so that adapters reading m_generic_outputs already see the new state.
  NotifyOutputsChanged(bits_set, bits_cleared);
}

// Reports each output that was on as cleared, so adapters that act on a cleared bit, such as
// CardReaderControlsAdapter, eject their cards here too.
void IOPorts::ResetGenericOutputs()
{
  if (std::ranges::all_of(m_generic_outputs, [](u8 byte) { return byte == 0; }))
    return;
  const OutputBytes bits_cleared = m_generic_outputs;
  m_generic_outputs.fill(0);
  NotifyOutputsChanged(OutputBytes{}, bits_cleared);
}

void IOPorts::NotifyOutputsChanged(const OutputBytes& bits_set, const OutputBytes& bits_cleared)
{
  for (const auto& adapter : m_adapters)
    adapter->OnGenericOutputsChanged(bits_set, bits_cleared);
}

// The order of the calls matters: adapters update, get notified and are saved in this order.
void IOPorts::AddAdapter(std::unique_ptr<IOAdapter> adapter)
{
  adapter->m_owner = this;
  m_adapters.push_back(std::move(adapter));
}

// The other inputs are not saved, as Update rebuilds them. Adapters are saved without a count or
// name, so loading needs the same ones in the same order.
void IOPorts::DoState(PointerWrap& p)
{
  p.Do(m_status_switches);
  p.Do(m_generic_outputs);
  for (const auto& adapter : m_adapters)
    adapter->DoState(p);
}

// The port number also serves as pad, player and coin slot number. It stays below 2, within those
// arrays.
void SystemSwitchAdapter::Update()
{
  const SerialInterface::SerialInterfaceManager& si = m_system.GetSerialInterface();
  for (int port = 0; port < 2; ++port)
  {
    if (si.GetDeviceType(port) != SerialInterface::SIDEVICE_AM_BASEBOARD)
      continue;
    const GCPadStatus pad = GetPad(port);
    if (pad.switches & 0x01)
    {
      if (AMMediaboard::IsTestMenuAvailable())
        m_owner->m_system_switches |= 0x80;
      else
        OSD::AddMessage("Test menu is disabled due to missing SegaBoot.", 5000, 0xFFFF0000);
    }
    if (pad.switches & 0x02)
      m_owner->GetSwitchInputs(static_cast<std::size_t>(port))[0] |= 0x40;
    if (pad.switches & 0x04)
      m_owner->m_coin_flags[static_cast<std::size_t>(port)] = 1;
  }
}

// Each entry is button, byte, bit. Bit 0x40 of byte 0 is left out here and is the one
// SystemSwitchAdapter sets.
void DefaultControlsAdapter::Update()
{
  static constexpr SwitchMapping MAPPINGS[] = {
      {PadButton::START, 0, 0x80}, {PadButton::UP, 0, 0x20},    {PadButton::DOWN, 0, 0x10},
      {PadButton::LEFT, 0, 0x08},  {PadButton::RIGHT, 0, 0x04}, {PadButton::X, 0, 0x02},
      {PadButton::B, 0, 0x01},     {PadButton::A, 1, 0x80},
  };
  for (int player = 0; player < 2; ++player)
    MapButtons(GetPad(player), MAPPINGS,
               m_owner->GetSwitchInputs(static_cast<std::size_t>(player)));
}

void DualCardSlotAdapter::Update()
{
  static constexpr SwitchMapping MAPPINGS[] = {
      {PadButton::START, 0, 0x80}, {PadButton::LEFT, 0, 0x20}, {PadButton::UP, 0, 0x08},
      {PadButton::RIGHT, 0, 0x04}, {PadButton::A, 0, 0x02},    {PadButton::X, 0, 0x01},
      {PadButton::B, 1, 0x80},     {PadButton::Y, 1, 0x40},
  };
  // Bit 0x40 lets a card into the second reader. Once it goes off the card stays while 0x10 is on,
  // and is ejected when both are off. The first reader gets a card whenever it can take one.
  const u8 outputs = m_owner->m_generic_outputs[0];
  if (outputs & 0x40)
  {
    if (m_reader_b->CanInsertCard())
      m_reader_b->InsertCard();
  }
  else if (m_reader_b->HasCard() && !(outputs & 0x10))
  {
    m_reader_b->EjectCard();
  }
  if (m_reader_a->CanInsertCard())
    m_reader_a->InsertCard();

  // Read after the cards were moved, so the switches show the new state in the same update. Their
  // two bits are not used by MAPPINGS.
  ICCardReader* const readers[] = {m_reader_a, m_reader_b};
  for (std::size_t player = 0; player < 2; ++player)
  {
    const std::span<u8, 2> switches = m_owner->GetSwitchInputs(player);
    SetBit(switches[0], 0x10, readers[player]->HasCard());
    SetBit(switches[1], 0x20, readers[player]->IsEjecting());
    const GCPadStatus pad = GetPad(static_cast<int>(player));
    MapButtons(pad, MAPPINGS, switches);
    // Player 0 uses inputs 0 and 1, player 1 uses 2 and 3. The vertical axis is reversed, so a
    // centred stick at 128 gives 127 and then 0x7FFF, while the horizontal one gives 0x8000.
    m_owner->m_analog_inputs[2 * player] = WidenPadValue(static_cast<u8>(255 - pad.stick_y));
    m_owner->m_analog_inputs[2 * player + 1] = WidenPadValue(pad.stick_x);
  }
}

// Logs the change only. Cards are moved in Update, which looks at the current output state.
void DualCardSlotAdapter::OnGenericOutputsChanged(const OutputBytes& bits_set,
                                                  const OutputBytes& bits_cleared)
{
  static constexpr std::pair<u8, int> SLOTS[] = {{0x40, 1}, {0x10, 2}};
  for (const auto& [bit, slot] : SLOTS)
  {
    if ((bits_set[0] | bits_cleared[0]) & bit)
      INFO_LOG_FMT(SI_JVS, "JVS-IO: Slot {}: {}", slot,
                   (bits_set[0] & bit) ? "Locked" : "Unlocked");
  }
}

// Acts when a bit goes from off to on, so a bit that is held on does not eject the next card.
void CardEjectOutputAdapter::OnGenericOutputsChanged(const OutputBytes& bits_set,
                                                     const OutputBytes&)
{
  if (bits_set[0] & 0x80)
    m_reader_a->EjectCard();
  if (bits_set[0] & 0x20)
    m_reader_b->EjectCard();
}

void CardReaderControlsAdapter::Update()
{
  static constexpr SwitchMapping MAPPINGS[] = {
      {PadButton::START, 0, 0x80}, {PadButton::UP, 0, 0x20},    {PadButton::DOWN, 0, 0x10},
      {PadButton::LEFT, 0, 0x08},  {PadButton::RIGHT, 0, 0x04}, {PadButton::A, 0, 0x02},
      {PadButton::B, 0, 0x01},     {PadButton::L, 1, 0x80},
  };
  ICCardReader* const readers[] = {m_reader_a, m_reader_b};
  for (std::size_t player = 0; player < 2; ++player)
  {
    ICCardReader* const reader = readers[player];
    // A card returns by itself after an eject, once the reader's countdown has run out.
    if (reader->CanInsertCard())
      reader->InsertCard();
    const std::span<u8, 2> switches = m_owner->GetSwitchInputs(player);
    SetBit(switches[1], 0x40, reader->HasCard());
    MapButtons(GetPad(static_cast<int>(player)), MAPPINGS, switches);
  }
}

// Ejects when a bit goes from on to off. A bit that was never on ejects nothing.
void CardReaderControlsAdapter::OnGenericOutputsChanged(const OutputBytes&,
                                                        const OutputBytes& bits_cleared)
{
  if (bits_cleared[0] & 0x40)
    m_reader_a->EjectCard();
  if (bits_cleared[0] & 0x10)
    m_reader_b->EjectCard();
}

void DeckReaderControlsAdapter::Update()
{
  static constexpr SwitchMapping MAPPINGS[] = {
      {PadButton::START, 0, 0x80},
      {PadButton::B, 0, 0x08},
      {PadButton::A, 0, 0x04},
  };
  // The eject resets the count and starts the reader's countdown, so the check below can not put
  // the card back in the same update.
  if (m_reader->GetInsertCheckCount() >= 10)
    m_reader->EjectCard();
  if (m_reader->CanInsertCard())
    m_reader->InsertCard();
  MapButtons(GetPad(0), MAPPINGS, m_owner->GetSwitchInputs(0));
}
} // namespace Triforce
