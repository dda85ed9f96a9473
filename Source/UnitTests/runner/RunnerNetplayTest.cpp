// The netplay mode's parts that run inside one process: the compatibility fingerprint against a
// digest Python computes from the same values, the lobby's model and gamepad list (SDL's virtual
// joysticks), and the session interface that netplay's threads report to.

#include <SDL.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Common/Version.h"
#include "Core/Boot/Boot.h"
#include "Core/NetPlay/NetPlayClient.h"
#include "Core/NetPlay/WireTypes.h"
#include "RunnerFixture.h"
#include "TestSupport/Module/ModuleFixtures.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "UICommon/GameFile.h"
#include "module/StaticRecompContract.h"
#include "runner/Module/StaticRecompModule.h"
#include "runner/Netplay/NetplayFingerprint.h"
#include "runner/Netplay/NetplayLobby.h"
#include "runner/Netplay/NetplaySession.h"
#include "runner/Netplay/SessionUI.h"
#include "runner/Runtime.h"
#include "runner/Settings/GameRoot.h"

namespace
{
namespace fs = std::filesystem;
using corvane::RuntimeOptions;
using corvane::frontend::GamepadEntry;
using corvane::frontend::SessionUI;

// Quoting passes the program to the shell as one word. Errors are merged into the output, so a
// failed check shows Python's traceback. The check is not a fatal one because those can't be used
// in a function that returns a value. The newline added by print is stripped so that results
// compare directly.
std::string Python(const std::string& program)
{
  bool ok = false;
  std::string out =
      TestPeer::Run("/usr/bin/python3 -c " + TestPeer::ShellQuote(program) + " 2>&1", &ok);
  EXPECT_TRUE(ok) << out;
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

// Empty fields are kept, so positions stay fixed: "a||b" gives "a", "" and "b". A text without a
// separator gives one field, itself.
std::vector<std::string> Split(const std::string& text)
{
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t at; (at = text.find('|', start)) != std::string::npos; start = at + 1)
    fields.push_back(text.substr(start, at - start));
  // Whatever follows the last separator, which may be empty; the result therefore has at least one
  // field.
  fields.push_back(text.substr(start));
  return fields;
}

// The record's tables as a Python expression of the byte sequence the digest covers.
std::string PythonTableBytes(const StaticRecompModuleDescriptor& r)
{
  // This builds the text of a Python program, not the bytes themselves. The "<" in each format
  // means little-endian without padding, so the compiler's layout of the C structures plays no
  // part in the expected digest.
  std::string py = fmt::format("struct.pack('<III', {}, {}, {}) + bytes([", r.abi_version,
                               r.cpu_abi_version, r.cpu_state_size);
  // The cast is needed because char may be signed, and Python's bytes() accepts only 0 to 255.
  for (char c : r.game_id)
    py += fmt::format("{},", static_cast<unsigned char>(c));
  // The function pointer counts only as present or absent, since its address can differ from one
  // load to the next.
  py += fmt::format("]) + struct.pack('<II', {}, {})", r.entry,
                    r.update_fpscr_summary != nullptr ? 1 : 0);
  // The count goes ahead of the entries, so moving a range from one list to its neighbour changes
  // the bytes. Two ranges make 4 + 2 * 8 = 20 bytes.
  const auto ranges = [&py](const StaticRecompRange* range, u32 count)
  {
    py += fmt::format(" + struct.pack('<I', {})", count);
    for (u32 i = 0; i < count; ++i)
      py += fmt::format(" + struct.pack('<II', {}, {})", range[i].begin, range[i].end);
  };
  ranges(r.code_ranges, r.code_range_count);
  ranges(r.smc_ranges, r.smc_range_count);
  ranges(r.chunk_ranges, r.chunk_count);
  // The hashes get no count of their own; they run parallel to the chunk ranges, whose count was
  // written just above.
  for (u32 i = 0; i < r.chunk_count; ++i)
    py += fmt::format(" + struct.pack('<Q', {})", r.chunk_hashes[i]);
  py += fmt::format(" + struct.pack('<I', {})", r.rel_module_count);
  for (u32 m = 0; m < r.rel_module_count; ++m)
  {
    const StaticRecompRelModule& mod = r.rel_modules[m];
    py += fmt::format(" + struct.pack('<IIIIII', {}, {}, {}, {}, {}, {})", mod.module_id,
                      mod.version, mod.num_sections, mod.section_info_offset,
                      mod.relative_offset_limit, mod.section_count);
    // The section count is the last word of the module's header, so these entries can follow it
    // without another count.
    for (u32 s = 0; s < mod.section_count; ++s)
    {
      py +=
          fmt::format(" + struct.pack('<IIII', {}, {}, {}, {})", mod.sections[s].module_id,
                      mod.sections[s].section_index, mod.sections[s].address, mod.sections[s].size);
    }
  }
  return py;
}

// The expression may use struct, hence the import. The digest is put in upper case because the
// comparison with the runner's text is exact.
std::string PythonSha1(const std::string& bytes_expression)
{
  return Python("import hashlib, struct; print(hashlib.sha1(" + bytes_expression +
                ").hexdigest().upper())");
}

// Each test gets its own scratch game and the inspection result that the fingerprint takes as
// input. A game that fails inspection stops the test before its body runs.
class NetplayFingerprintTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    fixture.MakeGame(fixture.game);
    game = corvane::frontend::InspectGameRoot(fixture.game);
    ASSERT_TRUE(game.valid) << game.error;
  }

  // Returns only the mod set's part, so the tests below can compare digests without a game or a
  // module being involved.
  std::string ModsPart(const std::vector<fs::path>& paths)
  {
    RuntimeOptions options;
    options.mod_directories = paths;
    return corvane::runner::DescribeModSet(options);
  }

  TempFolder folder;
  RunnerFixture fixture{folder.Path()};
  corvane::frontend::GameRootInfo game;
};

