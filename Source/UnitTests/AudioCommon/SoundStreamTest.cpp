#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AudioCommon/AudioCommon.h"
#include "AudioCommon/CubebStream.h"
#include "AudioCommon/CubebUtils.h"
#include "AudioCommon/NoOutputStream.h"
#include "AudioCommon/SoundStream.h"
#include "ChildTest.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileUtil.h"
#include "Common/Swap.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/System.h"
#include "TestSupport/Config/UserFolderFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/WaveFile.h"

namespace
{
// A private PulseAudio server with one null sink, on a socket in a scratch runtime folder; the
// process's clients are pointed at it. Stopped (and waited for) when the object ends.
class PulseAudioServer
{
public:
  explicit PulseAudioServer(const std::filesystem::path& runtime) : m_runtime(runtime)
  {
    if (std::string(VELMORA_PULSEAUDIO).empty() || !File::Exists(VELMORA_PULSEAUDIO))
      return;
    std::filesystem::create_directories(runtime);
    m_socket = (runtime / "native").string();
    m_pid = fork();
    if (m_pid == 0)
    {
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      setenv("HOME", runtime.c_str(), 1);
      const std::string protocol =
          "module-native-protocol-unix socket=" + m_socket + " auth-anonymous=1";
      const std::string log = (runtime / "pulse.log").string();
      freopen(log.c_str(), "w", stderr);
      freopen("/dev/null", "w", stdout);
      execl(VELMORA_PULSEAUDIO, VELMORA_PULSEAUDIO, "-n", "--daemonize=no", "--exit-idle-time=-1",
            "--disable-shm=yes", "--use-pid-file=no", "--log-target=stderr", "-L", protocol.c_str(),
            "-L", "module-null-sink sink_name=velmora rate=48000", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && !File::Exists(m_socket); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_saved_server = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    setenv("PULSE_SERVER", ("unix:" + m_socket).c_str(), 1);
    // Ready once the null sink is there.
    for (int i = 0; i < 100; ++i)
    {
      if (TestPeer::Run("pactl list short sinks 2>/dev/null").find("velmora") != std::string::npos)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PulseAudioServer()
  {
    if (m_pid <= 0)
      return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    if (m_saved_server.empty())
      unsetenv("PULSE_SERVER");
    else
      setenv("PULSE_SERVER", m_saved_server.c_str(), 1);
  }
  PulseAudioServer(const PulseAudioServer&) = delete;
  PulseAudioServer& operator=(const PulseAudioServer&) = delete;

  bool Running() const { return m_pid > 0 && File::Exists(m_socket); }
  std::string Server() const { return "unix:" + m_socket; }

private:
  std::filesystem::path m_runtime;
  std::string m_socket;
  std::string m_saved_server;
  pid_t m_pid = -1;
};

// Counts what the audio layer asks of a stream.
class RecordingStream final : public SoundStream
{
public:
  bool Init() override { return true; }
  void SetVolume(int volume) override { volumes.push_back(volume); }
  bool SetRunning(bool running) override
  {
    runs.push_back(running);
    return !fail;
  }

  std::vector<int> volumes;
  std::vector<bool> runs;
  bool fail = false;
};

class SoundStreamTest : public UserFolderFixture
{
protected:
  void SetUp() override
  {
    UserFolderFixture::SetUp();
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
    SConfig::Init();
    m_system.SetSoundStream(nullptr);
    m_system.SetSoundStreamRunning(false);
    m_system.SetAudioDumpStarted(false);
    SConfig::GetInstance().SetRunningGameMetadata("DKVN35");
  }
  void TearDown() override
  {
    m_system.SetSoundStream(nullptr);
    m_system.SetSoundStreamRunning(false);
    m_system.SetAudioDumpStarted(false);
    SConfig::GetInstance().ResetRunningGameMetadata();
    SConfig::Shutdown();
    UserFolderFixture::TearDown();
  }

  RecordingStream& InstallRecorder()
  {
    auto stream = std::make_unique<RecordingStream>();
    RecordingStream& recorder = *stream;
    m_system.SetSoundStream(std::move(stream));
    return recorder;
  }

  Core::System& m_system = Core::System::GetInstance();
};
} // namespace

TEST_F(SoundStreamTest, BackendListAndNames)
{
  const std::vector<std::string> names = AudioCommon::ListBackends();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "No Audio Output");
  EXPECT_EQ(names[1], "Cubeb");
  EXPECT_EQ(std::count(names.begin(), names.end(), "WASAPI (Exclusive Mode)"), 0)
      << "not built on this host";
  EXPECT_EQ(AudioCommon::DefaultBackendName(), "Cubeb");
  EXPECT_EQ(AudioCommon::CreateStreamByName("cubeb"), nullptr) << "names are case-sensitive";
  EXPECT_EQ(AudioCommon::CreateStreamByName("WASAPI (Exclusive Mode)"), nullptr);
  EXPECT_NE(dynamic_cast<NoOutputStream*>(AudioCommon::CreateStreamByName("No Audio Output").get()),
            nullptr);
}

TEST_F(SoundStreamTest, NoOutputStreamTurnsMixingOff)
{
  NoOutputStream stream;
  EXPECT_EQ(stream.GetMixer()->GetOutputRate(), 48000u);
  EXPECT_TRUE(stream.Init());
  EXPECT_EQ(stream.GetMixer()->GetOutputRate(), 0u);
  EXPECT_TRUE(stream.SetRunning(true));
}

TEST_F(SoundStreamTest, VolumeAndRunningReachTheStreamOnce)
{
  Config::SetBase(Config::MAIN_AUDIO_VOLUME, 70);
  Config::SetBase(Config::MAIN_AUDIO_MUTED, true);
  RecordingStream& muted = InstallRecorder();
  AudioCommon::ActivateSoundStream(m_system);
  EXPECT_EQ(muted.volumes, std::vector<int>{0});
  AudioCommon::SetSoundStreamRunning(m_system, true);
  EXPECT_EQ(muted.runs, std::vector<bool>{true}) << "running twice calls the stream once";
  AudioCommon::SetSoundStreamRunning(m_system, false);
  EXPECT_EQ(muted.runs, (std::vector<bool>{true, false}));

  Config::SetBase(Config::MAIN_AUDIO_MUTED, false);
  RecordingStream& unmuted = InstallRecorder();
  unmuted.fail = true;
  LogCapture log({"Audio"});
  AudioCommon::ActivateSoundStream(m_system);
  EXPECT_EQ(unmuted.volumes, std::vector<int>{70});
  EXPECT_TRUE(m_system.IsSoundStreamRunning()) << "the flag keeps the requested value";
  EXPECT_TRUE(log.Contains("Error starting stream."));
}

TEST_F(SoundStreamTest, DumpsFollowDumpAudioAtTheNextDmaBlock)
{
  Config::SetBase(Config::MAIN_DUMP_AUDIO, true);
  InstallRecorder();
  AudioCommon::ActivateSoundStream(m_system);
  EXPECT_TRUE(m_system.IsAudioDumpStarted());
  const std::string folder = File::GetUserPath(File::D_DUMPAUDIO_IDX);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files.push_back(entry.path().filename().string());
  ASSERT_EQ(files.size(), 2u);
  std::sort(files.begin(), files.end());
  // DKVN35_<time>_dspdump.wav and DKVN35_<time>_dtkdump.wav with one time stamp.
  ASSERT_EQ(files[0].size(), std::string("DKVN35_2026-01-01_00-00-00_dspdump.wav").size());
  EXPECT_EQ(files[0].substr(0, 7), "DKVN35_");
  EXPECT_EQ(files[0].substr(0, 27), files[1].substr(0, 27));
  EXPECT_EQ(files[0].substr(27), "dspdump.wav");
  EXPECT_EQ(files[1].substr(27), "dtkdump.wav");

  std::vector<s16> block(16, static_cast<s16>(Common::swap16(0x0102)));
  AudioCommon::PushDmaBuffer(m_system, block.data(), 8);
  Config::SetBase(Config::MAIN_DUMP_AUDIO, false);
  AudioCommon::PushDmaBuffer(m_system, block.data(), 8);
  EXPECT_FALSE(m_system.IsAudioDumpStarted());
  const WaveFile dsp = WaveFile::Read(folder + files[0]);
  EXPECT_EQ(dsp.data_size, 32u) << "closed with its size after the first block";
  EXPECT_EQ(WaveFile::Read(folder + files[1]).data_size, 0u);
}

TEST_F(SoundStreamTest, UnknownBackendFallsBackToCubeb)
{
  const PulseAudioServer server(m_folder.Path() / "pulse");
  if (!server.Running())
    GTEST_SKIP() << "pulseaudio is not installed (Tools/install-deps.sh installs it)";
  Config::SetBase(Config::MAIN_AUDIO_BACKEND, std::string("cubeb"));
  LogCapture log({"Audio"});
  AudioCommon::InitSoundStream(m_system);
  EXPECT_NE(dynamic_cast<CubebStream*>(m_system.GetSoundStream()), nullptr);
  EXPECT_EQ(m_system.GetSoundStream()->GetMixer()->GetOutputRate(), 48000u);
  AudioCommon::ShutdownSoundStream(m_system);
  const std::string text = log.Take();
  EXPECT_NE(text.find("Unknown backend cubeb, using Cubeb instead."), std::string::npos) << text;
  EXPECT_NE(text.find("Cubeb initialized using pulse backend"), std::string::npos) << text;
}

// The child's side of NoServerAndNoDeviceEndsInNoOutput.
TEST_F(SoundStreamTest, ChildWithoutServerOrDevice)
{
  if (!InChildTest())
    GTEST_SKIP() << "runs in the child of NoServerAndNoDeviceEndsInNoOutput";
  Config::SetBase(Config::MAIN_AUDIO_BACKEND, std::string("Cubeb"));
  LogCapture log({"Audio"});
  AudioCommon::InitSoundStream(m_system);
  EXPECT_NE(dynamic_cast<NoOutputStream*>(m_system.GetSoundStream()), nullptr);
  m_system.SetSoundStream(nullptr);
  EXPECT_TRUE(log.Contains("Could not initialize backend Cubeb, using No Audio Output instead."));
}

TEST_F(SoundStreamTest, NoServerAndNoDeviceEndsInNoOutput)
{
  // No server at the socket, and an ALSA configuration without devices.
  const std::string empty = m_folder / "alsa.conf";
  File::WriteStringToFile(empty, "");
  EXPECT_TRUE(RunChildTest("SoundStreamTest.ChildWithoutServerOrDevice",
                           "PULSE_SERVER='unix:" + (m_folder / "no-such-socket") +
                               "' ALSA_CONFIG_PATH='" + empty + "'"));
}

TEST_F(SoundStreamTest, CubebContextIsSharedAndDevicesLookedUpById)
{
  const PulseAudioServer server(m_folder.Path() / "pulse");
  if (!server.Running())
    GTEST_SKIP() << "pulseaudio is not installed (Tools/install-deps.sh installs it)";
  std::shared_ptr<cubeb> first = CubebUtils::GetContext();
  ASSERT_TRUE(first);
  EXPECT_EQ(CubebUtils::GetContext(), first);
  LogCapture log({"Audio"});
  EXPECT_EQ(CubebUtils::GetOutputDeviceById(""), nullptr);
  EXPECT_EQ(CubebUtils::GetOutputDeviceById("no such device"), nullptr);
  EXPECT_NE(CubebUtils::GetOutputDeviceById("velmora"), nullptr) << "the null sink";
  EXPECT_EQ(log.Count("Failed to find selected output device, defaulting to system preferences"),
            1u);
  first.reset();

  CubebUtils::CoInitSyncWorker worker("Cubeb Test Worker");
  std::thread::id ran_on;
  EXPECT_TRUE(worker.Execute([&ran_on] { ran_on = std::this_thread::get_id(); }));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

// The mixer's output reaches the server: a 500 Hz DMA tone recorded from the null sink's monitor
// has the tone's frequency and level.
TEST_F(SoundStreamTest, CubebPlaysTheMixIntoPulseAudio)
{
  const PulseAudioServer server(m_folder.Path() / "pulse");
  if (!server.Running() || std::string(VELMORA_PAREC).empty())
    GTEST_SKIP() << "pulseaudio or parec is not installed (Tools/install-deps.sh installs them)";

  const std::string recording = m_folder / "recorded.raw";
  const pid_t parec = fork();
  if (parec == 0)
  {
    freopen(recording.c_str(), "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(VELMORA_PAREC, VELMORA_PAREC, "-d", "velmora.monitor", "--raw", "--format=s16le",
          "--rate=48000", "--channels=2", "--latency-msec=20", static_cast<char*>(nullptr));
    _exit(127);
  }

  // Play once the recorder delivers (the monitor's silence comes first).
  for (int i = 0; i < 100 && File::GetSizeByPath(recording) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  CubebStream stream;
  ASSERT_TRUE(stream.Init());
  ASSERT_TRUE(stream.SetRunning(true));
  Mixer& mixer = *stream.GetMixer();
  // Two seconds of a 500 Hz tone at 32 kHz, pushed as the audio DMA does, in real time.
  std::vector<s16> block(2 * 320);
  constexpr double kAmplitude = 10000.0;
  const auto start = std::chrono::steady_clock::now();
  for (int chunk = 0; chunk < 200; ++chunk)
  {
    for (int i = 0; i < 320; ++i)
    {
      const double t = (chunk * 320 + i) / 32000.0;
      const s16 v = static_cast<s16>(std::lround(kAmplitude * std::sin(2 * M_PI * 500.0 * t)));
      block[2 * i] = static_cast<s16>(Common::swap16(static_cast<u16>(v)));
      block[2 * i + 1] = block[2 * i];
    }
    mixer.PushDmaSamples(block.data(), 320);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (chunk + 1)));
  }
  stream.SetRunning(false);
  kill(parec, SIGTERM);
  int status = 0;
  waitpid(parec, &status, 0);

  ASSERT_GT(File::GetSizeByPath(recording), 48000u * 4) << "parec recorded less than a second";
  bool ok = false;
  const std::string sox = VELMORA_SOX;
  const std::string stat = TestPeer::Run(sox + " -t raw -r 48000 -e signed -b 16 -c 2 '" +
                                             recording + "' -n trim 0.5 1 remix 1 stat 2>&1",
                                         &ok);
  ASSERT_TRUE(ok) << stat;
  const auto value = [&stat](const std::string& key)
  {
    const std::size_t at = stat.find(key);
    return at == std::string::npos ? 0.0 : std::atof(stat.c_str() + stat.find(':', at) + 1);
  };
  EXPECT_NEAR(value("Rough   frequency"), 500.0, 10.0) << stat;
  const double expected_rms = kAmplitude / std::sqrt(2.0) / 32768.0;
  EXPECT_NEAR(20 * std::log10(value("RMS     amplitude") / expected_rms), 0.0, 0.5) << stat;
}
