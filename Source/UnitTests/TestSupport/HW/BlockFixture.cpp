/*
 * Gives hardware tests register access with the width chosen at run time, and runs tables of
 * register cases over it. Widths are in bits.
 */
#include "TestSupport/HW/BlockFixture.h"

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/ProcessorInterface.h"

void BlockFixture::SetUp()
{
  HardwareFixture::SetUp();
  // Unthrottled: emulated fields pass as fast as the host runs them.
  Config::SetCurrent(Config::MAIN_EMULATION_SPEED, 0.0f);
}

// A width other than 8 or 16 is read as 32 bits; narrower results are zero-extended.
u32 BlockFixture::ReadWidth(u32 address, int width)
{
  switch (width)
  {
  case 8:
    return Read<u8>(address);
  case 16:
    return Read<u16>(address);
  default:
    return Read<u32>(address);
  }
}

void BlockFixture::WriteWidth(u32 address, int width, u32 value)
{
  switch (width)
  {
  case 8:
    Write<u8>(address, static_cast<u8>(value));
    break;
  case 16:
    Write<u16>(address, static_cast<u16>(value));
    break;
  default:
    Write<u32>(address, value);
    break;
  }
}

// Rows run in order on one machine, so a row sees what earlier rows wrote.
void BlockFixture::CheckRegisters(std::span<const RegisterCase> cases)
{
  for (const RegisterCase& c : cases)
  {
    if (c.write)
      WriteWidth(c.address, c.width, c.written);
    EXPECT_EQ(ReadWidth(c.address, c.width), c.expected)
        << c.what << " at " << std::hex << c.address;
  }
}

// With several bits in cause, one raised bit is enough.
bool BlockFixture::InterruptRaised(u32 cause) const
{
  return (m_system.GetProcessorInterface().GetInterruptCause() & cause) != 0;
}
