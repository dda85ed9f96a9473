// The boot of an extracted game folder through the emulated boot ROM: a main.dol and an
// apploader built by powerpc-linux-gnu-gcc, the apploader run by the interpreter.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Boot/Boot.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "DiscIO/Volume/Volume.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "GuestMachine.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/TempFolder.h"

namespace
{
const std::string kGuestDir = VELMORA_TEST_BINARY_DIR "/guest/";

// The number is patched into the last word of the apploader's code, so each value is part of the
// agreement with the guest binary and can't be renumbered on this side alone.
enum class Variant : u32
{
  Normal = 0,
  MainNeverFinishes = 1,
};

// apploader.img: the 0x20-byte header (date, entry, code size, trailer size) and the code.
std::vector<u8> MakeApploaderImage(Variant variant)
{
  std::vector<u8> code = DiscTest::ReadFile(kGuestDir + "apploader.bin");
  EXPECT_GE(code.size(), 4u);
  // One apploader.bin serves both variants: its last four bytes hold the variant word, which is
  // overwritten here, big-endian, before the code is copied into the image.
  DiscTest::PutBE32(code, code.size() - 4, static_cast<u32>(variant));
  std::vector<u8> image(0x20 + code.size(), 0);
  const std::string date = "2026/12/26";
  // The ten characters fill bytes 0 to 9. Bytes 0x0A to 0x0F keep the zeros the image was created
  // with.
  std::copy(date.begin(), date.end(), image.begin());
  // GameCube apploaders are loaded at 0x81200000, so this entry is the first byte of the code that
  // follows the header.
  DiscTest::PutBE32(image, 0x10, 0x81200000);
  DiscTest::PutBE32(image, 0x14, static_cast<u32>(code.size()));
  DiscTest::PutBE32(image, 0x18, 0);
  std::copy(code.begin(), code.end(), image.begin() + 0x20);
  return image;
}

// Holds what the boot tests share: a machine with full hardware, a temporary folder for the game
// and the user files, and a recorder for alerts. Tests build a game with MakeGame, then boot it
// and look at registers, RAM, log and alerts.
class EmulatedBS2Test : public ConsoleFixture
{
protected:
  void SetUp() override
  {
    ConsoleFixture::SetUp();
    // The user folder is moved into the temporary folder before the machine starts, so files
    // written under it don't land in a real user folder.
    File::SetUserPath(File::D_USER_IDX, (m_folder.Path() / "user/").string());
    StartMachine({
        .hardware = GuestMachine::Hardware::Full,
        .boot_translation = false,
    });
  }

  void TearDown() override
  {
    // The hook map and the SConfig singleton outlive a test, so hooks and game metadata left by a
    // boot would reach the next one. The disc is taken out while the machine still exists, before
    // the base class tears down.
    HLE::ClearHookMap();
    m_system.GetDVDInterface().SetDisc(nullptr, {});
    SConfig::GetInstance().ResetRunningGameMetadata();
    ConsoleFixture::TearDown();
  }

  // An extracted game of that region with our main.dol and apploader; returns sys/main.dol.
  std::filesystem::path MakeGame(u32 country, Variant variant, bool streaming = false)
  {
    const std::filesystem::path root = m_folder.Path() / "game";
    const std::filesystem::path dol = DiscTest::MakeGameFolder(root, {});
    if (streaming)
    {
      // Streaming on, buffer size byte 0.
      std::vector<u8> header = DiscTest::ReadFile(root / "sys/boot.bin");
      header[8] = 1;
      // A zero size byte still counts as streaming on: the PAL case boots with it and expects the
      // log to report a buffer size of 10.
      header[9] = 0;
      DiscTest::WriteFile(root / "sys/boot.bin", header);
    }
    std::vector<u8> bi2(0x2000, 0);
    // The country word at 0x18 is the one non-zero field of bi2.bin. The region cases pass 1 for
    // NTSC and 2 for PAL and expect different stack pointers and video modes.
    DiscTest::PutBE32(bi2, 0x18, country);
    DiscTest::WriteFile(root / "sys/bi2.bin", bi2);
    DiscTest::WriteFile(root / "sys/apploader.img", MakeApploaderImage(variant));
    // Replaces the main.dol that MakeGameFolder put there. The file lies in sys, so callers can
    // reach the other system files through the returned path's parent.
    DiscTest::WriteFile(dol, DiscTest::ReadFile(kGuestDir + "boot_game.dol"));
    return dol;
  }

