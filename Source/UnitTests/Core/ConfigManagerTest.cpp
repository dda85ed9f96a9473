/*
 * Checks how SConfig turns title metadata and boot parameters into a running configuration:
 * identity, region, console flags, boot ROM path, language and per-game settings. Every test gets
 * a temporary user folder and a fresh Base layer; settings go into that layer as text and game INI
 * files into the folder before the call that reads them. SConfig and Core::System are process-wide
 * instances, so a test that checks a flag first sets it to the opposite value or boots something
 * that changes it. Boots that fail are judged by their return value, the captured log and an
 * identity that stays at its placeholder.
 */
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Core/Boot/Boot.h"
#include "Core/Boot/DolReader.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/System.h"
#include "DiscIO/Volume/Volume.h"
#include "GuestMachine.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TempFolder.h"

namespace
{
class ConfigManagerTest : public testing::Test
{
protected:
  // The order matters: the user path comes first so that later lookups land in the temporary
  // folder, and the layer table is emptied so that no layer of an earlier test outranks the Base
  // values. The Base layer is in place before SConfig starts.
  void SetUp() override
  {
    File::SetUserPath(File::D_USER_IDX, m_folder / "user/");
    Config::ClearLayers();
    Config::Init();
    m_base = std::make_shared<Config::Layer>(Config::LayerType::Base);
    Config::InsertLayer(m_base);
    SConfig::Init(Core::System::GetInstance());
  }
  // Undoes SetUp in reverse, so the layers still exist while SConfig shuts down.
  void TearDown() override
  {
    SConfig::Shutdown();
    Config::ClearLayers();
  }

  // Writes the raw text into the layer, as a settings file would supply it, which also allows
  // values no typed setter would offer, such as language "200". The write bypasses Config's own
  // setters, so the change has to be announced by hand.
  void SetBaseText(const Config::Location& location, const std::string& text)
  {
    m_base->Set(location, text);
    Config::OnConfigChanged();
  }

  // The file name is simply appended, so the folder path must end in a separator. A failed ASSERT
  // here leaves only this helper; the calling test records the failure and runs on.
  static void WriteGameIni(const std::string& name, const std::string& text)
  {
    const std::string path = File::GetUserPath(File::D_GAMESETTINGS_IDX) + name;
    ASSERT_TRUE(File::CreateFullPath(path));
    ASSERT_TRUE(File::WriteStringToFile(path, text));
  }

  TempFolder m_folder;
  std::shared_ptr<Config::Layer> m_base;
};

// A DOL image: empty and valid, too short to be valid, or with a move to HID4 in its only
// text section.
std::vector<u8> TestDol(bool valid, bool wii)
{
  // The last header field, the entry point at 0xE0, ends at 0xE4, so 0xE3 bytes are one too few.
  if (!valid)
    return std::vector<u8>(0xE3, 0);
  // A 0x100-byte header plus room for one instruction. Left at zero, every section has size 0,
  // which makes the empty but valid image.
  std::vector<u8> dol(0x104, 0);
  if (wii)
  {
    Common::PutBE32(dol, 0x00, 0x100);       // text 0 at file offset 0x100
    Common::PutBE32(dol, 0x48, 0x80003100);  // loaded at 0x80003100
    Common::PutBE32(dol, 0x90, 4);           // four bytes long
    // The two halves of the register field hold 19 and 31, giving 31 * 32 + 19 = 1011, the number
    // of HID4. This one instruction is what makes OtherBootKinds expect a Wii program.
    Common::PutBE32(dol, 0x100, 0x7C93FBA6); // mtspr HID4, r4
  }
  return dol;
}

// The reader is built from bytes in memory, so the path need not exist on disk; it only supplies
// the name from which the game ID is made.
BootParameters Executable(const std::string& path, bool valid, bool wii)
{
  return BootParameters(
      BootParameters::ExecutableBoot{path, std::make_unique<DolReader>(TestDol(valid, wii))});
}
} // namespace

