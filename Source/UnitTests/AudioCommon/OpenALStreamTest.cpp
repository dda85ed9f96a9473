/*
 * Checks the OpenAL output by running parts of it in child processes whose environment selects the
 * library or its configuration. The parent tests start a child test by name and check its result,
 * while the child fixture skips those tests in an ordinary run. Two children load a stub library
 * whose log or absent entry point decides the outcome, and a third plays a tone that the parent
 * then measures from a wave file. The buffer size arithmetic is tested directly, without a device.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AudioCommon/AudioCommon.h"
#include "AudioCommon/OpenALStream.h"
#include "AudioCommon/SoundStream.h"
#include "ChildTest.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Swap.h"
#include "Core/Config/MainSettings.h"
#include "Core/System.h"
#include "TestSupport/Config/UserFolderFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "ToneFeed.h"

namespace
{
class OpenALStreamTest : public UserFolderFixture
{
protected:
  void SetUp() override
  {
    UserFolderFixture::SetUp();
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
  }

  // Runs an OpenALStubChild test with a stand-in libopenal.so.1 (`variant`: "whole", or
  // "missing" an entry point) first on the library path.
  bool RunWithStub(const std::string& variant, const std::string& test, const std::string& log)
  {
    // The dynamic loader reads LD_LIBRARY_PATH when a process starts, so the stub can only be put
    // first for a new process, not for the one already running.
    return RunChildTest("OpenALStubChild." + test,
                        "VELMORA_OPENAL_STUB_LOG='" + log + "' LD_LIBRARY_PATH='" +
                            std::string(VELMORA_OPENAL_STUB_DIR) + "/" + variant + "'");
  }
};

// The children's side: they run only when started by RunWithStub.
class OpenALStubChild : public OpenALStreamTest
{
protected:
  void SetUp() override
  {
    // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body, so a plain run of
    // the whole program never expects the stub.
    if (!InChildTest())
      GTEST_SKIP() << "runs in the child of the matching OpenALStreamTest";
    OpenALStreamTest::SetUp();
  }
};
using OpenALChild = OpenALStubChild;
} // namespace

TEST_F(OpenALStubChild, MissingEntryPointHidesTheBackend)
{
  EXPECT_FALSE(OpenALStream::IsValid());
  const std::vector<std::string> names = AudioCommon::ListBackends();
  EXPECT_EQ(std::count(names.begin(), names.end(), "OpenAL"), 0);
  Config::SetBase(Config::MAIN_AUDIO_BACKEND, std::string("OpenAL"));
  LogCapture log({"Audio"});
  AudioCommon::InitSoundStream(Core::System::GetInstance());
  // Only the presence of a stream is checked, because Cubeb itself gives way to no output on a
  // host without sound.
  EXPECT_NE(Core::System::GetInstance().GetSoundStream(), nullptr);
  Core::System::GetInstance().SetSoundStream(nullptr);
  EXPECT_TRUE(log.Contains("Unknown backend OpenAL, using Cubeb instead."));
}

TEST_F(OpenALStubChild, SurroundFallsBackToStereoWithoutMultichannelFormats)
{
  ASSERT_TRUE(OpenALStream::IsValid());
  Config::SetBase(Config::MAIN_DPL2_DECODER, true);
  Config::SetBase(Config::MAIN_DSPHLE, false);
  // Confirms that the settings really ask for surround, so that stereo buffers below prove the
  // fallback.
  ASSERT_TRUE(Config::ShouldUseDPL2Decoder());
  {
    // The inner scope destroys the stream before the log is read. Init alone must get buffers
    // filled, as SetRunning is not called here.
    OpenALStream stream(Core::System::GetInstance());
    ASSERT_TRUE(stream.Init());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string text;
  File::ReadFileToString(std::getenv("VELMORA_OPENAL_STUB_LOG"), text);
  ASSERT_FALSE(text.empty()) << "no buffer was filled";
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
    EXPECT_EQ(text.substr(at, 5), "1103 ") << "AL_FORMAT_STEREO16, 320 frames: " << text;
  // 320 frames of two 16-bit channels are 320 * 4 = 1280 bytes.
  EXPECT_EQ(text.substr(0, 14), "1103 1280 4800") << text;
}

TEST_F(OpenALStreamTest, LibraryWithoutAllEntryPointsIsNotOffered)
{
  EXPECT_TRUE(RunWithStub("missing", "MissingEntryPointHidesTheBackend", m_folder / "al.log"));
}

TEST_F(OpenALStreamTest, SurroundPlaysStereoWithoutMultichannelFormats)
{
  EXPECT_TRUE(RunWithStub("whole", "SurroundFallsBackToStereoWithoutMultichannelFormats",
                          m_folder / "al.log"));
}

TEST_F(OpenALStreamTest, BufferSizeFollowsTheLatency)
{
  // Zero and negative latencies end at the lower limit of 16 frames. Above it a buffer holds a
  // third of the latency: 20 ms at 48000 Hz are 960 frames, so 320.
  EXPECT_EQ(OpenALStream::FramesPerBuffer(48000, 0), 16u);
  EXPECT_EQ(OpenALStream::FramesPerBuffer(48000, -5), 16u);
  EXPECT_EQ(OpenALStream::FramesPerBuffer(48000, 20), 320u);
  EXPECT_EQ(OpenALStream::FramesPerBuffer(48000, 300), 4096u) << "4800 limited to 4096";
  // A device that mixes 1024 frames at a time (46 updates a second): two buffers hold one.
  EXPECT_EQ(OpenALStream::FramesPerBuffer(48000, 20, 46), 522u + 48u);
  // 200 ms are 9600 frames, a third of which is 3200, more than the 570 that the refresh rate asks
  // for, so the larger value wins.
  EXPECT_EQ(OpenALStream::FramesPerBuffer(48000, 200, 46), 3200u) << "the latency is longer";
  EXPECT_EQ(OpenALStream::FramesPerBuffer(48000, 20, 0), 320u) << "no refresh known";
}

// The child's side of PlaysTheMixThroughTheLibrary: the library reads ALSOFT_CONF when it
// starts.
TEST_F(OpenALChild, PlayTone)
{
  ASSERT_TRUE(OpenALStream::IsValid());
  OpenALStream stream(Core::System::GetInstance());
  ASSERT_TRUE(stream.Init());
  ASSERT_TRUE(stream.SetRunning(true));
  stream.SetVolume(100);
  FeedToneInRealTime(*stream.GetMixer(), 10000.0, 1.5);
}

// Through OpenAL Soft's wave-file output driver, chosen by its own configuration file, the mixed
// tone lands in the file.
TEST_F(OpenALStreamTest, PlaysTheMixThroughTheLibrary)
{
  if (!OpenALStream::IsValid())
    GTEST_SKIP() << "libopenal.so.1 is not installed (Tools/install-deps.sh installs it)";
  const std::string config = m_folder / "alsoft.conf";
  const std::string wave = m_folder / "openal.wav";
  File::WriteStringToFile(config, "[general]\ndrivers = wave\nfrequency = 48000\nchannels = "
                                  "stereo\n[wave]\nfile = " +
                                      wave + "\n");
  ASSERT_TRUE(RunChildTest("OpenALChild.PlayTone", "ALSOFT_CONF='" + config + "'"));

  bool ok = false;
  const std::string stat = TestPeer::Run(
      std::string(VELMORA_SOX) + " '" + wave + "' -n trim 0.4 0.8 remix 1 stat 2>&1", &ok);
  ASSERT_TRUE(ok) << stat;
  const std::size_t at = stat.find("Rough   frequency");
  ASSERT_NE(at, std::string::npos) << stat;
  // atof starts behind the first colon after the key and skips the padding before the number.
  EXPECT_NEAR(std::atof(stat.c_str() + stat.find(':', at) + 1), 500.0, 10.0) << stat;
}
