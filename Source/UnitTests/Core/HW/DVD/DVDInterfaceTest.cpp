// The DVD interface driven through its registers against a small test disc: reads into RAM,
// the drive's error codes, its immediate commands and the interrupt line.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Swap.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/HW.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SystemTimers.h"
#include "TestSupport/HW/DVDFixture.h"

using DVD::DVDInterface;

namespace
{
class DVDInterfaceTest : public DVDFixture, public ::testing::WithParamInterface<DiscKind>
{
};

class DVDCommandTest : public DVDFixture
{
};

constexpr u32 kTC = DVDInterface::kTransferCompleteFlag;
constexpr u32 kDE = DVDInterface::kDeviceErrorFlag;
} // namespace

TEST_P(DVDInterfaceTest, ReadsAFileIntoRAM)
{
  InsertAndSpinUp(GetParam());

  // The volume's own view of the file, for the in-process comparison.
  std::unique_ptr<DiscIO::VolumeDisc> volume = DiscIO::CreateDisc(DiscPath(GetParam()));
  ASSERT_TRUE(volume);
  const DiscIO::FileSystem* file_system = volume->GetFileSystem(DiscIO::PARTITION_NONE);
  ASSERT_TRUE(file_system);
  const auto file = file_system->FindFileInfoByPath("zeta/last.dat");
  ASSERT_TRUE(file);
  const u32 size = file->GetSize();
  std::vector<u8> through_volume(size);
  ASSERT_TRUE(volume->Read(file->GetOffset(), size, through_volume.data(), DiscIO::PARTITION_NONE));
  EXPECT_EQ(through_volume, DiscTest::Pattern(70000, 8));

  // The file's offset is 4-byte aligned on the disc; the DMA length is rounded up to 32.
  ASSERT_EQ(file->GetOffset() % 4, 0u);
  const u32 dma_length = (size + 31) & ~31u;
  constexpr u32 kBuffer = 0x00100000;
  Start({0xA8000000, static_cast<u32>(file->GetOffset() / 4), dma_length}, kBuffer, dma_length);
  Write<u32>(kDISR, DVDInterface::kTransferCompleteMask);
  EXPECT_GE(PendingReadTimes().size(), 3u) << "a 70000-byte read is split into clusters";
  EXPECT_EQ(Finish(), kTC);

  EXPECT_EQ(RAM(kBuffer, size), through_volume);
  EXPECT_EQ(Read<u32>(kDIMAR), kBuffer + dma_length);
  EXPECT_EQ(Read<u32>(kDILENGTH), 0u);
  EXPECT_TRUE(m_system.GetProcessorInterface().GetInterruptCause() &
              ProcessorInterface::INT_CAUSE_DI);
  EXPECT_EQ(DI().GetDrivePhase(), DVD::DrivePhase::Ready);

  // Acknowledging the flag keeps the mask and drops the line.
  Write<u32>(kDISR, DVDInterface::kTransferCompleteMask | kTC);
  EXPECT_EQ(Read<u32>(kDISR), DVDInterface::kTransferCompleteMask);
  EXPECT_FALSE(m_system.GetProcessorInterface().GetInterruptCause() &
               ProcessorInterface::INT_CAUSE_DI);
  EXPECT_TRUE(m_alerts.texts().empty());
}

INSTANTIATE_TEST_SUITE_P(BlobKinds, DVDInterfaceTest,
                         ::testing::Values(DiscKind::Folder, DiscKind::ISO),
                         [](const auto& info) { return DiscKindName(info.param); });

