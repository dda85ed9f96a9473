#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <SFML/Network/Packet.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Thread/Timer.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/GeckoCode.h"
#include "Core/HW/EXI/EXI_Device.h"
#include "Core/HW/GCMemcard/GCMemcard.h"
#include "Core/HW/Sram.h"
#include "Core/NetPlay/NetPlayClient.h"
#include "Core/NetPlay/NetPlayServer.h"
#include "Core/NetPlay/RecordingNetPlayUI.h"
#include "Core/NetPlay/SettingsPack.h"
#include "Core/System.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/Config/UserFolderFixture.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/WaitFor.h"
#include "UICommon/GameFile.h"

namespace
{
using namespace std::chrono_literals;

constexpr const char* kCompatibility = "velmora-test-compat";

std::string PackBytes(const NetPlay::NetSettings& settings, u32 stamp = 0)
{
  sf::Packet packet;
  NetPlay::WriteSettingsPack(packet, stamp, settings);
  return fmt::format(
      "{:02x}", fmt::join(static_cast<const u8*>(packet.getData()),
                          static_cast<const u8*>(packet.getData()) + packet.getDataSize(), ""));
}

std::string ReadText(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void PlaceIPL(const std::string& gc_folder)
{
  const std::string path = gc_folder + "USA/IPL.bin";
  ASSERT_TRUE(File::CreateFullPath(path));
  ASSERT_TRUE(File::WriteStringToFile(path, "ipl"));
}

// The other machine: a client of its own, in a child with a user folder of its own (no IPL
// dump), that reports `status` for the selected game, says it is ready, and once the game starts
// writes the pack it was given to "joiner.pack".
// What it saw goes to "joiner.report" (its user-interface calls, then its alerts as "alert: ..."
// and the number of its synced Gecko codes as "synced gecko codes: n") and its netplay log to
// "joiner.log".
struct JoinerOptions
{
  NetPlay::GameStatus status = NetPlay::GameStatus::SameGame;
  bool enable_cheats = false;
};

std::string ReadBytes(const std::string& path)
{
  std::string bytes;
  File::ReadFileToString(path, bytes);
  return bytes;
}

// The regular files directly inside a folder, by name.
std::vector<std::string> FileNames(const std::string& folder)
{
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(folder))
    return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The bundled demo's own save, written by a run of the demo in a user folder of its own: a raw
// card image with `raw_card`, else its GCI file.
std::string DemoSave(const std::filesystem::path& scratch, bool raw_card)
{
  const std::filesystem::path user = scratch / (raw_card ? "demo-raw" : "demo-gci");
  const TestPeer::PeerResult run = TestPeer::RunCommand(fmt::format(
      "'{}' --core cached --rtc 1767225600 --user-dir '{}' {} '{}' 2>/dev/null", VELMORA_DEMO_RUN,
      user.string(), raw_card ? "--slot-a 1" : "", VELMORA_DEMO_OUT_DIR "/main.dol"));
  EXPECT_EQ(run.status, 0);
  const std::string extension = raw_card ? ".raw" : ".gci";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(user / "GC"))
  {
    if (entry.is_regular_file() && entry.path().extension() == extension)
      return entry.path().string();
  }
  ADD_FAILURE() << "the demo left no " << extension << " file";
  return {};
}

// The host's server and its own client in this process, on a fresh user folder with the test
// game in the server's game list.
class NetPlayStartTest : public UserFolderFixture
{
protected:
  void SetUp() override
  {
    UserFolderFixture::SetUp();
    InstallBaseLayer();
    SConfig::Init(Core::System::GetInstance());
    NetPlay::SetCompatibilityText(kCompatibility);
    const std::filesystem::path dol = DiscTest::MakeGameFolder(m_folder.Path() / "game", {});
    m_game = std::make_shared<UICommon::GameFile>(dol.string());
    ASSERT_TRUE(m_game->IsValid());
  }

  void TearDown() override
  {
    m_host.reset();
    m_server.reset();
    UserFolderFixture::TearDown();
  }

  // A fresh user folder and settings, for one of several starts in a test.
  void UseFreshUserFolder(int index)
  {
    File::SetUserPath(File::D_USER_IDX, m_folder / fmt::format("user{}/", index));
    Config::ClearLayers();
    Config::Init();
    InstallBaseLayer();
  }

  // Saves and codes are synchronised by default, which needs more than these tests give.
  static void InstallBaseLayer()
  {
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
    Config::SetBase(Config::MAIN_NETPLAY_SYNC_SAVES, false);
    Config::SetBase(Config::MAIN_NETPLAY_SYNC_CODES, false);
  }

