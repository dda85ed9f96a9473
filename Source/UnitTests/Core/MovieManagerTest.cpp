#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Core/Boot/Boot.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/GCPad.h"
#include "Core/HW/GCPadEmu.h"
#include "Core/HW/SI/SI.h"
#include "Core/HW/SI/SI_Device.h"
#include "Core/HW/SystemTimers.h"
#include "Core/HW/Wiimote.h"
#include "Core/HW/WiimoteEmu/Eeprom.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/HW/WiimoteEmu/WiimoteEmu.h"
#include "Core/Movie.h"
#include "Core/MovieFile.h"
#include "InputCommon/GCPadStatus.h"
#include "InputCommon/InputConfig.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/DtmReference.h"
#include "TestSupport/HW/StateFixture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
using Movie::ControllerType;

using DtmReference::Dump;

// A pad-only movie as the reference reads it, each record's bytes in hexadecimal.
Dump DumpMovie(const std::string& path)
{
  Dump dump = DtmReference::DumpMovie(path, "P");
  for (std::string& record : dump.records)
  {
    if (record.starts_with("P "))
      record.erase(0, 2);
  }
  return dump;
}

std::string Hex(std::span<const u8> bytes)
{
  std::string text;
  for (u8 byte : bytes)
    text += fmt::format("{:02x}", byte);
  return text;
}

// One field's input on port 1, given to the emulated pad through its input override.
struct Input
{
  bool a = false;
  bool b = false;
  bool up = false;
  double x = 0.0;
  double y = 0.0;
};

// What the game reads from port 1 in one poll.
struct PollWords
{
  u32 hi = 0;
  u32 low = 0;
  bool operator==(const PollWords&) const = default;
};

// A running machine with a fresh user folder, the emulated pads driven by an input override,
// and no movie.
class MovieManagerTest : public StateFixture
{
protected:
  void SetUp() override
  {
    StateFixture::SetUp();
    Pad::Initialize();
    auto* pad = static_cast<GCPad*>(Pad::GetConfig()->GetController(0));
    pad->SetOverrideCallback(
        [this](std::string_view group, std::string_view control, double) -> std::optional<double>
        {
          if (group == "Buttons" && control == "A")
            return m_input.a ? 1.0 : 0.0;
          if (group == "Buttons" && control == "B")
            return m_input.b ? 1.0 : 0.0;
          if (group == "D-Pad" && control == "Up")
            return m_input.up ? 1.0 : 0.0;
          if (group == "Main Stick" && control == "X")
            return m_input.x;
          if (group == "Main Stick" && control == "Y")
            return m_input.y;
          return std::nullopt;
        });
    ASSERT_EQ(m_system.GetSerialInterface().GetDeviceType(0),
              SerialInterface::SIDEVICE_GC_CONTROLLER);
  }

  void TearDown() override
  {
    Movie::MovieManager& movie = m_system.GetMovie();
    movie.EndPlayInput(false);
    movie.Shutdown();
    movie.SetReadOnly(true);
    // A movie's settings layer outlives its playback until the run's end.
    Config::RemoveLayer(Config::LayerType::Movie);
    static_cast<GCPad*>(Pad::GetConfig()->GetController(0))->ClearOverrideCallback();
    Pad::Shutdown();
    StateFixture::TearDown();
  }

  // One field: the game polls port 1 once, then the field ends.
  PollWords Field(const Input& input)
  {
    m_input = input;
    PollWords words;
    m_system.GetSerialInterface().GetDevice(0)->GetData(words.hi, words.low);
    AdvanceTicks(1000);
    m_system.GetMovie().AdvanceFrame();
    return words;
  }

  // The current byte, frame and input counts of a savestate, as a savestate brings them back.
  void RestoreCounters(u64 frame, u64 byte)
  {
    std::vector<u8> state;
    u8 polled = 0;
    u64 zero = 0;
    for (u64 value : {frame, byte, zero, frame})
    {
      const u8* const bytes = reinterpret_cast<const u8*>(&value);
      state.insert(state.end(), bytes, bytes + sizeof(value));
    }
    state.push_back(polled);
    const u8* const ticks = reinterpret_cast<const u8*>(&zero);
    state.insert(state.end(), ticks, ticks + sizeof(zero));
    u8* position = state.data();
    PointerWrap p(&position, state.size(), PointerWrap::Mode::Read);
    m_system.GetMovie().DoState(p);
    ASSERT_TRUE(p.IsReadMode());
  }

