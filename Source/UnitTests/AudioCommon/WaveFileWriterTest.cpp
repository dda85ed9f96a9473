/*
 * Writes short audio dumps with WaveFileWriter and reads them back to check headers, sample order,
 * volume scaling and the choice of file. Most tests follow one path: BigEndianFrames builds input,
 * Start opens the dump, AppendFramesBE converts and writes it, and Stop or the destructor
 * completes the header before WaveFile::Read parses the result. Reading earlier would miss the
 * final sizes. The remaining tests cover refused starts, dropped calls and writes that fail, where
 * the sizes must still match what is in the file.
 */
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "AudioCommon/WaveFileWriter.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/MsgHandler.h"
#include "Common/Swap.h"
#include "Core/Config/MainSettings.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/Config/UserFolderFixture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/WaveFile.h"

namespace
{
// Frames in the console's layout: big-endian (right, left) pairs.
std::vector<s16> BigEndianFrames(u32 frames, s16 left, s16 right)
{
  std::vector<s16> samples;
  for (u32 i = 0; i < frames; ++i)
  {
    samples.push_back(static_cast<s16>(Common::swap16(static_cast<u16>(right))));
    samples.push_back(static_cast<s16>(Common::swap16(static_cast<u16>(left))));
  }
  return samples;
}

// Gives each test a dump path in the user folder prepared by the base fixture, so the base SetUp
// has to run first. The base config layer must exist before SetBase can store into it. Silent
// dumping is on by default here, so replacing a file raises no question.
class WaveFileWriterTest : public UserFolderFixture
{
protected:
  void SetUp() override
  {
    UserFolderFixture::SetUp();
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
    Config::SetBase(Config::MAIN_DUMP_AUDIO_SILENT, true);
    m_dump = m_folder / "dump.wav";
  }

  std::string m_dump;
  AlertRecorder m_alerts;
};
} // namespace

TEST_F(WaveFileWriterTest, HeadersCarryTheRateAndCloseTimeSizes)
{
  struct Case
  {
    u32 divisor;
    u32 rate;
  };
  // The rate is 108000000 divided by the divisor: 3375 gives 32000 and 2250 gives 48000. Both
  // cases use the same path, so the second also replaces the first one's file.
  for (const Case c : {Case{3375, 32000}, Case{2250, 48000}})
  {
    {
      WaveFileWriter writer;
      ASSERT_TRUE(writer.Start(m_dump, c.divisor));
      const std::vector<s16> samples = BigEndianFrames(1000, 100, -100);
      writer.AppendFramesBE(samples.data(), 1000, c.divisor, 256, 256);
      writer.Stop();
    }
    const WaveFile wave = WaveFile::Read(m_dump);
    ASSERT_TRUE(wave.valid) << c.rate;
    EXPECT_EQ(wave.sample_rate, c.rate);
    EXPECT_EQ(wave.byte_rate, c.rate * 4);
    EXPECT_EQ(wave.channels, 2);
    EXPECT_EQ(wave.bits, 16);
    EXPECT_EQ(wave.block_align, 4);
    // 1000 frames of 4 bytes make 4000 data bytes; the RIFF size adds the 44-byte header less its
    // first 8 bytes, giving 4036.
    EXPECT_EQ(wave.riff_size, 4036u);
    EXPECT_EQ(wave.data_size, 4000u);
    ASSERT_EQ(wave.samples.size(), 2000u);
    EXPECT_EQ(wave.samples[0], 100) << "left first";
    EXPECT_EQ(wave.samples[1], -100);

    // A real reader agrees about the header.
    bool ok = false;
    const std::string soxi = TestPeer::Run(std::string(VELMORA_SOX) + " --i '" + m_dump + "'", &ok);
    ASSERT_TRUE(ok) << soxi;
    EXPECT_NE(soxi.find("Sample Rate    : " + std::to_string(c.rate)), std::string::npos) << soxi;
    EXPECT_NE(soxi.find("Channels       : 2"), std::string::npos) << soxi;
    EXPECT_NE(soxi.find("1000 samples"), std::string::npos) << soxi;
  }
}