  void StartServer(u8 host_pads)
  {
    m_host.reset();
    m_server.reset();
    m_server_ui = std::make_unique<RecordingNetPlayUI>();
    m_server_ui->game_file = m_game;
    m_host_ui = std::make_unique<RecordingNetPlayUI>();
    m_server = std::make_unique<NetPlay::NetPlayServer>(0, m_server_ui.get(),
                                                        NetPlay::TraversalSettings{});
    ASSERT_TRUE(m_server->IsConnected());
    m_host = std::make_unique<NetPlay::NetPlayClient>(Core::System::GetInstance(), "127.0.0.1",
                                                      m_server->GetPort(), m_host_ui.get(), "host",
                                                      NetPlay::TraversalSettings{}, host_pads);
    ASSERT_TRUE(m_host->IsConnected());
  }

  void StartJoiner(const JoinerOptions& options = {})
  {
    const u16 port = m_server->GetPort();
    const std::string user = JoinerUser();
    const std::string pack_path = m_dir.File("joiner.pack");
    const std::string done_path = m_dir.File("host-done");
    const std::string report_path = m_dir.File("joiner.report");
    const std::string log_path = m_dir.File("joiner.log");
    // A joiner of an earlier start left these behind.
    for (const std::string& path : {pack_path, done_path, report_path, log_path})
      std::filesystem::remove(path);
    m_joiner = std::make_unique<BackgroundChild>(
        [=]
        {
          File::SetUserPath(File::D_USER_IDX, user);
          Config::SetBase(Config::MAIN_ENABLE_CHEATS, options.enable_cheats);
          AlertRecorder alerts;
          RecordingNetPlayUI ui;
          ui.game_status = options.status;
          std::string log_text;
          {
            LogCapture log({"NETPLAY"});
            {
              NetPlay::NetPlayClient client(Core::System::GetInstance(), "127.0.0.1", port, &ui,
                                            "joiner", NetPlay::TraversalSettings{});
              if (!client.IsConnected())
                return 1;
              if (!WaitFor([&] { return ui.Saw("OnGameChanged(DKVN35, test game)"); }, 20s))
                return 2;
              client.SendReadyState(true);
              WaitFor([&]
                      { return ui.Saw("OnGameStarted()") || std::filesystem::exists(done_path); },
                      60s);
              if (ui.Saw("OnGameStarted()"))
              {
                client.StartGame("game.iso");
                std::ofstream(pack_path + ".tmp") << PackBytes(*ui.LaunchedSettings());
                std::filesystem::rename(pack_path + ".tmp", pack_path);
              }
              WaitFor([&] { return std::filesystem::exists(done_path); }, 60s);
            }
            // The client's threads have stopped: nothing logs into the capture's end.
            log_text = log.Take();
          }
          std::ofstream(log_path) << log_text;
          Gecko::ActivateSyncedCodes();
          std::ofstream report(report_path);
          for (const std::string& call : ui.Calls())
            report << call << "\n";
          for (const std::string& alert : alerts.texts())
            report << "alert: " << alert << "\n";
          report << "synced gecko codes: " << Gecko::CountActiveCodes() << "\n";
          return 0;
        });
    ASSERT_TRUE(WaitFor([&] { return m_host->GetPlayers().size() == 2; }, 10s));
  }

  std::string JoinerUser() const
  {
    return m_dir.File(fmt::format("joiner-user{}/", m_joiner_index));
  }
  std::string JoinerGC() const { return JoinerUser() + "GC/"; }
  std::string JoinerReport() const { return ReadText(m_dir.File("joiner.report")); }
  std::string JoinerLog() const { return ReadText(m_dir.File("joiner.log")); }

  // With save or code synchronisation the start waits for the joiner; true once the host's
  // own client has seen it.
  bool WaitForSynchronisedStart()
  {
    return WaitFor([&] { return m_host_ui->Saw("OnGameStarted()"); }, 60s);
  }

  void FinishJoiner()
  {
    std::ofstream(m_dir.File("host-done")) << "done";
    EXPECT_EQ(m_joiner->Wait(), 0);
  }

  // Selects the test game and says the host's player is ready; true once every player that the
  // host's client knows is ready.
  bool SelectGameAndReady()
  {
    m_server->ChangeGame(m_game->GetSyncIdentifier(), "test game");
    if (!WaitFor([&] { return m_host_ui->Saw("OnGameChanged(DKVN35, test game)"); }, 5s))
      return false;
    m_host->SendReadyState(true);
    return WaitFor(
        [&]
        {
          for (const NetPlay::Player& player : m_host->GetPlayers())
          {
            if (!player.ready)
              return false;
          }
          return true;
        },
        5s);
  }

