/*
 * Passes the remote's register accesses to the devices on its I2C bus and does the bounded copying
 * their register banks share. Slaves are asked in the order they were added until one returns a
 * non-zero count, so that order decides between two that answer to the same address.
 */
#include "Core/HW/WiimoteEmu/I2CBus.h"

#include <algorithm>

namespace WiimoteEmu
{
namespace
{
int FittingCount(u8 addr, int count)
{
  // The upper limit is at least 1, as addr is at most 255: 16 bytes from 0xFA become 6, and a
  // negative count becomes 0.
  return std::clamp(count, 0, static_cast<int>(RegisterBank{}.size()) - addr);
}
} // namespace

int RegisterRead(const RegisterBank& registers, u8 addr, int count, u8* data_out)
{
  const int n = FittingCount(addr, count);
  std::copy_n(registers.begin() + addr, n, data_out);
  return n;
}

int RegisterWrite(RegisterBank& registers, u8 addr, int count, const u8* data_in)
{
  const int n = FittingCount(addr, count);
  std::copy_n(data_in, n, registers.begin() + addr);
  return n;
}

void I2CBus::AddSlave(I2CSlave* slave)
{
  m_slaves.push_back(slave);
}

void I2CBus::RemoveSlave(I2CSlave* slave)
{
  std::erase(m_slaves, slave);
}

void I2CBus::Reset()
{
  m_slaves.clear();
}

int I2CBus::BusRead(u8 slave_addr, u8 addr, int count, u8* data_out)
{
  for (I2CSlave* slave : m_slaves)
  {
    if (const int n = slave->BusRead(slave_addr, addr, count, data_out))
      return n;
  }
  return 0;
}

int I2CBus::BusWrite(u8 slave_addr, u8 addr, int count, const u8* data_in)
{
  for (I2CSlave* slave : m_slaves)
  {
    if (const int n = slave->BusWrite(slave_addr, addr, count, data_in))
      return n;
  }
  return 0;
}
} // namespace WiimoteEmu
