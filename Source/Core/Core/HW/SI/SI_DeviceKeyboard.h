#pragma once

#include <array>

#include "Core/HW/SI/SI_Device.h"

struct KeyboardStatus;

namespace SerialInterface
{
// A GameCube keyboard: each report carries up to three held keys, a message counter the guest
// advances and a check byte.
class CSIDevice_Keyboard : public ISIDevice
{
public:
  static constexpr u32 kKeyboardID = 0x08200000;

  CSIDevice_Keyboard(Core::System& system, SIDeviceType device, int device_number);

  int RunBuffer(u8* buffer, int request_length) override;
  PollResult GetData(u32& hi, u32& low) override;
  void SendCommand(u32 command, u8 poll) override;
  void DoState(PointerWrap& p) override;

  // The key codes of the first three held keys in report order, zero past the last.
  static std::array<u8, 3> MapKeys(const KeyboardStatus& status);

protected:
  // The emulated keyboard of this device's port.
  virtual KeyboardStatus ReadKeyboardStatus() const;

private:
  // Key 0, key 1, key 2 and the check byte of a fresh report.
  std::array<u8, 4> MakeReport() const;

  u8 m_counter = 0;
};
} // namespace SerialInterface
