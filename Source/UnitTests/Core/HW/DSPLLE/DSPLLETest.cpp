// The low-level DSP as the DSP interface drives it: ROM files, time slices, the control register
// with reset, INIT and the external interrupt, the mailboxes, savestates and the factory.

#include "Core/HW/DSPLLE/DSPLLE.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Math/Hash.h"
#include "Core/Config/MainSettings.h"
#include "Core/DSP/DSPAnalyzer.h"
#include "Core/DSP/DSPEmulator.h"
#include "Core/DSP/DSPInterpreter.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DSPHLE/DSPHLE.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/DSP/DSPAssembler.h"
#include "TestSupport/HW/DSPLLEFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/TempFolder.h"

namespace
{
void WriteBigEndian(const std::string& path, const std::vector<u16>& words, std::size_t bytes)
{
  std::vector<char> data(bytes);
  for (std::size_t i = 0; i < words.size() && 2 * i + 1 < bytes; ++i)
  {
    data[2 * i] = static_cast<char>(words[i] >> 8);
    data[2 * i + 1] = static_cast<char>(words[i]);
  }
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
}

// A user GC folder of its own for an emulator made outside the machine.
class RomFolder
{
public:
  RomFolder() : m_saved(File::GetUserPath(File::D_GCUSER_IDX))
  {
    File::SetUserPath(File::D_GCUSER_IDX, m_folder.Path().string() + "/");
  }
  ~RomFolder() { File::SetUserPath(File::D_GCUSER_IDX, m_saved); }
  RomFolder(const RomFolder&) = delete;
  RomFolder& operator=(const RomFolder&) = delete;

  std::string operator/(const std::string& name) const { return m_folder / name; }

private:
  TempFolder m_folder;
  std::string m_saved;
};

TEST(DSPLLERomTest, RomFilesAreCheckedBeforeTheCoreStarts)
{
  AlertRecorder alerts;
  alerts.AnswerQuestions(false);
  RomFolder gc;
  {
    DSP::LLE::DSPLLE lle(Core::System::GetInstance());
    EXPECT_FALSE(lle.Initialize(false, false)) << "no ROM in either folder";
  }

  WriteBigEndian(gc / "dsp_rom.bin", {}, 8191);
  std::filesystem::copy_file(ShippedDSPRomFolder() + "dsp_coef.bin", gc / "dsp_coef.bin");
  {
    LogCapture log({"DSPLLE"});
    DSP::LLE::DSPLLE lle(Core::System::GetInstance());
    EXPECT_FALSE(lle.Initialize(false, false));
    EXPECT_TRUE(log.Contains(gc / "dsp_rom.bin" + " has a wrong size (8191, expected 8192)"));
  }

  // The shipped set is the accepted free set: no question.
  std::filesystem::copy_file(ShippedDSPRomFolder() + "dsp_rom.bin", gc / "dsp_rom.bin",
                             std::filesystem::copy_options::overwrite_existing);
  {
    // The settings layer the choice goes into.
    LogCapture layers;
    Config::SetBase(Config::MAIN_DSP_JIT, false);
    DSP::LLE::DSPLLE lle(Core::System::GetInstance());
    ASSERT_TRUE(lle.Initialize(false, true));
    Config::SetBase(Config::MAIN_DSP_JIT, true);
    EXPECT_TRUE(alerts.texts().empty()) << alerts.texts().front();
    EXPECT_FALSE(lle.IsOnThread()) << "the interpreter never runs on a thread of its own";
    EXPECT_EQ(lle.GetCore().GetDSPState().pc, 0x8000);
    lle.Shutdown();
  }
  DSP::LLE::DSPLLE lle(Core::System::GetInstance());
  ASSERT_TRUE(lle.Initialize(false, true));
  EXPECT_TRUE(lle.GetCore().IsJITCreated());
  EXPECT_TRUE(lle.IsOnThread()) << "the recompiler runs on the DSP thread when asked to";
  lle.StopThread();
  lle.Shutdown();
}

// The lookup tables exist before the reset analyses the ROM, so the first boot of a process
// already knows the ROM's loop ends.
TEST(DSPLLERomTest, RomLoopsRightAfterInitialize)
{
  AlertRecorder alerts;
  alerts.AnswerQuestions(false);
  RomFolder gc;
  const std::vector<u16> rom = AssembleDSPOrFail(R"(
        bloopi #0x03, last
        nop
last:   iar $AR0
        halt)",
                                                 0x8000);
  WriteBigEndian(gc / "dsp_rom.bin", rom, 8192);
  WriteBigEndian(gc / "dsp_coef.bin", {}, 4096);