TEST_F(NetplayFingerprintTest, TheTextJoinsBuildGameModuleAndMods)
{
  RuntimeOptions options;
  const std::string text = corvane::runner::ComputeNetplayFingerprint(options, game);
  const std::vector<std::string> fields = Split(text);
  // Fatal, because the checks below index the fields up to number 10.
  ASSERT_EQ(fields.size(), 11u) << text;
  EXPECT_EQ(fields[0], "corvane-netplay-8");
  EXPECT_EQ(fields[1], Common::GetGitRevision());
  EXPECT_EQ(fields[2], "DKVN35");
  EXPECT_EQ(fields[3], game.main_dol_sha256);
  EXPECT_EQ(fields[4], game.main_rel_sha256);
  EXPECT_EQ(fields[5], game.files_sha256);
  // Written as literals, so a change to any of these three on the runner's side shows up here and
  // has to be made on purpose.
  EXPECT_EQ((std::vector<std::string>{fields[6], fields[7], fields[8]}),
            (std::vector<std::string>{"3", "4", "3536"}));
  // The default options name no module, and this word stands where a module's digest would be.
  EXPECT_EQ(fields[9], "interpreter");
  // An empty mod set still has a digest: of the header alone.
  EXPECT_EQ(fields[10], PythonSha1("struct.pack('<IQ', 1, 0)"));
  // Nothing else changes from one computation to the next.
  EXPECT_EQ(corvane::runner::ComputeNetplayFingerprint(options, game), text);
}

