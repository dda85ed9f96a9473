#pragma once
// The low-level DSP of the started machine, booted from the project's free ROM set in a scratch
// GC folder, driven as a guest would through the DSP interface's registers.

#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/HW/DSPLLE/DSPLLE.h"
#include "TestSupport/DSP/FreeDSPRom.h"
#include "TestSupport/HW/DSPInterfaceFixture.h"
#include "TestSupport/TempFolder.h"

class DSPLLEFixture : public DSPInterfaceFixture
{
protected:
  static constexpr u16 kControlInit = 0x0800;
  static constexpr u16 kControlReset = 0x0001;

  void SetUp() override;
  void TearDown() override;

  DSP::LLE::DSPLLE& LLE();
  DSP::DSPState& State();

  // The DSP's next mail, letting emulated time pass until it comes; nullopt when none comes
  // within that many CPU ticks.
  std::optional<u32> WaitForMail(s64 ticks = 10'000'000);
  // Out of reset with halt cleared, past the ROM's greeting.
  void Boot();
  // Loads DSP words into IRAM at 0 and runs them from there, halt cleared.
  void RunProgram(const std::vector<u16>& words);

  std::string m_saved_gc_path;
  TempFolder m_folder;
};
