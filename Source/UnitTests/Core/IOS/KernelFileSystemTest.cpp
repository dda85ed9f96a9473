// The kernel's NAND and key store in a Wii-mode run.

#include <string>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/IOS/FS/FileSystem.h"
#include "Core/WiiRoot.h"
#include "KernelFixture.h"
#include "TestSupport/TempFolder.h"

namespace
{
using namespace IOS::HLE;

// A file the guest's services would write, made through the kernel's file system.
void WriteThroughKernel(const Kernel& kernel, const std::string& path)
{
  const std::shared_ptr<FS::FileSystem> fs = kernel.GetFS();
  ASSERT_EQ(fs->CreateFullPath(0, 0, path, 0, {}), FS::ResultCode::Success);
  FS::Result<FS::FileHandle> file = fs->CreateAndOpenFile(0, 0, path, {});
  ASSERT_TRUE(file);
  const FS::Result<u32> written = fs->WriteFile(file->Get(), "SCv0", 4);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 4u);
}

class KernelFileSystemTest : public KernelFixture
{
protected:
  TempFolder m_folder;
};
} // namespace

// As BootManager does for a Wii run that wants determinism: the temporary root holds the NAND,
// the configured root is left alone.
TEST_F(KernelFileSystemTest, AWiiRunKeepsItsNandInTheRootChosenAtBoot)
{
  File::SetUserPath(File::D_USER_IDX, m_folder / "user");
  Core::InitializeWiiRoot(true);
  StartWii();

  WriteThroughKernel(Kernel(), "/shared2/test/file.bin");
  std::string contents;
  EXPECT_TRUE(File::ReadFileToString(m_folder / "user/WiiSession/shared2/test/file.bin", contents));
  EXPECT_EQ(contents, "SCv0");
  EXPECT_FALSE(File::Exists(File::GetUserPath(File::D_WIIROOT_IDX) + "shared2"));

  // The run's end deletes the temporary root and forgets it: a kernel made afterwards writes into
  // the configured root, not into the deleted folder.
  Core::ShutdownWiiRoot();
  EXPECT_FALSE(File::Exists(m_folder / "user/WiiSession"));
  EXPECT_EQ(File::GetUserPath(File::D_SESSION_WIIROOT_IDX), "");
}

TEST_F(KernelFileSystemTest, WithoutAChosenRootTheConfiguredOneHoldsTheNand)
{
  File::SetUserPath(File::D_WIIROOT_IDX, m_folder / "configured");
  const IOS::HLE::Kernel kernel(kDefaultIOSTitleId);
  WriteThroughKernel(kernel, "/title/00010004/52534245/data/banner.bin");
  EXPECT_TRUE(File::IsFile(m_folder / "configured/title/00010004/52534245/data/banner.bin"));
}

TEST(IOSCTest, RunsWithTheDefaultIdUntilConsoleKeysGiveOne)
{
  const IOSC defaults;
  EXPECT_TRUE(defaults.IsUsingDefaultId());
  EXPECT_EQ(defaults.GetDeviceId(), kDefaultDeviceId);

  const IOSC console(0x0412'3456);
  EXPECT_FALSE(console.IsUsingDefaultId());
  EXPECT_EQ(console.GetDeviceId(), 0x0412'3456u);

  EXPECT_TRUE(IOS::HLE::Kernel(kDefaultIOSTitleId).GetIOSC().IsUsingDefaultId());
}