TEST_F(ConfigManagerTest, MetadataInstallsGameLayersOnChange)
{
  SConfig& config = SConfig::GetInstance();
  EXPECT_EQ(config.GetGameID(), "00000000");
  EXPECT_EQ(Config::GetLayer(Config::LayerType::LocalGame), nullptr);

  WriteGameIni("GVLE01.ini", "[Video_Settings]\nMSAA = 4\n");
  LogCapture log;
  config.SetRunningGameMetadata("GVLE01", "GVLE01", 0, 0, DiscIO::Region::NTSC_U);
  // Holding the shared pointer keeps this layer alive, so a replacement could not reuse its
  // address and pass the identity comparisons below.
  const std::shared_ptr<Config::Layer> local = Config::GetLayer(Config::LayerType::LocalGame);
  ASSERT_NE(local, nullptr);
  EXPECT_NE(Config::GetLayer(Config::LayerType::DefaultGame), nullptr);
  EXPECT_EQ(Config::Get(Config::GFX_MSAA), 4u);
  EXPECT_EQ(config.m_debugger_game_id, "GVLE01");

  // The same metadata again must change nothing: the layer object stays the same and the title is
  // logged once, not twice.
  config.SetRunningGameMetadata("GVLE01", "GVLE01", 0, 0, DiscIO::Region::NTSC_U);
  EXPECT_EQ(Config::GetLayer(Config::LayerType::LocalGame), local) << "installed once";
  EXPECT_EQ(log.Count("Active title:"), 1u);

  config.ResetRunningGameMetadata();
  EXPECT_EQ(config.GetGameID(), "00000000");
  EXPECT_TRUE(config.GetTitleName().empty());
  EXPECT_EQ(Config::GetLayer(Config::LayerType::LocalGame), local) << "removal is the caller's";
}

TEST_F(ConfigManagerTest, DebuggerID)
{
  SConfig& config = SConfig::GetInstance();
  // With no GameTDB ID, the debugger ID is built from the title ID: its upper and lower 32 bits in
  // hexadecimal, joined by an underscore.
  config.SetRunningGameMetadata("HAXX", "", 0x00010001484158ABull, 1, DiscIO::Region::PAL);
  EXPECT_EQ(config.m_debugger_game_id, "00010001_484158AB");
  // Metadata set from a bare game ID replaces the whole previous title, so the debugger ID of the
  // call above must be gone.
  config.SetRunningGameMetadata(SConfig::MakeGameID("demo.elf"));
  EXPECT_EQ(config.GetGameID(), "ID-demo");
  EXPECT_EQ(config.m_debugger_game_id, "");
  // Only the last extension is cut off, and a name without one is kept whole.
  EXPECT_EQ(SConfig::MakeGameID("archive.tar.gz"), "ID-archive.tar");
  EXPECT_EQ(SConfig::MakeGameID("noext"), "ID-noext");
}

TEST_F(ConfigManagerTest, Languages)
{
  const SConfig& config = SConfig::GetInstance();
  SetBaseText(Config::SYSCONF_IPL_LNG.GetLocation(), "200");
  EXPECT_EQ(config.GetCurrentLanguage(true), DiscIO::Language::Unknown);
  // The GameCube list starts with English at 0 and ends with Dutch at 5, so 6 is the first value
  // outside it.
  SetBaseText(Config::MAIN_SELECTED_LANGUAGE.GetLocation(), "6");
  EXPECT_EQ(config.GetCurrentLanguage(false), DiscIO::Language::Unknown);

  using L = DiscIO::Language;
  using R = DiscIO::Region;
  // Only the setting that matches the console counts in each row. The two lists are numbered
  // differently: 3 is Spanish for a GameCube game but French for a Wii game. A language the region
  // does not offer falls back to the region's own, while an unknown region limits nothing.
  const struct
  {
    bool wii;
    int gc_language;
    u32 wii_language;
    R region;
    L expected;
  } cases[] = {
      {false, 0, 1, R::NTSC_J, L::Japanese}, // English on a Japanese GameCube game
      {false, 0, 1, R::NTSC_K, L::Japanese},
      {false, 2, 1, R::NTSC_U, L::English}, // French is not offered by US GameCube games
      {true, 0, 3, R::NTSC_U, L::French},
      {true, 0, 2, R::NTSC_U, L::English},
      {false, 3, 1, R::PAL, L::Spanish},
      {true, 0, 7, R::PAL, L::English},
      {true, 0, 1, R::NTSC_K, L::Korean},
      {true, 0, 5, R::Unknown, L::Italian},
  };
  for (const auto& c : cases)
  {
    // Both settings are written in every round, so no row depends on what the row before it left
    // behind.
    SetBaseText(Config::MAIN_SELECTED_LANGUAGE.GetLocation(), std::to_string(c.gc_language));
    SetBaseText(Config::SYSCONF_IPL_LNG.GetLocation(), std::to_string(c.wii_language));
    EXPECT_EQ(config.GetLanguageAdjustedForRegion(c.wii, c.region), c.expected)
        << c.wii << " " << c.gc_language << " " << c.wii_language;
  }

  // The override lifts the region's limit: Wii language 2 on a US game gave English in the table
  // above and now gives German.
  SetBaseText(Config::MAIN_OVERRIDE_REGION_SETTINGS.GetLocation(), "True");
  SetBaseText(Config::SYSCONF_IPL_LNG.GetLocation(), "2");
  EXPECT_EQ(config.GetLanguageAdjustedForRegion(true, R::NTSC_U), L::German);
}