// The module part is computed three ways: by the whole fingerprint, by HashModuleTables and by
// Python from the same tables. All must agree, whether the record is handed over directly or
// loaded from a path.
TEST_F(NetplayFingerprintTest, TheModulePartDigestsTheRecordsTables)
{
  const std::string& library = ModuleFixtures::Library(ModuleFixtures::Fault::Good);
  ASSERT_FALSE(library.empty());
  const corvane::ModuleRequirements requirements{STATICRECOMP_CPU_ABI_VERSION,
                                                 STATICRECOMP_CPU_STATE_SIZE, "DKVN35"};
  auto handle = corvane::CreateStaticRecompModuleHandle();
  ASSERT_EQ(corvane::OpenStaticRecompModule(*handle, library.c_str(), &requirements).result, 0u);
  // A reference to the record obtained through `handle`, so the handle has to live as long as
  // `loaded` and the copies that share its table pointers.
  const StaticRecompModuleDescriptor& loaded = *corvane::GetStaticRecompModuleRecord(*handle);

  // A record of the test's own (kind 2), on the library's tables with hashes of its own.
  std::vector<u64> hashes(loaded.chunk_count);
  // Gives each chunk a value of its own; the unsigned product wraps at 64 bits by definition. The
  // first is the constant itself, the second twice that.
  for (size_t i = 0; i < hashes.size(); ++i)
    hashes[i] = 0x0123456789ABCDEFull * (i + 1);
  // The copy is shallow: its ranges and modules are still the library's tables, and only the hash
  // pointer is turned to the test's vector. That vector must not be resized while the record is in
  // use.
  StaticRecompModuleDescriptor record = loaded;
  record.chunk_hashes = hashes.data();
  RuntimeOptions options;
  options.module_source.kind = 2;
  options.module_source.record = &record;
  const std::string digest = Split(corvane::runner::ComputeNetplayFingerprint(options, game))[9];
  EXPECT_EQ(digest.size(), 40u);
  EXPECT_EQ(digest, PythonSha1(PythonTableBytes(record)));
  EXPECT_EQ(corvane::runner::HashModuleTables(record), digest);

  // The record points at this vector, so flipping one bit is seen without rebuilding it. Using the
  // last entry also shows that the digest reaches the end of the table.
  hashes.back() ^= 1;
  EXPECT_NE(corvane::runner::HashModuleTables(record), digest);

  // The library itself (kind 1) is described the same way on every run, and stays loaded.
  options.module_source = corvane::MakeModuleSourceFromPath(library);
  const std::string first = corvane::runner::ComputeNetplayFingerprint(options, game);
  EXPECT_EQ(Split(first)[9], corvane::runner::HashModuleTables(loaded));
  EXPECT_EQ(corvane::runner::ComputeNetplayFingerprint(options, game), first);

  struct Case
  {
    const char* name;
    corvane::NativeModuleSource source;
  };
  // Again a shallow copy, with a state size one less than the loaded library's, so that a single
  // field makes validation fail.
  StaticRecompModuleDescriptor bad = loaded;
  bad.cpu_state_size -= 1;
  const Case rejected[] = {
      {"missing library", corvane::MakeModuleSourceFromPath("/nonexistent/module.so")},
      {"library of another game", corvane::MakeModuleSourceFromPath(
                                      ModuleFixtures::Library(ModuleFixtures::Fault::OtherGame))},
      {"record that fails validation", {2, {}, &bad}},
      {"no record", {2, {}, nullptr}},
  };
  for (const Case& c : rejected)
  {
    SCOPED_TRACE(c.name);
    options.module_source = c.source;
    // A module that was asked for but can't be used must not read "interpreter", which is what a
    // run without any module reports.
    EXPECT_EQ(Split(corvane::runner::ComputeNetplayFingerprint(options, game))[9], "rejected");
  }
}

