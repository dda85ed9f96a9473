// The file monitor names the disc file a read falls in, once per change of file.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Core/HW/DVD/FileMonitor.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/LogCapture.h"

// Checks the file monitor in three steps: its two text helpers on their own, then a logger fed
// disc offsets whose captured log text is counted, then the same logger while a different log type
// is captured. The logger keeps state between calls, so the order of the offsets decides which
// lines are expected.
TEST(FileMonitorTest, SoundExtensionsAndPadding)
{
  struct Case
  {
    const char* path;
    bool sound;
  };
  // Case is ignored and only a dot in the last path component counts: "x.ssm/readme" fails, while
  // "bgm/.adp" passes with nothing before its dot.
  for (const Case c :
       {Case{"audio/Music.BRSTM", true}, Case{"music.brstm.bak", false}, Case{"a.song", true},
        Case{"song", false}, Case{"x.ssm/readme", false}, Case{"bgm/.adp", true}})
  {
    EXPECT_EQ(FileMonitor::HasSoundExtension(c.path), c.sound) << c.path;
  }
  EXPECT_EQ(FileMonitor::FormatPadded(1536, 7), "   1536");
  // The width is a minimum, so eight digits are kept whole.
  EXPECT_EQ(FileMonitor::FormatPadded(12345678, 7), "12345678");
}

TEST(FileMonitorTest, LogsEachChangeOfFile)
{
  // Sizes are shown in units of 1000 bytes, rounded down: 1536000 gives 1536 (1024 would give
  // 1500) and 999 gives 0.
  const DiscTest::GameDisc disc(
      {{"big.bin", DiscTest::Pattern(1536000, 1)}, {"Music.BRSTM", DiscTest::Pattern(999, 2)}});
  std::unique_ptr<DiscIO::VolumeDisc> volume = DiscIO::CreateDisc(disc.iso);
  ASSERT_TRUE(volume);
  const DiscIO::FileSystem* file_system = volume->GetFileSystem(DiscIO::PARTITION_NONE);
  const u64 big = file_system->FindFileInfoByPath("big.bin")->GetOffset();
  const u64 music = file_system->FindFileInfoByPath("Music.BRSTM")->GetOffset();

  LogCapture log({"FileMon"});
  FileMonitor::AccessLogger logger;
  logger.Log(*volume, DiscIO::PARTITION_NONE, big);
  // Still inside big.bin, so this adds no line.
  logger.Log(*volume, DiscIO::PARTITION_NONE, big + 100000);
  logger.Log(*volume, DiscIO::PARTITION_NONE, 0x10); // the disc header: in no file
  logger.Log(*volume, DiscIO::PARTITION_NONE, music + 10);
  // Back in big.bin after another file, which logs it a second time.
  logger.Log(*volume, DiscIO::PARTITION_NONE, big + 5);
  const std::string text = log.Take();

  EXPECT_EQ(log.Count("   1536 kB big.bin"), 0u) << "Take consumed the text";
  const auto count = [&text](const std::string& part)
  {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("W[FileMon]:    1536 kB big.bin"), 2u) << text;
  // The sound file is logged at level I, where big.bin gets W.
  EXPECT_EQ(count("I[FileMon]:       0 kB Music.BRSTM"), 1u) << text;
  EXPECT_EQ(count("[FileMon]"), 3u) << text;
}

TEST(FileMonitorTest, NothingWhenTheTypeIsOff)
{
  const DiscTest::GameDisc disc;
  std::unique_ptr<DiscIO::VolumeDisc> volume = DiscIO::CreateDisc(disc.iso);
  LogCapture log({"DVD"});
  FileMonitor::AccessLogger logger;
  logger.Log(*volume, DiscIO::PARTITION_NONE, 0x10000);
  EXPECT_EQ(log.Count("[FileMon]"), 0u);
}
