#pragma once

#include <array>
#include <vector>

#include "Common/CommonTypes.h"

namespace WiimoteEmu
{
// One device on the remote's I2C bus. Each answers with the bytes it read or wrote, 0 when the
// slave address is not its own or it does not answer.
class I2CSlave
{
public:
  virtual ~I2CSlave() = default;

  virtual int BusRead(u8 slave_addr, u8 addr, int count, u8* data_out) = 0;
  virtual int BusWrite(u8 slave_addr, u8 addr, int count, const u8* data_in) = 0;
};

// Every slave keeps 256 registers; an access copies what fits from the address on.
using RegisterBank = std::array<u8, 256>;
int RegisterRead(const RegisterBank& registers, u8 addr, int count, u8* data_out);
int RegisterWrite(RegisterBank& registers, u8 addr, int count, const u8* data_in);

// The slave addresses of the remote's devices (7-bit).
constexpr u8 kEepromSlaveAddress = 0x50;
constexpr u8 kSpeakerSlaveAddress = 0x51;
constexpr u8 kExtensionSlaveAddress = 0x52;
constexpr u8 kCameraSlaveAddress = 0x58;

// The slaves in the order they are asked; the bus does not own them.
class I2CBus
{
public:
  void AddSlave(I2CSlave* slave);
  // Every entry equal to it.
  void RemoveSlave(I2CSlave* slave);
  void Reset();

  // The first slave's non-zero answer, 0 when none answered.
  int BusRead(u8 slave_addr, u8 addr, int count, u8* data_out);
  int BusWrite(u8 slave_addr, u8 addr, int count, const u8* data_in);

private:
  std::vector<I2CSlave*> m_slaves;
};
} // namespace WiimoteEmu