TEST_F(NetplayFingerprintTest, TheModsPartDigestsEachLibrarysNameAndBytes)
{
  const fs::path mods = folder.Path() / "Mods";
  fs::create_directories(mods);
  // The bytes repeat a simple rule that Python can recompute: the cast keeps the low eight bits,
  // as "& 255" does there. For i = 37 the product is 259 and the byte is 3.
  std::string content(70000, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7);
  std::ofstream(mods / "a.cvm.so", std::ios::binary) << content;
  std::ofstream(mods / "notes.txt") << "ignored";

  const std::string one = ModsPart({mods, folder.Path() / "missing"});
  // The header holds a 1 and the number of libraries, then come the name's length, the name and
  // the content; "a.cvm.so" has 8 characters. A count of one also shows that notes.txt was left
  // out.
  EXPECT_EQ(one, PythonSha1(fmt::format("struct.pack('<IQQ', 1, 1, 8) + b'a.cvm.so' + "
                                        "bytes((i * 7) & 255 for i in range({}))",
                                        content.size())));
  EXPECT_EQ(ModsPart({mods}), one) << "a missing path is skipped";

  // This byte lies just past the first 64 KiB, so a digest that covered only that much of the file
  // would miss the change.
  content[65536] ^= 1;
  std::ofstream(mods / "a.cvm.so", std::ios::binary) << content;
  const std::string changed = ModsPart({mods});
  EXPECT_NE(changed, one);

  // Content and name length stay the same, so only the name's characters can make the digest
  // differ.
  fs::rename(mods / "a.cvm.so", mods / "b.cvm.so");
  const std::string renamed = ModsPart({mods});
  EXPECT_NE(renamed, changed);

  std::ofstream(mods / "c.cvm.so") << "second";
  EXPECT_NE(ModsPart({mods}), renamed);

  // A path that is neither a folder nor a library.
  const fs::path fifo = folder.Path() / "fifo";
  // Opening a named pipe for reading blocks until a writer comes, and there is none here. The path
  // must be refused for its kind, and that refusal replaces the whole digest even though the other
  // folder is good.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ModsPart({mods, fifo}), "rejected");
  // A package without its library.
  fs::create_directories(mods / "p.cvm");
  EXPECT_EQ(ModsPart({mods}), "rejected");
}

TEST(NetplayLobbyTest, GamepadsOfOneNameAreNumbered)
{
  // Numbers count within one name, not over the whole list, so "Stick" in fourth place is still
  // SDL/0. The device string counts from 0, while the label adds a number from the second pad on.
  // An empty name is replaced before counting.
  EXPECT_EQ(corvane::frontend::LabelGamepads({"Pad", "Pad", "", "Stick", "Pad"}),
            (std::vector<GamepadEntry>{{"Pad", "SDL/0/Pad"},
                                       {"Pad (2)", "SDL/1/Pad"},
                                       {"Unknown Controller", "SDL/0/Unknown Controller"},
                                       {"Stick", "SDL/0/Stick"},
                                       {"Pad (3)", "SDL/2/Pad"}}));
}