  // The pack as the host's own client decodes it and hands it to the boot.
  NetPlay::NetSettings LaunchOnHost()
  {
    EXPECT_TRUE(WaitFor([&] { return m_host_ui->Saw("OnGameStarted()"); }, 5s));
    EXPECT_TRUE(m_host->StartGame("game.iso"));
    return m_host_ui->LaunchedSettings().value_or(NetPlay::NetSettings{});
  }

  // The host alone with two slots: ready at once, and started without any synchronisation.
  NetPlay::NetSettings StartAlone()
  {
    StartServer(2);
    EXPECT_TRUE(SelectGameAndReady());
    EXPECT_TRUE(m_server->RequestStartGame());
    return LaunchOnHost();
  }

  TestPeer::ScratchDir m_dir;
  std::shared_ptr<UICommon::GameFile> m_game;
  std::unique_ptr<RecordingNetPlayUI> m_server_ui;
  std::unique_ptr<RecordingNetPlayUI> m_host_ui;
  std::unique_ptr<NetPlay::NetPlayServer> m_server;
  std::unique_ptr<NetPlay::NetPlayClient> m_host;
  std::unique_ptr<BackgroundChild> m_joiner;
  // Each start of a test with several gets a joiner's user folder of its own.
  int m_joiner_index = 0;
};
} // namespace

TEST_F(NetPlayStartTest, BothMachinesStartWithTheSamePackOnceEveryoneIsReady)
{
  StartServer(1);
  StartJoiner();
  // After the fork: the joiner's own log lines must not run into the host's.
  LogCapture log({"NETPLAY"});
  EXPECT_FALSE(m_server->IsReadyToStart());
  ASSERT_TRUE(SelectGameAndReady());
  EXPECT_TRUE(m_server->IsReadyToStart());

  ASSERT_TRUE(m_server->RequestStartGame());
  const NetPlay::NetSettings host_pack = LaunchOnHost();
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(m_dir.File("joiner.pack")); }, 10s));
  EXPECT_EQ(ReadText(m_dir.File("joiner.pack")), PackBytes(host_pack));
  EXPECT_EQ(PackBytes(host_pack), PackBytes(m_server->GetNetSettings()));
  FinishJoiner();
  // The network threads stop before the capture rebuilds the log manager.
  m_host.reset();
  m_server.reset();

  const std::string text = log.Take();
  EXPECT_NE(text.find(fmt::format("Changing game to test game ({:02x}).",
                                  fmt::join(m_game->GetSyncIdentifier().sync_hash, ""))),
            std::string::npos);
  EXPECT_NE(text.find("Starting game."), std::string::npos);
  EXPECT_EQ(text.find("Waiting for data sync with clients."), std::string::npos);
}

TEST_F(NetPlayStartTest, AnyPlayerNotOnTheSameGameOrASingleSlotBlocksTheStart)
{
  StartServer(1);
  StartJoiner({NetPlay::GameStatus::DifferentHash});
  m_server->ChangeGame(m_game->GetSyncIdentifier(), "test game");
  ASSERT_TRUE(WaitFor([&] { return m_host_ui->Saw("OnGameChanged(DKVN35, test game)"); }, 5s));
  m_host->SendReadyState(true);
  ASSERT_TRUE(WaitFor(
      [&]
      {
        const std::vector<NetPlay::Player> players = m_host->GetPlayers();
        return players[0].ready && players[1].game_status == NetPlay::GameStatus::DifferentHash;
      },
      5s));
  EXPECT_FALSE(m_server->IsReadyToStart());
  EXPECT_FALSE(m_server->RequestStartGame());
  FinishJoiner();

  // Alone with one slot: ready, yet one slot is not a session.
  m_joiner.reset();
  StartServer(1);
  ASSERT_TRUE(SelectGameAndReady());
  EXPECT_FALSE(m_server->IsReadyToStart());
}

TEST_F(NetPlayStartTest, OnePlayerWithTwoSlotsStartsAtOnceWhateverIsSynchronised)
{
  Config::SetBase(Config::MAIN_NETPLAY_SYNC_SAVES, true);
  Config::SetBase(Config::MAIN_NETPLAY_SYNC_CODES, true);
  LogCapture log({"NETPLAY"});
  const NetPlay::NetSettings pack = StartAlone();
  EXPECT_TRUE(pack.sync_saves);
  EXPECT_TRUE(pack.sync_codes);
  m_host.reset();
  m_server.reset();
  const std::string text = log.Take();
  EXPECT_NE(text.find("Collecting saves."), std::string::npos);
  EXPECT_EQ(text.find("Waiting for data sync with clients."), std::string::npos);
}

