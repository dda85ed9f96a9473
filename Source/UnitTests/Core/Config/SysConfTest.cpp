#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileUtil.h"
#include "Core/Config/SysConf.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/SmallDisk.h"
#include "TestSupport/TempFolder.h"

namespace
{
std::vector<u8> ReadBytes(const std::string& path)
{
  std::string text;
  File::ReadFileToString(path, text);
  return {text.begin(), text.end()};
}
} // namespace

TEST(SysConfTest, EveryEntryKindRoundTrips)
{
  TempFolder folder;
  const std::string path = folder / "shared2/sys/SYSCONF";
  {
    SysConf sysconf(path);
    EXPECT_TRUE(sysconf.GetEntries().empty());
    sysconf.SetData<u8>("IPL.LNG", SysConf::Entry::Byte, 3);
    sysconf.SetData<u16>("IPL.SHORT", SysConf::Entry::Short, 0x1234);
    sysconf.SetData<u32>("BT.SENS", SysConf::Entry::Long, 0x01020304);
    sysconf.SetData<u64>("IPL.CD", SysConf::Entry::LongLong, 0x1122334455667788);
    sysconf.SetData<bool>("IPL.AR", SysConf::Entry::ByteBool, true);
    sysconf.GetOrAddEntry("IPL.SADR", SysConf::Entry::BigArray).bytes.assign(0x1008, 7);
    sysconf.GetOrAddEntry("IPL.NIK", SysConf::Entry::SmallArray).bytes = {'a', 'b'};
    EXPECT_EQ(sysconf.GetEntry("BT.SENS")->bytes, (std::vector<u8>{1, 2, 3, 4}));
  } // saved by the destructor

  const std::vector<u8> first = ReadBytes(path);
  ASSERT_EQ(first.size(), SysConf::FILE_SIZE);

  SysConf reread(path);
  ASSERT_EQ(reread.GetEntries().size(), 7u);
  EXPECT_EQ(reread.GetEntry("IPL.LNG")->GetData<u8>(0), 3);
  EXPECT_EQ(reread.GetEntry("IPL.SHORT")->GetData<u16>(0), 0x1234);
  EXPECT_EQ(reread.GetEntry("BT.SENS")->GetData<u32>(0), 0x01020304u);
  EXPECT_EQ(reread.GetEntry("IPL.CD")->GetData<u64>(0), 0x1122334455667788u);
  EXPECT_TRUE(reread.GetEntry("IPL.AR")->GetData<bool>(false));
  EXPECT_EQ(reread.GetEntry("IPL.SADR")->bytes, std::vector<u8>(0x1008, 7));
  EXPECT_EQ(reread.GetEntry("IPL.NIK")->type, SysConf::Entry::SmallArray);
  EXPECT_EQ(reread.GetEntry("BT.SENS")->GetData<u16>(9), 9) << "a size mismatch reads the default";
  EXPECT_EQ(reread.GetEntry("IPL.MISSING"), nullptr);

  ASSERT_TRUE(reread.Save());
  EXPECT_EQ(ReadBytes(path), first);
}

TEST(SysConfTest, DamagedFilesLoadAsEmpty)
{
  TempFolder folder;
  const std::string path = folder / "SYSCONF";
  std::vector<u8> good;
  {
    SysConf sysconf(path);
    sysconf.SetData<u32>("BT.SENS", SysConf::Entry::Long, 5);
    sysconf.GetOrAddEntry("BT.DINF", SysConf::Entry::BigArray).bytes.assign(40, 1);
  }
  good = ReadBytes(path);

  struct Damage
  {
    const char* what;
    size_t offset;
    u8 value;
  };
  const Damage damages[] = {
      {"header", 0, 'X'},
      {"footer", SysConf::FILE_SIZE - 1, 0},
      {"entry count beyond the file", 4, 0xff},
      {"offset into the table", 7, 0x02},
      {"offset beyond the file", 6, 0x7f},
  };
  for (const Damage& damage : damages)
  {
    std::vector<u8> bad = good;
    bad[damage.offset] = damage.value;
    SysConf sysconf(path);
    EXPECT_FALSE(sysconf.Deserialize(bad)) << damage.what;
    EXPECT_TRUE(sysconf.GetEntries().empty()) << damage.what;
  }

  std::vector<u8> array_too_long = good;
  const size_t second_entry = (good[8] << 8) | good[9];
  const size_t length_offset = second_entry + 1 + std::string("BT.DINF").size();
  array_too_long[length_offset] = 0x7f;
  SysConf sysconf(path);
  EXPECT_FALSE(sysconf.Deserialize(array_too_long));

  std::vector<u8> short_file(good.begin(), good.begin() + 100);
  EXPECT_FALSE(sysconf.Deserialize(short_file));
  EXPECT_TRUE(sysconf.Deserialize(good));
}