TEST(NetplayLobbyTest, SdlsVirtualGamepadsAreListed)
{
  // The subsystem must be running before virtual joysticks can be attached, and the matching quit
  // comes last.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  std::vector<int> attached;
  for (int i = 0; i < 2; ++i)
  {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    // The type, axes and buttons make SDL treat the device as a game controller and not as a plain
    // joystick.
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Pad";
    attached.push_back(SDL_JoystickAttachVirtualEx(&desc));
    // SDL returns a device index, or a negative number on failure.
    ASSERT_GE(attached.back(), 0) << SDL_GetError();
  }
  EXPECT_EQ(corvane::frontend::ListSdlGamepads(),
            (std::vector<GamepadEntry>{{"Pad", "SDL/0/Pad"}, {"Pad (2)", "SDL/1/Pad"}}));
  // Goes from the highest index down, because removing a device moves the later ones to lower
  // indices.
  for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
    SDL_JoystickDetachVirtual(i);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// The defaults describe a player with the same game and a ping of 12, so a test changes only the
// fields it is about.
NetPlay::Player MakePlayer(NetPlay::PlayerId pid, std::string name, u8 pads, bool ready = false)
{
  NetPlay::Player player;
  player.pid = pid;
  player.name = std::move(name);
  player.ping = 12;
  player.game_status = NetPlay::GameStatus::SameGame;
  player.pad_count = pads;
  player.ready = ready;
  return player;
}

// The three pads share a name and become SDL/0/Pad to SDL/2/Pad; `controllers` lists those that
// are selected, in that form.
corvane::frontend::LobbyInputs ThreePads(std::vector<std::string> controllers)
{
  corvane::frontend::LobbyInputs inputs;
  inputs.gamepads = corvane::frontend::LabelGamepads({"Pad", "Pad", "Pad"});
  inputs.controllers = std::move(controllers);
  return inputs;
}

// One set of inputs is shown first as the joiner's view and then as the host's. Only the role, the
// local player and the host's addresses change between them, so the differences in the view come
// from those.
TEST(NetplayLobbyTest, TheHostAndAJoinerShowWhatTheirRoleAllows)
{
  corvane::frontend::LobbyInputs inputs = ThreePads({"SDL/0/Pad"});
  inputs.host = "10.0.0.5";
  inputs.port = 2626;
  inputs.pad_buffer = 5;
  inputs.auto_buffer = true;
  inputs.players = {MakePlayer(1, "host", 1, true), MakePlayer(2, "me", 1)};
  inputs.players[1].game_status = NetPlay::GameStatus::DifferentHash;
  // Each position is a controller slot and its value the player who holds it, with 0 for nobody.
  // Player 1 therefore shows "Wii 1" and player 2 "Wii 2, Wii 3".
  inputs.wiimote_map = {1, 2, 2, 0};
  inputs.local_player_id = 2;
  inputs.local_controller_count = 1;
  inputs.message = "host joined";
  inputs.status = "Game start was aborted";

  corvane::frontend::LobbyView joiner = corvane::frontend::BuildLobbyView(inputs);
  EXPECT_EQ(joiner.heading, "Connected to direct-IP host");
  EXPECT_EQ(joiner.address_lines, std::vector<std::string>{"Host: 10.0.0.5:2626"});
  // The automatic buffer is on in the inputs, but only the host's line says so.
  EXPECT_EQ(joiner.buffer_line, "Input buffer: 5 frames");
  ASSERT_EQ(joiner.players.size(), 2u);
  EXPECT_EQ(joiner.players[0].controllers, "Wii 1");
  EXPECT_EQ(joiner.players[0].ready, "Ready");
  EXPECT_EQ(joiner.players[1].controllers, "Wii 2, Wii 3");
  EXPECT_EQ(joiner.players[1].ping, "12 ms");
  EXPECT_EQ(joiner.players[1].game, "Mismatch");
  EXPECT_EQ(joiner.players[0].game, "Match");
  // The label names what a click will do, not the present state. Player 2 is not ready, so the
  // button offers "Ready" and sends true; the host further down is ready and gets the opposite.
  EXPECT_EQ(joiner.ready_label, "Ready");
  EXPECT_TRUE(joiner.ready_click_sends);
  EXPECT_FALSE(joiner.show_start);
  EXPECT_FALSE(joiner.show_start_hint);
  EXPECT_EQ(joiner.message, "host joined");
  EXPECT_EQ(joiner.status, "Game start was aborted");

  inputs.is_host = true;
  // Differs from the port set above, so the host's address line shows which of the two it was
  // built from.
  inputs.server_port = 2627;
  inputs.interfaces = {{"lo", "127.0.0.1:2627"}};
  inputs.local_player_id = 1;
  corvane::frontend::LobbyView host = corvane::frontend::BuildLobbyView(inputs);
  EXPECT_EQ(host.heading, "Hosting direct-IP netplay");
  EXPECT_EQ(host.address_lines, (std::vector<std::string>{"UDP port: 2627", "lo: 127.0.0.1:2627"}));
  EXPECT_EQ(host.buffer_line, "Input buffer: 5 frames (auto)");
  EXPECT_EQ(host.ready_label, "Not Ready");
  EXPECT_FALSE(host.ready_click_sends);
  EXPECT_TRUE(host.show_start);
  EXPECT_FALSE(host.start_enabled);
  EXPECT_TRUE(host.show_start_hint);
  // The hint is shown only while the start button is disabled, so this one flag must switch both.
  inputs.ready_to_start = true;
  host = corvane::frontend::BuildLobbyView(inputs);
  EXPECT_TRUE(host.start_enabled);
  EXPECT_FALSE(host.show_start_hint);
}

TEST(NetplayLobbyTest, OthersControllersLimitTheBoxesThatCanBeTicked)
{
  // Three held elsewhere: one is left for this machine.
  corvane::frontend::LobbyInputs inputs = ThreePads({});
  inputs.players = {MakePlayer(1, "host", 2), MakePlayer(2, "other", 1), MakePlayer(3, "me", 0)};
  inputs.local_controller_count = 0;
  // The players hold 2 + 1 + 0 = 3 controllers, and the console has four.
  EXPECT_EQ(corvane::frontend::LocalControllerLimit(inputs.players, 0), 1u);
  // With nothing selected each box stays open, although only one of them can be taken.
  for (const auto& box : corvane::frontend::BuildLobbyView(inputs).checkboxes)
    EXPECT_TRUE(box.enabled) << box.label;

  inputs.controllers = corvane::frontend::ToggleController(inputs.controllers, "SDL/1/Pad");
  const auto boxes = corvane::frontend::BuildLobbyView(inputs).checkboxes;
  ASSERT_EQ(boxes.size(), 3u);
  // The one free place is now used. The unticked boxes are locked, while the ticked one has to
  // stay enabled.
  EXPECT_FALSE(boxes[0].enabled);
  EXPECT_TRUE(boxes[1].enabled && boxes[1].ticked);
  EXPECT_FALSE(boxes[2].enabled);

  // Four held elsewhere (more than the console has) leave none.
  inputs.players[0].pad_count = 5;
  // The others now hold 5 + 1 = 6. The result is unsigned, so it must stop at zero: 4 - 6 would
  // wrap to a huge limit.
  EXPECT_EQ(corvane::frontend::LocalControllerLimit(inputs.players, 0), 0u);
}

TEST(NetplayLobbyTest, ControllerListEdits)
{
  using corvane::frontend::ToggleController;
  using List = std::vector<std::string>;
  EXPECT_EQ(ToggleController({"A"}, "B"), (List{"A", "B"}));
  // Each copy of the device goes, not just the first.
  EXPECT_EQ(ToggleController({"A", "B", "A"}, "A"), (List{"B"}));
  EXPECT_EQ(ToggleController({"A"}, "A"), (List{"A"})) << "the last device stays";

  List list{"A", "B", "C"};
  // The list is edited in place and the return value tells whether anything was cut. A grant of 0
  // or one as long as the list leaves it whole; a grant of 2 drops entries from the end.
  EXPECT_FALSE(corvane::frontend::CutControllersToGrant(list, 0)) << "no grant known yet";
  EXPECT_FALSE(corvane::frontend::CutControllersToGrant(list, 3));
  EXPECT_TRUE(corvane::frontend::CutControllersToGrant(list, 2));
  EXPECT_EQ(list, (List{"A", "B"}));
}

TEST(NetplaySessionTest, ConnectResultsBecomeExitCodes)
{
  // Indexed by the result byte: result 4 becomes exit code 16. Results 1 to 7 are also checked
  // from outside in RunnerNetplaySessionTest, so the two tables must change together. The last
  // entry and 255 show that other values end with 1.
  const int expected[] = {10, 15, 14, 11, 16, 12, 13, 1, 1};
  for (int result = 0; result < 9; ++result)
    EXPECT_EQ(corvane::frontend::ExitCodeForConnectResult(static_cast<u8>(result)),
              expected[result])
        << result;
  EXPECT_EQ(corvane::frontend::ExitCodeForConnectResult(255), 1);
}

// Counts the stop requests it gets. The counter is atomic because in the last test they arrive
// from another thread.
class CountingGame final : public corvane::frontend::StoppableGame
{
public:
  void RequestStop() override { ++stops; }
  std::atomic<int> stops{0};
};

// The session shares ownership of the game file, and tests compare the pointers it hands back with
// `game`. A game file that isn't valid stops the test before a session is made.
class SessionUITest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    fixture.MakeGame(fixture.game);
    game = std::make_shared<const UICommon::GameFile>((fixture.game / "sys/main.dol").string());
    ASSERT_TRUE(game->IsValid());
    ui = std::make_unique<SessionUI>(game);
  }

  TempFolder folder;
  RunnerFixture fixture{folder.Path()};
  std::shared_ptr<const UICommon::GameFile> game;
  std::unique_ptr<SessionUI> ui;
};

