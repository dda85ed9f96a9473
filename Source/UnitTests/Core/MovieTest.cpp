#include <string>

#include <gtest/gtest.h>

#include "Core/Boot/Boot.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/SI/SI.h"
#include "Core/HW/SI/SI_Device.h"
#include "Core/Movie.h"
#include "Core/System.h"
#include "InputCommon/GCPadStatus.h"
#include "TestSupport/HW/HardwareFixture.h"

namespace
{
// A field without a poll is a lag frame; a poll in it clears the mark for that field only, and
// a new run counts from zero.
TEST(MovieManager, FieldsWithoutAPollCountAsLag)
{
  Movie::MovieManager movie(Core::System::GetInstance());
  movie.AdvanceFrame();
  movie.SetPolledDevice();
  movie.SetPolledDevice();
  movie.AdvanceFrame();
  movie.AdvanceFrame();
  movie.InputUpdate();
  EXPECT_EQ(movie.GetCurrentFrame(), 3u);
  EXPECT_EQ(movie.GetCurrentLagCount(), 2u);
  EXPECT_EQ(movie.GetCurrentInputCount(), 1u);
  // Without a recording the totals stay as they were.
  EXPECT_EQ(movie.GetTotalFrames(), 0u);
  EXPECT_EQ(movie.GetTotalInputCount(), 0u);

  movie.SetPolledDevice();
  movie.Init(BootParameters(BootParameters::ExecutableBoot{"main.dol", nullptr}));
  movie.AdvanceFrame();
  EXPECT_EQ(movie.GetCurrentFrame(), 1u);
  EXPECT_EQ(movie.GetCurrentLagCount(), 1u) << "the poll before the new run does not count";
  EXPECT_EQ(movie.GetCurrentInputCount(), 0u);
}

TEST(MovieManager, TheClockAndRerecordTextsHaveTheirLabels)
{
  const Movie::MovieManager movie(Core::System::GetInstance());
  EXPECT_EQ(movie.GetRerecordsText(), "Rerecords: N/A");
  const std::string clock = movie.GetRTCDisplay();
  EXPECT_TRUE(clock.starts_with("Date/Time: ")) << clock;
  EXPECT_GT(clock.size(), std::string("Date/Time: ").size()) << clock;
}
} // namespace

namespace
{
GCPadStatus Pad(u16 button, u8 x = 128, u8 y = 128, u8 cx = 128, u8 cy = 128, u8 l = 0, u8 r = 0)
{
  GCPadStatus pad;
  pad.button = button;
  pad.stick_x = x;
  pad.stick_y = y;
  pad.substick_x = cx;
  pad.substick_y = cy;
  pad.trigger_left = l;
  pad.trigger_right = r;
  return pad;
}

// A port's line: its buttons in display order, its triggers, and each stick as direction words
// at the centre or an extreme (0, 1, 255) and as numbers anywhere between.
TEST(MovieInputDisplay, APadsLineNamesItsButtonsTriggersAndSticks)
{
  struct Case
  {
    GCPadStatus pad;
    int port;
    const char* line;
  };
  GCPadStatus disconnected = Pad(0x0100, 255, 0);
  disconnected.is_connected = false;
  const Case cases[] = {
      {Pad(0), 0, "P1:"},
      {Pad(0, 255, 128), 0, "P1: ANA:RIGHT"},
      {Pad(0, 0, 0), 1, "P2: ANA:LEFT,DOWN"},
      {Pad(0, 1, 255), 0, "P1: ANA:LEFT,UP"},
      {Pad(0, 128, 0), 0, "P1: ANA:DOWN"},
      {Pad(0, 200, 128), 0, "P1: ANA:200,128"},
      {Pad(0, 0, 100), 0, "P1: ANA:0,100"},
      {Pad(0, 128, 128, 128, 255), 3, "P4: C:UP"},
      {Pad(0, 128, 128, 127, 128), 0, "P1: C:127,128"},
      {Pad(0, 128, 128, 128, 128, 100, 255), 0, "P1: L:100 R"},
      {Pad(0x0040), 0, "P1: L"},
      {Pad(0x0020, 128, 128, 128, 128, 0, 7), 0, "P1: R"},
      {Pad(0x1FFF), 0, "P1: A B X Y Z START UP DOWN LEFT RIGHT L R"},
      {Pad(0x1100, 255, 128, 0, 128, 1), 2, "P3: A START L:1 ANA:RIGHT C:LEFT"},
      {disconnected, 0, "P1: DISCONNECTED"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Movie::PadDisplayText(Movie::ToPadRecord(c.pad), c.port), c.line) << c.line;
}

// The record keeps the bits the movie file gives each button; the reset bit is the movie's own
// and shows after the d-pad.
TEST(MovieInputDisplay, TheRecordUsesTheMovieFilesBits)
{
  const Movie::PadRecord record = Movie::ToPadRecord(Pad(0x3F7F, 1, 2, 3, 4, 5, 6));
  EXPECT_EQ(record.buttons_low, 0xFF);
  EXPECT_EQ(record.buttons_high, 0x80 | 0x40 | 0x0F) << "get-origin, connected, d-pad, L, R";
  EXPECT_EQ(record.trigger_left, 5);
  EXPECT_EQ(record.trigger_right, 6);
  EXPECT_EQ(record.stick_x, 1);
  EXPECT_EQ(record.substick_y, 4);

  Movie::PadRecord reset = Movie::ToPadRecord(Pad(0x0001));
  reset.buttons_high |= 0x20;
  EXPECT_EQ(Movie::PadDisplayText(reset, 0), "P1: LEFT RESET");
}

// Without a movie the display lists the ports with a device plugged in at the moment it is
// asked, each with the line of its last poll, then the Wii Remotes in use.
// The fixture's settings layer is dropped after each test.
class MovieInputDisplayTest : public HardwareFixture
{
};

TEST_F(MovieInputDisplayTest, PolledPortsShowTheirLinesAndFollowTheDevicesPluggedIn)
{
  SerialInterface::SerialInterfaceManager& si = m_system.GetSerialInterface();
  Movie::MovieManager& movie = m_system.GetMovie();
  for (int wiimote = 0; wiimote < 4; ++wiimote)
    Config::SetCurrent(Config::GetInfoForWiimoteSource(wiimote), 0);
  ASSERT_EQ(si.GetDeviceType(0), SerialInterface::SIDEVICE_GC_CONTROLLER);
  EXPECT_EQ(movie.GetInputDisplay(), "\n") << "a pad not polled yet has an empty line";

  si.UpdateDevices();
  EXPECT_EQ(movie.GetInputDisplay(), "P1:\n") << "the poll's neutral pad";

  si.ChangeDevice(SerialInterface::SIDEVICE_GC_CONTROLLER, 2);
  si.UpdateDevices();
  EXPECT_EQ(movie.GetInputDisplay(), "P1:\nP3:\n");

  movie.UpdatePadState(Pad(0x0200, 128, 255), 2);
  Config::SetCurrent(Config::GetInfoForWiimoteSource(1), 1);
  EXPECT_EQ(movie.GetInputDisplay(), "P1:\nP3: B ANA:UP\n\n") << "Wii Remote 2 has no line yet";

  si.SetDevice(0, SerialInterface::CreateSIDevice(m_system, SerialInterface::SIDEVICE_NONE, 0));
  EXPECT_EQ(movie.GetInputDisplay(), "P3: B ANA:UP\n\n");

  movie.Init(BootParameters(BootParameters::ExecutableBoot{"main.dol", nullptr}));
  EXPECT_EQ(movie.GetInputDisplay(), "\n\n") << "a new run starts without lines";
}
} // namespace