TEST_F(WaveFileWriterTest, VolumeScalesTowardZero)
{
  {
    WaveFileWriter writer;
    ASSERT_TRUE(writer.Start(m_dump, 3375));
    const std::vector<s16> samples = BigEndianFrames(1, -3, 7);
    // Volumes are in 256ths, left before right. Half of -3 is -1.5, which must become -1; an
    // arithmetic right shift would give -2. The end of the scope closes the file without a call to
    // Stop.
    writer.AppendFramesBE(samples.data(), 1, 3375, 128, 256);
  }
  const WaveFile wave = WaveFile::Read(m_dump);
  ASSERT_EQ(wave.samples.size(), 2u);
  EXPECT_EQ(wave.samples[0], -1) << "-3 * 128 / 256 truncates toward zero";
  EXPECT_EQ(wave.samples[1], 7);
}

// A savestate may restore any volume: the samples stay in range instead of overflowing.
TEST_F(WaveFileWriterTest, OutOfRangeVolumesSaturate)
{
  {
    WaveFileWriter writer;
    ASSERT_TRUE(writer.Start(m_dump, 3375));
    const std::vector<s16> samples = BigEndianFrames(1, 32767, 100);
    // 32767 * 2^24 does not fit in 32 bits, and even after the division by 256 it is far above the
    // s16 range. The right sample comes to 100 * -65536 = -6553600 and must stop at -32768.
    writer.AppendFramesBE(samples.data(), 1, 3375, 1 << 24, -(1 << 24));
  }
  const WaveFile wave = WaveFile::Read(m_dump);
  ASSERT_EQ(wave.samples.size(), 2u);
  EXPECT_EQ(wave.samples[0], 32767);
  EXPECT_EQ(wave.samples[1], -32768);
}

TEST_F(WaveFileWriterTest, RateChangeGoesOnInANumberedFileInTheDumpFolder)
{
  const std::vector<s16> samples = BigEndianFrames(100, 1, 2);
  WaveFileWriter writer;
  ASSERT_TRUE(writer.Start(m_dump, 3375));
  writer.AppendFramesBE(samples.data(), 100, 3375, 256, 256);
  // The changed divisor alone triggers the split: the 100 frames before it stay in the first file
  // as 400 bytes, and these 50 open the next one.
  writer.AppendFramesBE(samples.data(), 50, 2250, 256, 256);
  writer.Stop();

  const WaveFile first = WaveFile::Read(m_dump);
  EXPECT_EQ(first.data_size, 400u);
  EXPECT_EQ(first.riff_size, 436u);
  EXPECT_EQ(first.sample_rate, 32000u);
  const WaveFile second = WaveFile::Read(File::GetUserPath(File::D_DUMPAUDIO_IDX) + "dump1.wav");
  ASSERT_TRUE(second.valid)
      << "the split file goes to Dump/Audio/ even when the first lay elsewhere";
  EXPECT_EQ(second.sample_rate, 48000u);
  EXPECT_EQ(second.data_size, 200u);
}

TEST_F(WaveFileWriterTest, OutgrowingTheSizeFieldsGoesOnInTheNextFile)
{
  // The split point lowered to 1000 bytes stands in for the 32-bit limit.
  const std::vector<s16> samples = BigEndianFrames(200, 1, 2);
  WaveFileWriter writer(1000);
  ASSERT_TRUE(writer.Start(m_dump, 3375));
  writer.AppendFramesBE(samples.data(), 200, 3375, 256, 256);
  // The first call leaves 800 bytes, and another 800 would pass the limit of 1000. The call is not
  // divided at the limit: its frames go whole into the next file, so both hold 800.
  writer.AppendFramesBE(samples.data(), 200, 3375, 256, 256);
  writer.Stop();
  EXPECT_EQ(WaveFile::Read(m_dump).data_size, 800u);
  const WaveFile next = WaveFile::Read(File::GetUserPath(File::D_DUMPAUDIO_IDX) + "dump1.wav");
  EXPECT_EQ(next.data_size, 800u);
  EXPECT_EQ(next.sample_rate, 32000u);
}

TEST_F(WaveFileWriterTest, RestartOnTheOpenFileKeepsIt)
{
  const std::vector<s16> samples = BigEndianFrames(10, 1, 2);
  WaveFileWriter writer;
  ASSERT_TRUE(writer.Start(m_dump, 3375));
  writer.AppendFramesBE(samples.data(), 10, 3375, 256, 256);
  EXPECT_FALSE(writer.Start(m_dump, 3375));
  EXPECT_TRUE(m_alerts.Saw("was already open, the file header will not be written."));
  EXPECT_TRUE(File::Exists(m_dump)) << "the open dump was not unlinked";
  // The refused Start must leave the writer usable: 10 frames before it and 10 after make 80 bytes
  // in one file.
  writer.AppendFramesBE(samples.data(), 10, 3375, 256, 256);
  writer.Stop();
  EXPECT_EQ(WaveFile::Read(m_dump).data_size, 80u);
}