// Each row changes settings before the start and checks the pack that the host's client got.
TEST_F(NetPlayStartTest, PackFieldsFollowTheSettingsAndThePlayers)
{
  struct Case
  {
    const char* name;
    std::function<void()> set_up;
    std::function<void(const NetPlay::NetSettings&)> check;
  };
  const std::vector<Case> cases = {
      {"golf", [] { Config::SetBase(Config::MAIN_NETPLAY_NETWORK_MODE, std::string("golf")); },
       [](const NetPlay::NetSettings& pack) { EXPECT_TRUE(pack.golf_mode); }},
      {"Golf", [] { Config::SetBase(Config::MAIN_NETPLAY_NETWORK_MODE, std::string("Golf")); },
       [](const NetPlay::NetSettings& pack) { EXPECT_FALSE(pack.golf_mode); }},
      {"serial port device", [] { Config::SetBase(Config::MAIN_SERIAL_PORT1, 4); },
       [](const NetPlay::NetSettings& pack) { EXPECT_EQ(pack.exi_device[2], 255); }},
      {"every player has an IPL dump",
       []
       {
         Config::SetBase(Config::MAIN_SKIP_IPL, false);
         Config::SetBase(Config::SESSION_LOAD_IPL_DUMP, true);
         PlaceIPL(File::GetUserPath(File::D_GCUSER_IDX));
       },
       [](const NetPlay::NetSettings& pack)
       {
         EXPECT_FALSE(pack.skip_ipl);
         EXPECT_TRUE(pack.load_ipl_dump);
       }},
      {"custom clock",
       []
       {
         Config::SetBase(Config::MAIN_ENABLE_CUSTOM_RTC, true);
         Config::SetBase(Config::MAIN_CUSTOM_RTC_VALUE, 0x12345678u);
       },
       [](const NetPlay::NetSettings& pack) { EXPECT_EQ(pack.initial_rtc, 0x12345678u); }},
      {"local clock", [] {},
       [](const NetPlay::NetSettings& pack)
       {
         const s64 now = Common::GetLocalEpochSeconds();
         EXPECT_LE(std::abs(static_cast<s64>(pack.initial_rtc) - now), 2);
       }},
      {"region", [] {},
       [this](const NetPlay::NetSettings& pack)
       {
         EXPECT_EQ(pack.save_data_region, m_game->GetRegion() == DiscIO::Region::PAL      ? "EUR"
                                          : m_game->GetRegion() == DiscIO::Region::NTSC_U ? "USA"
                                                                                          : "JAP");
       }},
      {"host's SRAM file",
       [] { WriteFile(File::GetUserPath(File::F_GCSRAM_IDX), std::string(68, 'S')); },
       [](const NetPlay::NetSettings& pack)
       {
         EXPECT_EQ(std::string(pack.sram.begin(), pack.sram.end()), std::string(68, 'S'));
         EXPECT_EQ(SConfig::GetInstance().m_sram_path, File::GetUserPath(File::F_GCSRAM_IDX));
       }},
      {"short SRAM file",
       [] { WriteFile(File::GetUserPath(File::F_GCSRAM_IDX), std::string(67, 'S')); },
       [](const NetPlay::NetSettings& pack)
       {
         const Sram default_image = SRAM::MakeDefault();
         EXPECT_EQ(std::memcmp(pack.sram.data(), &default_image, sizeof(default_image)), 0);
       }},
      {"no SRAM file", [] {},
       [](const NetPlay::NetSettings& pack)
       {
         const Sram default_image = SRAM::MakeDefault();
         EXPECT_EQ(std::memcmp(pack.sram.data(), &default_image, sizeof(default_image)), 0);
       }},
  };
  for (size_t i = 0; i < cases.size(); ++i)
  {
    const Case& row = cases[i];
    SCOPED_TRACE(row.name);
    UseFreshUserFolder(static_cast<int>(i));
    row.set_up();
    row.check(StartAlone());
  }
}

TEST_F(NetPlayStartTest, PlayerWithoutAnIPLDumpMakesEveryoneSkipTheIPL)
{
  Config::SetBase(Config::MAIN_SKIP_IPL, false);
  Config::SetBase(Config::SESSION_LOAD_IPL_DUMP, true);
  PlaceIPL(File::GetUserPath(File::D_GCUSER_IDX));
  StartServer(1);
  StartJoiner();
  ASSERT_TRUE(SelectGameAndReady());
  ASSERT_TRUE(m_server->RequestStartGame());
  const NetPlay::NetSettings pack = LaunchOnHost();
  EXPECT_TRUE(pack.skip_ipl);
  EXPECT_FALSE(pack.load_ipl_dump);
  FinishJoiner();
}