TEST_F(SessionUITest, ReportsBecomeTheLobbysTextsAndFlags)
{
  EXPECT_FALSE(ui->IsHostSide());
  ui->SetIsHost(true);
  EXPECT_TRUE(ui->IsHostSide());
  // The value in force before any report has arrived.
  EXPECT_EQ(ui->PadBuffer(), 5);
  ui->OnPadBufferChanged(8);
  EXPECT_EQ(ui->PadBuffer(), 8);

  struct Case
  {
    std::function<void(SessionUI&)> report;
    std::string message;
    std::string status;
  };
  const Case cases[] = {
      {[](SessionUI& s) { s.AppendChat("hello"); }, "hello", ""},
      {[](SessionUI& s) { s.OnGameChanged({}, "Velmora"); }, "Game: Velmora", ""},
      {[](SessionUI& s) { s.OnPlayerJoined("ann"); }, "ann joined", ""},
      {[](SessionUI& s) { s.OnPlayerLeft("ann"); }, "ann left", ""},
      {[](SessionUI& s) { s.ShowChunkedProgress("Memory card", 10, {1}); }, "Memory card", ""},
      {[](SessionUI& s) { s.OnDesync(120, "bob"); }, "", "Desync at frame 120 reported for bob"},
      {[](SessionUI& s) { s.OnDesync(7, ""); }, "", "Desync at frame 7"},
      {[](SessionUI& s) { s.OnConnectionError("The server is full."); }, "", "The server is full."},
      {[](SessionUI& s) { s.OnTraversalError({}); }, "", "Direct connection failed"},
      {[](SessionUI& s) { s.OnGameStartAborted(); }, "", "Game start was aborted"},
  };
  for (const Case& c : cases)
  {
    // A new session for each case, so the text expected to be empty really was untouched. It shows
    // that a report sets either the message or the status and leaves the other alone.
    SessionUI fresh(game);
    c.report(fresh);
    EXPECT_EQ(fresh.GetMessage(), c.message);
    EXPECT_EQ(fresh.GetStatus(), c.status);
  }

  EXPECT_FALSE(ui->TakeStartRequest());
  ui->OnGameStarted();
  // Reading the request also clears it, so one report leads to one start.
  EXPECT_TRUE(ui->TakeStartRequest());
  EXPECT_FALSE(ui->TakeStartRequest()) << "a start is taken once";
  EXPECT_FALSE(ui->IsRecordingMovie());
  EXPECT_TRUE(ui->FindGBARomPath({}, "", 0).empty());
}