  // Plays the movie from its start: read-write loading takes the file's stream, read-only
  // loading then plays it.
  void StartPlayback(const std::string& path)
  {
    Movie::MovieManager& movie = m_system.GetMovie();
    movie.EndPlayInput(false);
    RestoreCounters(0, 0);
    movie.SetReadOnly(false);
    movie.LoadInput(path);
    movie.SetReadOnly(true);
    movie.LoadInput(path);
  }

  // A movie of `frames` pad records on port 1, each with the stick at x = frame number.
  std::string RecordMovie(const std::string& name, int frames)
  {
    Movie::MovieManager& movie = m_system.GetMovie();
    movie.SetReadOnly(false);
    EXPECT_TRUE(movie.BeginRecordingInput(kPort1, {}));
    for (int frame = 0; frame < frames; ++frame)
    {
      GCPadStatus pad;
      pad.stick_x = static_cast<u8>(frame);
      movie.RecordInput(pad, 0);
      movie.InputUpdate();
      AdvanceTicks(1000);
      movie.AdvanceFrame();
    }
    const std::string path = m_folder / name;
    EXPECT_TRUE(movie.SaveRecording(path));
    return path;
  }

  static constexpr Movie::ControllerTypeArray kPort1 = {ControllerType::Pad, ControllerType::None,
                                                        ControllerType::None, ControllerType::None};
  Input m_input;
};

const Input kScript[] = {
    {.a = true},
    {.b = true, .x = 1.0},
    {.up = true, .y = -1.0},
    {.a = true, .b = true, .x = -1.0, .y = 1.0},
    {},
    {.a = true, .x = 0.5},
};

// A recording made through the pad's poll is saved as a movie the reference reads; a savestate
// taken half-way carries the movie so far, and loading it read-only replays the second half:
// the game reads what was recorded whatever the pad does now, and playback ends at the end.
TEST_F(MovieManagerTest, ARecordedRunPlaysBackFromItsSavestate)
{
  Movie::MovieManager& movie = m_system.GetMovie();
  movie.SetReadOnly(false);
  ASSERT_TRUE(movie.BeginRecordingInput(kPort1, {}));
  EXPECT_TRUE(movie.IsRecordingInput());

  std::vector<PollWords> recorded;
  for (std::size_t frame = 0; frame < 3; ++frame)
    recorded.push_back(Field(kScript[frame]));
  const std::string state = StateFolder() + "half.sav";
  State::SaveAs(m_system, state);
  FinishSaves();
  u64 last_poll = 0;
  for (std::size_t frame = 3; frame < std::size(kScript); ++frame)
  {
    last_poll = static_cast<u64>(m_system.GetCoreTiming().GetTicks());
    recorded.push_back(Field(kScript[frame]));
  }
  EXPECT_NE(recorded[0], recorded[1]) << "the override reaches the poll";

  const std::string whole = m_folder / "whole.dtm";
  ASSERT_TRUE(movie.SaveRecording(whole));
  const Dump dump = DumpMovie(whole);
  ASSERT_TRUE(dump.ok) << dump.output;
  EXPECT_EQ(dump.fields.at("controllers"), "1");
  EXPECT_EQ(dump.fields.at("frame_count"), "6");
  EXPECT_EQ(dump.fields.at("input_count"), "6");
  EXPECT_EQ(dump.fields.at("lag_count"), "0");
  EXPECT_EQ(dump.fields.at("settings_saved"), "1");
  EXPECT_EQ(dump.fields.at("game_id"), "DKVN35");
  EXPECT_EQ(dump.fields.at("tick_count"), std::to_string(last_poll)) << "up to the last poll";
  ASSERT_EQ(dump.records.size(), 6u) << dump.output;
  // A with the stick centred, B with the stick right, up with the stick down.
  EXPECT_EQ(dump.records[0], "0240000080808080");
  EXPECT_EQ(dump.records[1], "04400000ff808080");
  EXPECT_EQ(dump.records[2], "4040000080018080");
  EXPECT_EQ(dump.records[4], "0040000080808080");

  const Dump half = DumpMovie(state + ".dtm");
  ASSERT_TRUE(half.ok) << half.output;
  EXPECT_EQ(half.fields.at("frame_count"), "3");
  EXPECT_EQ(half.records, std::vector<std::string>(dump.records.begin(), dump.records.begin() + 3));

  movie.SetReadOnly(true);
  State::LoadFromFile(m_system, state);
  EXPECT_TRUE(movie.IsPlayingInput());
  EXPECT_EQ(movie.GetCurrentFrame(), 3u);
  for (std::size_t frame = 3; frame < std::size(kScript); ++frame)
  {
    EXPECT_EQ(Field(Input{.b = true, .y = 1.0}), recorded[frame]) << frame;
    if (frame + 1 < std::size(kScript))
    {
      EXPECT_TRUE(movie.IsPlayingInput()) << frame;
    }
  }
  EXPECT_FALSE(movie.IsMovieActive()) << "the last record ends playback";
  EXPECT_EQ(movie.GetCurrentInputCount(), 6u);
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();

  // Without the movie the pad reads itself again.
  EXPECT_NE(Field(Input{.b = true, .y = 1.0}), recorded[5]);
}

