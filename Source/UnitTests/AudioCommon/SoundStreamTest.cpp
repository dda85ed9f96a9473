/*
 * Tests the audio layer from backend choice and stream control down to the sound that arrives at a
 * PulseAudio server. Control logic is checked with a recording stream placed in the shared
 * Core::System, which the fixture resets before and after each test because it outlives them. The
 * tests of real output start a server, and those that measure sound start a recorder before the
 * stream, feed a 500 Hz tone through the mixer and let sox analyse the recording. Tests that need
 * the server skip themselves when it does not run.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "AudioCommon/AudioCommon.h"
#include "AudioCommon/CubebStream.h"
#include "AudioCommon/CubebUtils.h"
#include "AudioCommon/NoOutputStream.h"
#include "AudioCommon/OpenALStream.h"
#include "AudioCommon/SoundStream.h"
#include "ChildTest.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Swap.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/System.h"
#include "TestSupport/Config/UserFolderFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/PulseAudioServer.h"
#include "TestSupport/SanitizedBuild.h"
#include "TestSupport/ThreadNames.h"
#include "TestSupport/WaveFile.h"
#include "ToneFeed.h"

namespace
{
// Counts what the audio layer asks of a stream.
class RecordingStream final : public SoundStream
{
public:
  using SoundStream::SoundStream;

  bool Init() override { return true; }
  void SetVolume(int volume) override { volumes.push_back(volume); }
  bool SetRunning(bool running) override
  {
    // The request is recorded even when fail is set, so a test can see both that the stream was
    // asked and how the caller takes the refusal.
    runs.push_back(running);
    if (runs_after_destruction)
      runs_after_destruction->push_back(running);
    return !fail;
  }

  // Kept as lists in call order, so one comparison checks the values, their order and that no
  // extra call was made.
  std::vector<int> volumes;
  std::vector<bool> runs;
  // A copy of `runs` that outlives the stream.
  std::vector<bool>* runs_after_destruction = nullptr;
  bool fail = false;
};

// A console whose run state the test sets.
class RunStateConsole final : public AudioCommon::AudioConsole
{
public:
  SoundStream* GetSoundStream() const override { return nullptr; }
  // The pointer is taken by value and not stored, so a stream handed over here is destroyed at
  // once. Tests build their stream beside this console instead.
  void SetSoundStream(std::unique_ptr<SoundStream>) override {}
  bool IsSoundStreamRunning() const override { return false; }
  void SetSoundStreamRunning(bool) override {}
  bool IsAudioDumpStarted() const override { return false; }
  void SetAudioDumpStarted(bool) override {}
  bool IsWii() const override { return false; }
  std::string GetGameID() const override { return "DKVN35"; }
  // The one answer a test can change. The others are fixed, so a difference between two runs comes
  // from this state alone.
  bool IsCoreRunning() const override { return running; }

  bool running = false;
};

// Core::System is one object for the whole process, so a stream or flag left in it would reach the
// next test. SetUp and TearDown therefore both clear it.
class SoundStreamTest : public UserFolderFixture
{
protected:
  void SetUp() override
  {
    UserFolderFixture::SetUp();
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
    SConfig::Init(m_system);
    m_system.SetSoundStream(nullptr);
    m_system.SetSoundStreamRunning(false);
    m_system.SetAudioDumpStarted(false);
    // The game ID becomes the start of the dump file names, which
    // DumpsFollowDumpAudioAtTheNextDmaBlock compares.
    SConfig::GetInstance().SetRunningGameMetadata("DKVN35");
  }
  void TearDown() override
  {
    m_system.SetSoundStream(nullptr);
    m_system.SetSoundStreamRunning(false);
    m_system.SetAudioDumpStarted(false);
    // Has to come before SConfig::Shutdown, since it works on the SConfig instance.
    SConfig::GetInstance().ResetRunningGameMetadata();
    SConfig::Shutdown();
    UserFolderFixture::TearDown();
  }

  RecordingStream& InstallRecorder()
  {
    auto stream = std::make_unique<RecordingStream>(m_system);
    // The reference is taken before the move. Moving the unique_ptr hands over ownership but
    // leaves the object in place, so the reference stays good until the system receives another
    // stream or null.
    RecordingStream& recorder = *stream;
    m_system.SetSoundStream(std::move(stream));
    return recorder;
  }

  Core::System& m_system = Core::System::GetInstance();
};

// What the server says of its sink inputs (the streams playing into it).
std::string SinkInputs()
{
  bool ok = false;
  const std::string text = TestPeer::Run("pactl list sink-inputs 2>&1", &ok);
  // A failed pactl is reported here without ending the test, and its output is still returned so
  // that the caller's checks can print it.
  EXPECT_TRUE(ok) << text;
  return text;
}

std::size_t Occurrences(const std::string& text, const std::string& what)
{
  std::size_t count = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}
} // namespace

TEST_F(SoundStreamTest, BackendListAndNames)
{
  const std::vector<std::string> names = AudioCommon::ListBackends();
  // Must be an ASSERT, as the next lines index the first two names. OpenAL may or may not be in
  // the list, depending on the installed library, so only these fixed places are compared.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "No Audio Output");
  EXPECT_EQ(names[1], "Cubeb");
  EXPECT_EQ(std::count(names.begin(), names.end(), "WASAPI (Exclusive Mode)"), 0)
      << "not built on this host";
  EXPECT_EQ(AudioCommon::DefaultBackendName(), "Cubeb");
  // Creating by name returns null for an unknown name. Falling back to another backend is left to
  // InitSoundStream, as UnknownBackendFallsBackToCubeb shows.
  EXPECT_EQ(AudioCommon::CreateStreamByName("cubeb", m_system), nullptr)
      << "names are case-sensitive";
  EXPECT_EQ(AudioCommon::CreateStreamByName("WASAPI (Exclusive Mode)", m_system), nullptr);
  EXPECT_NE(dynamic_cast<NoOutputStream*>(
                AudioCommon::CreateStreamByName("No Audio Output", m_system).get()),
            nullptr);
}

TEST_F(SoundStreamTest, NoOutputStreamTurnsMixingOff)
{
  NoOutputStream stream(m_system);
  EXPECT_EQ(stream.GetMixer()->GetOutputRate(), 48000u);
  EXPECT_TRUE(stream.Init());
  // An output rate of 0 is how the mixer shows that mixing is off; before Init it still had its
  // usual 48000.
  EXPECT_EQ(stream.GetMixer()->GetOutputRate(), 0u);
  EXPECT_TRUE(stream.SetRunning(true));
}

// With gaps filled, an under-run loops while the console the stream was made for runs and is
// silent while it does not, so the mixer asks that console.
TEST_F(SoundStreamTest, MixerAsksTheStreamsConsoleWhetherTheCoreRuns)
{
  Config::SetBase(Config::MAIN_AUDIO_FILL_GAPS, true);
  for (const bool running : {true, false})
  {
    SCOPED_TRACE(running ? "running" : "paused");
    // Console and stream are made anew for each state, so no samples of the running case are left
    // to sound in the paused one.
    RunStateConsole console;
    console.running = running;
    NoOutputStream stream(console);
    Mixer& mixer = *stream.GetMixer();
    // The mixer takes DMA samples in big-endian order, hence the swap. 128 * 16 = 2048 frames at
    // 32 kHz last 64 ms.
    const std::vector<s16> input(2 * 128 * 16, static_cast<s16>(Common::swap16(8000)));
    mixer.PushDmaSamples(input.data(), 128 * 16);
    std::vector<s16> out(2 * 9600);
    mixer.MixStereo(out.data(), 9600);
    // 9600 output frames last 200 ms, far longer than the 64 ms pushed. The last 2000 values are
    // the final 1000 frames, where sound can only come from looping.
    const bool tail_sounds = std::any_of(out.end() - 2000, out.end(), [](s16 v) { return v != 0; });
    EXPECT_EQ(tail_sounds, running);
  }
}

TEST_F(SoundStreamTest, VolumeAndRunningReachTheStreamOnce)
{
  Config::SetBase(Config::MAIN_AUDIO_VOLUME, 70);
  Config::SetBase(Config::MAIN_AUDIO_MUTED, true);
  RecordingStream& muted = InstallRecorder();
  AudioCommon::ActivateSoundStream(m_system);
  // Muting sends volume 0 in place of the configured 70.
  EXPECT_EQ(muted.volumes, std::vector<int>{0});
  // Activating has already started the stream, so this second request must stop at the flag held
  // by the system.
  AudioCommon::SetSoundStreamRunning(m_system, true);
  EXPECT_EQ(muted.runs, std::vector<bool>{true}) << "running twice calls the stream once";
  AudioCommon::SetSoundStreamRunning(m_system, false);
  EXPECT_EQ(muted.runs, (std::vector<bool>{true, false}));

  Config::SetBase(Config::MAIN_AUDIO_MUTED, false);
  // Replaces the first recorder, so muted must not be used from here on. The running flag was set
  // back to false above, which is why activating asks the new stream to start.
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
  // Guards the indexing below. With a common time stamp, sorting puts dspdump before dtkdump,
  // because 's' comes before 't'.
  ASSERT_EQ(files.size(), 2u);
  std::sort(files.begin(), files.end());
  // DKVN35_<time>_dspdump.wav and DKVN35_<time>_dtkdump.wav with one time stamp.
  ASSERT_EQ(files[0].size(), std::string("DKVN35_2026-01-01_00-00-00_dspdump.wav").size());
  EXPECT_EQ(files[0].substr(0, 7), "DKVN35_");
  // The common part is 27 characters long: 7 for "DKVN35_", 19 for the time and 1 for the
  // underscore after it.
  EXPECT_EQ(files[0].substr(0, 27), files[1].substr(0, 27));
  EXPECT_EQ(files[0].substr(27), "dspdump.wav");
  EXPECT_EQ(files[1].substr(27), "dtkdump.wav");

  // 16 values are 8 stereo frames, or 32 bytes in the dump.
  std::vector<s16> block(16, static_cast<s16>(Common::swap16(0x0102)));
  AudioCommon::PushDmaBuffer(m_system, block.data(), 8);
  Config::SetBase(Config::MAIN_DUMP_AUDIO, false);
  // The changed setting takes effect on this push, before the block is written. If the block were
  // still dumped, the size below would be 64.
  AudioCommon::PushDmaBuffer(m_system, block.data(), 8);
  EXPECT_FALSE(m_system.IsAudioDumpStarted());
  const WaveFile dsp = WaveFile::Read(folder + files[0]);
  EXPECT_EQ(dsp.data_size, 32u) << "closed with its size after the first block";
  // No streaming audio was pushed, so the second dump holds a header and no samples.
  EXPECT_EQ(WaveFile::Read(folder + files[1]).data_size, 0u);
}

TEST_F(SoundStreamTest, ShutdownEndsTheDumpsThenStopsAndDestroysTheStream)
{
  Config::SetBase(Config::MAIN_DUMP_AUDIO, true);
  // Lives in the test because ShutdownSoundStream destroys the recorder, and its own runs with it.
  std::vector<bool> runs;
  InstallRecorder().runs_after_destruction = &runs;
  AudioCommon::ActivateSoundStream(m_system);
  ASSERT_TRUE(m_system.IsAudioDumpStarted());
  LogCapture log({"Audio"});
  AudioCommon::ShutdownSoundStream(m_system);
  EXPECT_EQ(runs, (std::vector<bool>{true, false}));
  EXPECT_EQ(m_system.GetSoundStream(), nullptr);
  EXPECT_FALSE(m_system.IsSoundStreamRunning());
  EXPECT_FALSE(m_system.IsAudioDumpStarted());
  const std::string text = log.Take();
  for (const char* line : {"Shutting down sound stream", "Stopping DTK Audio logging",
                           "Stopping DSP Audio logging", "Done shutting down sound stream"})
  {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Both files were closed with their real sizes, not the placeholders.
  const std::string folder = File::GetUserPath(File::D_DUMPAUDIO_IDX);
  std::size_t dumps = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
  {
    const WaveFile wave = WaveFile::Read(entry.path().string());
    // With no samples, the RIFF size counts what follows its own field in a 44-byte header: 44 - 8
    // = 36.
    EXPECT_EQ(wave.riff_size, 36u) << entry.path();
    EXPECT_EQ(wave.data_size, 0u) << entry.path();
    ++dumps;
  }
  EXPECT_EQ(dumps, 2u);
}

TEST_F(SoundStreamTest, UnknownBackendFallsBackToCubeb)
{
  // Held for the whole test, since the server has to outlive the stream that plays into it.
  const PulseAudioServer server(m_folder.Path() / "pulse");
  if (!server.Running())
    GTEST_SKIP() << "pulseaudio is not installed (Tools/install-deps.sh installs it)";
  Config::SetBase(Config::MAIN_AUDIO_BACKEND, std::string("cubeb"));
  LogCapture log({"Audio"});
  AudioCommon::InitSoundStream(m_system);
  EXPECT_NE(dynamic_cast<CubebStream*>(m_system.GetSoundStream()), nullptr);
  EXPECT_EQ(m_system.GetSoundStream()->GetMixer()->GetOutputRate(), 48000u);
  // Without this the stream would last until TearDown, which runs after the local server object is
  // gone.
  AudioCommon::ShutdownSoundStream(m_system);
  const std::string text = log.Take();
  EXPECT_NE(text.find("Unknown backend cubeb, using Cubeb instead."), std::string::npos) << text;
  EXPECT_NE(text.find("Cubeb initialized using pulse backend"), std::string::npos) << text;
}

// The child's side of NoServerAndNoDeviceEndsInNoOutput.
TEST_F(SoundStreamTest, ChildWithoutServerOrDevice)
{
  // This child shares the ordinary fixture, so the check for being in a child stands in the body
  // and not in SetUp.
  if (!InChildTest())
    GTEST_SKIP() << "runs in the child of NoServerAndNoDeviceEndsInNoOutput";
  Config::SetBase(Config::MAIN_AUDIO_BACKEND, std::string("Cubeb"));
  LogCapture log({"Audio"});
  AudioCommon::InitSoundStream(m_system);
  // The name is a known one here, so it is the failing Init that leads to the fallback, unlike in
  // UnknownBackendFallsBackToCubeb.
  EXPECT_NE(dynamic_cast<NoOutputStream*>(m_system.GetSoundStream()), nullptr);
  m_system.SetSoundStream(nullptr);
  EXPECT_TRUE(log.Contains("Could not initialize backend Cubeb, using No Audio Output instead."));
}

TEST_F(SoundStreamTest, NoServerAndNoDeviceEndsInNoOutput)
{
  // No server at the socket, and an ALSA configuration without devices.
  const std::string empty = m_folder / "alsa.conf";
  File::WriteStringToFile(empty, "");
  // The child gets both variables before any of its code runs, and this process keeps its own
  // sound settings. Nothing creates the socket, so connecting to it fails.
  EXPECT_TRUE(RunChildTest("SoundStreamTest.ChildWithoutServerOrDevice",
                           "PULSE_SERVER='unix:" + (m_folder / "no-such-socket") +
                               "' ALSA_CONFIG_PATH='" + empty + "'"));
}

TEST_F(SoundStreamTest, CubebContextIsSharedAndDevicesLookedUpById)
{
  const PulseAudioServer server(m_folder.Path() / "pulse");
  if (!server.Running())
    GTEST_SKIP() << "pulseaudio is not installed (Tools/install-deps.sh installs it)";
  // The library is opened with the first context, not when the program starts.
  const auto cubeb_loaded = []
  {
    // RTLD_NOLOAD returns a handle only if the library is already loaded and never loads it. A
    // handle obtained this way adds a reference, which dlclose gives back.
    void* handle = dlopen("libcubeb.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (handle)
      dlclose(handle);
    return handle != nullptr;
  };
  // Holds only while nothing earlier in this process has left the library loaded.
  EXPECT_FALSE(cubeb_loaded());
  std::shared_ptr<cubeb> first = CubebUtils::GetContext();
  ASSERT_TRUE(first);
  EXPECT_TRUE(cubeb_loaded());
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
  // ran_on is filled through a reference and read right after, so Execute has to wait for the job.
  // An untouched thread ID would also differ from this thread's, which is why the result of
  // Execute is checked as well.
  EXPECT_TRUE(worker.Execute([&ran_on] { ran_on = std::this_thread::get_id(); }));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

// Each stream plays the mixer's output into the server: a 500 Hz DMA tone recorded from the null
// sink's monitor has the tone's frequency and level, and no gap of silence in its steady part
// longer than one mixer period (a granule step: 128 frames at 32 kHz, 192 at the output's 48 kHz).
TEST_F(SoundStreamTest, EachStreamPlaysTheMixIntoPulseAudioWithoutGaps)
{
  const PulseAudioServer server(m_folder.Path() / "pulse");
  if (!server.Running())
    GTEST_SKIP() << "pulseaudio is not installed (Tools/install-deps.sh installs it)";
  for (const char* backend : {"Cubeb", "OpenAL"})
  {
    SCOPED_TRACE(backend);
    if (std::string_view(backend) == "OpenAL" && !OpenALStream::IsValid())
    {
      // GTEST_SKIP would end the test and mark it as skipped although Cubeb was checked, so a
      // missing OpenAL is only printed.
      std::printf("libopenal.so.1 is not installed: OpenAL not checked\n");
      continue;
    }
    const std::string recording = m_folder / (std::string(backend) + ".raw");
    // Recording begins before the stream exists, and data must be arriving, so that the start of
    // the tone cannot be missed.
    PulseAudioRecording recorder(recording);
    ASSERT_TRUE(recorder.WaitForData()) << "parec delivers nothing";

    std::unique_ptr<SoundStream> stream = AudioCommon::CreateStreamByName(backend, m_system);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->Init());
    ASSERT_TRUE(stream->SetRunning(true));
    stream->SetVolume(100);
    // Two seconds of a 500 Hz tone at 32 kHz, pushed as the audio DMA does, in real time.
    constexpr double kAmplitude = 10000.0;
    FeedToneInRealTime(*stream->GetMixer(), kAmplitude, 2.0);
    // The stream is stopped and destroyed while the recorder still runs, so the recording covers
    // all that was played.
    stream->SetRunning(false);
    stream.reset();
    recorder.Stop();

    // One second is 48000 frames of two 16-bit channels, 4 bytes each.
    ASSERT_GT(File::GetSizeByPath(recording), 48000u * 4) << "parec recorded less than a second";
    // The monitor's silence before the tone starts is cut off; then a second of the tone.
    bool ok = false;
    const std::string sox = VELMORA_SOX;
    // The recording has no header, so its format is spelled out. sox drops everything until the
    // signal stays above 1% for 5 ms, then skips half a second and measures the next one, which
    // fits into the two seconds fed. Its statistics go to the error output, hence 2>&1.
    const std::string stat =
        TestPeer::Run(sox + " -t raw -r 48000 -e signed -b 16 -c 2 '" + recording +
                          "' -n remix 1 silence 1 0.005 1% trim 0.5 1 stat 2>&1",
                      &ok);
    ASSERT_TRUE(ok) << stat;
    const auto value = [&stat](const std::string& key)
    {
      // A missing key yields 0, which fails both checks below: 0 is not near 500, and its
      // logarithm is minus infinity.
      const std::size_t at = stat.find(key);
      return at == std::string::npos ? 0.0 : std::atof(stat.c_str() + stat.find(':', at) + 1);
    };
    EXPECT_NEAR(value("Rough   frequency"), 500.0, 5.0) << stat;
    // The RMS of a sine is its amplitude divided by the square root of 2: 10000 gives about 7071,
    // or 0.216 of full scale. The 0.5 dB allowed below is about 6% either way.
    const double expected_rms = kAmplitude / std::sqrt(2.0) / 32768.0;
    EXPECT_NEAR(20 * std::log10(value("RMS     amplitude") / expected_rms), 0.0, 0.5) << stat;

    // A tone crosses 0 between samples, but hardly ever on one, let alone two in a row. Gaps
    // depend on speed: a sanitized build, several times slower, checks only what does not.
    if (kSanitizedBuild)
      continue;
    const Silence silence = SilenceInTone(recording);
    EXPECT_LE(silence.longest, 192u);
    // 48000 / 200 = 240 frames: one gap of the full 192 passes, two such gaps do not.
    EXPECT_LE(silence.frames, 48000u / 200) << "at most half a percent silent";
  }
}

TEST_F(SoundStreamTest, CubebCallsRunOnTheCubebWorker)
{
  const auto workers = []
  {
    // Linux keeps at most 15 characters of a thread name. "Cubeb Worker" has 12, so it can be
    // compared whole.
    const std::vector<std::string> names = ThreadNames();
    return std::count(names.begin(), names.end(), "Cubeb Worker");
  };
  // Counting against a baseline keeps the test right if other workers of that name already run.
  const auto before = workers();
  {
    // Construction alone must start the worker. Init is not called, so no server is needed.
    CubebStream stream(m_system);
    EXPECT_EQ(workers(), before + 1);
  }
  EXPECT_EQ(workers(), before) << "the worker is joined with its stream";
}

// cubeb's own lines reach the log under Audio, with cubeb's file name and line.
TEST_F(SoundStreamTest, CubebLogsThroughTheAudioLog)
{
  const PulseAudioServer server(m_folder.Path() / "pulse");
  if (!server.Running())
    GTEST_SKIP() << "pulseaudio is not installed (Tools/install-deps.sh installs it)";
  // Opened before the stream is made, so that lines from its whole life are caught, including
  // those of its destruction.
  LogCapture log({"Audio"});
  {
    CubebStream stream(m_system);
    ASSERT_TRUE(stream.Init());
  }
  const std::string text = log.Take();
  EXPECT_NE(text.find(" cubeb_pulse.c:"), std::string::npos) << text;
  // The message is checked in two parts, leaving out what stands between the parentheses.
  EXPECT_NE(text.find("I[Audio]: Cubeb stream ("), std::string::npos) << text;
  EXPECT_NE(text.find(") init successful."), std::string::npos) << text;
}

// With the surround decoder configured the main stream plays 6-channel floats, which the server
// sees, and the mix (through the upmixer) still carries the tone.
TEST_F(SoundStreamTest, CubebSurroundPlaysSixChannelFloats)
{
  const PulseAudioServer server(m_folder.Path() / "pulse");
  if (!server.Running())
    GTEST_SKIP() << "pulseaudio is not installed (Tools/install-deps.sh installs it)";
  Config::SetBase(Config::MAIN_DPL2_DECODER, true);
  Config::SetBase(Config::MAIN_DSPHLE, false);
  // Both settings above go into this decision. Without this check a stereo stream could look like
  // a fault of CubebStream.
  ASSERT_TRUE(Config::ShouldUseDPL2Decoder());

  const std::string recording = m_folder / "recorded.raw";
  PulseAudioRecording recorder(recording);
  ASSERT_TRUE(recorder.WaitForData()) << "parec delivers nothing";
  CubebStream stream(m_system);
  ASSERT_TRUE(stream.Init());
  EXPECT_TRUE(stream.IsSurround());
  // Asked before SetRunning: the server must list the stream, with its format, as soon as Init has
  // succeeded.
  const std::string inputs = SinkInputs();
  EXPECT_NE(inputs.find("float32le 6ch 48000Hz"), std::string::npos) << inputs;
  EXPECT_NE(inputs.find("\"Orvex Audio Output\""), std::string::npos) << inputs;

  ASSERT_TRUE(stream.SetRunning(true));
  FeedToneInRealTime(*stream.GetMixer(), 10000.0, 1.5);
  stream.SetRunning(false);
  recorder.Stop();

  bool ok = false;
  // The stream sends six floats per frame, but the recorder delivers 16-bit stereo, so that is
  // what sox is told to read. Only the frequency is checked here, not the level.
  const std::string stat =
      TestPeer::Run(std::string(VELMORA_SOX) + " -t raw -r 48000 -e signed -b 16 -c 2 '" +
                        recording + "' -n trim 0.5 0.8 remix 1 stat 2>&1",
                    &ok);
  ASSERT_TRUE(ok) << stat;
  const std::size_t at = stat.find("Rough   frequency");
  ASSERT_NE(at, std::string::npos) << stat;
  EXPECT_NEAR(std::atof(stat.c_str() + stat.find(':', at) + 1), 500.0, 10.0) << stat;
}

// Wii Remote speakers get streams of their own only on a Wii with routing on; a device ID
// nobody has plays on the default device.
TEST_F(SoundStreamTest, RoutedSpeakerStreamsOnlyOnAWii)
{
  const PulseAudioServer server(m_folder.Path() / "pulse");
  if (!server.Running())
    GTEST_SKIP() << "pulseaudio is not installed (Tools/install-deps.sh installs it)";
  Config::SetBase(Config::MAIN_WIIMOTE_AUDIO_ROUTING_ENABLED, true);
  Config::SetBase(Config::MAIN_WIIMOTE_AUDIO_OUTPUT_ENABLED[1], true);
  // Only the second remote names a device. The fourth keeps its default setting, so just one
  // failed lookup is expected in the log.
  Config::SetBase(Config::MAIN_WIIMOTE_AUDIO_OUTPUT_DEVICE[1], std::string("absent"));
  Config::SetBase(Config::MAIN_WIIMOTE_AUDIO_OUTPUT_ENABLED[3], true);
  for (const bool wii : {false, true})
  {
    SCOPED_TRACE(wii ? "Wii" : "GameCube");
    // Set before the stream is created, as the stream has to know the console type when it sets up
    // its speakers.
    m_system.SetIsWii(wii);
    LogCapture log({"Audio"});
    {
      // The scope ends the stream in each round, so its sink inputs are gone before the next round
      // counts.
      CubebStream stream(m_system);
      ASSERT_TRUE(stream.Init());
      for (std::size_t i = 0; i < Mixer::kSpeakers; ++i)
        EXPECT_EQ(stream.HasSpeakerStream(i), wii && (i == 1 || i == 3)) << i;
      const std::string inputs = SinkInputs();
      // On a Wii there are three: the main stream and the speakers at index 1 and 3. The names
      // count from 1, so these are Wiimote 2 and 4.
      EXPECT_EQ(Occurrences(inputs, "Sink Input #"), wii ? 3u : 1u) << inputs;
      EXPECT_EQ(Occurrences(inputs, "\"Orvex Wiimote 2 Audio\""), wii ? 1u : 0u) << inputs;
      EXPECT_EQ(Occurrences(inputs, "\"Orvex Wiimote 4 Audio\""), wii ? 1u : 0u) << inputs;
    }
    EXPECT_EQ(log.Count("Failed to find selected output device, defaulting to system preferences"),
              wii ? 1u : 0u);
  }
  // The fixture does not reset this flag, and the system is shared with the tests that follow.
  m_system.SetIsWii(false);
}
