#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "Common/CommonTypes.h"
#include "InputCommon/GCPadStatus.h"

class PointerWrap;

namespace Core
{
class System;
}

namespace Triforce
{
class ICCardReader;
class IOPorts;

using OutputBytes = std::array<u8, 4>;

// Turns an 8-bit pad value into a 16-bit analog input: v becomes v * 256, plus 255 when odd.
u16 WidenPadValue(u8 value);

// Writes the emulated pads into the I/O ports before every transfer and hears about changes of
// the generic outputs (lamps, locks, card mechanisms).
class IOAdapter
{
public:
  IOAdapter() = default;
  virtual ~IOAdapter();
  IOAdapter(const IOAdapter&) = delete;
  IOAdapter& operator=(const IOAdapter&) = delete;

  virtual void Update();
  virtual void DoState(PointerWrap& p);
  virtual void OnGenericOutputsChanged(const OutputBytes& bits_set,
                                       const OutputBytes& bits_cleared);

protected:
  friend class IOPorts;
  GCPadStatus GetPad(int pad) const;

  IOPorts* m_owner = nullptr;
};

// The baseboard's switch, analog, coin and output lines. The inputs are rebuilt by the adapters
// at every transfer; the status switches and the generic outputs persist.
class IOPorts
{
public:
  static constexpr std::size_t PLAYER_COUNT = 2;
  static constexpr std::size_t ANALOG_COUNT = 8;
  static constexpr std::size_t COIN_SLOTS = 2;
  using PadSource = std::function<GCPadStatus(int)>;

  IOPorts();
  ~IOPorts();
  IOPorts(const IOPorts&) = delete;
  IOPorts& operator=(const IOPorts&) = delete;

  void Update();
  // The player's two switch bytes. Players past the two the board has read as a scratch pair
  // that is zeroed on every call, so a switch read for more players answers them with zeros.
  std::span<u8, 2> GetSwitchInputs(std::size_t player_index);
  void SetGenericOutputs(std::span<const u8> bytes);
  void ResetGenericOutputs();
  void AddAdapter(std::unique_ptr<IOAdapter> adapter);
  void DoState(PointerWrap& p);

  // Where the adapters read the pads: the emulated GameCube pads unless replaced.
  void SetPadSource(PadSource source) { m_pad_source = std::move(source); }
  GCPadStatus GetPad(int pad) const;

  std::array<u8, 2> m_status_switches{0xFF, 0xFF};
  u8 m_system_switches = 0;
  std::array<std::array<u8, 2>, PLAYER_COUNT> m_player_switches{};
  std::array<u16, ANALOG_COUNT> m_analog_inputs{};
  OutputBytes m_generic_outputs{};
  std::array<u8, COIN_SLOTS> m_coin_flags{};

private:
  void NotifyOutputsChanged(const OutputBytes& bits_set, const OutputBytes& bits_cleared);

  std::vector<std::unique_ptr<IOAdapter>> m_adapters;
  std::array<u8, 2> m_absent_player{};
  PadSource m_pad_source;
};

// Test, Service and Coin of the pads of the SI ports that hold the baseboard.
class SystemSwitchAdapter final : public IOAdapter
{
public:
  explicit SystemSwitchAdapter(Core::System& system) : m_system(system) {}
  void Update() override;

private:
  Core::System& m_system;
};

// Two players' buttons from pads 0 and 1.
class DefaultControlsAdapter final : public IOAdapter
{
public:
  void Update() override;
};

// The base of the adapters that work the baseboard's two IC card readers.
class TwoCardReaderAdapter : public IOAdapter
{
public:
  TwoCardReaderAdapter(ICCardReader* reader_a, ICCardReader* reader_b)
      : m_reader_a(reader_a), m_reader_b(reader_b)
  {
  }

protected:
  ICCardReader* m_reader_a;
  ICCardReader* m_reader_b;
};

// Two IC card slots with locks, their sticks on analog inputs 0-3.
class DualCardSlotAdapter final : public TwoCardReaderAdapter
{
public:
  using TwoCardReaderAdapter::TwoCardReaderAdapter;
  void Update() override;
  void OnGenericOutputsChanged(const OutputBytes& bits_set,
                               const OutputBytes& bits_cleared) override;
};

// Output bits that push the cards out of the two readers.
class CardEjectOutputAdapter final : public TwoCardReaderAdapter
{
public:
  using TwoCardReaderAdapter::TwoCardReaderAdapter;
  void OnGenericOutputsChanged(const OutputBytes& bits_set,
                               const OutputBytes& bits_cleared) override;
};

// Two card readers, each player's card present as a switch, ejected by clearing its output bit.
class CardReaderControlsAdapter final : public TwoCardReaderAdapter
{
public:
  using TwoCardReaderAdapter::TwoCardReaderAdapter;
  void Update() override;
  void OnGenericOutputsChanged(const OutputBytes& bits_set,
                               const OutputBytes& bits_cleared) override;
};

// The deck unit's card reader: the card goes back in after ten insert checks found it.
class DeckReaderControlsAdapter final : public IOAdapter
{
public:
  explicit DeckReaderControlsAdapter(ICCardReader* reader) : m_reader(reader) {}
  void Update() override;

private:
  ICCardReader* m_reader;
};

namespace PadButton
{
constexpr u16 LEFT = 0x0001;
constexpr u16 RIGHT = 0x0002;
constexpr u16 DOWN = 0x0004;
constexpr u16 UP = 0x0008;
constexpr u16 Z = 0x0010;
constexpr u16 R = 0x0020;
constexpr u16 L = 0x0040;
constexpr u16 A = 0x0100;
constexpr u16 B = 0x0200;
constexpr u16 X = 0x0400;
constexpr u16 Y = 0x0800;
constexpr u16 START = 0x1000;
} // namespace PadButton

// One pad button and the switch bit it sets: byte 0 or 1 of a player's pair.
struct SwitchMapping
{
  u16 button;
  u8 byte;
  u8 bit;
};
void MapButtons(const GCPadStatus& pad, std::span<const SwitchMapping> mappings,
                std::span<u8, 2> switches);
void SetBit(u8& byte, u8 bit, bool on);
// Info log "JVS-IO: {name}: ON/OFF" for each named lamp bit of output byte 0 that changed.
struct Lamp
{
  u8 bit;
  const char* name;
};
void LogLamps(std::span<const Lamp> lamps, const OutputBytes& bits_set,
              const OutputBytes& bits_cleared);
} // namespace Triforce