// Recording needs a device and no movie running.
// A disc change asked for while recording sets the disc bit of the next pad record only, and the
// movie names the new disc; a name too long for the header is reported and cut.
TEST_F(MovieManagerTest, ADiscChangeIsRecordedInTheNextPadRecord)
{
  Movie::MovieManager& movie = m_system.GetMovie();
  movie.SetReadOnly(false);
  ASSERT_TRUE(movie.BeginRecordingInput(kPort1, {}));
  Field({});
  const auto change_disc = [this](const std::string& path)
  {
    const Core::CPUThreadGuard guard(m_system);
    m_system.GetDVDInterface().RequestDiscChange(guard, path);
  };
  change_disc(m_folder / "Discs/second disc.iso");
  Field({});
  Field({});
  const std::string path = m_folder / "changed.dtm";
  ASSERT_TRUE(movie.SaveRecording(path));
  const Dump dump = DumpMovie(path);
  ASSERT_TRUE(dump.ok) << dump.output;
  ASSERT_EQ(dump.records.size(), 3u) << dump.output;
  EXPECT_EQ(dump.records[0], "0040000080808080");
  EXPECT_EQ(dump.records[1], "0050000080808080");
  EXPECT_EQ(dump.records[2], "0040000080808080");
  EXPECT_EQ(dump.fields.at("disc_change"), "second disc.iso");

  AlertRecorder alerts;
  const std::string long_name(41, 'd');
  AdvanceTicks(static_cast<s64>(m_system.GetSystemTimers().GetTicksPerSecond()) * 2);
  change_disc(m_folder / long_name);
  EXPECT_TRUE(alerts.Saw("The disc change to \"" + long_name + "\" could not be saved"));
}

TEST_F(MovieManagerTest, RecordingNeedsADeviceAndNoMovie)
{
  Movie::MovieManager& movie = m_system.GetMovie();
  EXPECT_FALSE(movie.BeginRecordingInput({}, {}));
  EXPECT_FALSE(movie.IsMovieActive());
  ASSERT_TRUE(movie.BeginRecordingInput({}, {false, true, false, false}));
  EXPECT_FALSE(movie.BeginRecordingInput(kPort1, {}));
  EXPECT_FALSE(movie.IsUsingPad(0)) << "the refused call changed nothing";
  EXPECT_TRUE(movie.IsUsingWiimote(1));
}

