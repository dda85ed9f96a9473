/*
 * Checks that SysConf keeps typed entries and writes them as one file of fixed size, either at a
 * host path or inside an emulated file system. Typically a test fills an object in an inner scope,
 * lets its destructor save, and then inspects the raw bytes or loads the file into a fresh object.
 * SetEveryKind supplies shared content, and ReadBytes shows what is on disk without going through
 * the class's own parser. The failure cases use damaged, oversized or unwritable data; where a
 * save could destroy an earlier file, its bytes must survive.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/SysConf.h"
#include "Core/IOS/FS/FileSystem.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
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

// Eight entries over seven kinds, with BigArray used twice at different lengths. The tests that
// reload this content compare the entry count with 8, so a change here has to be made there too.
void SetEveryKind(SysConf& sysconf)
{
  sysconf.SetData<u8>("IPL.LNG", SysConf::Entry::Byte, 3);
  sysconf.SetData<u16>("IPL.SHORT", SysConf::Entry::Short, 0x1234);
  sysconf.SetData<u32>("BT.SENS", SysConf::Entry::Long, 0x01020304);
  sysconf.SetData<u64>("IPL.CD", SysConf::Entry::LongLong, 0x1122334455667788);
  sysconf.SetData<bool>("IPL.AR", SysConf::Entry::ByteBool, true);
  sysconf.GetOrAddEntry("IPL.SADR", SysConf::Entry::BigArray).bytes.assign(0x1008, 7);
  sysconf.GetOrAddEntry("BT.DINF", SysConf::Entry::BigArray).bytes.assign(1121, 0x5a);
  sysconf.GetOrAddEntry("IPL.NIK", SysConf::Entry::SmallArray).bytes = {'a', 'b'};
}
} // namespace

TEST(SysConfTest, EveryEntryKindRoundTrips)
{
  TempFolder folder;
  const std::string path = folder / "shared2/sys/SYSCONF";
  {
    SysConf sysconf(path);
    EXPECT_TRUE(sysconf.GetEntries().empty());
    SetEveryKind(sysconf);
    EXPECT_EQ(sysconf.GetEntry("BT.SENS")->bytes, (std::vector<u8>{1, 2, 3, 4}));
  } // saved by the destructor

  const std::vector<u8> first = ReadBytes(path);
  ASSERT_EQ(first.size(), SysConf::FILE_SIZE);

  SysConf reread(path);
  ASSERT_EQ(reread.GetEntries().size(), 8u);
  EXPECT_EQ(reread.GetEntry("IPL.LNG")->GetData<u8>(0), 3);
  EXPECT_EQ(reread.GetEntry("IPL.SHORT")->GetData<u16>(0), 0x1234);
  EXPECT_EQ(reread.GetEntry("BT.SENS")->GetData<u32>(0), 0x01020304u);
  EXPECT_EQ(reread.GetEntry("IPL.CD")->GetData<u64>(0), 0x1122334455667788u);
  EXPECT_TRUE(reread.GetEntry("IPL.AR")->GetData<bool>(false));
  EXPECT_EQ(reread.GetEntry("IPL.SADR")->bytes, std::vector<u8>(0x1008, 7));
  EXPECT_EQ(reread.GetEntry("BT.DINF")->bytes, std::vector<u8>(1121, 0x5a));
  EXPECT_EQ(reread.GetEntry("IPL.NIK")->type, SysConf::Entry::SmallArray);
  // The entry has four bytes and a u16 needs two, so the passed default 9 comes back, not 0x0102
  // cut from the front.
  EXPECT_EQ(reread.GetEntry("BT.SENS")->GetData<u16>(9), 9) << "a size mismatch reads the default";
  EXPECT_EQ(reread.GetEntry("IPL.MISSING"), nullptr);

  // Saving what was just loaded has to give the same bytes, so entry order, offsets and padding
  // must not change on a pass through memory.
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
  // Taken before the objects below exist. They use the same path and may save to it when
  // destroyed, while the damage is applied to copies of these bytes.
  good = ReadBytes(path);

  struct Damage
  {
    const char* what;
    size_t offset;
    u8 value;
  };
  // Bytes 4 and 5 hold the entry count, and the offset table starts at byte 6 with two bytes per
  // entry, high byte first. Writing 0xff to byte 4 turns the count 2 into 0xff02, or 65282.
  // Writing 0x7f to byte 6 makes the first offset at least 0x7f00, or 32512, while 2 in byte 7
  // makes it point back before the entries.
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
  // An entry starts with one byte, followed by its name and then the array length. BT.DINF has
  // seven characters, so the length begins 8 bytes into the entry, and 0x7f in its high byte
  // claims at least 32512 bytes for an array of 40.
  const size_t length_offset = second_entry + 1 + std::string("BT.DINF").size();
  array_too_long[length_offset] = 0x7f;
  SysConf sysconf(path);
  EXPECT_FALSE(sysconf.Deserialize(array_too_long));

  std::vector<u8> short_file(good.begin(), good.begin() + 100);
  EXPECT_FALSE(sysconf.Deserialize(short_file));
  // The same object has just refused two inputs, so a failed call must leave nothing behind that
  // spoils the next one.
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
  // Together the arrays need 0x6000, or 24576 bytes, which is more than the file holds. Save has
  // to notice this before it touches the file.
  sysconf.GetOrAddEntry("BIG.A", SysConf::Entry::BigArray).bytes.assign(0x3000, 0);
  sysconf.GetOrAddEntry("BIG.B", SysConf::Entry::BigArray).bytes.assign(0x3000, 0);
  EXPECT_FALSE(sysconf.Save());
  EXPECT_EQ(ReadBytes(path), before);
  // The destructor saves as well, and with the big entries still present it would fail a second
  // time.
  sysconf.RemoveEntry("BIG.A");
  sysconf.RemoveEntry("BIG.B");
}

// A save into a full disk keeps the previous file, leaves no temporary file and says so, at a
// host path as in the NAND. The folder is a tmpfs with room for one SYSCONF and a page.
TEST(SysConfTest, ASaveIntoAFullDiskKeepsThePreviousFile)
{
  struct Place
  {
    const char* name;
    std::string file;      // in the small disk's folder
    std::string temporary; // the write's own file beside it
    // End of the expected message. The host entry gets the disk folder put in front, while the
    // NAND entry is used as it is, with its path inside the NAND.
    std::string alert;
  };
  const std::vector<Place> places{
      {"host path", "/sys/SYSCONF", "/sys/SYSCONF.xxx", "/sys/SYSCONF: No space left on device"},
      {"NAND", "/shared2/sys/SYSCONF", "/shared2/sys/SYSCONF.new", "/shared2/sys/SYSCONF: "},
  };
  TempFolder folder;
  for (const Place& place : places)
  {
    SCOPED_TRACE(place.name);
    const std::string disk_folder = folder / place.name;
    ASSERT_TRUE(File::CreateDir(disk_folder));
    const SmallDisk disk(disk_folder, "20k");
    // GTEST_SKIP returns from the test body, so a machine that cannot mount a tmpfs skips both
    // places, not just this one.
    if (!disk.Mounted())
      GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Error();
    const std::shared_ptr<IOS::HLE::FS::FileSystem> fs = IOS::HLE::FS::MakeFileSystem(disk_folder);
    const bool on_nand = place.file == SysConf::kNandPath;
    const auto open = [&]
    {
      return on_nand ? std::make_unique<SysConf>(fs)
                     : std::make_unique<SysConf>(disk_folder + place.file);
    };
    // The temporary object is destroyed at the end of this statement, which writes the first file
    // while there is still room.
    open()->SetData<u8>("IPL.LNG", SysConf::Entry::Byte, 1);
    const std::string path = disk_folder + place.file;
    const std::vector<u8> before = ReadBytes(path);
    ASSERT_EQ(before.size(), SysConf::FILE_SIZE);

    // Declared first, it also records the destructor's failed save.
    AlertRecorder alerts;
    const std::unique_ptr<SysConf> sysconf = open();
    sysconf->SetData<u8>("IPL.LNG", SysConf::Entry::Byte, 2);
    // The new copy is written beside the old one, and two full copies do not fit on the disk, so
    // the write fails before the old file is replaced.
    EXPECT_FALSE(sysconf->Save());
    const std::string shown = on_nand ? place.alert : disk_folder + place.alert;
    EXPECT_TRUE(alerts.Saw("The Wii system settings were not saved to " + shown))
        << (alerts.texts().empty() ? "" : alerts.texts().front());
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_FALSE(File::Exists(disk_folder + place.temporary));
  }
}

TEST(SysConfTest, TheNandAndAHostPathHoldTheSameFile)
{
  TempFolder folder;
  const std::string host_path = folder / "SYSCONF";
  const std::shared_ptr<IOS::HLE::FS::FileSystem> fs =
      IOS::HLE::FS::MakeFileSystem(folder / "nand");
  {
    SysConf on_host(host_path);
    SysConf on_nand(fs);
    SetEveryKind(on_host);
    SetEveryKind(on_nand);
  } // both saved by their destructors
  const std::string nand_file = folder / "nand/shared2/sys/SYSCONF";
  bool same = false;
  TestPeer::Run("cmp " + TestPeer::ShellQuote(host_path) + " " + TestPeer::ShellQuote(nand_file),
                &same);
  EXPECT_TRUE(same);
  EXPECT_EQ(ReadBytes(nand_file).size(), SysConf::FILE_SIZE);
  // The -A option lists hidden files too, so a leftover whose name starts with a dot would also
  // show.
  EXPECT_EQ(TestPeer::Run("ls -A " + TestPeer::ShellQuote(folder / "nand/shared2/sys")),
            "SYSCONF\n")
      << "no file of the atomic write is left behind";

  SysConf reread(fs);
  EXPECT_EQ(reread.GetEntries().size(), 8u);
  EXPECT_EQ(reread.GetEntry("BT.DINF")->bytes, std::vector<u8>(1121, 0x5a));
}

TEST(SysConfTest, AMissingOrDamagedNandFileStartsFromDefaults)
{
  TempFolder folder;
  const std::shared_ptr<IOS::HLE::FS::FileSystem> fs =
      IOS::HLE::FS::MakeFileSystem(folder / "nand");
  const std::string nand_file = folder / "nand/shared2/sys/SYSCONF";
  {
    // The message is logged by the constructor, so the capture has to exist first.
    LogCapture log{"CORE"};
    SysConf missing(fs);
    EXPECT_TRUE(missing.GetEntries().empty());
    EXPECT_TRUE(log.Contains("No valid SYSCONF detected. Creating a new one."));
  }
  ASSERT_EQ(ReadBytes(nand_file).size(), SysConf::FILE_SIZE);

  const std::string damaged = "SCv0 but cut short";
  ASSERT_TRUE(File::WriteStringToFile(nand_file, damaged));
  {
    LogCapture log{"CORE"};
    SysConf sysconf(fs);
    EXPECT_TRUE(sysconf.GetEntries().empty());
    EXPECT_TRUE(log.Contains("No valid SYSCONF detected. Creating a new one."));
    sysconf.SetData<u8>("IPL.LNG", SysConf::Entry::Byte, 1);
  }
  std::string kept;
  ASSERT_TRUE(File::ReadFileToString(nand_file + ".invalid", kept));
  EXPECT_EQ(kept, damaged);
  EXPECT_EQ(SysConf(fs).GetEntry("IPL.LNG")->GetData<u8>(0), 1);
}

TEST(SysConfTest, WrongSizeWriteRaisesTheAssertion)
{
  TempFolder folder;
  SysConf sysconf(folder / "SYSCONF");
  sysconf.SetData<u8>("BT.SENS", SysConf::Entry::Byte, 1);
  AlertRecorder alerts;
  // The entry holds one byte and the value four. An existing entry keeps its size, so after the
  // assertion only the part that fits is copied: from 0xAABBCCDD, stored high byte first, that is
  // 0xAA.
  sysconf.SetData<u32>("BT.SENS", SysConf::Entry::Long, 0xAABBCCDD);
  EXPECT_TRUE(alerts.Saw("sizeof(value) == bytes.size()"));
  EXPECT_EQ(sysconf.GetEntry("BT.SENS")->bytes, std::vector<u8>{0xAA});
}
