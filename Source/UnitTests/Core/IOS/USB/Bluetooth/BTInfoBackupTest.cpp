#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/NandPaths.h"
#include "Core/Config/SysConf.h"
#include "Core/IOS/FS/FileSystem.h"
#include "Core/IOS/USB/Bluetooth/BTEmu.h"
#include "Core/IOS/USB/Bluetooth/BTInfoBackup.h"
#include "Core/WiiRoot.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TempFolder.h"

namespace
{
constexpr size_t kListSize = 1121;

std::vector<u8> List(u8 seed)
{
  std::vector<u8> bytes(kListSize);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<u8>(seed + i);
  return bytes;
}

std::vector<u8> ReadBytes(const std::string& path)
{
  std::string text;
  File::ReadFileToString(path, text);
  return {text.begin(), text.end()};
}

// A user folder whose configured Wii root holds the NAND, chosen as a run's root.
class BTInfoBackupTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    File::SetUserPath(File::D_USER_IDX, m_folder / "user");
    ASSERT_TRUE(File::CreateFullPath(File::GetUserPath(File::D_CONFIG_IDX)));
    Core::InitializeWiiRoot(false);
    m_fs = IOS::HLE::FS::MakeFileSystem(Common::GetRunWiiRoot());
    m_backup = GetBTDINFBackupPath();
  }

  // The run's SYSCONF with this device list, saved.
  void SetList(const std::vector<u8>& list)
  {
    SysConf sysconf(m_fs);
    sysconf.GetOrAddEntry("BT.DINF", SysConf::Entry::BigArray).bytes = list;
  }
  std::vector<u8> GetList()
  {
    const SysConf sysconf(m_fs);
    const SysConf::Entry* entry = sysconf.GetEntry("BT.DINF");
    return entry ? entry->bytes : std::vector<u8>{};
  }

  TempFolder m_folder;
  std::shared_ptr<IOS::HLE::FS::FileSystem> m_fs;
  std::string m_backup;
};
} // namespace

TEST_F(BTInfoBackupTest, TheUsersListIsBackedUpOnceAndBackWhenTheGameEnds)
{
  SetList(List(1));
  IOS::HLE::BackUpBTInfoSection(SysConf(m_fs));
  EXPECT_EQ(ReadBytes(m_backup), List(1));

  // The emulated host's own list replaces it for the run; a second backup keeps the first.
  SetList(List(2));
  IOS::HLE::BackUpBTInfoSection(SysConf(m_fs));
  EXPECT_EQ(ReadBytes(m_backup), List(1));

  Core::ShutdownWiiRoot();
  EXPECT_EQ(GetList(), List(1));
  EXPECT_FALSE(File::Exists(m_backup));

  // The next game chooses its root again.
  AlertRecorder alerts;
  Core::InitializeWiiRoot(false);
  EXPECT_TRUE(alerts.texts().empty());
}

TEST_F(BTInfoBackupTest, AShortBackupIsLoggedAndKept)
{
  SetList(List(2));
  ASSERT_TRUE(File::WriteStringToFile(m_backup, std::string(100, 'x')));
  {
    LogCapture log{"IOS_WIIMOTE"};
    SysConf sysconf(m_fs);
    IOS::HLE::RestoreBTInfoSection(sysconf);
    EXPECT_TRUE(log.Contains("Failed to read backed up BT.DINF section"));
  }
  EXPECT_EQ(ReadBytes(m_backup).size(), 100u);
  EXPECT_EQ(GetList(), List(2)) << "the list is left as it was";
}

// A SYSCONF made anew since the backup has no list yet: it takes the backup whole.
TEST_F(BTInfoBackupTest, ANewSysconfTakesTheWholeBackup)
{
  ASSERT_TRUE(File::WriteStringToFile(m_backup, std::string(kListSize, 'u')));
  Core::ShutdownWiiRoot();
  EXPECT_EQ(GetList(), std::vector<u8>(kListSize, 'u'));
  EXPECT_FALSE(File::Exists(m_backup));
}

TEST_F(BTInfoBackupTest, AFailedBackupIsLoggedAndLeavesNoFile)
{
  SetList(List(1));
  ASSERT_TRUE(File::DeleteDirRecursively(File::GetUserPath(File::D_CONFIG_IDX)));
  LogCapture log{"IOS_WIIMOTE"};
  IOS::HLE::BackUpBTInfoSection(SysConf(m_fs));
  EXPECT_TRUE(log.Contains("Failed to back up BT.DINF section"));
  EXPECT_FALSE(File::Exists(m_backup));
}

TEST_F(BTInfoBackupTest, AGameWithoutBackupLeavesTheRootAlone)
{
  Core::ShutdownWiiRoot();
  EXPECT_FALSE(File::Exists(Common::GetRunWiiRoot() + "/shared2/sys/SYSCONF"));
}

TEST_F(BTInfoBackupTest, TheEmulatedHostWritesItsFiveRemotesAfterTheBackup)
{
  AlertRecorder alerts;
  for (const bool deterministic : {true, false})
  {
    SCOPED_TRACE(deterministic);
    SetList(List(3));
    {
      SysConf sysconf(m_fs);
      IOS::HLE::BluetoothEmuDevice::WriteDeviceList(sysconf, deterministic);
    }
    EXPECT_EQ(File::Exists(m_backup), !deterministic);
    const std::vector<u8> list = GetList();
    ASSERT_EQ(list.size(), 1121u);
    EXPECT_EQ(list[0], 5);
    for (const size_t table : {size_t{1}, size_t{1 + 10 * 70}})
    {
      for (u8 i = 0; i < 5; ++i)
      {
        const u8* const record = &list[table + i * 70];
        EXPECT_EQ(std::vector<u8>(record, record + 6),
                  (std::vector<u8>{i, 0x00, 0x79, 0x19, 0x02, 0x11}));
        EXPECT_STREQ(reinterpret_cast<const char*>(record + 6),
                     i == 4 ? "Nintendo RVL-WBC-01" : "Nintendo RVL-CNT-01");
      }
      // The sixth record is empty.
      EXPECT_EQ(list[table + 5 * 70], 0);
    }
  }
  EXPECT_EQ(ReadBytes(m_backup), List(3));
  EXPECT_TRUE(alerts.texts().empty());
  // The game's end puts the user's list back.
  Core::ShutdownWiiRoot();
  EXPECT_EQ(GetList(), List(3));
}