// The game's INI changes the pack while the pack is made, and its layers are gone afterwards.
TEST_F(NetPlayStartTest, GameIniSettingsReachThePackAndLeaveNoLayer)
{
  WriteFile(File::GetUserPath(File::D_GAMESETTINGS_IDX) + "DKVN35.ini",
            "[Core]\nCPUThread = True\n[Video_Settings]\nInternalResolution = 3\n");
  Config::SetBase(Config::MAIN_CPU_THREAD, false);
  Config::SetBase(Config::GFX_INTERNAL_RESOLUTION, 1);
  const NetPlay::NetSettings pack = StartAlone();
  EXPECT_TRUE(pack.cpu_thread);
  EXPECT_EQ(pack.internal_resolution, 3);
  EXPECT_FALSE(Config::Get(Config::MAIN_CPU_THREAD));
  EXPECT_EQ(Config::Get(Config::GFX_INTERNAL_RESOLUTION), 1);
  EXPECT_EQ(Config::GetLayer(Config::LayerType::LocalGame), nullptr);
  EXPECT_EQ(Config::GetLayer(Config::LayerType::DefaultGame), nullptr);
}

TEST_F(NetPlayStartTest, GameMissingFromTheListRefusesTheStart)
{
  AlertRecorder alerts;
  StartServer(2);
  ASSERT_TRUE(SelectGameAndReady());

  m_server_ui->game_file = nullptr;
  LogCapture log({"NETPLAY"});
  EXPECT_FALSE(m_server->RequestStartGame());
  EXPECT_TRUE(alerts.Saw("Selected game doesn't exist in game list!"));
  EXPECT_TRUE(log.Contains(fmt::format("Game {:02x} not found in game list.",
                                       fmt::join(m_game->GetSyncIdentifier().sync_hash, ""))));

  // Gone between the pack and the start: no pack for a game the host cannot boot.
  alerts.clear();
  m_server_ui->game_file = m_game;
  m_server_ui->game_file_answers = 1;
  EXPECT_FALSE(m_server->RequestStartGame());
  EXPECT_TRUE(alerts.Saw("Selected game doesn't exist in game list!"));

  // A start that works afterwards is the first the client hears of.
  m_server_ui->game_file_answers = -1;
  EXPECT_TRUE(m_server->RequestStartGame());
  LaunchOnHost();
  const std::vector<std::string> calls = m_host_ui->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "OnGameStarted()"), 1);
  m_host.reset();
  m_server.reset();
}

// Wii saves cannot be collected yet: such a start with save sync is refused, not half done.
TEST_F(NetPlayStartTest, SaveSyncOfAWiiTitleIsRefused)
{
  AlertRecorder alerts;
  const std::filesystem::path executable = m_folder.Path() / "boot.dol";
  DiscTest::WriteFile(executable, DiscTest::MakeDol());
  m_game = std::make_shared<UICommon::GameFile>(executable.string());
  Config::SetBase(Config::MAIN_NETPLAY_SYNC_SAVES, true);
  StartServer(2);
  m_server->ChangeGame(m_game->GetSyncIdentifier(), "test game");
  ASSERT_TRUE(WaitFor([&] { return m_host_ui->Saw("OnGameChanged(ID-boot, test game)"); }, 5s));
  m_host->SendReadyState(true);
  ASSERT_TRUE(WaitFor([&] { return m_server->IsReadyToStart(); }, 5s));
  LogCapture log({"NETPLAY"});
  EXPECT_FALSE(m_server->RequestStartGame());
  EXPECT_TRUE(alerts.Saw("Error collecting save data!"));
  m_host.reset();
  m_server.reset();
  EXPECT_TRUE(log.Contains("Wii save synchronisation is not available"));
}

namespace
{
// The settings of a save synchronisation from slot A, slot B left empty.
void SyncSlotA(int kind)
{
  Config::SetBase(Config::MAIN_NETPLAY_SYNC_SAVES, true);
  Config::SetBase(Config::MAIN_SLOT_A, kind);
  Config::SetBase(Config::MAIN_SLOT_B, static_cast<int>(ExpansionInterface::EXIDeviceKind::None));
}

constexpr int kRawCard = static_cast<int>(ExpansionInterface::EXIDeviceKind::MemoryCard);
constexpr int kCardFolder = static_cast<int>(ExpansionInterface::EXIDeviceKind::MemoryCardFolder);
} // namespace