  DSP::LLE::DSPLLE lle(Core::System::GetInstance());
  ASSERT_TRUE(lle.Initialize(false, false));
  EXPECT_TRUE(alerts.Saw("Your DSP ROMs have incorrect hashes.")) << "a user's own set asks";
  DSP::DSPCore& core = lle.GetCore();
  EXPECT_TRUE(core.GetAnalyzer().IsLoopEnd(0x8003));
  core.GetDSPState().control_reg = 0;
  lle.Update(6 * 100);
  EXPECT_EQ(core.GetDSPState().r.ar[0], 3) << "the loop body ran three times";
  lle.Shutdown();
}

TEST(DSPLLEFactoryTest, TheFlagChoosesTheEmulator)
{
  Core::System& system = Core::System::GetInstance();
  EXPECT_FALSE(DSP::CreateDSPEmulator(system, true)->IsLLE());
  EXPECT_TRUE(DSP::CreateDSPEmulator(system, false)->IsLLE());
}

class DSPLLETest : public DSPLLEFixture
{
protected:
  DSP::Interpreter::Interpreter& Interpreter() { return LLE().GetCore().GetInterpreter(); }
};

TEST_F(DSPLLETest, UpdateRunsOneCycleForEverySixTicks)
{
  // A loop no idle signature matches.
  RunProgram(AssembleDSPOrFail(R"(
loop:   iar $AR0
        nop
        jmp loop)"));
  // Three instructions a pass, counted in AR0.
  State().r.wr[0] = 0xFFFF;
  const u16 before = State().r.ar[0];
  LLE().Update(5);
  EXPECT_EQ(State().r.ar[0], before);
  LLE().Update(static_cast<int>(LLE().UpdatePeriod()));
  EXPECT_EQ(static_cast<u16>(State().r.ar[0] - before), 2100 / 3);
}

TEST_F(DSPLLETest, ControlRegisterResetsInitsAndInterrupts)
{
  // Reset: back to the ROM.
  State().pc = 0x0123;
  SetControl(kControlInit | kControlReset | 0x0004);
  EXPECT_EQ(State().pc, 0x8000);
  EXPECT_EQ(Control() & 0x0C07, 0x0804);

  // INIT: clearing bit 0x0800 copies 4 KiB from guest 0x81000000 into IRAM and runs it, with
  // bit 0x0400 set for 130 time-base ticks.
  const std::vector<u16> init = AssembleDSPOrFail(R"(
        lri $AX0.L, #0x4321
        sr @0x0010, $AX0.L
        halt)");
  for (std::size_t i = 0; i < init.size(); ++i)
    m_system.GetMemory().Write_U16(init[i], 0x01000000 + 2 * static_cast<u32>(i));
  {
    LogCapture log({"DSPLLE"});
    SetControl(0x0000);
    EXPECT_TRUE(log.Contains("DSP_CONTROL INIT"));
  }
  EXPECT_EQ(State().pc, 0);
  EXPECT_EQ(State().iram->Words()[0], init[0]);
  EXPECT_EQ(
      State().iram_crc,
      Common::HashRotateXor(m_system.GetMemory().GetPointerForRange(0x01000000, 0x1000), 0x1000));
  EXPECT_NE(Control() & 0x0400, 0);
  // Two DSP slices: the interface hands each slice's cycles over at the next.
  AdvanceTicks(2 * LLE().UpdatePeriod() + 12 * 131);
  EXPECT_EQ(Control() & 0x0400, 0);
  EXPECT_EQ(State().dram->Words()[0x10], 0x4321);

  // The external interrupt, with SR allowing it: exception 7 at once.
  RunProgram(AssembleDSPOrFail("loop: jmp loop"));
  State().r.sr |= DSP::SR_EXT_INT_ENABLE;
  SetControl(0x0002);
  EXPECT_EQ(State().pc, 0x000E);
  EXPECT_EQ(State().control_reg & DSP::CR_EXTERNAL_INT, 0);
  EXPECT_EQ(State().r.sr & DSP::SR_EXT_INT_ENABLE, 0);
}

TEST_F(DSPLLETest, MailboxesFromTheCPUSide)
{
  LogCapture log({"DSPLLE"});
  LLE().WriteMailboxHigh(true, 0x1234);
  LLE().WriteMailboxLow(true, 0x5678);
  LLE().WriteMailboxHigh(true, 0x1111);
  LLE().WriteMailboxHigh(false, 0x2222);
  LLE().WriteMailboxLow(false, 0x3333);
  EXPECT_EQ(LLE().ReadMailboxHigh(true), 0x1111) << "the high half is overwritten";
  EXPECT_EQ(State().PeekMailbox(DSP::kDSPMailbox), 0u);
  const std::string text = log.Take();
  EXPECT_NE(text.find("Mailbox isn't empty ... strange"), std::string::npos);
  const std::string refused = "CPU can't write to DSP mailbox";
  const std::size_t first = text.find(refused);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find(refused, first + 1), std::string::npos) << "both halves are refused";
}