// A pad record cut short ends playback with an alert; in read-write mode the run goes on as a
// recording.
TEST_F(MovieManagerTest, ACutRecordEndsPlayback)
{
  const std::string path = RecordMovie("cut.dtm", 3);
  std::vector<u8> bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 256u + 3 * 8);
  bytes.erase(bytes.end() - 3, bytes.end());
  // Ticks enough for the whole test, so that only the stream ends playback.
  std::fill_n(bytes.begin() + 237, 8, 0x7F);
  WriteFile(path, bytes);

  for (const bool read_only : {true, false})
  {
    Movie::MovieManager& movie = m_system.GetMovie();
    StartPlayback(path);
    ASSERT_TRUE(movie.IsPlayingInput());
    movie.SetReadOnly(read_only);
    m_alerts.clear();
    Field({});
    Field({});
    EXPECT_TRUE(movie.IsPlayingInput());
    Field({});
    ASSERT_EQ(m_alerts.texts().size(), 1u);
    EXPECT_EQ(m_alerts.texts()[0], "Premature movie end in PlayController. 16 + 8 > 21");
    EXPECT_EQ(movie.IsRecordingInput(), !read_only);
    EXPECT_EQ(movie.IsMovieActive(), !read_only);
  }
}

// Loading a savestate's movie checks it against the movie that runs and says where they part.
TEST_F(MovieManagerTest, ASavestatesMovieThatDisagreesIsReported)
{
  const std::string path = RecordMovie("run.dtm", 4);
  Movie::MovieManager& movie = m_system.GetMovie();
  std::vector<u8> changed = ReadFile(path);
  changed[256 + 8 + 4] = 0x77; // frame 1's stick X
  const std::string other = m_folder / "other.dtm";
  WriteFile(other, changed);
  const std::string not_a_movie = m_folder / "text.dtm";
  WriteFile(not_a_movie, std::vector<u8>(300, 'x'));

  struct Case
  {
    const char* what;
    std::string file;
    u64 frame;
    u64 byte;
    const char* alert;
    bool playing;
  };
  const Case cases[] = {
      {"the same movie", path, 2, 16, nullptr, true},
      {"a movie that differs", other, 3, 24,
       "Warning: You loaded a save whose movie mismatches on frame 1. You should load another "
       "save before continuing, or load this state with read-only mode off. Otherwise you'll "
       "probably get a desync.\n\nMore information: The current movie is 4 frames long and the "
       "savestate's movie is 4 frames long.\n\nOn frame 1, the current movie presses:\nStart=0, "
       "A=0, B=0, X=0, Y=0, Z=0, DUp=0, DDown=0, DLeft=0, DRight=0, L=0, R=0, LT=0, RT=0, "
       "AnalogX=1, AnalogY=128, CX=128, CY=128, Connected=1\n\nOn frame 1, the savestate's movie "
       "presses:\nStart=0, A=0, B=0, X=0, Y=0, Z=0, DUp=0, DDown=0, DLeft=0, DRight=0, L=0, R=0, "
       "LT=0, RT=0, AnalogX=119, AnalogY=128, CX=128, CY=128, Connected=1",
       true},
      {"a state past the saved movie", path, 5, 40,
       "Warning: You loaded a save whose movie ends before the current frame in the save (byte "
       "288 < 296) (frame 4 < 5). You should load another save before continuing.",
       false},
      {"a byte far past any stream", path, 5, 0xFFFFFFFFFFFFFFF0,
       "Warning: You loaded a save whose movie ends before the current frame in the save (byte "
       "288 < 240) (frame 4 < 5). You should load another save before continuing.",
       false},
      {"a file that is no movie", not_a_movie, 1, 8,
       "Savestate movie {} is corrupted, movie recording stopping...", false},
      {"a missing file", m_folder / "missing.dtm", 1, 8, "Failed to read {}", false},
  };
  for (const Case& c : cases)
  {
    movie.SetReadOnly(true);
    RestoreCounters(c.frame, c.byte);
    m_alerts.clear();
    movie.LoadInput(c.file);
    if (c.alert)
    {
      ASSERT_EQ(m_alerts.texts().size(), 1u) << c.what;
      EXPECT_EQ(m_alerts.texts()[0], fmt::format(fmt::runtime(c.alert), c.file)) << c.what;
    }
    else
    {
      EXPECT_TRUE(m_alerts.texts().empty()) << c.what << ": " << m_alerts.texts().front();
    }
    EXPECT_EQ(movie.IsPlayingInput(), c.playing) << c.what;
    // Back to the recording for the next case.
    if (!movie.IsMovieActive())
    {
      movie.SetReadOnly(false);
      RestoreCounters(4, 32);
      movie.LoadInput(path);
      ASSERT_TRUE(movie.IsRecordingInput()) << c.what;
    }
  }

  // In read-only mode a state after the end of the movie that runs (but inside its own) ends it.
  movie.EndPlayInput(false);
  const std::string longer = RecordMovie("longer.dtm", 6);
  movie.SetReadOnly(false);
  RestoreCounters(2, 16);
  movie.LoadInput(path); // the movie that runs now has 4 records
  movie.SetReadOnly(true);
  RestoreCounters(6, 48);
  m_alerts.clear();
  movie.LoadInput(longer);
  ASSERT_EQ(m_alerts.texts().size(), 1u);
  EXPECT_EQ(m_alerts.texts()[0],
            "Warning: You loaded a save that's after the end of the current movie. (byte 304 > "
            "288) (input 6 > 4). You should load another save before continuing, or load this "
            "state with read-only mode off.");
  EXPECT_FALSE(movie.IsMovieActive());
}