TEST_F(ConfigManagerTest, GameIniDocuments)
{
  // The files go from general to specific, and later ones win: A = 1 comes from G.ini alone, B = 1
  // is replaced by the 2 in GVL.ini, and C = 3 comes from the file for revision 3. Joined, the
  // values read "123".
  WriteGameIni("G.ini", "[Core]\nA = 1\nB = 1\n");
  WriteGameIni("GVL.ini", "[Core]\nB = 2\n");
  WriteGameIni("GVLE01r3.ini", "[Core]\nC = 3\n");
  const Common::IniFile ini = SConfig::LoadLocalGameIni("GVLE01", 3);
  std::string a, b, c;
  ASSERT_NE(ini.GetSection("Core"), nullptr);
  ini.GetSection("Core")->Get("A", &a);
  ini.GetSection("Core")->Get("B", &b);
  ini.GetSection("Core")->Get("C", &c);
  EXPECT_EQ(a + b + c, "123");
  // Without a revision the r3 file is not read, so C is missing and only A and B remain.
  EXPECT_EQ(SConfig::LoadGameIni("GVLE01", std::nullopt).GetSection("Core")->GetValues().size(),
            2u);
}

TEST_F(ConfigManagerTest, DiscBootSetsIdentityPathsAndGameLayers)
{
  DiscTest::GameDisc disc;
  WriteGameIni("DKVN35.ini", "[Video_Settings]\nMSAA = 8\n");
  SConfig& config = SConfig::GetInstance();
  Core::System& system = Core::System::GetInstance();
  // Both flags start out wrong for a GameCube disc, so the checks below prove that the boot clears
  // them.
  system.SetIsWii(true);
  system.SetIsMIOS(true);

  std::unique_ptr<DiscIO::VolumeDisc> volume = DiscIO::CreateDisc(disc.dol.string());
  ASSERT_TRUE(volume);
  const BootParameters boot(BootParameters::DiscBoot{disc.dol.string(), std::move(volume), {}});
  ASSERT_TRUE(config.SetPathsAndGameMetadata(system, boot));

  EXPECT_EQ(config.GetGameID(), "DKVN35");
  EXPECT_EQ(config.GetGameTDBID(), "DKVN35");
  EXPECT_EQ(config.GetTitleID(), 0u);
  EXPECT_EQ(config.GetRevision(), 0u);
  EXPECT_EQ(config.m_debugger_game_id, "DKVN35");
  EXPECT_EQ(config.m_region, DiscIO::Region::NTSC_U);
  EXPECT_TRUE(config.m_disc_booted_from_game_list);
  EXPECT_FALSE(system.IsWii());
  EXPECT_FALSE(system.IsTriforce());
  EXPECT_FALSE(system.IsMIOS());
  EXPECT_EQ(config.m_sram_path, File::GetUserPath(File::F_GCSRAM_IDX));
  EXPECT_EQ(config.m_boot_rom_path, Config::GetBootROMPath("USA"));
  // Looks for the folder name itself, because the comparison above would also hold if
  // GetBootROMPath gave the wrong folder to both sides.
  EXPECT_NE(config.m_boot_rom_path.find("/USA/"), std::string::npos);
  EXPECT_EQ(Config::Get(Config::GFX_MSAA), 8u) << "the game's own settings are active";
}

