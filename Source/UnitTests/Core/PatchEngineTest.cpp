// The game INI's frame patches and cheat codes: the line and section readers, the enable lists,
// and a compiled guest program that finds them written again on every field.

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Core/ActionReplay.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/Config/NetPlaySettings.h"
#include "Core/ConfigLoaders/NetPlayConfigLoader.h"
#include "Core/ConfigManager.h"
#include "Core/GeckoCode.h"
#include "Core/HLE/HLE.h"
#include "Core/PatchEngine.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/TempFolder.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace
{
using PatchEngine::PatchWidth;
using PatchEngine::PatchWrite;
using PowerPC::MMU;

// The stream is a temporary that is destroyed at the end of its statement, which flushes and
// closes the file before Load opens it.
Common::IniFile IniFrom(const TempFolder& folder, const std::string& name, const std::string& text)
{
  const std::string path = folder / name;
  std::ofstream(path) << text;
  Common::IniFile ini;
  ini.Load(path);
  return ini;
}

TEST(PatchLineTest, ParsesTheEntryForms)
{
  struct Case
  {
    const char* line;
    // Holds no value where the line must be refused as a whole.
    std::optional<PatchWrite> write;
  };
  const PatchWrite nop{PatchWidth::Dword, 0x80003100, 0x60000000, 0, false};
  // Numbers follow their prefix, so 010 is octal and gives address 8, and they must fit 32 bits
  // without a sign. Blanks around a separator and a capital in the width refuse the line. A fourth
  // field is the value to compare with and makes the write conditional; a fifth is ignored.
  const Case cases[] = {
      {"0x80003100:dword:0x60000000", nop},
      {"0x80003100=dword:0x60000000", nop},
      {"0x80003100 : dword : 0x60000000", std::nullopt},
      {"0x80003100:dword :0x60000000", std::nullopt},
      {"2147483648:byte:255", PatchWrite{PatchWidth::Byte, 0x80000000, 255, 0, false}},
      {"010:word:0x10", PatchWrite{PatchWidth::Word, 8, 0x10, 0, false}},
      {"0x80003100:dword:4294967296", std::nullopt},
      {"0x80003100:dword:4294967295", PatchWrite{PatchWidth::Dword, 0x80003100, 0xFFFFFFFF}},
      {"0x80003100:Byte:1", std::nullopt},
      {"0x80003100:word:0x1234:0x5678",
       PatchWrite{PatchWidth::Word, 0x80003100, 0x1234, 0x5678, true}},
      {"0x80003100:word:0x1234:0x5678:extra",
       PatchWrite{PatchWidth::Word, 0x80003100, 0x1234, 0x5678, true}},
      {"0x80003100:word:0x1234:zz", std::nullopt},
      {"0x80003100:word", std::nullopt},
      {"-1:byte:1", std::nullopt},
      {"0x80003100:dword:0x6000000g", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PatchEngine::ParsePatchLine(c.line), c.write) << c.line;
}

TEST(PatchSectionTest, ReadsBothDocumentsAndTheirEnableLists)
{
  const TempFolder folder;
  // The name Twice appears twice on purpose: entries with the same name stay separate patches. An
  // unreadable line is skipped without losing the patch around it.
  const Common::IniFile default_ini = IniFrom(folder, "default.ini",
                                              "[OnFrame]\n"
                                              "0x80000000:byte:1\n" // before any name: dropped
                                              "$Twice\n"
                                              "0x80000010:byte:1 # a comment\n"
                                              "$Empty\n"
                                              "$Twice\n"
                                              "bad line\n"
                                              "0x80000020:word:2\n"
                                              "$Disabled both ways\n"
                                              "0x80000030:dword:3\n"
                                              "$Trailing name\n"
                                              "[OnFrame_Enabled]\n"
                                              "$Twice\n"
                                              "$Empty\n"
                                              "$Disabled both ways\n"
                                              "[OnFrame_Disabled]\n"
                                              "$Disabled both ways\n");
  // The user's list names Twice once and switches off both patches of that name, since the lists
  // match by name.
  const Common::IniFile local_ini = IniFrom(folder, "local.ini",
                                            "[OnFrame]\n"
                                            "$Mine\n"
                                            "0x80000040:byte:4\n"
                                            "[OnFrame_Disabled]\n"
                                            "$Twice\n");
  std::vector<PatchEngine::GamePatch> patches;
  PatchEngine::ReadPatchSection("OnFrame", patches, default_ini, local_ini);

  struct Expected
  {
    const char* name;
    size_t writes;
    bool enabled;
    bool enabled_by_default;
    bool user_defined;
  };
  // Twice is on by default but turned off by the user's file, so its two flags differ. Where one
  // file both enables and disables a name, disabling wins. Empty keeps its place without writes
  // because another name follows it, while the last name of the default file, also without writes,
  // gives no patch.
  const Expected expected[] = {
      {"Twice", 1, false, true, false}, {"Empty", 0, true, true, false},
      {"Twice", 1, false, true, false}, {"Disabled both ways", 1, false, false, false},
      {"Mine", 1, false, false, true},
  };
  // Must stop the test on failure, because the loop below indexes the expected rows by the number
  // of patches read.
  ASSERT_EQ(patches.size(), std::size(expected));
  for (size_t i = 0; i < patches.size(); ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(patches[i].name, expected[i].name);
    EXPECT_EQ(patches[i].writes.size(), expected[i].writes);
    EXPECT_EQ(patches[i].enabled, expected[i].enabled);
    EXPECT_EQ(patches[i].enabled_by_default, expected[i].enabled_by_default);
    EXPECT_EQ(patches[i].user_defined, expected[i].user_defined);
  }
  EXPECT_EQ(patches[0].writes[0].address, 0x80000010u);
  EXPECT_EQ(patches[2].writes[0], (PatchWrite{PatchWidth::Word, 0x80000020, 2, 0, false}));
}

// The guest program's cells and the patches and codes that write them.
constexpr u32 kCells = 0x80300000;
// The addresses are spelled out here but must stay in step with kCells: the frame patches use the
// words at offsets 0 to 8, the Action Replay code those from 8 to 0x14, and the Gecko code 0x18
// and 0x1C. Marker and Conditional words are listed as enabled, Off is not, and the plus sign
// switches the Gecko code on without a list. A changed value or offset must be followed in the
// expectations of the tests below.
constexpr const char* kGameIni = "[OnFrame]\n"
                                 "$Marker\n"
                                 "0x80300000:dword:0xCAFEBABE\n"
                                 "$Conditional words\n"
                                 "0x80300004:word:0x1234:0x5678\n"
                                 "0x80300006:word:0x2222:0x5678\n"
                                 "$Off\n"
                                 "0x80300008:word:0x12345678\n"
                                 "[OnFrame_Enabled]\n"
                                 "$Marker\n"
                                 "$Conditional words\n"
                                 "[ActionReplay]\n"
                                 "$Cells\n"
                                 "0430000C 0BADF00D\n"
                                 "86300008 00000003\n"
                                 "00000000 80300010\n"
                                 "00000010 02040001\n"
                                 "00300014 0000030A\n"
                                 "[ActionReplay_Enabled]\n"
                                 "$Cells\n"
                                 "[Gecko]\n"
                                 "+$Cells [Tests]\n"
                                 "04300018 600DC0DE\n"
                                 "0230001C 0001BEEF\n";

// Leaves a machine with the game INI on disk and the guest program in memory, but with no title
// loaded yet. Each test calls OnNewTitleLoad itself, because the state of the machine at that
// moment is part of what is tested.
class PatchEngineGuestTest : public ConsoleFixture
{
protected:
  void SetUp() override
  {
    ConsoleFixture::SetUp();
    // The user folder is moved into the temporary folder before the INI is written, so the file
    // lands there and not in the real settings. Its name is the game id given to the machine
    // below, which is how title load finds it.
    File::SetUserPath(File::D_USER_IDX, m_folder / "user/");
    File::CreateFullPath(File::GetUserPath(File::D_GAMESETTINGS_IDX));
    std::ofstream(File::GetUserPath(File::D_GAMESETTINGS_IDX) + "VPTE01.ini") << kGameIni;

    GuestMachine::MachineOptions options;
    options.hardware = GuestMachine::Hardware::Full;
    options.game_id = "VPTE01";
    StartMachine(options);
    Config::SetCurrent(Config::MAIN_ENABLE_CHEATS, true);

    std::string error;
    const auto image =
        GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/patch_guest.dol", error);
    // A fatal failure in SetUp makes GoogleTest skip the test body, and it also guards the
    // dereference of image below.
    ASSERT_TRUE(image) << error;
    ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  }

  void TearDown() override
  {
    // Patches and hooks are reached through free functions and not through the machine, so they
    // are dropped here and do not reach the next test.
    PatchEngine::Shutdown();
    HLE::ClearHookMap();
    ConsoleFixture::TearDown();
  }

  u32 Read32(u32 address) { return MMU::HostRead_U32(Core::CPUThreadGuard(m_system), address); }

  TempFolder m_folder;
};

// Title load with data translation off writes nothing; the fields that follow write every
// patch and code again after the guest cleared them, each round alike, and the program, which
// the Gecko code handler interrupts every field, still runs to its end.
TEST_F(PatchEngineGuestTest, PatchesAndCodesAreWrittenEveryField)
{
  {
    const Core::CPUThreadGuard guard(m_system);
    // The value comes before the address in this call. The pattern differs from the marker the
    // patch writes, so an early write would show.
    MMU::HostWrite_U32(guard, 0xFFFFFFFF, kCells);
    // Clearing the DR bit makes title load hold back its first write. The bit is set again before
    // the program runs.
    m_system.GetPPCState().msr &= ~MSR::DR;
    SConfig::GetInstance().OnNewTitleLoad(guard);
    m_system.GetPPCState().msr |= MSR::DR;
  }
  EXPECT_EQ(Read32(kCells), 0xFFFFFFFFu);
  const std::vector<PatchEngine::GamePatch>& patches = PatchEngine::GetFramePatches();
  // The list also holds the disabled patch; being on or off is a flag of the patch, not a matter
  // of membership.
  ASSERT_EQ(patches.size(), 3u);
  EXPECT_EQ(ActionReplay::CountActiveCodes(), 1u);
  EXPECT_EQ(Gecko::CountActiveCodes(), 1u);

  // The words read below are what the program stored while running, so they mean something only if
  // it reached its end.
  ASSERT_EQ(GuestMachine::RunFree(*m_machine, 200'000'000).reason,
            GuestMachine::StopReason::Halted);
  for (u32 round = 0; round < 3; ++round)
  {
    SCOPED_TRACE(round);
    // Each round leaves a copy of the eight cells, 32 bytes, so round 2 starts at 0x80002040 and
    // base + 12 shows the cell at kCells + 12.
    const u32 base = 0x80002000 + round * 32;
    EXPECT_EQ(Read32(base), 0xCAFEBABEu);
    // The matching compare writes, the other keeps the guest's value.
    EXPECT_EQ(Read32(base + 4), 0x12341111u);
    // The float add; the disabled patch on the same word writes nothing.
    EXPECT_EQ(Read32(base + 8), 0x40900000u); // 1.5 + 3.0
    EXPECT_EQ(Read32(base + 12), 0x0BADF00Du);
    // The code starts at 0x10 and adds 2 for each of four bytes one address apart: 10, 12, 14, 16.
    EXPECT_EQ(Read32(base + 16), 0x10121416u); // fill and slide
    // The count of 3 means three more bytes after the first, so 0A fills the whole word.
    EXPECT_EQ(Read32(base + 20), 0x0A0A0A0Au); // byte fill
    // The Gecko code handler's writes.
    EXPECT_EQ(Read32(base + 24), 0x600DC0DEu);
    // A halfword write with a repeat count of 1 stores BEEF twice.
    EXPECT_EQ(Read32(base + 28), 0xBEEFBEEFu);
  }
}

// With translation on at title load the patches are written at once.
TEST_F(PatchEngineGuestTest, TitleLoadWritesAtOnceWithTranslationOn)
{
  const Core::CPUThreadGuard guard(m_system);
  SConfig::GetInstance().OnNewTitleLoad(guard);
  EXPECT_EQ(MMU::HostRead_U32(guard, kCells), 0xCAFEBABEu);
  // The cheat codes wait for the first field.
  EXPECT_EQ(MMU::HostRead_U32(guard, kCells + 8), 0u);
}

// Title load shows how many patches and cheats are on; cheats count only while switched on.
TEST_F(PatchEngineGuestTest, TitleLoadShowsTheCounts)
{
  // Both rounds load the title on the same machine, so a load that added to the old lists would
  // raise the count of patches above 2. The two patches are those enabled in the INI; the two
  // cheats are one Action Replay and one Gecko code.
  for (const bool cheats : {true, false})
  {
    SCOPED_TRACE(cheats);
    Config::SetCurrent(Config::MAIN_ENABLE_CHEATS, cheats);
    // Without this the cheat line of the first round would still be counted in the second.
    OSD::ClearMessages();
    SConfig::GetInstance().OnNewTitleLoad(Core::CPUThreadGuard(m_system));
    const std::vector<std::string> texts = OSD::GetMessageTexts();
    EXPECT_EQ(std::ranges::count(texts, "2 game patch(es) enabled"), 1);
    EXPECT_EQ(std::ranges::count(texts, "2 cheat(s) enabled"), cheats ? 1 : 0);
  }
  OSD::ClearMessages();
}

// The per-field pass refuses a stack whose back chain does not lead upwards.
TEST_F(PatchEngineGuestTest, FieldPassWaitsForASaneStack)
{
  {
    const Core::CPUThreadGuard guard(m_system);
    SConfig::GetInstance().OnNewTitleLoad(guard);
    // Title load ran with translation on and has already written the marker, so it is wiped to
    // make a later write visible.
    MMU::HostWrite_U32(guard, 0, kCells);
    m_system.GetPPCState().gpr[1] = 0x80380000;
    // The word at the stack pointer is the back chain. It points from 0x80380000 down to
    // 0x80370000, while callers' frames lie at higher addresses.
    MMU::HostWrite_U32(guard, 0x80370000, 0x80380000);
  }
  EXPECT_FALSE(PatchEngine::ApplyFramePatches(m_system));
  EXPECT_EQ(Read32(kCells), 0u);
  {
    const Core::CPUThreadGuard guard(m_system);
    // A frame above with a return address into the program's text.
    MMU::HostWrite_U32(guard, 0x80390000, 0x80380000);
    // The return address sits four bytes into the frame above, so the pass needs both a rising
    // chain and this word.
    MMU::HostWrite_U32(guard, 0x80003100, 0x80390004);
  }
  EXPECT_TRUE(PatchEngine::ApplyFramePatches(m_system));
  EXPECT_EQ(Read32(kCells), 0xCAFEBABEu);
}

// A netplay joiner with synchronised codes runs the host's codes, installed as its synced lists,
// and not its own: the session's layer sets the override.
TEST_F(PatchEngineGuestTest, NetplayJoinerRunsTheSyncedCodesInPlaceOfItsOwn)
{
  NetPlay::NetSettings session;
  session.enable_cheats = true;
  session.sync_codes = true;
  session.is_hosting = false;
  // The layer takes part in each later settings lookup until it is removed by type below.
  Config::AddLayer(ConfigLoaders::MakeNetPlayConfigLoader(session));
  ASSERT_TRUE(Config::Get(Config::SESSION_CHEAT_SYNC_OVERRIDE));
  Gecko::GeckoCode synced;
  synced.name = "Synced Codes";
  synced.enabled = true;
  // Targets the same word as the player's own Gecko code but with another value, so the stored
  // word tells which list ran.
  synced.lines = {{0x04300018, 0x5EC0DE00, ""}};
  Gecko::StoreSyncedCodes({synced});
  // An empty list counts as synchronised too: it must leave no Action Replay code active, not let
  // the player's own back in. Both lists are stored before title load, which decides what becomes
  // active.
  ActionReplay::StoreSyncedCodes({});
  {
    const Core::CPUThreadGuard guard(m_system);
    m_system.GetPPCState().msr &= ~MSR::DR;
    SConfig::GetInstance().OnNewTitleLoad(guard);
    m_system.GetPPCState().msr |= MSR::DR;
  }
  EXPECT_EQ(Gecko::CountActiveCodes(), 1u);
  EXPECT_EQ(ActionReplay::CountActiveCodes(), 0u);
  const GuestMachine::StopReason stop = GuestMachine::RunFree(*m_machine, 200'000'000).reason;
  // The layer and the synced codes are removed before the result is asserted, because a failed
  // ASSERT leaves the function at once and would carry them into the next test.
  Config::RemoveLayer(Config::LayerType::NetPlay);
  Gecko::StoreSyncedCodes({});
  ASSERT_EQ(stop, GuestMachine::StopReason::Halted);
  for (u32 round = 0; round < 3; ++round)
  {
    SCOPED_TRACE(round);
    const u32 base = 0x80002000 + round * 32;
    // The synced code's word; the player's own Action Replay and Gecko writes are absent.
    EXPECT_EQ(Read32(base + 24), 0x5EC0DE00u);
    EXPECT_NE(Read32(base + 28), 0xBEEFBEEFu);
    EXPECT_NE(Read32(base + 12), 0x0BADF00Du);
    // The game's own patches still apply.
    EXPECT_EQ(Read32(base), 0xCAFEBABEu);
  }
}
} // namespace