  // Gets false both when the metadata can't be set and when the boot itself fails. A folder that
  // isn't recognised as a disc also records a test failure, so a test that expects false can't
  // pass just because its game was built wrongly.
  bool Boot(const std::filesystem::path& dol)
  {
    std::unique_ptr<BootParameters> boot = BootParameters::GenerateFromPath(dol.string());
    if (!boot || !std::holds_alternative<BootParameters::DiscBoot>(boot->parameters))
    {
      ADD_FAILURE() << "the extracted game does not open as a disc";
      return false;
    }
    // This reads *boot, so it has to come before the move that hands the parameters to BootUp.
    if (!SConfig::GetInstance().SetPathsAndGameMetadata(m_system, *boot))
      return false;
    Core::CPUThreadGuard guard(m_system);
    return CBoot::BootUp(m_system, guard, std::move(boot));
  }

  u32 Read32(u32 address)
  {
    // The guard lasts for this one read. The address goes through the MMU, so tests pass guest
    // addresses such as 0x80000020.
    Core::CPUThreadGuard guard(m_system);
    return PowerPC::MMU::HostRead_U32(guard, address);
  }

  TempFolder m_folder;
  AlertRecorder m_alerts;
  // Refers to the state inside m_system. The base class is constructed first, so m_system is there
  // when this is bound.
  PowerPC::PowerPCState& m_ppc = m_system.GetPPCState();
};

// One region's input and expected results: country and streaming shape the game folder, while the
// registers, the word at 0x800000CC and the streaming log line are what the boot must produce.
struct RegionCase
{
  const char* name;
  u32 country;
  u32 r1, r2, r13;
  u32 video_mode;
  bool streaming;
  const char* streaming_line;
};

// The parameter is added in a class of its own, so that the plain EmulatedBS2Test tests can stay
// TEST_F and need no region.
class EmulatedBS2RegionTest : public EmulatedBS2Test,
                              public ::testing::WithParamInterface<RegionCase>
{
};

TEST_P(EmulatedBS2RegionTest, TheApploaderLoadsTheDolAndThePCReachesItsEntry)
{
  const RegionCase& region = GetParam();
  const std::filesystem::path dol_path =
      MakeGame(region.country, Variant::Normal, region.streaming);
  const std::vector<u8> dol = DiscTest::ReadFile(kGuestDir + "boot_game.dol");

  // Capturing starts before the boot and ends with Take, so the text checks below see the boot's
  // lines and none from the program run at the end.
  LogCapture log({"BOOT", "OSREPORT_HLE", "DVD"});
  ASSERT_TRUE(Boot(dol_path));
  const std::string text = log.Take();

  // The disc is in the drive, whose state follows a disc-ID read.
  EXPECT_TRUE(m_system.GetDVDInterface().IsDiscInside());
  EXPECT_EQ(m_system.GetDVDInterface().GetDrivePhase(), DVD::DrivePhase::ReadyNoReads);
  EXPECT_NE(text.find(region.streaming_line), std::string::npos) << text;

  // The DOL header holds the entry point at 0xE0. The boot stops there without running the game,
  // which lets the registers be checked exactly as the program would receive them.
  EXPECT_EQ(m_ppc.pc, Common::GetBE32(dol, 0xE0));
  EXPECT_EQ(m_ppc.gpr[1], region.r1);
  EXPECT_EQ(m_ppc.gpr[2], region.r2);
  EXPECT_EQ(m_ppc.gpr[13], region.r13);
  // The mask is FP (0x2000), IR (0x20), DR (0x10) and RI (0x02): floating point, both address
  // translations and recoverable exceptions must be on. Other MSR bits are not checked.
  EXPECT_EQ(m_ppc.msr & 0x2032u, 0x2032u);

  // The disc header and the boot ROM's low-memory words.
  EXPECT_EQ(m_system.GetMemory().GetString(0, 6), "DKVN35");
  EXPECT_EQ(Read32(0x80000020), 0x0D15EA5Eu);
  EXPECT_EQ(Read32(0x80000028), m_system.GetMemory().GetRamSizeReal());
  EXPECT_EQ(Read32(0x8000002C), 0x10000006u);
  EXPECT_EQ(Read32(0x800000CC), region.video_mode);
  EXPECT_EQ(Read32(0x800000D0), 0x01000000u);
  // Bus clock and CPU clock in Hz; the CPU runs at three times the bus, 3 x 162 MHz = 486 MHz.
  EXPECT_EQ(Read32(0x800000F8), 162000000u);
  EXPECT_EQ(Read32(0x800000FC), 486000000u);
  // 0x4C000064 is the rfi instruction: the exception vector at 0x300 holds a bare return.
  EXPECT_EQ(Read32(0x80000300), 0x4C000064u);

  // Every DOL section is in RAM, as the file holds it, and its read is logged.
  EXPECT_NE(text.find("Faking GC BS2..."), std::string::npos);
  // The word at 0x420 of the disc header is the disc offset of main.dol. The folder is opened
  // again as a disc to get it, because the volume lays out the files and the DVD log speaks in
  // disc offsets.
  const u32 dol_offset = DiscIO::CreateDisc(dol_path.string())
                             ->ReadSwapped<u32>(0x420, DiscIO::PARTITION_NONE)
                             .value();
  size_t sections = 0;
  // A DOL has 18 section slots, 7 text and 11 data, in three parallel tables: file offsets at
  // 0x00, addresses at 0x48 and sizes at 0x90. A size of 0 marks an unused slot.
  for (size_t i = 0; i < 18; ++i)
  {
    const u32 offset = Common::GetBE32(dol, i * 4);
    const u32 address = Common::GetBE32(dol, 0x48 + i * 4);
    const u32 size = Common::GetBE32(dol, 0x90 + i * 4);
    if (size == 0)
      continue;
    ++sections;
    std::vector<u8> in_ram(size);
    m_system.GetMemory().CopyFromEmu(in_ram.data(), address, size);
    EXPECT_TRUE(std::equal(in_ram.begin(), in_ram.end(), dol.begin() + offset)) << i;
    // The logged offset counts from the start of the disc. With main.dol at 0x2000 and a section
    // at 0x100 in it, the line would say 00002100.
    const std::string line = fmt::format("DVDRead: offset: {:08x}   memOffset: {:08x}   length: {}",
                                         dol_offset + offset, address, size);
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // Without this, a DOL with no used slot would pass the loop with nothing compared.
  EXPECT_GT(sections, 0u);
  EXPECT_NE(text.find("DVDRead: offset: 00000420   memOffset: 81300100   length: 32"),
            std::string::npos);

  // The apploader's report calls went through the report hook, which is gone again.
  EXPECT_NE(text.find("| apploader init ok 17"), std::string::npos) << text;
  EXPECT_NE(text.find("| apploader loaded 18 sections"), std::string::npos);
  // 0x81300000 is the address to probe for the report hook. False means that no hook replaces a
  // function there any more, so the game can use that memory for its own code.
  EXPECT_FALSE(HLE::TryReplaceFunction(m_system.GetPPCSymbolDB(), 0x81300000,
                                       PowerPC::CoreMode::Interpreter));
  EXPECT_TRUE(m_alerts.texts().empty());

  // The program itself runs from there.
  const GuestMachine::RunResult result = GuestMachine::RunUntilHalt(m_system, 1'000'000);
  EXPECT_EQ(result.reason, GuestMachine::StopReason::Halted);
}

// Streaming is paired with PAL, so two cases cover both regions and both streaming log lines. The
// lambda makes the region's name the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Regions, EmulatedBS2RegionTest,
                         ::testing::Values(RegionCase{"NTSC", 1, 0x81566550, 0x81465CC0, 0x81465320,
                                                      0, false, "DTK disabled"},
                                           RegionCase{"PAL", 2, 0x815EDCA8, 0x814B5B20, 0x814B4FC0,
                                                      1, true, "DTK enabled: buffer size 10"}),
                         [](const ::testing::TestParamInfo<RegionCase>& info)
                         { return info.param.name; });

TEST_F(EmulatedBS2Test, AnApploaderThatNeverFinishesFailsTheBoot)
{
  // main asks for reads for ever: the boot gives up after its limit of calls.
  EXPECT_FALSE(Boot(MakeGame(1, Variant::MainNeverFinishes)));
  EXPECT_TRUE(m_alerts.Saw("apploader did not finish"))
      << ::testing::PrintToString(m_alerts.texts());
  // The failed boot has to remove the report hook too, not just the successful one.
  EXPECT_FALSE(HLE::TryReplaceFunction(m_system.GetPPCSymbolDB(), 0x81300000,
                                       PowerPC::CoreMode::Interpreter));

  // A function that never returns is stopped at its step limit (the apploader's functions get
  // CBoot::kApploaderStepLimit steps; a small one here).
  m_system.GetMemory().Write_U32(0x48000000, 0x00003100); // b .
  // With MSR at 0 address translation is off, so the pc 0x3100 fetches the same physical address
  // that was just written.
  m_ppc.msr = 0;
  EXPECT_FALSE(CBoot::RunGuestFunction(m_system, 0x00003100, 1000));
  EXPECT_EQ(m_ppc.pc, 0x00003100u);
  // One that returns does so to address 0.
  m_system.GetMemory().Write_U32(0x4E800020, 0x00003200); // blr
  EXPECT_TRUE(CBoot::RunGuestFunction(m_system, 0x00003200, 1000));
  EXPECT_EQ(m_ppc.pc, 0u);
}

// Starts from a valid game for each case and breaks one thing in it, so a failure can be put down
// to that one change.
TEST_F(EmulatedBS2Test, BrokenGameFoldersFailTheBoot)
{
  struct Case
  {
    const char* name;
    void (*damage)(const std::filesystem::path& sys);
  };
  const Case cases[] = {
      {"apploader of size 0",
       [](const std::filesystem::path& sys)
       {
         std::vector<u8> image = DiscTest::ReadFile(sys / "apploader.img");
         DiscTest::PutBE32(image, 0x14, 0);
         DiscTest::WriteFile(sys / "apploader.img", image);
       }},
      {"apploader larger than RAM",
       [](const std::filesystem::path& sys)
       {
         std::vector<u8> image = DiscTest::ReadFile(sys / "apploader.img");
         DiscTest::PutBE32(image, 0x14, 0x7FFFFFFF);
         DiscTest::WriteFile(sys / "apploader.img", image);
       }},
      {"apploader entry 0xFFFFFFFF",
       [](const std::filesystem::path& sys)
       {
         std::vector<u8> image = DiscTest::ReadFile(sys / "apploader.img");
         DiscTest::PutBE32(image, 0x10, 0xFFFFFFFF);
         DiscTest::WriteFile(sys / "apploader.img", image);
       }},
      {"missing apploader.img",
       [](const std::filesystem::path& sys) { std::filesystem::remove(sys / "apploader.img"); }},
      {"truncated main.dol",
       [](const std::filesystem::path& sys)
       {
         std::vector<u8> dol = DiscTest::ReadFile(sys / "main.dol");
         // 0x80 bytes end before the size table at 0x90 and the entry point at 0xE0, so the header
         // itself is incomplete.
         dol.resize(0x80);
         DiscTest::WriteFile(sys / "main.dol", dol);
       }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A fresh folder keeps one case's damage, such as a removed file, out of the next.
    std::filesystem::remove_all(m_folder.Path() / "game");
    const std::filesystem::path dol = MakeGame(1, Variant::Normal);
    c.damage(dol.parent_path());
    LogCapture log({"BOOT", "DIO"});
    // The steps of Boot are repeated here because that helper reports a folder that doesn't open
    // as a disc as a test failure. In this test, failing at that point is as acceptable as failing
    // in the metadata or in BootUp.
    std::unique_ptr<BootParameters> boot = BootParameters::GenerateFromPath(dol.string());
    bool booted = false;
    if (boot && SConfig::GetInstance().SetPathsAndGameMetadata(m_system, *boot))
    {
      Core::CPUThreadGuard guard(m_system);
      booted = CBoot::BootUp(m_system, guard, std::move(boot));
    }
    const std::string text = log.Take();
    EXPECT_FALSE(booted);
    // The user learns why: an alert or an error line.
    EXPECT_TRUE(!m_alerts.texts().empty() || text.find(" E[BOOT]") != std::string::npos) << text;
    // The recorder lives as long as the fixture; an alert left in it would satisfy the check above
    // for the next case.
    m_alerts.clear();
  }
}
} // namespace