// Read-write loading counts a rerecord in the movie file; a movie that cannot be written keeps
// its old file whole, and so does a failed save.
TEST_F(MovieManagerTest, FailedWritesKeepTheOldMovie)
{
  const std::string path = RecordMovie("movie.dtm", 2);
  Movie::MovieManager& movie = m_system.GetMovie();
  movie.SetReadOnly(false);
  RestoreCounters(2, 16);
  movie.LoadInput(path);
  EXPECT_EQ(movie.GetRerecordCount(), 1u);
  Dump dump = DumpMovie(path);
  ASSERT_TRUE(dump.ok) << dump.output;
  EXPECT_EQ(dump.fields.at("rerecord_count"), "1");
  EXPECT_EQ(dump.records.size(), 2u);

  // The temporary file the write goes through cannot be created.
  const std::vector<u8> before = ReadFile(path);
  ASSERT_TRUE(File::CreateDir(File::GetTempFilenameForAtomicWrite(path)));
  movie.LoadInput(path);
  EXPECT_EQ(movie.GetRerecordCount(), 2u);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_TRUE(movie.IsRecordingInput());

  GCPadStatus pad;
  movie.RecordInput(pad, 0);
  EXPECT_FALSE(movie.SaveRecording(path));
  EXPECT_EQ(ReadFile(path), before);

  // A folder that does not exist.
  EXPECT_FALSE(movie.SaveRecording(m_folder / "no folder/movie.dtm"));
  EXPECT_FALSE(File::Exists(m_folder / "no folder"));
}