// The demo's save in the host's slot A reaches the joiner's netplay copy byte for byte, as a raw
// card image and as the game's files of a GCI folder; the host's own saves stay as they were.
TEST_F(NetPlayStartTest, HostsCardReachesTheJoinersNetplayCopy)
{
  const DiscIO::Region gc_region = Config::ToGameCubeRegion(m_game->GetRegion());
  const std::string region = Config::GetDirectoryForRegion(gc_region);
  for (const bool raw : {true, false})
  {
    SCOPED_TRACE(raw ? "raw card" : "GCI folder");
    m_joiner_index = raw ? 0 : 1;
    UseFreshUserFolder(m_joiner_index);
    SyncSlotA(raw ? kRawCard : kCardFolder);
    const std::string demo_save = DemoSave(m_folder.Path() / fmt::format("demo{}", raw), raw);
    ASSERT_FALSE(demo_save.empty());

    std::vector<std::string> host_files;
    std::string joiner_copy;
    if (raw)
    {
      host_files.push_back(Config::GetMemcardPath(0, m_game->GetRegion(), 128));
      ASSERT_TRUE(File::CreateFullPath(host_files[0]));
      ASSERT_TRUE(File::Copy(demo_save, host_files[0]));
      joiner_copy = JoinerGC() + "NetPlayTemp" + "A." + region + ".raw";
      WriteFile(joiner_copy, "an earlier session's card");
    }
    else
    {
      const std::string folder = Config::GetGCIFolderPath(0, gc_region) + "/";
      host_files.push_back(folder + std::filesystem::path(demo_save).filename().string());
      ASSERT_TRUE(File::CreateFullPath(host_files[0]));
      ASSERT_TRUE(File::Copy(demo_save, host_files[0]));
      // Another game's save in the same folder stays at home.
      std::string other = ReadBytes(demo_save);
      other.replace(0, 4, "GALE");
      host_files.push_back(folder + "01-GALE-other.gci");
      WriteFile(host_files[1], other);
      joiner_copy = JoinerGC() + "NetPlayTemp/Card A/";
      WriteFile(joiner_copy + "stale.gci", "an earlier session's save");
    }
    std::vector<std::string> host_bytes;
    for (const std::string& file : host_files)
      host_bytes.push_back(ReadBytes(file));

    StartServer(1);
    StartJoiner();
    ASSERT_TRUE(SelectGameAndReady());
    ASSERT_TRUE(m_server->RequestStartGame());
    EXPECT_TRUE(WaitForSynchronisedStart());
    FinishJoiner();

    for (size_t i = 0; i < host_files.size(); ++i)
      EXPECT_EQ(ReadBytes(host_files[i]), host_bytes[i]) << host_files[i] << " was touched";
    if (raw)
    {
      EXPECT_EQ(
          TestPeer::RunCommand(fmt::format("cmp '{}' '{}'", host_files[0], joiner_copy)).status, 0);
      const auto [flags, card] = Memcard::GCMemcard::Open(joiner_copy);
      EXPECT_EQ(flags, Memcard::CardCheckFlags{});
      EXPECT_TRUE(card.has_value());
    }
    else
    {
      const std::string name = std::filesystem::path(host_files[0]).filename().string();
      EXPECT_EQ(FileNames(joiner_copy), std::vector<std::string>{name});
      EXPECT_EQ(
          TestPeer::RunCommand(fmt::format("cmp '{}' '{}'", host_files[0], joiner_copy + name))
              .status,
          0);
    }
    EXPECT_NE(JoinerReport().find("AppendChat(Save data received!)"), std::string::npos);
    // The host's own client plays on the host's cards and takes no part.
    EXPECT_FALSE(m_host_ui->Saw("AppendChat(Save data received!)"));
    EXPECT_FALSE(m_host_ui->Saw("AppendChat(Synchronizing save data...)"));
  }
}

