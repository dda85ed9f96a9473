/*
 * Checks the SHA-1 digest that NetPlay::HashGameFile makes of a game file, and the messages that
 * make clients compute it and show each other's progress and results. The first tests call the
 * function directly and compare it with the sha1sum tool. The session tests run a real server and
 * clients over loopback, send requests from the server and read the outcome from the calls each
 * RecordingNetPlayUI noted. Those calls arrive asynchronously, so each check first waits for the
 * result it depends on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/NetPlay/GameDigest.h"
#include "Core/NetPlay/NetPlayClient.h"
#include "Core/NetPlay/NetPlayServer.h"
#include "Core/NetPlay/RecordingNetPlayUI.h"
#include "Core/NetPlay/Transport.h"
#include "Core/System.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/Config/UserFolderFixture.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/WaitFor.h"
#include "UICommon/GameFile.h"

namespace
{
using namespace std::chrono_literals;

constexpr const char* kCompatibility = "velmora-test-compat";

// A file of `size` bytes of a repeating pattern, or a hole when `sparse`.
void WritePatternFile(const std::string& path, u64 size, bool sparse = false)
{
  // Opening the stream creates the file, which resize_file needs to exist. The sparse branch then
  // only extends it, so it reads as zeros and a large file costs hardly any time to make.
  std::ofstream out(path, std::ios::binary);
  if (sparse)
  {
    std::filesystem::resize_file(path, size);
    return;
  }
  std::string block(1 << 20, '\0');
  // i * 7 alone would repeat every 256 bytes; the slow i / 251 term shifts the pattern along the
  // block, so misplaced data is more likely to change the digest.
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>(i * 7 + i / 251);
  // The last write is cut to what remains: a size of 3 writes 3 bytes of the first block, and 20
  // MiB writes 20 whole blocks.
  for (u64 written = 0; written < size; written += block.size())
    out.write(block.data(),
              static_cast<std::streamsize>(std::min<u64>(block.size(), size - written)));
}

// An independent reference for the digest. The tool prints the hash before the file name, and a
// SHA-1 is 40 hex digits, so the first 40 characters are the hash.
std::string Sha1Sum(const std::string& path)
{
  bool ok = false;
  const std::string out = TestPeer::Run("sha1sum " + TestPeer::ShellQuote(path), &ok);
  EXPECT_TRUE(ok);
  return out.substr(0, 40);
}

// What one hash gave: the digest, empty on failure, and the percentages in the order they were
// reported.
struct HashRun
{
  std::string digest;
  std::vector<int> progress;
};

HashRun Hash(const std::string& path)
{
  HashRun run;
  run.digest = NetPlay::HashGameFile(path,
                                     [&](int percent)
                                     {
                                       run.progress.push_back(percent);
                                       // Returning true lets the hash go on; false stops it, as
                                       // the stopped case below shows.
                                       return true;
                                     });
  return run;
}
} // namespace

TEST(GameDigestTest, DiscImageDigestIsTheDiscDataInEveryFormat)
{
  TestPeer::ScratchDir dir;
  DemoDiscCopy copy;
  std::string error;
  ASSERT_TRUE(MakeDemoDiscCopy(dir.Path() / "disc", {}, copy, error)) << error;
  const std::string iso = copy.iso.string();
  const std::string expected = Sha1Sum(iso);

  // For a plain ISO the file's bytes are the disc's data, so its digest must equal the sum of the
  // file itself. The compressed images below must then give the same value although their own
  // bytes differ.
  EXPECT_EQ(Hash(iso).digest, expected);

  // Compact ISOs are left out: their reader presents an upper bound of the disc's size, so their
  // digest covers gigabytes of padding.
  for (const std::string option : {"--wia=NONE", "--wia=LZMA"})
  {
    // substr(5) keeps the equals sign, so the images are disc=NONE.wia and disc=LZMA.wia and the
    // second run doesn't meet the first one's file.
    const std::string image = dir.File("disc" + option.substr(5) + ".wia");
    bool ok = false;
    TestPeer::Run("wit copy -q " + option + " " + TestPeer::ShellQuote(iso) + " " +
                      TestPeer::ShellQuote(image),
                  &ok);
    ASSERT_TRUE(ok) << option;
    EXPECT_EQ(Hash(image).digest, expected) << option;
  }
}

TEST(GameDigestTest, ProgressComesPerReadAndShortOrStoppedHashesAreEmpty)
{
  TestPeer::ScratchDir dir;
  const std::string twenty = dir.File("twenty.bin");
  WritePatternFile(twenty, 20 << 20);
  const HashRun run = Hash(twenty);
  // The percentages follow from reads of 8 MiB: 8 of 20 is 40, 16 of 20 is 80, and the short last
  // read of 4 MiB ends at 100.
  EXPECT_EQ(run.progress, (std::vector<int>{40, 80, 100}));
  EXPECT_EQ(run.digest, Sha1Sum(twenty));

  // Too short for the disc image reader: no reader, no progress.
  const std::string tiny = dir.File("tiny.bin");
  WritePatternFile(tiny, 3);
  const HashRun short_run = Hash(tiny);
  EXPECT_EQ(short_run.digest, "");
  EXPECT_EQ(short_run.progress, std::vector<int>{});
  EXPECT_EQ(Hash(dir.File("missing.bin")).digest, "");

  // The callback refuses at its first call, after 8 of 20 MiB. The single 40 shows that no further
  // read is reported, and the empty digest that no partial hash gets out.
  std::vector<int> stopped_progress;
  EXPECT_EQ(NetPlay::HashGameFile(twenty,
                                  [&](int percent)
                                  {
                                    stopped_progress.push_back(percent);
                                    return false;
                                  }),
            "");
  EXPECT_EQ(stopped_progress, std::vector<int>{40});
}

namespace
{
// A server, the host's own client, whose game list holds `game`, and a joiner without it, on
// one fresh user folder (the SD card image is the folder's).
class GameDigestSessionTest : public UserFolderFixture
{
protected:
  void SetUp() override
  {
    UserFolderFixture::SetUp();
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
    // Set before a server or client exists, so both ends in this process use the same text; a
    // forked joiner inherits it.
    NetPlay::SetCompatibilityText(kCompatibility);
  }

  // The clients go before the server they are connected to, and all three before the base class
  // takes down the user folder they work in.
  void TearDown() override
  {
    m_joiner.reset();
    m_host.reset();
    m_server.reset();
    UserFolderFixture::TearDown();
  }

  // With `with_joiner` unset, the joiner is another process's.
  void Start(const std::string& game, bool with_joiner = true)
  {
    // Set before the client exists, so the host has its game from the start. The joiner's
    // interface gets none, which is what makes its answer "file not found".
    m_host_ui.game_file = std::make_shared<UICommon::GameFile>(game);
    // Port 0 lets the system pick a free port, so tests can run side by side; the clients ask
    // GetPort for the real one.
    m_server =
        std::make_unique<NetPlay::NetPlayServer>(0, &m_server_ui, NetPlay::TraversalSettings{});
    ASSERT_TRUE(m_server->IsConnected());
    // The host connects first and so becomes player 1, the joiner player 2. The expected calls
    // rely on these ids.
    m_host = std::make_unique<NetPlay::NetPlayClient>(Core::System::GetInstance(), "127.0.0.1",
                                                      m_server->GetPort(), &m_host_ui, "host",
                                                      NetPlay::TraversalSettings{});
    ASSERT_TRUE(m_host->IsConnected());
    if (!with_joiner)
      return;
    m_joiner = std::make_unique<NetPlay::NetPlayClient>(Core::System::GetInstance(), "127.0.0.1",
                                                        m_server->GetPort(), &m_joiner_ui, "joiner",
                                                        NetPlay::TraversalSettings{});
    ASSERT_TRUE(m_joiner->IsConnected());
    // A request goes to the clients connected at that moment, so the test must not go on before
    // both players are in.
    ASSERT_TRUE(WaitFor([&] { return m_host->GetPlayers().size() == 2; }, 10s));
  }

  // Sends a raw message from the server to its clients. The identifier is written only when given:
  // ComputeGameDigest carries one, GameDigestAbort has no payload.
  void SendToClients(NetPlay::MessageID id, const NetPlay::SyncIdentifier* game = nullptr)
  {
    sf::Packet packet = NetPlay::MessagePacket(id);
    if (game != nullptr)
      NetPlay::WriteSyncIdentifier(packet, *game);
    m_server->SendAsyncToClients(std::move(packet));
  }

  // The digest calls a client's user interface got, in order.
  static std::vector<std::string> DigestCalls(const RecordingNetPlayUI& ui)
  {
    std::vector<std::string> calls;
    for (const std::string& call : ui.Calls())
    {
      // The substring covers the dialog, progress, result and abort calls alike, and drops the
      // rest of what the session reports.
      if (call.find("GameDigest") != std::string::npos)
        calls.push_back(call);
    }
    return calls;
  }

  static NetPlay::SyncIdentifier Game()
  {
    NetPlay::SyncIdentifier game;
    game.game_id = "DKVN35";
    return game;
  }

  // The server and clients hold plain pointers to these interfaces. Members are destroyed in
  // reverse order, so the interfaces must stay declared before the owners below.
  RecordingNetPlayUI m_server_ui;
  RecordingNetPlayUI m_host_ui;
  RecordingNetPlayUI m_joiner_ui;
  std::unique_ptr<NetPlay::NetPlayServer> m_server;
  std::unique_ptr<NetPlay::NetPlayClient> m_host;
  std::unique_ptr<NetPlay::NetPlayClient> m_joiner;
};
} // namespace

TEST_F(GameDigestSessionTest, EveryClientShowsEveryPlayersResult)
{
  const std::string game = m_folder / "game.bin";
  WritePatternFile(game, 20 << 20);
  // Server, host and joiner share one user folder, so both clients hash this same image in the
  // second half and must report equal digests.
  const std::string sd = File::GetUserPath(File::F_WIISDCARDIMAGE_IDX);
  ASSERT_TRUE(File::CreateFullPath(sd));
  WritePatternFile(sd, 9 << 20);
  Start(game);

  const std::string game_digest = Sha1Sum(game);
  const std::string sd_digest = Sha1Sum(sd);
  const std::string not_found = "SetGameDigestResult(2, file not found)";
  const std::string host_result = "SetGameDigestResult(1, " + game_digest + ")";
  const NetPlay::SyncIdentifier identifier = Game();
  SendToClients(NetPlay::MessageID::ComputeGameDigest, &identifier);
  for (RecordingNetPlayUI* ui : {&m_host_ui, &m_joiner_ui})
  {
    // Both results must show on both interfaces: each client learns the other's outcome through
    // the server, not just its own.
    ASSERT_TRUE(WaitFor([&] { return ui->Saw(host_result) && ui->Saw(not_found); }, 20s));
    std::vector<std::string> host_calls;
    for (const std::string& call : DigestCalls(*ui))
    {
      // Keeps player 1's calls only. Player 2's failure may arrive anywhere between them, so
      // comparing the whole list would depend on timing.
      if (call.find("(1, ") != std::string::npos)
        host_calls.push_back(call);
    }
    EXPECT_EQ(host_calls, (std::vector<std::string>{"SetGameDigestProgress(1, 40)",
                                                    "SetGameDigestProgress(1, 80)",
                                                    "SetGameDigestProgress(1, 100)", host_result}));
  }
  // The dialog has to open before any progress or result is sent to it.
  EXPECT_EQ(DigestCalls(m_joiner_ui).front(), "ShowGameDigestDialog(DKVN35)");

  // A request while the last one stands is ignored, even after it finished or failed.
  SendToClients(NetPlay::MessageID::ComputeGameDigest, &identifier);
  // The abort re-arms the request; the SD card's identifier names the image, whatever the list
  // holds.
  SendToClients(NetPlay::MessageID::GameDigestAbort);
  const NetPlay::SyncIdentifier sd_identifier = NetPlay::SDCardSyncIdentifier();
  SendToClients(NetPlay::MessageID::ComputeGameDigest, &sd_identifier);
  for (RecordingNetPlayUI* ui : {&m_host_ui, &m_joiner_ui})
  {
    ASSERT_TRUE(WaitFor(
        [&]
        {
          return ui->Saw("SetGameDigestResult(1, " + sd_digest + ")") &&
                 ui->Saw("SetGameDigestResult(2, " + sd_digest + ")");
        },
        20s));
    // The counts prove that the repeated request was ignored: had it been taken, DKVN35 would have
    // opened a second dialog and player 2 would have failed a second time. Waiting for the SD card
    // results first ensures the earlier messages were handled.
    const std::vector<std::string> calls = DigestCalls(*ui);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ShowGameDigestDialog(DKVN35)"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ShowGameDigestDialog(sd)"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "AbortGameDigest()"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), not_found), 1);
  }
}

TEST_F(GameDigestSessionTest, AbortDuringTheHashGivesAnEmptyResult)
{
  // Long enough to hash that the abort arrives while the hash runs.
  const std::string game = m_folder / "large.bin";
  // The u64 matters: 2 << 30 doesn't fit in an int.
  WritePatternFile(game, u64{2} << 30, true);
  Start(game);

  const NetPlay::SyncIdentifier identifier = Game();
  SendToClients(NetPlay::MessageID::ComputeGameDigest, &identifier);
  // One 8 MiB read of 2 GiB is 0.39 percent, shown as 0, so this call proves that the hash has
  // begun and is far from its end.
  ASSERT_TRUE(WaitFor([&] { return m_joiner_ui.Saw("SetGameDigestProgress(1, 0)"); }, 20s));
  // Ignored while the hash runs.
  SendToClients(NetPlay::MessageID::ComputeGameDigest, &identifier);
  SendToClients(NetPlay::MessageID::GameDigestAbort);
  // The stopped hash still sends a result, with an empty digest, so the other players aren't left
  // waiting for player 1.
  ASSERT_TRUE(WaitFor([&] { return m_joiner_ui.Saw("SetGameDigestResult(1, )"); }, 20s));
  EXPECT_FALSE(m_joiner_ui.Saw("SetGameDigestProgress(1, 100)"));
  const std::vector<std::string> calls = DigestCalls(m_host_ui);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ShowGameDigestDialog(DKVN35)"), 1);
}

TEST_F(GameDigestSessionTest, TwoMachinesShowBothResults)
{
  const std::string game = m_folder / "game.bin";
  WritePatternFile(game, 20 << 20);
  const std::string digest = Sha1Sum(game);
  // The two processes meet through files in the shared folder: the parent publishes the port, the
  // child its recorded calls, and the parent then writes the done file to let the child leave.
  const std::string port_path = m_folder / "port";
  const std::string calls_path = m_folder / "joiner.calls";
  const std::string done_path = m_folder / "done";
  const std::vector<std::string> both = {"SetGameDigestResult(1, " + digest + ")",
                                         "SetGameDigestResult(2, " + digest + ")"};

  // Forked before this process starts any thread.
  BackgroundChild joiner(
      [&]
      {
        // Each failing step returns its own number, so the exit status checked below tells which
        // one timed out or failed.
        if (!WaitFor([&] { return std::filesystem::exists(port_path); }, 20s))
          return 1;
        std::string port;
        std::ifstream(port_path) >> port;
        RecordingNetPlayUI ui;
        // This joiner does have the game, so unlike in the first session test both players end
        // with the same digest.
        ui.game_file = std::make_shared<UICommon::GameFile>(game);
        NetPlay::NetPlayClient client(Core::System::GetInstance(), "127.0.0.1",
                                      static_cast<u16>(std::stoi(port)), &ui, "joiner",
                                      NetPlay::TraversalSettings{});
        if (!client.IsConnected())
          return 2;
        if (!WaitFor([&] { return ui.Saw(both[0]) && ui.Saw(both[1]); }, 20s))
          return 3;
        // Written under another name and then renamed, so that the parent, which waits only for
        // the file to exist, can't read it half written. The temporary stream closes at the end of
        // this statement, before the rename.
        std::ofstream(calls_path + ".tmp") << fmt::format("{}", fmt::join(DigestCalls(ui), "\n"));
        std::filesystem::rename(calls_path + ".tmp", calls_path);
        // Keeps the client connected until the parent has its results; leaving earlier would take
        // player 2 out of the session while the host may still be waiting.
        WaitFor([&] { return std::filesystem::exists(done_path); }, 20s);
        return 0;
      });

  Start(game, false);
  // The same write and rename as in the child, which reads the port as soon as the file appears.
  std::ofstream(port_path + ".tmp") << m_server->GetPort();
  std::filesystem::rename(port_path + ".tmp", port_path);
  ASSERT_TRUE(WaitFor([&] { return m_host->GetPlayers().size() == 2; }, 20s));
  const NetPlay::SyncIdentifier identifier = Game();
  SendToClients(NetPlay::MessageID::ComputeGameDigest, &identifier);
  ASSERT_TRUE(WaitFor([&] { return m_host_ui.Saw(both[0]) && m_host_ui.Saw(both[1]); }, 20s));
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(calls_path); }, 20s));
  std::ofstream(done_path) << "done";
  EXPECT_EQ(joiner.Wait(), 0);

  // Each machine shows the same reports; only the interleaving of the two players may differ.
  std::ifstream in(calls_path);
  std::vector<std::string> joiner_calls;
  for (std::string line; std::getline(in, line);)
    joiner_calls.push_back(line);
  std::vector<std::string> host_calls = DigestCalls(m_host_ui);
  // Sorting drops the order and keeps the number of each call, so a lost or doubled report still
  // makes the lists differ.
  std::sort(host_calls.begin(), host_calls.end());
  std::sort(joiner_calls.begin(), joiner_calls.end());
  EXPECT_EQ(host_calls, joiner_calls);
  for (const std::string& result : both)
    EXPECT_EQ(std::count(host_calls.begin(), host_calls.end(), result), 1);
  // Player 2 hashed in the other process, so this progress can only have reached the host over the
  // network.
  EXPECT_EQ(std::count(host_calls.begin(), host_calls.end(), "SetGameDigestProgress(2, 100)"), 1);
}
