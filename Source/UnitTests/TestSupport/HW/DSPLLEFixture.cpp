/*
 * Runs the low-level DSP emulator on a full machine with the shipped ROMs copied into the test's
 * own folder. SetUp places the files and settings before the machine starts. A test then either
 * boots the ROM and waits for its mail, or puts its own words into instruction memory with
 * RunProgram.
 */
#include "TestSupport/HW/DSPLLEFixture.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "AudioCommon/AudioCommon.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/DSP/DSPCore.h"
#include "Core/HW/DSP.h"

void DSPLLEFixture::SetUp()
{
  // BlockFixture::SetUp is bypassed because the ROM path and the LLE choice must be in place
  // before StartMachine; its unthrottled speed setting is therefore repeated below.
  ConsoleFixture::SetUp();
  m_saved_gc_path = File::GetUserPath(File::D_GCUSER_IDX);
  const std::string gc = m_folder / "GC";
  std::filesystem::create_directories(gc);
  for (const char* file : {"dsp_rom.bin", "dsp_coef.bin"})
    std::filesystem::copy_file(ShippedDSPRomFolder() + file, gc + "/" + file);
  File::SetUserPath(File::D_GCUSER_IDX, gc + "/");
  Config::SetCurrent(Config::MAIN_DSPHLE, false);
  Config::SetCurrent(Config::MAIN_AUDIO_BACKEND, std::string("No Audio Output"));
  StartMachine({.hardware = GuestMachine::Hardware::Full, .boot_translation = false});
  Config::SetCurrent(Config::MAIN_EMULATION_SPEED, 0.0f);
  AudioCommon::InitSoundStream(m_system);
  ASSERT_NE(m_system.GetDSP().GetDSPEmulator(), nullptr);
  // LLE() casts without a check and relies on this.
  ASSERT_TRUE(m_system.GetDSP().GetDSPEmulator()->IsLLE());
}

void DSPLLEFixture::TearDown()
{
  AudioCommon::ShutdownSoundStream(m_system);
  BlockFixture::TearDown();
  File::SetUserPath(File::D_GCUSER_IDX, m_saved_gc_path);
}

DSP::LLE::DSPLLE& DSPLLEFixture::LLE()
{
  return *static_cast<DSP::LLE::DSPLLE*>(m_system.GetDSP().GetDSPEmulator());
}

DSP::DSPState& DSPLLEFixture::State()
{
  return LLE().GetCore().GetDSPState();
}

// Bit 15 of the high half marks a waiting mail. With ticks = 5000 it is polled at 0, 2000 and
// 4000, then nullopt is returned.
std::optional<u32> DSPLLEFixture::WaitForMail(s64 ticks)
{
  constexpr s64 kStep = 2000;
  for (s64 waited = 0; waited <= ticks; waited += kStep)
  {
    if ((Read<u16>(kDSPBase + 0x04) & 0x8000) != 0)
      return ReadMail();
    AdvanceTicks(kStep);
  }
  return std::nullopt;
}

void DSPLLEFixture::Boot()
{
  SetControl(kControlInit | kControlReset);
  ASSERT_EQ(WaitForMail(), 0x8071FEEDu);
}

// The words must fit in instruction memory; those past the program keep their old contents.
void DSPLLEFixture::RunProgram(const std::vector<u16>& words)
{
  DSP::DSPState& s = State();
  // Instruction memory is write-protected outside this copy.
  s.iram->Protect(false);
  std::copy(words.begin(), words.end(), s.iram->Words());
  s.iram->Protect(true);
  // Analysis has to follow the copy, since it works on the new words.
  LLE().GetCore().GetAnalyzer().Analyze(s);
  // Blocks compiled from the old words are stale.
  LLE().GetCore().InvalidateJITCode();
  s.pc = 0;
  // Halt is cleared last, so execution starts at address 0 with everything in place.
  s.control_reg &= ~DSP::CR_HALT;
}