TEST_F(DSPLLETest, SavestatesReanalyseTheLoadedCode)
{
  // A whole IRAM of code, so that the loaded IRAM hashes like the upload.
  std::vector<u16> code = AssembleDSPOrFail(R"(
        bloopi #0x02, last
        nop
last:   iar $AR1
        halt)");
  code.resize(DSP::kIRAMWords, 0x0021);
  for (std::size_t i = 0; i < code.size(); ++i)
    m_system.GetMemory().Write_U16(code[i], 0x00200000 + 2 * static_cast<u32>(i));
  DSP::DSPState& s = State();
  s.WriteHWRegister(0xFFCE, 0x0020);
  s.WriteHWRegister(0xFFCF, 0x0000);
  s.WriteHWRegister(0xFFCD, 0x0000);
  s.WriteHWRegister(0xFFC9, 0x0002);
  s.WriteHWRegister(0xFFCB, 0x2000);
  const u32 crc = s.iram_crc;
  ASSERT_TRUE(LLE().GetCore().GetAnalyzer().IsLoopEnd(0x0003));

  std::vector<u8> saved = ExpectRoundTrip(LLE());
  // Other code replaces it; the load brings the first back, analysed.
  s.WriteHWRegister(0xFFCF, 0x0040);
  s.WriteHWRegister(0xFFCB, 0x0010);
  ASSERT_NE(s.iram_crc, crc);
  LogCapture log({"DSPLLE"});
  ASSERT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { LLE().DoState(p); }));
  EXPECT_EQ(s.iram_crc, crc);
  EXPECT_TRUE(log.Contains(fmt::format("g_dsp.iram_crc: {:08x}", crc)));
  EXPECT_TRUE(LLE().GetCore().GetAnalyzer().IsLoopEnd(0x0003));
}

TEST_F(DSPLLETest, AnHLESavestateIsRefused)
{
  DSP::HLE::DSPHLE hle(m_system);
  ASSERT_TRUE(hle.Initialize(false, false));
  std::vector<u8> hle_state = SaveToBuffer([&hle](PointerWrap& p) { hle.DoState(p); });
  const std::vector<u8> before = SaveToBuffer([this](PointerWrap& p) { LLE().DoState(p); });

  LogCapture log({"DSPLLE"});
  EXPECT_FALSE(LoadFromBuffer(hle_state, [this](PointerWrap& p) { LLE().DoState(p); }));
  EXPECT_TRUE(log.Contains("State is incompatible with current DSP engine. Aborting load state."));
  EXPECT_EQ(SaveToBuffer([this](PointerWrap& p) { LLE().DoState(p); }), before);
}

// Random code on the whole machine: its DMAs, accelerator reads, interrupt requests, jumps
// anywhere and stack overruns are carried out or logged, and every slice ends.
TEST_F(DSPLLETest, RandomCodeOnTheMachineRunsItsSlices)
{
  for (u32 seed = 0; seed < 8; ++seed)
  {
    std::mt19937 random(seed);
    std::vector<u16> code(DSP::kIRAMWords);
    for (u16& word : code)
      word = static_cast<u16>(random());
    RunProgram(code);
    for (int slice = 0; slice < 10; ++slice)
    {
      State().control_reg &= ~DSP::CR_HALT;
      LLE().Update(static_cast<int>(LLE().UpdatePeriod()));
    }
    EXPECT_EQ(LLE().GetCore().GetCoreState(), DSP::State::Running);
  }
  // Wild DMA addresses meet the memory manager's warnings.
  m_alerts.clear();
}

// The free ROM answers the boot protocol mail for mail as the HLE boot ROM microcode does.
TEST_F(DSPLLETest, BootTranscriptEqualsTheHLEBootRom)
{
  const std::vector<u32> script = {0x00001234, 0xCDD10002, 0x80F3A001, 0x00200000,
                                   0x80F3A002, 0x00000002, 0x00005678};
  const auto transcript = [this, &script]
  {
    std::vector<u32> mails;
    SetControl(kControlInit | kControlReset);
    if (const auto greeting = WaitForMail())
      mails.push_back(*greeting);
    for (const u32 mail : script)
    {
      Mail(mail);
      if (const auto answer = WaitForMail(20000))
        mails.push_back(*answer);
    }
    return mails;
  };
  const std::vector<u32> lle = transcript();
  EXPECT_EQ(lle, (std::vector<u32>{0x8071FEED, 0xFEEE1234, 0xFEEE0002, 0xFEEE5678}));

  m_system.GetDSP().Reinit(true);
  ASSERT_FALSE(m_system.GetDSP().GetDSPEmulator()->IsLLE());
  EXPECT_EQ(transcript(), lle);
  m_system.GetDSP().Reinit(false);
}
} // namespace