TEST_F(WaveFileWriterTest, ExistingFileIsReplacedOnlyWhenAllowed)
{
  File::WriteStringToFile(m_dump, "old");
  // Statics, because the handler captures nothing and so could not reach ordinary locals. The
  // answer stays false throughout, which means the successful start further down cannot have come
  // from a yes.
  static bool s_answer = false;
  static int s_questions = 0;
  Common::RegisterMsgAlertHandler(
      [](const char*, const char*, bool yes_no, Common::MsgType) -> bool
      {
        if (yes_no)
          ++s_questions;
        return s_answer;
      });

  Config::SetBase(Config::MAIN_DUMP_AUDIO_SILENT, false);
  {
    WaveFileWriter writer;
    EXPECT_FALSE(writer.Start(m_dump, 3375)) << "declined";
  }
  EXPECT_EQ(s_questions, 1);
  std::string text;
  File::ReadFileToString(m_dump, text);
  EXPECT_EQ(text, "old");

  Config::SetBase(Config::MAIN_DUMP_AUDIO_SILENT, true);
  {
    WaveFileWriter writer;
    EXPECT_TRUE(writer.Start(m_dump, 3375));
  }
  EXPECT_EQ(s_questions, 1) << "DumpAudioSilent never asks";
  EXPECT_TRUE(WaveFile::Read(m_dump).valid);
  // Unregisters the handler so that it does not answer alerts raised by later tests.
  Common::RegisterMsgAlertHandler(nullptr);
}

TEST_F(WaveFileWriterTest, BadCallsAreDropped)
{
  const std::vector<s16> samples = BigEndianFrames(16385, 1, 2);
  WaveFileWriter writer;
  writer.AppendFramesBE(samples.data(), 10, 3375, 256, 256);
  EXPECT_EQ(writer.GetAudioSize(), 0u) << "not open";
  ASSERT_TRUE(writer.Start(m_dump, 3375));
  // One frame over the largest accepted call. The whole call is dropped rather than cut to 16384
  // frames, which on their own are accepted below as 65536 bytes.
  writer.AppendFramesBE(samples.data(), 16385, 3375, 256, 256);
  EXPECT_EQ(writer.GetAudioSize(), 0u) << "too many frames for one call";
  writer.AppendFramesBE(samples.data(), 16384, 3375, 256, 256);
  EXPECT_EQ(writer.GetAudioSize(), 65536u);
}

TEST_F(WaveFileWriterTest, FailedWritesAreNotCounted)
{
  // A file-size limit makes the writes past it fail while the header stays writable.
  const int status = RunInChild(
      [this]
      {
        // Without this the first write past the limit would kill the process by signal; ignored,
        // the write fails with an error the writer can handle. A child runs it because the signal
        // setting and the lowered hard limit apply to the whole process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{10000, 10000};
        setrlimit(RLIMIT_FSIZE, &limit);
        WaveFileWriter writer;
        if (!writer.Start(m_dump, 3375))
          return 1;
        const std::vector<s16> samples = BigEndianFrames(1000, 1, 2);
        // Eight calls offer 32000 bytes. After the header and two calls the file holds 8044, so
        // the third fits only 1956 of its 4000 bytes and the rest fail. The sizes must come out as
        // 10000 - 44 = 9956 and 10000 - 8 = 9992.
        for (int i = 0; i < 8; ++i)
          writer.AppendFramesBE(samples.data(), 1000, 3375, 256, 256);
        writer.Stop();
        return 0;
      });
  ASSERT_EQ(status, 0);
  const WaveFile wave = WaveFile::Read(m_dump);
  ASSERT_TRUE(wave.valid);
  EXPECT_EQ(File::GetSizeByPath(m_dump), 10000u);
  EXPECT_EQ(wave.data_size, 10000u - 44) << "the header claims only the data in the file";
  EXPECT_EQ(wave.riff_size, 10000u - 8);
}
