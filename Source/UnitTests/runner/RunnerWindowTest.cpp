// The runner's window on a virtual X server: its class and title, F11, the F1 savestates and
// the close button, its keys reaching the emulated pad, and the demo's sound.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "RunnerFixture.h"
#include "TestSupport/AutomationFolder.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/PulseAudioServer.h"
#include "TestSupport/SanitizedBuild.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/VirtualDisplay.h"
#include "TestSupport/WaveFile.h"
#include "XWindowClose.h"

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool HaveXvfb()
{
  return VirtualDisplay::Available("xprop xdotool");
}

class RunnerWindowTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!HaveXvfb())
      GTEST_SKIP() << "Xvfb, xprop or xdotool is not installed (Tools/install-deps.sh)";
    m_display.emplace();
    ASSERT_FALSE(m_display->Name().empty()) << "Xvfb did not start";
    m_display_name = m_display->Name();
    fixture.emplace(folder.Path());
  }

  std::string X(const std::string& command) const
  {
    return TestPeer::Run("DISPLAY=" + m_display->Name() + " " + command + " 2>/dev/null");
  }

  // The runner's window id, once it is mapped.
  std::string FindWindow() const
  {
    for (int attempt = 0; attempt < 300; ++attempt)
    {
      std::string id = X("xdotool search --class OrvexNoGUI");
      if (const size_t end = id.find('\n'); end != std::string::npos && end > 0)
        return id.substr(0, end);
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  bool WaitForProperty(const std::string& window, const std::string& property,
                       const std::string& text, bool present = true) const
  {
    for (int attempt = 0; attempt < 200; ++attempt)
    {
      const bool found = X("xprop -id " + window + " " + property).find(text) != std::string::npos;
      if (found == present)
        return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  RunnerProcess::Options Options() const
  {
    RunnerProcess::Options options =
        fixture->Options({"--game", fixture->game.string(), "--graphics", "Null", "--user-dir",
                          fixture->user.string()});
    options.environment["DISPLAY"] = m_display->Name();
    options.environment["KX_BOOT_ISO"] = GuestProgram("runner_probe_wait").string();
    return options;
  }

  void Close(const std::string& window) const
  {
    ASSERT_TRUE(SendWindowClose(m_display->Name(), std::stoul(window)));
  }

  // Ends the X server under the runner.
  void StopDisplay() { m_display.reset(); }

  TempFolder folder;
  std::optional<RunnerFixture> fixture;
  std::string m_display_name;

private:
  std::optional<VirtualDisplay> m_display;
};

TEST_F(RunnerWindowTest, TheWindowHasItsClassTitleAndFullScreenKey)
{
  RunnerProcess runner(folder.Path() / "output", Options());
  const std::string window = FindWindow();
  ASSERT_FALSE(window.empty()) << runner.Err();
  EXPECT_NE(X("xprop -id " + window + " WM_CLASS").find("\"OrvexNoGUI\", \"OrvexNoGUI\""),
            std::string::npos);
  // The game's title, then the per-second refresh with its FPS figure.
  EXPECT_TRUE(WaitForProperty(window, "_NET_WM_NAME",
                              "\"Velmora Tidecoat: Voyage of the Hollow Lantern | 0.0 FPS\""));

  X("xdotool key --window " + window + " F11");
  EXPECT_TRUE(WaitForProperty(window, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"));
  EXPECT_NE(X("xwininfo -id " + window).find("Width: 1280"), std::string::npos);
  X("xdotool key --window " + window + " Escape");
  EXPECT_TRUE(WaitForProperty(window, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", false));
  X("xdotool key --window " + window + " alt+Return");
  EXPECT_TRUE(WaitForProperty(window, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"));
  // Escape outside full screen changes nothing; F11 toggles back.
  X("xdotool key --window " + window + " F11");
  EXPECT_TRUE(WaitForProperty(window, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", false));

  Close(window);
  EXPECT_EQ(runner.Wait(), 0) << runner.Err();
}

// The title's figure is the rate of presented frames the status file reports: the demo's 60
// fields a second, not a placeholder 0.0.
TEST_F(RunnerWindowTest, TheTitleShowsTheFrameRate)
{
  DemoDiscCopy disc;
  std::string error;
  ASSERT_TRUE(MakeDemoDiscCopy(folder.Path() / "disc", {{kDemoFieldsFile, "3600\n"}}, disc, error))
      << error;
  RunnerProcess::Options options = Options();
  options.environment["KX_BOOT_ISO"] = disc.iso.string();
  const fs::path automation = folder.Path() / "auto";
  options.arguments.insert(options.arguments.end(), {"--automation-dir", automation.string()});
  RunnerProcess runner(folder.Path() / "output", options);
  const std::string window = FindWindow();
  ASSERT_FALSE(window.empty()) << runner.Err();

  const std::string prefix = "\"Velmora Tidecoat: Voyage of the Hollow Lantern | ";
  double title_fps = 0;
  std::string title;
  // Hang guard of a minute: the figure settles within the first seconds of presenting.
  for (int attempt = 0; attempt < 600 && title_fps <= 0; ++attempt)
  {
    std::this_thread::sleep_for(100ms);
    title = X("xprop -id " + window + " _NET_WM_NAME");
    const std::size_t at = title.find(prefix);
    if (at != std::string::npos && title.find(" FPS\"", at) != std::string::npos)
      title_fps = std::atof(title.c_str() + at + prefix.size());
  }
  EXPECT_GT(title_fps, 1.0) << title;
  EXPECT_LT(title_fps, 1000.0) << title;
  const std::optional<std::string> status_fps = StatusValue(automation, "fps");
  ASSERT_TRUE(status_fps.has_value());
  EXPECT_GT(std::atof(status_fps->c_str()), 1.0) << *status_fps;

  Close(window);
  EXPECT_EQ(runner.Wait(), 0) << runner.Err();
}

TEST_F(RunnerWindowTest, TheFirstWindowFitsTheScreen)
{
  // The default 1556 x 934 keeps its shape on the 1280 x 720 screen; the settings keep theirs.
  RunnerProcess runner(folder.Path() / "output", Options());
  const std::string window = FindWindow();
  ASSERT_FALSE(window.empty()) << runner.Err();
  const std::string info = X("xwininfo -id " + window);
  EXPECT_NE(info.find("Width: 1199\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 720\n"), std::string::npos) << info;
  Close(window);
  EXPECT_EQ(runner.Wait(), 0) << runner.Err();
  std::string settings;
  File::ReadFileToString((fixture->user / "Config" / "Orvex.ini").string(), settings);
  EXPECT_EQ(settings.find("RenderWindowWidth"), std::string::npos) << settings;
}

// Xlib's own handlers would exit() with the emulation threads running, and the process then
// hung in a static destructor.
TEST_F(RunnerWindowTest, LosingTheWindowOrTheServerEndsTheRun)
{
  struct Case
  {
    const char* name;
    const char* message;
  };
  // The server case comes last: it ends the display.
  for (const Case& loss : {Case{"destroyed", "the game window was destroyed; stopping the game\n"},
                           Case{"killed", "the connection to the X server was lost"},
                           Case{"server", "the connection to the X server was lost"}})
  {
    SCOPED_TRACE(loss.name);
    RunnerProcess runner(folder.Path() / ("output-" + std::string(loss.name)), Options());
    const std::string window = FindWindow();
    ASSERT_FALSE(window.empty()) << runner.Err();
    ASSERT_TRUE(runner.WaitForOutput("audio backend: ", 15s)) << runner.Err();
    if (std::string_view(loss.name) == "destroyed")
      ASSERT_TRUE(DestroyWindowFromOutside(m_display_name, std::stoul(window)));
    else if (std::string_view(loss.name) == "killed")
      X("xdotool windowkill " + window);
    else
      StopDisplay();
    EXPECT_EQ(runner.Wait(), 0) << runner.Err();
    EXPECT_NE(runner.Err().find(loss.message), std::string::npos) << runner.Err();
  }
}

TEST_F(RunnerWindowTest, F1SavesNewFilesWithinOneSecond)
{
  // The automation's status tells when the game runs.
  RunnerProcess::Options options = Options();
  const fs::path automation = folder.Path() / "auto";
  options.arguments.insert(options.arguments.end(), {"--automation-dir", automation.string()});
  RunnerProcess runner(folder.Path() / "output", options);
  const std::string window = FindWindow();
  ASSERT_FALSE(window.empty()) << runner.Err();
  for (int attempt = 0; attempt < 600; ++attempt)
  {
    std::string status;
    File::ReadFileToString((automation / "status.txt").string(), status);
    if (status.starts_with("state=running\n"))
      break;
    std::this_thread::sleep_for(25ms);
  }

  // Two presses; when a slow machine lets them straddle a second, the pair is pressed again. The
  // runner counts the saves of a second itself, so each pair is pressed early in a second later
  // than every save before it: a pair pressed in the second of the last save would be numbered
  // on from it, though its files are gone.
  const fs::path saves = fixture->user / "StateSaves";
  const auto second_now = []
  { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); };
  bool same_second = false;
  for (int attempt = 0; attempt < 3 && !same_second; ++attempt)
  {
    fs::remove_all(saves);
    const auto last_second = second_now();
    while (second_now() == last_second ||
           std::chrono::system_clock::now().time_since_epoch() % 1s > 200ms)
      std::this_thread::sleep_for(10ms);
    X("xdotool key --window " + window + " F1 F1");
    std::vector<std::string> names;
    for (int wait = 0; wait < 600 && names.size() < 2; ++wait)
    {
      std::this_thread::sleep_for(50ms);
      names.clear();
      std::error_code error;
      for (const fs::directory_entry& entry : fs::directory_iterator(saves, error))
      {
        if (entry.path().extension() == ".sav")
          names.push_back(entry.path().filename().string());
      }
    }
    ASSERT_EQ(names.size(), 2u) << runner.Err();
    // The plain name first, then the one with the suffix.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b)
              { return a.size() != b.size() ? a.size() < b.size() : a < b; });
    // "state-" + "%Y%m%d-%H%M%S" + ".sav": 25 characters.
    ASSERT_EQ(names[0].size(), 25u) << names[0];
    ASSERT_TRUE(names[0].starts_with("state-")) << names[0];
    const std::string stamp = names[0].substr(6, 15);
    same_second = names[1] == "state-" + stamp + "-1.sav";
    if (!same_second)
    {
      EXPECT_EQ(names[1].size(), 25u) << names[1];
    }
  }
  EXPECT_TRUE(same_second);

  Close(window);
  EXPECT_EQ(runner.Wait(), 0) << runner.Err();
}

// X held in the window reaches the demo's pad through the X11 keyboard mapped to port 1 (X on
// A): the demo's last input word has A alone, the stick centred.
TEST_F(RunnerWindowTest, KeysHeldInTheWindowReachThePad)
{
  DemoDiscCopy disc;
  std::string error;
  ASSERT_TRUE(MakeDemoDiscCopy(folder.Path() / "disc", {{kDemoFieldsFile, "300\n"}}, disc, error))
      << error;
  const fs::path config = fixture->user / "Config";
  fs::create_directories(config);
  ASSERT_TRUE(File::WriteStringToFile((config / "GCPadNew.ini").string(),
                                      "[GCPad1]\nDevice = XInput2/0/Keyboard Mouse\n"
                                      "Buttons/A = X\n"));
  ASSERT_TRUE(File::WriteStringToFile((config / "Orvex.ini").string(),
                                      "[Interface]\nDebugModeEnabled = True\n"));
  fixture->LogsTheDemosReports();
  RunnerProcess::Options options = Options();
  options.environment["KX_BOOT_ISO"] = disc.iso.string();
  RunnerProcess runner(folder.Path() / "output", options);
  const std::string window = FindWindow();
  ASSERT_FALSE(window.empty()) << runner.Err();
  X("xdotool windowfocus --sync " + window + " keydown x");
  const int status = runner.Wait(std::chrono::seconds(300));
  X("xdotool keyup x");
  ASSERT_EQ(status, 0) << runner.Err();
  const std::string last = LastPadInput(runner.Out() + runner.Err());
  ASSERT_EQ(last.size(), 17u) << runner.Err();
  EXPECT_EQ(std::stoul(last.substr(0, 8), nullptr, 16) & 0x1F000000u, 0x01000000u) << last;
}
} // namespace

// Each stream plays the demo's tone into a private PulseAudio server without a gap longer than
// one mixer period (a granule step: 128 frames at 32 kHz, 192 at the output's 48 kHz) and at its
// own pitch: a stream that starves its device between refills shows both.
TEST_F(RunnerWindowTest, TheDemoPlaysThroughEachStreamWithoutGaps)
{
  const PulseAudioServer server(folder.Path() / "pulse");
  if (!server.Running())
    GTEST_SKIP() << "pulseaudio is not installed (Tools/install-deps.sh installs it)";
  DemoDiscCopy disc;
  std::string error;
  ASSERT_TRUE(MakeDemoDiscCopy(folder.Path() / "disc", {{kDemoFieldsFile, "150\n"}}, disc, error))
      << error;
  for (const char* backend : {"Cubeb", "OpenAL"})
  {
    SCOPED_TRACE(backend);
    const std::string recording = (folder.Path() / (std::string(backend) + ".raw")).string();
    PulseAudioRecording recorder(recording);
    ASSERT_TRUE(recorder.WaitForData()) << "parec delivers nothing";
    RunnerProcess::Options options =
        fixture->Options({"--game", fixture->game.string(), "--graphics", "Null", "--audio",
                          backend, "--user-dir", fixture->user.string()});
    options.environment["DISPLAY"] = m_display_name;
    options.environment["KX_BOOT_ISO"] = disc.iso.string();
    options.environment["PULSE_SERVER"] = server.Server();
    RunnerProcess runner(folder.Path() / ("output-" + std::string(backend)), options);
    ASSERT_EQ(runner.Wait(std::chrono::seconds(300)), 0) << runner.Err();
    std::this_thread::sleep_for(300ms);
    recorder.Stop();
    const std::string chosen = "audio backend: " + std::string(backend) + "\n";
    if (runner.Out().find(chosen) == std::string::npos)
    {
      std::printf("%s is not offered here: not checked\n", backend);
      continue;
    }
    // An instrumented runner mixes slower than real time, so its device starves whatever the
    // stream does: the sanitizer builds check that each stream plays through and exits cleanly,
    // and the release build checks the sound itself.
    if (kSanitizedBuild)
      continue;

    // A tone crosses 0 between samples, but hardly ever on one, let alone two in a row.
    const Silence silence = SilenceInTone(recording);
    EXPECT_LE(silence.longest, 192u);
    EXPECT_LE(silence.frames, 48000u / 200) << "at most half a percent silent";
    bool ok = false;
    const std::string stat = TestPeer::Run(
        "sox -t raw -r 48000 -e signed -b 16 -c 2 '" + recording +
            "' -n remix 1 silence 1 0.005 1% reverse silence 1 0.005 1% reverse lowpass 800 "
            "lowpass 800 stat 2>&1",
        &ok);
    ASSERT_TRUE(ok) << stat;
    const std::size_t at = stat.find("Rough   frequency:");
    ASSERT_NE(at, std::string::npos) << stat;
    EXPECT_NEAR(std::atof(stat.c_str() + at + 18), 500.0, 5.0) << stat;
  }
}

// The demo in the window plays its 500 Hz audio-DMA tone through Cubeb into a private
// PulseAudio server, and with DumpAudio set its DMA dump holds exactly the tone's samples.
TEST_F(RunnerWindowTest, TheDemoPlaysThroughCubebAndDumpsItsDMA)
{
  const PulseAudioServer server(folder.Path() / "pulse");
  if (!server.Running())
    GTEST_SKIP() << "pulseaudio is not installed (Tools/install-deps.sh installs it)";
  const fs::path config = fixture->user / "Config" / "Orvex.ini";
  fs::create_directories(config.parent_path());
  ASSERT_TRUE(File::WriteStringToFile(config.string(),
                                      "[DSP]\nDumpAudio = True\nDumpAudioSilent = True\n"));

  const std::string recording = (folder.Path() / "recorded.raw").string();
  PulseAudioRecording recorder(recording);
  ASSERT_TRUE(recorder.WaitForData()) << "parec delivers nothing";
  // The bundled demo's disc, with sound, asked for a second of fields so that the tone is
  // steady for most of the recording.
  DemoDiscCopy disc;
  std::string error;
  ASSERT_TRUE(MakeDemoDiscCopy(folder.Path() / "disc", {{kDemoFieldsFile, "60\n"}}, disc, error))
      << error;
  RunnerProcess::Options options =
      fixture->Options({"--game", fixture->game.string(), "--graphics", "Null", "--audio", "Cubeb",
                        "--user-dir", fixture->user.string()});
  options.environment["DISPLAY"] = m_display_name;
  options.environment["KX_BOOT_ISO"] = disc.iso.string();
  options.environment["PULSE_SERVER"] = server.Server();
  RunnerProcess runner(folder.Path() / "output", options);
  // A generous bound: the sanitizer builds run the second of fields several times slower.
  ASSERT_EQ(runner.Wait(std::chrono::seconds(300)), 0) << runner.Err();
  // What is still in the server's buffers.
  std::this_thread::sleep_for(300ms);
  recorder.Stop();
  EXPECT_NE(runner.Out().find("audio backend: Cubeb\n"), std::string::npos) << runner.Out();

  // The dump: 2 channels at the audio interface's 32 kHz; silence until the DMA starts, then the
  // tone's table (64-frame periods of +-8000 with halved edges) for as long as it plays.
  std::vector<fs::path> dumps;
  for (const fs::directory_entry& entry : fs::directory_iterator(fixture->user / "Dump" / "Audio"))
  {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("DKVN35_") && name.ends_with("_dspdump.wav"))
      dumps.push_back(entry.path());
  }
  ASSERT_EQ(dumps.size(), 1u);
  const WaveFile dump = WaveFile::Read(dumps[0].string());
  ASSERT_TRUE(dump.valid);
  EXPECT_EQ(dump.channels, 2);
  // The interface's 32 kHz: 108 MHz over the divisor 3372.
  EXPECT_EQ(dump.sample_rate, 108000000u / 3372);
  const auto first =
      std::find_if(dump.samples.begin(), dump.samples.end(), [](int16_t v) { return v != 0; });
  ASSERT_NE(first, dump.samples.end()) << "the dump holds no tone";
  const std::size_t start = static_cast<std::size_t>(first - dump.samples.begin()) / 2;
  std::size_t toned = 0;
  double energy = 0;
  for (std::size_t frame = start; 2 * frame + 1 < dump.samples.size(); ++frame)
  {
    const int16_t left = dump.samples[2 * frame];
    if (left == 0)
      break;
    const std::size_t phase = (frame - start) & 63;
    const int16_t expected =
        static_cast<int16_t>((phase < 32 ? 8000 : -8000) / (phase == 0 || phase == 32 ? 2 : 1));
    ASSERT_EQ(left, expected) << "frame " << frame;
    ASSERT_EQ(dump.samples[2 * frame + 1], expected) << "frame " << frame;
    energy += static_cast<double>(left) * left;
    ++toned;
  }
  ASSERT_GT(toned, 24000u) << "three quarters of a second of the tone at least";
  const double input_rms = std::sqrt(energy / static_cast<double>(toned)) / 32768.0;

  // The recording: the tone at the input's level, taken as the loudest 50 ms (the start of the
  // mix and the fade at the end of the run are quieter, and a loaded machine may leave a gap).
  // Its frequency is taken from the fundamental alone (the tone is square).
  const auto sox = [&recording](const std::string& effects)
  {
    bool ok = false;
    const std::string text =
        TestPeer::Run("sox -t raw -r 48000 -e signed -b 16 -c 2 '" + recording +
                          "' -n remix 1 silence 1 0.005 1% reverse silence 1 0.005 1% reverse " +
                          effects + " 2>&1",
                      &ok);
    EXPECT_TRUE(ok) << text;
    return text;
  };
  const auto value = [](const std::string& text, const std::string& key)
  {
    const std::size_t at = text.find(key);
    return at == std::string::npos ? 0.0 : std::atof(text.c_str() + at + key.size());
  };
  const std::string levels = sox("stats -w 0.05");
  EXPECT_NEAR(value(levels, "RMS Pk dB"), 20 * std::log10(input_rms), 0.5) << levels;
  const std::string fundamental = sox("lowpass 800 lowpass 800 stat");
  EXPECT_NEAR(value(fundamental, "Rough   frequency:"), 500.0, 15.0) << fundamental;
}