TEST_F(ConfigManagerTest, DiscRegionChoosesBootROMFolder)
{
  // The region code alone decides the first two rows, and a Korean disc shares the Japanese
  // folder. In the last row the code is 1, but the disc has a boot.id, so the expected region is 5
  // and the folder DEV.
  const struct
  {
    u32 region_code;
    bool triforce;
    DiscIO::Region region;
    const char* folder;
  } cases[] = {
      {4, false, DiscIO::Region::NTSC_K, "JAP"},
      {2, false, DiscIO::Region::PAL, "EUR"},
      {1, true, static_cast<DiscIO::Region>(5), "DEV"},
  };
  SConfig& config = SConfig::GetInstance();
  Core::System& system = Core::System::GetInstance();
  for (const auto& c : cases)
  {
    // A new folder for each round keeps one row's files out of the next. The files are written
    // before CreateDisc opens the game.
    TempFolder folder;
    const std::filesystem::path dol = DiscTest::MakeGameFolder(folder.Path(), {});
    std::vector<u8> bi2(0x2000, 0);
    DiscTest::PutBE32(bi2, 0x18, c.region_code);
    DiscTest::WriteFile(folder.Path() / "sys/bi2.bin", bi2);
    if (c.triforce)
      DiscTest::WriteFile(folder.Path() / "files/boot.id", {'B', 'T', 'I', 'D', 0, 0, 0, 0});

    const BootParameters boot(
        BootParameters::DiscBoot{dol.string(), DiscIO::CreateDisc(dol.string()), {}});
    ASSERT_TRUE(config.SetPathsAndGameMetadata(system, boot)) << c.folder;
    EXPECT_EQ(system.IsTriforce(), c.triforce);
    EXPECT_EQ(config.m_region, c.region) << c.folder;
    EXPECT_EQ(config.m_boot_rom_path, Config::GetBootROMPath(c.folder));
  }
}

TEST_F(ConfigManagerTest, OtherBootKinds)
{
  SConfig& config = SConfig::GetInstance();
  Core::System& system = Core::System::GetInstance();
  // Fallback value 2 stands for PAL, as the region check below shows.
  SetBaseText(Config::MAIN_FALLBACK_REGION.GetLocation(), "2");

  ASSERT_TRUE(
      config.SetPathsAndGameMetadata(system, Executable("C:\\games\\demo.elf", true, true)));
  EXPECT_EQ(config.GetGameID(), "ID-demo");
  // Booting an executable sets the debugger ID to the bare file name, unlike setting metadata from
  // the made-up game ID, which leaves it empty in DebuggerID.
  EXPECT_EQ(config.m_debugger_game_id, "demo");
  EXPECT_TRUE(system.IsWii());
  EXPECT_FALSE(config.m_disc_booted_from_game_list);
  EXPECT_EQ(config.m_region, DiscIO::Region::PAL) << "an executable takes the fallback region";
  EXPECT_EQ(config.m_boot_rom_path, Config::GetBootROMPath("EUR"));

  // Given only a region, the IPL parameters work out the boot ROM path themselves.
  const BootParameters ipl(BootParameters::IplBoot(DiscIO::Region::NTSC_J));
  EXPECT_EQ(std::get<BootParameters::IplBoot>(ipl.parameters).path, Config::GetBootROMPath("JAP"));
  // This must follow the executable boot: the Wii flag and the ID "ID-demo" it left behind show
  // what an IPL boot resets and what it keeps.
  ASSERT_TRUE(config.SetPathsAndGameMetadata(system, ipl));
  EXPECT_FALSE(system.IsWii());
  EXPECT_EQ(config.m_region, DiscIO::Region::NTSC_J);
  EXPECT_EQ(config.m_boot_rom_path, Config::GetBootROMPath("JAP"));
  EXPECT_EQ(config.GetGameID(), "ID-demo") << "an IPL boot leaves the identity alone";
}

