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
#include "Common/FileUtil.h"
#include "Common/Timer.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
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
struct JoinerOptions
{
  NetPlay::GameStatus status = NetPlay::GameStatus::SameGame;
};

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
    m_host =
        std::make_unique<NetPlay::NetPlayClient>("127.0.0.1", m_server->GetPort(), m_host_ui.get(),
                                                 "host", NetPlay::TraversalSettings{}, host_pads);
    ASSERT_TRUE(m_host->IsConnected());
  }

  void StartJoiner(const JoinerOptions& options = {})
  {
    const u16 port = m_server->GetPort();
    const std::string user = m_dir.File("joiner-user/");
    const std::string pack_path = m_dir.File("joiner.pack");
    const std::string done_path = m_dir.File("host-done");
    // A joiner of an earlier start left these behind.
    std::filesystem::remove(pack_path);
    std::filesystem::remove(done_path);
    m_joiner = std::make_unique<BackgroundChild>(
        [=]
        {
          File::SetUserPath(File::D_USER_IDX, user);
          RecordingNetPlayUI ui;
          ui.game_status = options.status;
          NetPlay::NetPlayClient client("127.0.0.1", port, &ui, "joiner",
                                        NetPlay::TraversalSettings{});
          if (!client.IsConnected())
            return 1;
          if (!WaitFor([&] { return ui.Saw("OnGameChanged(DKVN35, test game)"); }, 20s))
            return 2;
          client.SendReadyState(true);
          WaitFor([&] { return ui.Saw("OnGameStarted()") || std::filesystem::exists(done_path); },
                  30s);
          if (ui.Saw("OnGameStarted()"))
          {
            client.StartGame("game.iso");
            std::ofstream(pack_path + ".tmp") << PackBytes(*ui.LaunchedSettings());
            std::filesystem::rename(pack_path + ".tmp", pack_path);
          }
          WaitFor([&] { return std::filesystem::exists(done_path); }, 30s);
          return 0;
        });
    ASSERT_TRUE(WaitFor([&] { return m_host->GetPlayers().size() == 2; }, 10s));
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

// The synchronisations cannot begin in this build: with another player a start that asks for one
// is refused with its alert, and nobody is left waiting for it.
TEST_F(NetPlayStartTest, SynchronisationThatCannotBeginRefusesTheStart)
{
  struct Case
  {
    const Config::Info<bool>& setting;
    const char* alert;
  };
  const Case cases[] = {
      {Config::MAIN_NETPLAY_SYNC_SAVES, "Error synchronizing save data!"},
      {Config::MAIN_NETPLAY_SYNC_CODES, "Error synchronizing cheat codes!"},
  };
  for (const Case& row : cases)
  {
    SCOPED_TRACE(row.alert);
    AlertRecorder alerts;
    Config::SetBase(Config::MAIN_NETPLAY_SYNC_SAVES, false);
    Config::SetBase(Config::MAIN_NETPLAY_SYNC_CODES, false);
    Config::SetBase(row.setting, true);
    StartServer(1);
    StartJoiner();
    ASSERT_TRUE(SelectGameAndReady());
    LogCapture log({"NETPLAY"});
    EXPECT_FALSE(m_server->RequestStartGame());
    EXPECT_TRUE(alerts.Saw(row.alert));
    EXPECT_FALSE(log.Contains("Waiting for data sync with clients."));
    FinishJoiner();
    // Not pending: a player may still join.
    RecordingNetPlayUI late_ui;
    {
      NetPlay::NetPlayClient late("127.0.0.1", m_server->GetPort(), &late_ui, "late",
                                  NetPlay::TraversalSettings{});
      EXPECT_TRUE(late.IsConnected());
    }
    // The network threads stop before the log capture rebuilds the log manager: they log the
    // late player's leaving.
    m_host.reset();
    m_server.reset();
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
  EXPECT_TRUE(log.Contains("Wii save synchronisation is not available"));
}
