#pragma once

// The whole hardware started by HW::Init with the interpreter core, on the test's thread
// declared as the CPU thread; shut down after each test.

#include <algorithm>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/HW.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestMachine.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Machine/ConsoleFixture.h"

class HardwareFixture : public ConsoleFixture
{
protected:
  void SetUp() override;

  // Lets emulated time pass as if the CPU had executed that many cycles, running the events
  // that fall due at each slice end.
  void AdvanceTicks(s64 ticks);

  // A register access through the MMIO table (u8, u16 or u32).
  template <typename T> T Read(u32 address);
  template <typename T> void Write(u32 address, T value);

  AlertRecorder m_alerts;
  PowerPC::PowerPCState& m_ppc = m_system.GetPPCState();
};