// The movie holds the MD5 of the game file it was recorded with, as md5sum computes it.
TEST_F(MovieManagerTest, TheMovieHoldsTheGameFilesMD5)
{
  // A file of more than one read chunk, not a whole number of them.
  const std::string game = m_folder / "game.iso";
  std::vector<u8> bytes(3 * 1024 * 1024 + 1234);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<u8>(i * 7 + i / 4096);
  WriteFile(game, bytes);
  bool ok = false;
  const std::string md5sum = TestPeer::Run("md5sum " + TestPeer::ShellQuote(game), &ok);
  ASSERT_TRUE(ok) << md5sum;

  Movie::MovieManager& movie = m_system.GetMovie();
  ASSERT_TRUE(movie.BeginRecordingInput(kPort1, {}));
  movie.Init(BootParameters(BootParameters::DiscBoot{game, nullptr, {}}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (movie.GetMD5() == std::array<u8, 16>{} && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Hex(movie.GetMD5()), md5sum.substr(0, 32));

  const std::string path = m_folder / "md5.dtm";
  ASSERT_TRUE(movie.SaveRecording(path));
  const Dump dump = DumpMovie(path);
  ASSERT_TRUE(dump.ok) << dump.output;
  EXPECT_EQ(dump.fields.at("md5"), md5sum.substr(0, 32));
}

// A manager that stops, or goes away, while it hashes the game file waits for its thread: the
// thread never outlives it. The MD5 is either the whole digest or untouched.
TEST_F(MovieManagerTest, ShutdownDuringAChecksumJoinsIt)
{
  const std::string game = m_folder / "big.iso";
  {
    File::IOFile file(game, "wb");
    ASSERT_TRUE(file.Resize(256ull * 1024 * 1024));
  }
  bool ok = false;
  const std::string md5sum = TestPeer::Run("md5sum " + TestPeer::ShellQuote(game), &ok);
  ASSERT_TRUE(ok) << md5sum;

  for (int round = 0; round < 3; ++round)
  {
    Movie::MovieManager movie(m_system);
    ASSERT_TRUE(movie.BeginRecordingInput(kPort1, {}));
    movie.Init(BootParameters(BootParameters::DiscBoot{game, nullptr, {}}));
    if (round == 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (round < 2)
      movie.Shutdown();
    const std::string md5 = Hex(movie.GetMD5());
    EXPECT_TRUE(md5 == std::string(32, '0') || md5 == md5sum.substr(0, 32)) << md5;
    movie.EndPlayInput(false);
    // Round 2 leaves the thread running for the destructor.
  }
}
} // namespace

namespace
{
// A movie starts playing at boot only for the game it was recorded with.
TEST_F(MovieManagerTest, AMovieOfAnotherGameStopsAtBoot)
{
  const std::string path = RecordMovie("game.dtm", 2);
  Movie::MovieManager& movie = m_system.GetMovie();
  for (const char* game : {"DKVN35", "GALE01"})
  {
    SConfig::GetInstance().SetRunningGameMetadata("DKVN35");
    movie.EndPlayInput(false);
    RestoreCounters(0, 0);
    movie.SetReadOnly(false);
    movie.LoadInput(path);
    movie.SetReadOnly(true);
    movie.LoadInput(path);
    ASSERT_TRUE(movie.IsPlayingInput());

    SConfig::GetInstance().SetRunningGameMetadata(game);
    m_alerts.clear();
    movie.Init(BootParameters(BootParameters::ExecutableBoot{"main.dol", nullptr}));
    if (std::string_view(game) == "DKVN35")
    {
      EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
      EXPECT_TRUE(movie.IsPlayingInput());
    }
    else
    {
      ASSERT_EQ(m_alerts.texts().size(), 1u);
      EXPECT_EQ(m_alerts.texts()[0],
                "The recorded game (DKVN35) is not the same as the selected game (GALE01)");
      EXPECT_FALSE(movie.IsMovieActive());
    }
  }
}

// The Wii Remote records of a movie written by the reference play back in poll order beside
// the pad's; records that are cut short or too long end playback.
TEST_F(MovieManagerTest, WiiRemoteRecordsPlayBackBesideThePads)
{
  const std::string path = m_folder / "python.dtm";
  bool ok = false;
  const std::string out =
      TestPeer::Run(fmt::format("/usr/bin/python3 '{}/Core/dtm_reference.py' write {}",
                                VELMORA_TEST_SOURCE_DIR, TestPeer::ShellQuote(path)),
                    &ok);
  ASSERT_TRUE(ok) << out;
  std::vector<u8> bytes = ReadFile(path);
  std::fill_n(bytes.begin() + 237, 8, 0x7F);
  WriteFile(path, bytes);

  Movie::MovieManager& movie = m_system.GetMovie();
  const auto play = [&](const std::string& file)
  {
    movie.EndPlayInput(false);
    RestoreCounters(0, 0);
    movie.SetReadOnly(false);
    movie.LoadInput(file);
    movie.SetReadOnly(true);
    movie.LoadInput(file);
    m_alerts.clear();
  };
  play(path);
  ASSERT_TRUE(movie.IsPlayingInput());
  EXPECT_TRUE(movie.IsUsingPad(1));
  EXPECT_FALSE(movie.IsUsingPad(0));
  EXPECT_TRUE(movie.IsUsingWiimote(0));

  GCPadStatus pad;
  WiimoteEmu::InputSnapshot state;
  movie.PlayController(&pad, 1);
  EXPECT_EQ(pad.button, 0x0100 | 0x0080) << "A";
  EXPECT_EQ(pad.trigger_right, 255);
  ASSERT_TRUE(movie.PlayWiimote(0, &state));
  EXPECT_EQ(state, WiimoteEmu::InputSnapshot{}) << "at rest";
  movie.PlayController(&pad, 1);
  EXPECT_EQ(pad.stick_x, 255);
  EXPECT_EQ(pad.substick_y, 200);
  ASSERT_TRUE(movie.PlayWiimote(0, &state));
  EXPECT_EQ(state.buttons, 0x0801);
  EXPECT_EQ(state.ir[0].x, 100);
  EXPECT_EQ(state.ir[0].y, 200);
  EXPECT_EQ(state.extension, WiimoteEmu::InputSnapshot::Extension::Nunchuk);
  EXPECT_FALSE(movie.IsMovieActive()) << "the last record ends playback";
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();

  // The stream: pad (8), at rest (2), pad (8), the full update (1 + 30). A stream that ends
  // after a record ends playback there, so the cuts are inside the last update.
  struct Case
  {
    const char* what;
    std::size_t keep;
    std::optional<u8> last_length;
    const char* alert;
  };
  const Case cases[] = {
      {"a length over 30", 256 + 18, 31, "Invalid serialized length:31 in PlayWiimote. byte:18"},
      {"data cut short", 256 + 18 + 10, std::nullopt,
       "Premature movie end in PlayWiimote. 19 + 30 > 28"},
      {"a length the header byte disagrees with", 256 + 18, 29,
       "Aborting playback. Error in DeserializeDesiredState. byte:19"},
  };
  for (const Case& c : cases)
  {
    std::vector<u8> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.keep));
    if (c.last_length)
    {
      // The full update's own bytes, under another length byte.
      cut.insert(cut.end(), bytes.begin() + 256 + 18, bytes.begin() + 256 + 18 + 1 + 30);
      cut.resize(256 + 18 + 1 + *c.last_length);
      cut[256 + 18] = *c.last_length;
    }
    const std::string file = m_folder / "cut.dtm";
    WriteFile(file, cut);
    play(file);
    ASSERT_TRUE(movie.IsPlayingInput()) << c.what;
    movie.PlayController(&pad, 1);
    movie.PlayWiimote(0, &state);
    movie.PlayController(&pad, 1);
    EXPECT_FALSE(movie.PlayWiimote(0, &state)) << c.what;
    ASSERT_EQ(m_alerts.texts().size(), 1u) << c.what;
    EXPECT_EQ(m_alerts.texts()[0], c.alert) << c.what;
    EXPECT_FALSE(movie.IsMovieActive()) << c.what;
  }
}

// The emulated remote's input period goes through the movie: a recording keeps what the remote
// prepared, and playback replaces the live input, so the game gets the same reports again.
// While the movie runs the remote touches no EEPROM file and reports the fixed battery level.
TEST_F(MovieManagerTest, AnEmulatedRemotesMoviePlaysBackToTheSameReports)
{
  Config::SetBase(Config::GetInfoForWiimoteSource(0),
                  static_cast<int>(Wiimote::WiimoteSource::Emulated));
  const std::string saved_wii_root = File::GetUserPath(File::D_SESSION_WIIROOT_IDX);
  File::SetUserPath(File::D_SESSION_WIIROOT_IDX, m_folder / "wii/");
  Wiimote::Initialize(m_system, Wiimote::InitializeMode::DO_NOT_WAIT_FOR_WIIMOTES);
  auto& remote = *static_cast<WiimoteEmu::Wiimote*>(Wiimote::GetConfig()->GetController(0));
  std::vector<std::vector<u8>> reports;
  remote.m_input_callback = [&](u8, const u8* report, u32 size)
  { reports.emplace_back(report, report + size); };
  int frame = 0;
  bool live_input_shifted = false;
  remote.SetOverrideCallback(
      [&](std::string_view group, std::string_view control, double) -> std::optional<double>
      {
        const int f = frame + (live_input_shifted ? 1 : 0);
        if (group == "Buttons" && control == "A")
          return f % 2 ? 1.0 : 0.0;
        if (group == "D-Pad" && control == "Up")
          return f % 3 == 0 ? 1.0 : 0.0;
        return std::nullopt;
      });
  const std::string eeprom_path = remote.GetEepromPath();
  ASSERT_EQ(eeprom_path, m_folder / "wii/Wiimote1.bin");
  const std::string eeprom_file(WiimoteEmu::kEepromSize, '\x33');
  ASSERT_TRUE(File::CreateFullPath(eeprom_path));
  ASSERT_TRUE(File::WriteStringToFile(eeprom_path, eeprom_file));

  Movie::MovieManager& movie = m_system.GetMovie();
  const auto run = [&]
  {
    // A movie's start resets every remote.
    Wiimote::ResetAllWiimotes();
    reports.clear();
    // The first period plugs in the configured attachments and reports the change; the game then
    // sets its mode again.
    frame = 0;
    Wiimote::UpdateInput(m_system, 0, 1);
    const std::array<u8, 3> mode{0x12, 0x00, 0x31};
    remote.OutputData(mode.data(), mode.size());
    const std::array<u8, 2> status{0x15, 0x00};
    remote.OutputData(status.data(), status.size());
    for (frame = 1; frame < 7; ++frame)
    {
      Wiimote::UpdateInput(m_system, 0, 1);
      AdvanceTicks(1000);
      movie.AdvanceFrame();
    }
    return reports;
  };

  const std::vector<std::vector<u8>> live = run();
  // A movie holds its remotes only when it was made of Wii software.
  m_system.SetIsWii(true);
  movie.SetReadOnly(false);
  ASSERT_TRUE(movie.BeginRecordingInput({}, {true, false, false, false}));
  // What the boot does when a movie starts before it.
  Core::UpdateWantDeterminism(m_system);
  ASSERT_TRUE(Core::WantsDeterminism());
  const std::vector<std::vector<u8>> recorded = run();
  ASSERT_EQ(recorded.size(), 8u);
  ASSERT_EQ(live.size(), 8u);
  EXPECT_TRUE(std::equal(recorded.begin() + 2, recorded.end(), live.begin() + 2))
      << "recording leaves the data reports alone";
  EXPECT_EQ(recorded[1][0], 0x20);
  EXPECT_EQ(recorded[1][6], 105) << "the battery every participant reports";
  EXPECT_EQ(recorded[2][0], 0x31);
  EXPECT_NE(remote.GetEeprom()[0], 0x33) << "the file is not read";
  const std::array<u8, 7> write{0x16, 0x00, 0x00, 0x00, 0x40, 0x01, 0x99};
  std::vector<u8> write_report(write.begin(), write.end());
  write_report.resize(22);
  remote.OutputData(write_report.data(), static_cast<u32>(write_report.size()));
  Wiimote::ResetAllWiimotes();
  std::string contents;
  ASSERT_TRUE(File::ReadFileToString(eeprom_path, contents));
  EXPECT_EQ(contents, eeprom_file) << "nor written";

  const std::string path = m_folder / "remote.dtm";
  ASSERT_TRUE(movie.SaveRecording(path));
  // Ticks enough for the whole playback, so that only the stream ends it.
  std::vector<u8> bytes = ReadFile(path);
  std::fill_n(bytes.begin() + 237, 8, 0x7F);
  WriteFile(path, bytes);
  StartPlayback(path);
  ASSERT_TRUE(movie.IsPlayingInput());
  ASSERT_TRUE(movie.IsUsingWiimote(0));
  live_input_shifted = true;
  const std::vector<std::vector<u8>> played = run();
  EXPECT_EQ(played, recorded);
  movie.EndPlayInput(false);
  Core::UpdateWantDeterminism(m_system);
  EXPECT_NE(run(), recorded) << "the live input alone gives other reports";

  m_system.SetIsWii(false);
  remote.ClearOverrideCallback();
  Wiimote::Shutdown();
  File::SetUserPath(File::D_SESSION_WIIROOT_IDX, saved_wii_root);
}
} // namespace
