// A guest program compiled by powerpc-linux-gnu-gcc reads a file of the test disc through the
// DVD interface registers with DMA; the bytes are checked against the file and against the
// volume's own read of it, for both the extracted folder and its ISO.

#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/CoreTiming.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/HW/DVDFixture.h"

namespace
{
class DVDGuestProgramTest : public DVDFixture, public ::testing::WithParamInterface<DiscKind>
{
protected:
  u32 Result(u32 index) { return m_system.GetMemory().Read_U32(0x2000 + 4 * index); }
};
} // namespace

TEST_P(DVDGuestProgramTest, GuestReadsAFileWithDMA)
{
  std::unique_ptr<DiscIO::VolumeDisc> volume = DiscIO::CreateDisc(DiscPath(GetParam()));
  ASSERT_TRUE(volume);
  const auto file = volume->GetFileSystem(DiscIO::PARTITION_NONE)->FindFileInfoByPath("b.bin");
  ASSERT_TRUE(file);
  const u32 size = file->GetSize();
  std::vector<u8> through_volume(size);
  ASSERT_TRUE(volume->Read(file->GetOffset(), size, through_volume.data(), DiscIO::PARTITION_NONE));
  DI().SetDisc(std::move(volume));
  // The program spins on the registers while the drive works; buffered speed keeps that short.
  Config::SetCurrent(Config::MAIN_FAST_DISC_SPEED, true);

  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/dvd_read.dol", error);
  ASSERT_TRUE(image) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  GuestMachine::SetUpBootTranslation(m_system);
  constexpr u32 kBuffer = 0x00200000;
  Memory::MemoryManager& memory = m_system.GetMemory();
  memory.Write_U32(static_cast<u32>(file->GetOffset()), 0x2100);
  memory.Write_U32(size, 0x2104);
  memory.Write_U32(kBuffer, 0x2108);

  GuestMachine::StepInterpreterWhile(m_system, 2'000'000'000, [this] { return Result(0) != 1; });
  ASSERT_EQ(Result(0), 1u) << "the program did not finish";
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();

  constexpr u32 kTC = DVD::DVDInterface::kTransferCompleteFlag;
  EXPECT_EQ(Result(1), kTC) << "disc ID read";
  EXPECT_EQ(Result(9), 0x444B564Eu) << "\"DKVN\"";
  EXPECT_EQ(Result(2), kTC) << "file read";
  EXPECT_EQ(Result(6), 0x4u) << "the DI interrupt line";

  const std::vector<u8> file_bytes = DiscTest::Pattern(40000, 1);
  EXPECT_EQ(through_volume, file_bytes);
  EXPECT_EQ(RAM(kBuffer, size), file_bytes);
  EXPECT_EQ(Result(3), std::accumulate(file_bytes.begin(), file_bytes.end(), 0u));
  const u32 dma_length = (size + 31) & ~31u;
  EXPECT_EQ(Result(4), kBuffer + dma_length);
  EXPECT_EQ(Result(5), 0u);

  EXPECT_EQ(Result(7), DVD::DVDInterface::kDeviceErrorFlag) << "read past the disc's end";
  EXPECT_EQ(Result(8), 0x00052100u);
  EXPECT_EQ(RAM(kBuffer, 0x40), std::vector<u8>(file_bytes.begin(), file_bytes.begin() + 0x40))
      << "the refused read wrote nothing";
}

INSTANTIATE_TEST_SUITE_P(BlobKinds, DVDGuestProgramTest,
                         ::testing::Values(DiscKind::Folder, DiscKind::ISO),
                         [](const auto& info) { return DiscKindName(info.param); });
