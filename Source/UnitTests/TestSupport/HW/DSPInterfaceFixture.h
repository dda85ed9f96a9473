#pragma once
// The DSP interface of the started machine as a guest reaches it: the mailbox registers and the
// control register, whichever DSP emulator sits behind them.

#include "Common/CommonTypes.h"
#include "TestSupport/HW/BlockFixture.h"

class DSPInterfaceFixture : public BlockFixture
{
protected:
  static constexpr u32 kDSPBase = 0x0C005000;

  u16 Control();
  void SetControl(u16 value);
  void Mail(u32 mail);
  // Both halves of the mailbox from the DSP, high first.
  u32 ReadMail();
};