TEST_F(DVDCommandTest, ErrorsAreReportedWithTheDriveCodes)
{
  // No disc at all.
  EXPECT_EQ(Command({0xA8000000, 0, 0x20}, 0x1000, 0x20), kDE);
  EXPECT_EQ(RequestError(), 0x01023A00u) << "NoDisc, phase NoDisc - 1 in the top byte";

  // A fresh disc refuses reads until the drive is reset and the ID read.
  DI().SetDisc(DiscIO::CreateDisc(DiscPath(DiscKind::ISO)));
  EXPECT_EQ(Command({0xA8000000, 0, 0x20}, 0x1000, 0x20), kDE);
  EXPECT_EQ(RequestError(), 0x02062800u);
  Write<u32>(0x0C003024, 0);
  EXPECT_EQ(Command({0xA8000000, 0, 0x20}, 0x1000, 0x20), kDE);
  EXPECT_EQ(RequestError(), 0x05020401u);
  EXPECT_EQ(Command({0xA8000040, 0, 0}, 0x1000, 0x20), kTC);
  EXPECT_EQ(RAM(0x1000, 6), std::vector<u8>({'D', 'K', 'V', 'N', '3', '5'}));

  // Past the end of the disc: refused before any host read, nothing written.
  const std::vector<u8> before = RAM(0x2000, 0x40);
  const u32 last_word = static_cast<u32>(DI().GetDiscEnd() / 4);
  EXPECT_EQ(Command({0xA8000000, last_word - 4, 0x40}, 0x2000, 0x40), kDE);
  EXPECT_EQ(Command({0xA8000000, 0xFFFFFFF0, 0x40}, 0x2000, 0x40), kDE);
  EXPECT_EQ(RAM(0x2000, 0x40), before);
  EXPECT_EQ(RequestError(), 0x00052100u) << "OutOfRange, and the read moved the phase to Ready";
  EXPECT_EQ(RequestError(), 0u) << "request error clears the error";

  // Inside the disc's size but past the image: the host reader refuses, the drive reports an
  // unrecoverable read and RAM is untouched.
  const u32 image_end = static_cast<u32>(std::filesystem::file_size(m_disc.iso));
  EXPECT_EQ(Command({0xA8000000, image_end / 4, 0x40}, 0x2000, 0x40), kDE);
  EXPECT_TRUE(m_alerts.Saw("The disc could not be read"));
  EXPECT_EQ(RAM(0x2000, 0x40), before);
  EXPECT_EQ(RequestError(), 0x00031100u);
  m_alerts.clear();

  // A DMA past the end of RAM writes nothing.
  const u32 ram_end = m_system.GetMemory().GetRamSizeReal();
  EXPECT_EQ(Command({0xA8000000, 0, 0x40}, ram_end - 0x20, 0x40), kTC);
  EXPECT_TRUE(m_alerts.Saw("Invalid range in CopyToEmu"));
  m_alerts.clear();

  // The streaming configuration is locked once a read has been made.
  EXPECT_EQ(Command({0xE4010000, 0, 0}), kDE);
  EXPECT_EQ(RequestError() & 0xFFFFFF, 0x052402u);

  // An unknown command.
  EXPECT_EQ(Command({0x01000000, 0, 0}), kDE);
  EXPECT_TRUE(m_alerts.Saw("Unknown DVD command 01000000 - fatal error"));
  EXPECT_EQ(RequestError(), 0x00052000u);
}

TEST_F(DVDCommandTest, ImmediateCommandsConsumeTheDMARegisters)
{
  InsertAndSpinUp(DiscKind::Folder);

  struct Case
  {
    const char* what;
    std::array<u32, 3> words;
    u32 flag;
  };
  const Case cases[] = {
      {"inquiry", {0x12000000, 0, 0}, kTC},
      {"seek", {0xAB000000, 0x100, 0}, kTC},
      {"unlock", {0xFF014D41, 0x54534849, 0x54410200}, kTC},
      {"report key", {0xA4000000, 0, 0}, kDE},
      {"debug", {0xFE000000, 0, 0}, kDE},
  };
  for (const Case& c : cases)
  {
    constexpr u32 kBuffer = 0x3000;
    EXPECT_EQ(Command(c.words, kBuffer, 0x40), c.flag) << c.what;
    // A transfer-complete moves DIMAR by the whole remaining length; an error leaves both.
    const bool done = c.flag == kTC;
    EXPECT_EQ(Read<u32>(kDIMAR), done ? kBuffer + 0x40 : kBuffer) << c.what;
    EXPECT_EQ(Read<u32>(kDILENGTH), done ? 0u : 0x40u) << c.what;
  }
  EXPECT_EQ(m_system.GetMemory().Read_U32(0x3000), 0x00000002u);
  EXPECT_EQ(m_system.GetMemory().Read_U32(0x3004), 0x20060526u);
  EXPECT_EQ(m_system.GetMemory().Read_U32(0x3008), 0x41000000u);

  // DICFG is read-only; DIMAR keeps only its address bits at the GameCube base.
  EXPECT_EQ(Read<u32>(kDICFG), 1u);
  Write<u32>(kDICFG, 5);
  EXPECT_EQ(Read<u32>(kDICFG), 1u);
  Write<u32>(kDIMAR, 0xFFFFFFFF);
  EXPECT_EQ(Read<u32>(kDIMAR), 0x03FFFFE0u);
}