// The session keeps a plain pointer to the running game, which the caller sets and clears. Each
// stop report reaches the game once while the pointer is set, and not at all before or after.
TEST_F(SessionUITest, StopReportsStopTheRunningGameOnce)
{
  CountingGame running;
  // With no game running, stop reports do nothing.
  ui->OnDesync(1, "x");
  ui->EndGame();
  ui->SetRunningGame(&running);
  ui->OnDesync(60, "bob");
  EXPECT_EQ(running.stops, 1);
  ui->OnConnectionLost();
  EXPECT_EQ(running.stops, 2);
  EXPECT_TRUE(ui->ConnectionLost());
  EXPECT_EQ(ui->GetStatus(), "Connection to the netplay host was lost");
  // Members with the same signature, called through pointers; three more requests take the count
  // from 2 to 5.
  for (const auto& stop :
       {&SessionUI::EndGame, &SessionUI::OnGameStopped, &SessionUI::OnPowerButton})
    ((*ui).*stop)();
  EXPECT_EQ(running.stops, 5);
  // After this the game may go away. The count staying at 5 shows that a late report no longer
  // reaches it.
  ui->SetRunningGame(nullptr);
  ui->OnConnectionLost();
  EXPECT_EQ(running.stops, 5);
}

TEST_F(SessionUITest, BootDataAndTheGameFile)
{
  // The Wii sync data with no client yet is dropped.
  ui->SetHostWiiSyncData({1, 2}, "redirect");
  EXPECT_EQ(ui->TakePendingBootData(), nullptr);
  ui->LaunchGame("a", std::make_unique<BootSessionData>());
  auto second = std::make_unique<BootSessionData>();
  // Ownership moves into the session on the next line, so the address is kept to recognise the
  // object later. The second launch replaces the first, which had not been taken.
  BootSessionData* kept = second.get();
  ui->LaunchGame("b", std::move(second));
  EXPECT_EQ(ui->TakePendingBootData().get(), kept);
  // Taking the data hands over ownership and leaves nothing behind for a second call.
  EXPECT_EQ(ui->TakePendingBootData(), nullptr);

  // Starts at a value other than the expected one, so the check proves that the call wrote it.
  NetPlay::GameStatus status = NetPlay::GameStatus::Unknown;
  EXPECT_EQ(ui->FindGameFile(game->GetSyncIdentifier(), &status), game);
  EXPECT_EQ(status, NetPlay::GameStatus::SameGame);
  NetPlay::SyncIdentifier other = game->GetSyncIdentifier();
  other.game_id = "GZZE01";
  // The session has a single game to offer and returns it even for another ID; the status is what
  // tells the caller that it doesn't match. A null status pointer is accepted too.
  EXPECT_EQ(ui->FindGameFile(other, &status), game);
  EXPECT_NE(status, NetPlay::GameStatus::SameGame);
  EXPECT_EQ(ui->FindGameFile(other, nullptr), game);
}

