/*
 * Maps the mailbox and control registers to 16-bit guest accesses, splitting and joining 32-bit
 * mails.
 */
#include "TestSupport/HW/DSPInterfaceFixture.h"

u16 DSPInterfaceFixture::Control()
{
  return Read<u16>(kDSPBase + 0x0A);
}

void DSPInterfaceFixture::SetControl(u16 value)
{
  Write<u16>(kDSPBase + 0x0A, value);
}

void DSPInterfaceFixture::Mail(u32 mail)
{
  Write<u16>(kDSPBase + 0x00, static_cast<u16>(mail >> 16));
  Write<u16>(kDSPBase + 0x02, static_cast<u16>(mail));
}

u32 DSPInterfaceFixture::ReadMail()
{
  // A separate statement fixes the order, since the operands of | may be evaluated in either
  // order.
  const u32 high = Read<u16>(kDSPBase + 0x04);
  return (high << 16) | Read<u16>(kDSPBase + 0x06);
}