TEST_F(DVDCommandTest, ADiscChangeEjectsAtOnceAndInsertsASecondLater)
{
  InsertAndSpinUp(DiscKind::ISO);
  Write<u32>(kDICVR, DVDInterface::kCoverMask);
  const u32 tps = m_system.GetSystemTimers().GetTicksPerSecond();
  {
    const Core::CPUThreadGuard guard(m_system);
    DI().RequestDiscChange(guard, DiscPath(DiscKind::Folder));
    DI().RequestDiscChange(guard, DiscPath(DiscKind::ISO));
  }
  EXPECT_TRUE(m_alerts.Saw("A disc is already about to be inserted."));
  m_alerts.clear();

  AdvanceTicks(1000);
  EXPECT_FALSE(DI().IsDiscInside());
  EXPECT_EQ(Read<u32>(kDICVR),
            DVDInterface::kCoverOpen | DVDInterface::kCoverMask | DVDInterface::kCoverFlag);
  EXPECT_TRUE(m_system.GetProcessorInterface().GetInterruptCause() &
              ProcessorInterface::INT_CAUSE_DI);
  EXPECT_EQ(Command({0xA8000000, 0, 0x20}, 0x1000, 0x20), kDE);
  EXPECT_EQ(RequestError(), 0x01023A00u);

  Write<u32>(kDICVR, DVDInterface::kCoverMask | DVDInterface::kCoverFlag);
  AdvanceTicks(tps);
  EXPECT_TRUE(DI().IsDiscInside());
  EXPECT_EQ(Read<u32>(kDICVR), DVDInterface::kCoverMask | DVDInterface::kCoverFlag);
  EXPECT_EQ(DI().GetDrivePhase(), DVD::DrivePhase::DiscChanged);

  // A path that opens nothing leaves the drive empty.
  {
    const Core::CPUThreadGuard guard(m_system);
    DI().RequestDiscChange(guard, (m_disc.temp.Path() / "missing.iso").string());
  }
  AdvanceTicks(tps + 1000);
  EXPECT_TRUE(m_alerts.Saw("The disc that was about to be inserted couldn't be found."));
  EXPECT_FALSE(DI().IsDiscInside());
  EXPECT_EQ(m_alerts.texts().size(), 1u);
  m_alerts.clear();

  // A run that ends while an insertion is pending does not block the next run's changes.
  {
    const Core::CPUThreadGuard guard(m_system);
    DI().RequestDiscChange(guard, DiscPath(DiscKind::ISO));
  }
  HW::Shutdown(m_system);
  HW::Init(m_system);
  {
    const Core::CPUThreadGuard guard(m_system);
    DI().RequestDiscChange(guard, DiscPath(DiscKind::ISO));
  }
  AdvanceTicks(tps + 1000);
  EXPECT_TRUE(DI().IsDiscInside());
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(DVDCommandTest, TheAutomaticListFollowsChangesWithinIt)
{
  const std::string folder = DiscPath(DiscKind::Folder);
  const std::string iso = DiscPath(DiscKind::ISO);
  const u32 tps = m_system.GetSystemTimers().GetTicksPerSecond();

  DI().SetDisc(DiscIO::CreateDisc(folder), std::vector<std::string>{folder});
  EXPECT_TRUE(m_alerts.Saw("Cannot automatically change between one disc"));
  m_alerts.clear();

  DI().SetDisc(DiscIO::CreateDisc(folder), std::vector<std::string>{folder, iso});
  const Core::CPUThreadGuard guard(m_system);
  // Within the list the index follows; the next automatic change goes back to the folder.
  DI().RequestDiscChange(guard, iso);
  AdvanceTicks(tps + 1000);
  EXPECT_TRUE(DI().AutoChangeDisc(guard));
  AdvanceTicks(tps + 1000);
  EXPECT_TRUE(DI().IsDiscInside());

  // A disc outside the list drops it.
  DI().RequestDiscChange(guard, (m_disc.temp.Path() / "other.iso").string());
  AdvanceTicks(tps + 1000);
  EXPECT_FALSE(DI().AutoChangeDisc(guard));
  m_alerts.clear();

  // Stop motor with eject takes the disc out.
  DI().SetDisc(DiscIO::CreateDisc(iso));
  Write<u32>(0x0C003024, 0);
  ASSERT_EQ(Command({0xA8000040, 0, 0x20}, 0x1000, 0x20), kTC);
  EXPECT_EQ(Command({0xE3020000, 0, 0}), kTC);
  AdvanceTicks(1000);
  EXPECT_FALSE(DI().IsDiscInside());
  EXPECT_TRUE(m_alerts.texts().empty());
}
