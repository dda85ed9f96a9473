#pragma once

#include "Common/CommonTypes.h"
#include "Core/HW/Triforce/IOPorts.h"
#include "Core/HW/Triforce/SerialDevice.h"

namespace Triforce
{
// The F-Zero AX cabinet's wheel on serial port A: four-byte packets with an XOR check byte.
class FZeroAXSteeringWheel final : public SerialDevice
{
public:
  void Update() override;
  void DoState(PointerWrap& p) override;

  u8 GetMode() const { return m_mode; }
  s8 GetPosition() const { return m_position; }

private:
  u8 m_mode = 0;
  s8 m_position = 0;
};

// The Mario Kart Arcade GP wheel on serial port A: ten-byte packets answered with status texts.
class MarioKartGPSteeringWheel final : public SerialDevice
{
public:
  void Update() override;
  void DoState(PointerWrap& p) override;

  void ResetReplies() { m_reply_step = 0; }

private:
  u8 m_reply_step = 0;
};

// The touch panel on serial port B: a report from the C-stick on every transfer.
class Touchscreen final : public SerialDevice
{
public:
  // Reads the pads where the I/O ports read them.
  explicit Touchscreen(const IOPorts* io_ports) : m_io_ports(io_ports) {}
  void Update() override;

private:
  const IOPorts* m_io_ports;
};

class FZeroAXControlsAdapter final : public IOAdapter
{
public:
  explicit FZeroAXControlsAdapter(const FZeroAXSteeringWheel* wheel) : m_wheel(wheel) {}
  void Update() override;
  void OnGenericOutputsChanged(const OutputBytes& bits_set,
                               const OutputBytes& bits_cleared) override;

private:
  const FZeroAXSteeringWheel* m_wheel;
};

// The seat's force feedback motor reports through two switch bytes.
class FZeroAXFeedbackAdapter final : public IOAdapter
{
public:
  void Update() override;
  void DoState(PointerWrap& p) override;

private:
  u32 m_counter = 0;
  u8 m_value = 0xF0;
};

class FZeroAXFixedSwitchAdapter final : public IOAdapter
{
public:
  void Update() override;
};

class MarioKartGPControlsAdapter final : public IOAdapter
{
public:
  explicit MarioKartGPControlsAdapter(MarioKartGPSteeringWheel* wheel) : m_wheel(wheel) {}
  void Update() override;
  void OnGenericOutputsChanged(const OutputBytes& bits_set,
                               const OutputBytes& bits_cleared) override;

private:
  MarioKartGPSteeringWheel* m_wheel;
};
} // namespace Triforce