TEST_F(ConfigManagerTest, UnbootableTargetsFail)
{
  SConfig& config = SConfig::GetInstance();
  Core::System& system = Core::System::GetInstance();
  LogCapture log({"BOOT", "MASTER"});
  // A null message means that only the failure itself is checked. The parameters own their reader
  // or volume and cannot be copied, so the loops must take each case by reference.
  const struct
  {
    BootParameters boot;
    const char* message;
  } cases[] = {
      {Executable("/games/broken.dol", false, false), nullptr},
      {BootParameters(BootParameters::NandTitleBoot{0x0001000148414241ull}),
       "This title cannot be booted."},
      // A log that does not open fails without a word of its own.
      {BootParameters(BootParameters::DffBoot{"/logs/capture.vxf"}), nullptr},
      {BootParameters(BootParameters::DiscBoot{"/games/missing.iso", nullptr, {}}),
       "No disc could be read from /games/missing.iso"},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(config.SetPathsAndGameMetadata(system, c.boot)) << c.boot.parameters.index();
  const std::string text = log.Take();
  for (const auto& c : cases)
  {
    if (c.message)
    {
      EXPECT_NE(text.find(c.message), std::string::npos) << c.message;
    }
  }
  // None of the failed boots may leave a trace: the ID is still the placeholder and no boot ROM
  // path was chosen.
  EXPECT_EQ(config.GetGameID(), "00000000");
  EXPECT_TRUE(config.m_boot_rom_path.empty());
}

TEST_F(ConfigManagerTest, NewTitleLoadsItsSymbolMap)
{
  SConfig& config = SConfig::GetInstance();
  Core::System& system = Core::System::GetInstance();
  // The map's entries are checked against guest RAM as the booted CPU sees it.
  Core::DeclareAsCPUThread();
  // Kept in an optional so that the machine can be torn down by hand at the end, while this thread
  // still counts as the CPU thread.
  std::optional<GuestMachine::Machine> machine(std::in_place, system,
                                               GuestMachine::MachineOptions{});
  PPCSymbolDB& symbols = system.GetPPCSymbolDB();
  // The symbol database belongs to the shared system, so entries from earlier tests have to go
  // first.
  symbols.Clear();
  const std::string map = File::GetUserPath(File::D_MAPS_IDX) + "DKVN35.map";
  ASSERT_TRUE(File::CreateFullPath(map));
  ASSERT_TRUE(File::WriteStringToFile(map, ".text section layout\n"
                                           "80003100 000040 80003100  4 __start\tcrt0.o\n"));
  // The map is looked up by the running game's ID, so the identity must be set before the load.
  config.SetRunningGameMetadata("DKVN35", "DKVN35", 0, 0, DiscIO::Region::NTSC_U);

  LogCapture log({"SYMBOLS"});
  // The result tells whether the database changed, not whether a file was found: loading a map and
  // emptying the database both give true, and repeating either gives false.
  EXPECT_TRUE(symbols.LoadRunningProgramMap(system));
  EXPECT_TRUE(log.Contains("1 symbols loaded, 0 symbols ignored."));
  EXPECT_EQ(symbols.GetMapName(), map);
  EXPECT_EQ(symbols.FindByFunctionName("__start").size(), 1u);
  EXPECT_FALSE(symbols.LoadRunningProgramMap(system)) << "the same map is not read again";

  // A program without a map file empties the database.
  config.SetRunningGameMetadata("DKVP35", "DKVP35", 0, 0, DiscIO::Region::PAL);
  EXPECT_TRUE(symbols.LoadRunningProgramMap(system));
  EXPECT_TRUE(symbols.HasNoSymbols());
  EXPECT_FALSE(symbols.LoadRunningProgramMap(system)) << "nothing left to clear";
  machine.reset();
  Core::UndeclareAsCPUThread();
}