// What the joiner does with each kind of item the host's settings produce, and how the host's
// pending start ends.
TEST_F(NetPlayStartTest, SaveSyncItemsOnTheJoiner)
{
  const std::string region =
      Config::GetDirectoryForRegion(Config::ToGameCubeRegion(m_game->GetRegion()));
  const std::string raw_copy = "NetPlayTempA." + region + ".raw";
  struct Case
  {
    const char* name;
    int slot_a;
    // Prepares the joiner's user folder (its GC folder given).
    std::function<void(const std::string& gc)> joiner_set_up;
    bool starts;
    std::function<void(const std::string& gc, const std::string& report)> check;
  };
  const std::vector<Case> cases = {
      {"no items", static_cast<int>(ExpansionInterface::EXIDeviceKind::None),
       [](const std::string&) {}, true,
       [](const std::string&, const std::string& report)
       { EXPECT_NE(report.find("AppendChat(Save data received!)"), std::string::npos); }},
      {"no host card file", kRawCard,
       [&](const std::string& gc) { WriteFile(gc + raw_copy, "old"); }, true,
       [&](const std::string& gc, const std::string&)
       { EXPECT_FALSE(File::Exists(gc + raw_copy)) << "the old copy is gone, no new one made"; }},
      {"no host GCI folder", kCardFolder,
       [](const std::string& gc) { WriteFile(gc + "NetPlayTemp/Card A/old.gci", "old"); }, true,
       [](const std::string& gc, const std::string&)
       {
         EXPECT_TRUE(File::IsDirectory(gc + "NetPlayTemp/Card A"));
         EXPECT_EQ(FileNames(gc + "NetPlayTemp/Card A"), std::vector<std::string>{});
       }},
      // Root ignores permission bits: a folder under the copy's name cannot be deleted as a file.
      {"old copy cannot be deleted", kRawCard,
       [&](const std::string& gc) { ASSERT_TRUE(File::CreateFullPath(gc + raw_copy + "/")); },
       false,
       [&](const std::string& gc, const std::string& report)
       {
         EXPECT_NE(report.find("alert: Failed to delete NetPlay memory card. Verify your write "
                               "permissions."),
                   std::string::npos);
         EXPECT_NE(report.find("AppendChat(Error processing save data.)"), std::string::npos);
         EXPECT_TRUE(File::IsDirectory(gc + raw_copy));
       }},
  };
  for (size_t i = 0; i < cases.size(); ++i)
  {
    const Case& row = cases[i];
    SCOPED_TRACE(row.name);
    m_joiner_index = static_cast<int>(i);
    UseFreshUserFolder(static_cast<int>(i));
    SyncSlotA(row.slot_a);
    row.joiner_set_up(JoinerGC());
    StartServer(1);
    StartJoiner();
    ASSERT_TRUE(SelectGameAndReady());
    ASSERT_TRUE(m_server->RequestStartGame());
    if (row.starts)
    {
      EXPECT_TRUE(WaitForSynchronisedStart());
    }
    else
    {
      EXPECT_TRUE(WaitFor([&] { return m_server_ui->Saw("OnGameStartAborted()"); }, 60s));
      EXPECT_TRUE(WaitFor(
          [&] { return m_server_ui->Saw("AppendChat(joiner failed to synchronize.)"); }, 5s));
      EXPECT_FALSE(m_host_ui->Saw("OnGameStarted()"));
    }
    FinishJoiner();
    row.check(JoinerGC(), JoinerReport());
    m_host.reset();
    m_server.reset();
  }
}

// With saves and codes synchronised the host sends its start only once the joiner acknowledged
// both.
TEST_F(NetPlayStartTest, GameStartsAfterBothAcknowledgements)
{
  SyncSlotA(kRawCard);
  Config::SetBase(Config::MAIN_NETPLAY_SYNC_CODES, true);
  StartServer(1);
  StartJoiner();
  ASSERT_TRUE(SelectGameAndReady());
  std::string text;
  {
    LogCapture log({"NETPLAY"});
    ASSERT_TRUE(m_server->RequestStartGame());
    EXPECT_TRUE(WaitForSynchronisedStart());
    FinishJoiner();
    m_host.reset();
    m_server.reset();
    text = log.Take();
  }
  const size_t saves = text.find("Got client SyncSaveData message: 1 from client 2");
  const size_t codes = text.find("Got client SyncCodes message: 5 from client 2");
  const size_t start = text.find("Starting game.");
  ASSERT_NE(saves, std::string::npos);
  ASSERT_NE(codes, std::string::npos) << text;
  ASSERT_NE(start, std::string::npos);
  EXPECT_GT(start, saves);
  EXPECT_GT(start, codes);
  EXPECT_NE(text.find("Waiting for data sync with clients."), std::string::npos);
}

