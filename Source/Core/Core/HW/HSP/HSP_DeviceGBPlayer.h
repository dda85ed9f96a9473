/*
 * Declares the GB Player device and the interface through which it drives a Game Boy Advance core.
 * The device owns one core, answers port accesses from its own registers and hands commands to the
 * core, which is here the null one.
 */
#pragma once

#include <array>
#include <memory>

#include "Common/CommonTypes.h"
#include "Core/HW/HSP/HSP_Device.h"

namespace HSP
{
// The null core's constructor takes the device by reference before that class is defined.
class CHSPDevice_GBPlayer;

// The Game Boy Advance behind the GB Player.
class IGBPlayerCore
{
public:
  // Needed because the device destroys its core through a pointer to this interface.
  virtual ~IGBPlayerCore() = default;
  virtual void Reset() = 0;
  virtual void Stop() = 0;
  virtual bool IsRunning() = 0;
  virtual bool IsHalted() = 0;
  virtual void SetKeys(u16 keys) = 0;
  virtual u8 ReadByte() = 0;
  virtual void WriteByte(u8 value) = 0;
  virtual u32 ReadWord() = 0;
  virtual void WriteWord(u32 value) = 0;
  virtual void DoState(PointerWrap& p) = 0;
};

// No GBA is emulated: every query and read answers false or 0, every command is ignored.
class NullGBPlayerCore final : public IGBPlayerCore
{
public:
  NullGBPlayerCore(Core::System& system, CHSPDevice_GBPlayer& player);
  void Reset() override {}
  void Stop() override {}
  bool IsRunning() override { return false; }
  bool IsHalted() override { return false; }
  void SetKeys(u16) override {}
  u8 ReadByte() override { return 0; }
  void WriteByte(u8) override {}
  u32 ReadWord() override { return 0; }
  void WriteWord(u32) override {}
  void DoState(PointerWrap&) override {}
};

class CHSPDevice_GBPlayer final : public IHSPDevice
{
public:
  explicit CHSPDevice_GBPlayer(Core::System& system);
  ~CHSPDevice_GBPlayer() override;

  void Read(u32 address, u8* destination) override;
  void Write(u32 address, const u8* source) override;
  void DoState(PointerWrap& p) override;

private:
  void UpdateInterrupt();

  Core::System& m_system;
  std::array<u8, 32> m_id_block{};
  // Bits 2 to 7 come from writes; the low two are refreshed from the core on reads.
  u8 m_control = 0;
  u16 m_interrupt_flags = 0;
  std::array<u16, 1024> m_word_buffer{};
  std::array<u8, 1024> m_byte_buffer{};
  // Declared last, so the registers are initialised before a core receives the device and outlive
  // it.
  std::unique_ptr<IGBPlayerCore> m_core;
};
} // namespace HSP
