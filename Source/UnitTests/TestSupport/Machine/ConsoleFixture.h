#pragma once

// The start every machine fixture shares: a current-run settings layer for the test, the test's
// thread declared as the CPU thread, and a guest machine started with the fixture's options.
// TearDown undoes it all, so that the next test starts from the same defaults.
//
// A Wii started while the test has chosen no NAND root gets a scratch root and configuration
// folder of its own, so that the kernel's devices keep their files (SYSCONF, the Bluetooth
// list's backup) inside the test's folder.

#include <optional>

#include <gtest/gtest.h>

#include "Core/System.h"
#include "GuestMachine.h"
#include "TestSupport/TempFolder.h"

class ConsoleFixture : public ::testing::Test
{
protected:
  // The layer and the CPU thread; the machine is started by the fixture's SetUp.
  void SetUp() override;
  void TearDown() override;

  // Shuts down the machine running, if any, and starts one with the options.
  void StartMachine(const GuestMachine::MachineOptions& options);

  std::optional<GuestMachine::Machine> m_machine;
  Core::System& m_system = Core::System::GetInstance();

private:
  std::optional<TempFolder> m_scratch;
};