TEST(SysConfTest, DamagedFileIsKeptBeforeItIsReplaced)
{
  TempFolder folder;
  const std::string path = folder / "SYSCONF";
  ASSERT_TRUE(File::WriteStringToFile(path, "not a settings file"));
  {
    SysConf sysconf(path);
    EXPECT_TRUE(sysconf.GetEntries().empty());
    sysconf.SetData<u8>("IPL.LNG", SysConf::Entry::Byte, 1);
  }
  std::string kept;
  ASSERT_TRUE(File::ReadFileToString(path + ".invalid", kept));
  EXPECT_EQ(kept, "not a settings file");
  EXPECT_NE(SysConf(path).GetEntry("IPL.LNG"), nullptr);
}

TEST(SysConfTest, EntriesThatDoNotFitLeaveTheFile)
{
  TempFolder folder;
  const std::string path = folder / "SYSCONF";
  {
    SysConf sysconf(path);
    sysconf.SetData<u8>("IPL.LNG", SysConf::Entry::Byte, 1);
  }
  const std::vector<u8> before = ReadBytes(path);

  SysConf sysconf(path);
  sysconf.GetOrAddEntry("BIG.A", SysConf::Entry::BigArray).bytes.assign(0x3000, 0);
  sysconf.GetOrAddEntry("BIG.B", SysConf::Entry::BigArray).bytes.assign(0x3000, 0);
  EXPECT_FALSE(sysconf.Save());
  EXPECT_EQ(ReadBytes(path), before);
  sysconf.RemoveEntry("BIG.A");
  sysconf.RemoveEntry("BIG.B");
}

// A save into a full disk keeps the previous file, leaves no temporary file and says so. The
// folder is a tmpfs with room for one SYSCONF and a page.
TEST(SysConfTest, ASaveIntoAFullDiskKeepsThePreviousFile)
{
  TempFolder folder;
  const std::string sys = folder / "sys";
  ASSERT_TRUE(File::CreateDir(sys));
  const SmallDisk disk(sys, "20k");
  if (!disk.Mounted())
    GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Error();
  const std::string path = sys + "/SYSCONF";
  {
    SysConf sysconf(path);
    sysconf.SetData<u8>("IPL.LNG", SysConf::Entry::Byte, 1);
  }
  const std::vector<u8> before = ReadBytes(path);
  ASSERT_EQ(before.size(), SysConf::FILE_SIZE);

  // Declared first, it also records the destructor's failed save.
  AlertRecorder alerts;
  SysConf sysconf(path);
  sysconf.SetData<u8>("IPL.LNG", SysConf::Entry::Byte, 2);
  EXPECT_FALSE(sysconf.Save());
  EXPECT_TRUE(alerts.Saw("The Wii system settings were not saved to " + path +
                         ": No space left on device; the previous file is kept"))
      << (alerts.texts().empty() ? "" : alerts.texts().front());
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_FALSE(File::Exists(path + ".xxx"));
}

TEST(SysConfTest, WrongSizeWriteRaisesTheAssertion)
{
  TempFolder folder;
  SysConf sysconf(folder / "SYSCONF");
  sysconf.SetData<u8>("BT.SENS", SysConf::Entry::Byte, 1);
  AlertRecorder alerts;
  sysconf.SetData<u32>("BT.SENS", SysConf::Entry::Long, 0xAABBCCDD);
  EXPECT_TRUE(alerts.Saw("sizeof(value) == bytes.size()"));
  EXPECT_EQ(sysconf.GetEntry("BT.SENS")->bytes, std::vector<u8>{0xAA});
}