// Netplay's threads report while the main thread publishes and clears the game between runs.
TEST_F(SessionUITest, ReportsRaceWithTheGamesComingAndGoing)
{
  // Atomic because the main thread sets it while the reporter polls it.
  std::atomic<bool> done{false};
  std::thread reporter(
      [&]
      {
        for (u32 i = 0; !done; ++i)
        {
          ui->OnDesync(i, "p");
          ui->OnPlayerJoined("p");
          ui->OnPadBufferChanged(i);
          ui->OnGameStopped();
          ui->LaunchGame("", std::make_unique<BootSessionData>());
        }
      });
  // No values are compared here, since the timing is open. The test fails through a crash, a hang
  // or a sanitizer's report, and the many rounds give the two threads chances to meet.
  for (int round = 0; round < 2000; ++round)
  {
    auto running = std::make_unique<CountingGame>();
    ui->SetRunningGame(running.get());
    (void)ui->GetStatus();
    (void)ui->TakePendingBootData();
    // Must come before the game is destroyed. Once this call returns, no report may still be using
    // the pointer, or RequestStop would run on a deleted object.
    ui->SetRunningGame(nullptr);
    running.reset();
  }
  // Set before the join, because the reporter's loop has no other end.
  done = true;
  reporter.join();
}
} // namespace