// The host's enabled codes travel as one count and one packet of lines per kind; the joiner makes
// one "Synced Codes" of them and reports once both kinds have arrived.
TEST_F(NetPlayStartTest, CodesReachTheJoinerAsOneSyncedCode)
{
  struct Case
  {
    const char* name;
    bool host_cheats;
    size_t gecko_lines;
    size_t synced_gecko_codes;
  };
  const Case cases[] = {{"two Gecko codes", true, 5, 1}, {"cheats off", false, 0, 0}};
  for (size_t i = 0; i < std::size(cases); ++i)
  {
    const Case& row = cases[i];
    SCOPED_TRACE(row.name);
    m_joiner_index = static_cast<int>(i);
    UseFreshUserFolder(static_cast<int>(i));
    Config::SetBase(Config::MAIN_NETPLAY_SYNC_CODES, true);
    Config::SetBase(Config::MAIN_ENABLE_CHEATS, row.host_cheats);
    WriteFile(File::GetUserPath(File::D_GAMESETTINGS_IDX) + "DKVN35.ini",
              "[Gecko]\n+$Three\n04001000 00000001\n04001004 00000002\n04001008 00000003\n"
              "+$Two\n0400100c 00000004\n04001010 00000005\n$Off\n04001014 00000006\n");
    StartServer(1);
    StartJoiner({.enable_cheats = true});
    ASSERT_TRUE(SelectGameAndReady());
    std::string text;
    {
      LogCapture log({"NETPLAY"});
      ASSERT_TRUE(m_server->RequestStartGame());
      EXPECT_TRUE(WaitForSynchronisedStart());
      FinishJoiner();
      // The network threads stop before the capture rebuilds the log manager.
      m_host.reset();
      m_server.reset();
      text = log.Take();
    }
    EXPECT_NE(text.find(fmt::format("Sending {} Gecko codelines", row.gecko_lines)),
              std::string::npos);
    EXPECT_NE(text.find("Sending 0 AR codelines"), std::string::npos);

    const std::string joiner_log = JoinerLog();
    EXPECT_NE(joiner_log.find(fmt::format("Receiving {} Gecko codelines", row.gecko_lines)),
              std::string::npos);
    std::vector<std::string> received;
    for (size_t pos = joiner_log.find("Received "); pos != std::string::npos;
         pos = joiner_log.find("Received ", pos + 1))
    {
      received.push_back(joiner_log.substr(pos + 9, 17));
    }
    const std::vector<std::string> all_lines = {"04001000 00000001", "04001004 00000002",
                                                "04001008 00000003", "0400100c 00000004",
                                                "04001010 00000005"};
    EXPECT_EQ(received,
              std::vector<std::string>(all_lines.begin(), all_lines.begin() + row.gecko_lines));
    // The report goes out after the Action Replay count, the last of the kinds.
    const size_t ar_count = joiner_log.find("Receiving 0 AR codelines");
    EXPECT_NE(ar_count, std::string::npos);
    const std::string report = JoinerReport();
    EXPECT_NE(report.find("AppendChat(Codes received!)"), std::string::npos);
    EXPECT_NE(report.find(fmt::format("synced gecko codes: {}", row.synced_gecko_codes)),
              std::string::npos);
  }
}

// A count travels as u16: a list of more lines would reach the joiner cut short, so the host
// refuses the start instead.
TEST_F(NetPlayStartTest, CodesOfMoreThan65535LinesAreRefused)
{
  std::string ini = "[Gecko]\n+$Long\n";
  for (u32 i = 0; i < 65536; ++i)
    ini += fmt::format("04{:06x} {:08x}\n", (i * 4) & 0xFFFFFF, i);
  WriteFile(File::GetUserPath(File::D_GAMESETTINGS_IDX) + "DKVN35.ini", ini);
  Config::SetBase(Config::MAIN_NETPLAY_SYNC_CODES, true);
  Config::SetBase(Config::MAIN_ENABLE_CHEATS, true);
  AlertRecorder alerts;
  StartServer(1);
  StartJoiner();
  ASSERT_TRUE(SelectGameAndReady());
  std::string text;
  {
    LogCapture log({"NETPLAY"});
    EXPECT_FALSE(m_server->RequestStartGame());
    FinishJoiner();
    // Not pending: a player may still join.
    RecordingNetPlayUI late_ui;
    {
      NetPlay::NetPlayClient late(Core::System::GetInstance(), "127.0.0.1", m_server->GetPort(),
                                  &late_ui, "late", NetPlay::TraversalSettings{});
      EXPECT_TRUE(late.IsConnected());
    }
    // The network threads stop before the capture rebuilds the log manager.
    m_host.reset();
    m_server.reset();
    text = log.Take();
  }
  EXPECT_NE(text.find("Cannot send 65536 Gecko and 0 AR codelines"), std::string::npos);
  EXPECT_TRUE(alerts.Saw("Error synchronizing cheat codes!"));
  EXPECT_EQ(JoinerReport().find("Codes received!"), std::string::npos);
}
