/*
 * Drives the DVD interface as a guest does, by writing registers and then letting emulated time
 * pass until the drive clears its start bit. A command is Start followed by Finish; calling the
 * two separately leaves room to look at the machine while the command is in flight.
 * InsertAndSpinUp uses the same path to bring a new disc to the phase after its ID has been read.
 */
#include "TestSupport/HW/DVDFixture.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "Core/CoreTiming.h"
#include "Core/HW/Memmap.h"
#include "DiscIO/Volume/VolumeDisc.h"

const char* DiscKindName(DiscKind kind)
{
  return kind == DiscKind::Folder ? "Folder" : "ISO";
}

DVD::DVDInterface& DVDFixture::DI()
{
  return m_system.GetDVDInterface();
}

std::string DVDFixture::DiscPath(DiscKind kind) const
{
  return kind == DiscKind::Folder ? m_disc.dol.string() : m_disc.iso;
}

void DVDFixture::InsertAndSpinUp(const std::string& path)
{
  std::unique_ptr<DiscIO::VolumeDisc> volume = DiscIO::CreateDisc(path);
  ASSERT_TRUE(volume);
  DI().SetDisc(std::move(volume));
  Write<u32>(0x0C003024, 0); // PI reset code: drive reset with spin-up
  ASSERT_EQ(DI().GetDrivePhase(), DVD::DrivePhase::DiscIdNotRead);
  // The disc ID read lands in guest memory, so 0x1000 to 0x101F are overwritten on each insertion.
  ASSERT_EQ(Command({0xA8000040, 0, 0x20}, 0x1000, 0x20), DVD::DVDInterface::kTransferCompleteFlag);
  ASSERT_EQ(DI().GetDrivePhase(), DVD::DrivePhase::ReadyNoReads);
}

u32 DVDFixture::Command(std::array<u32, 3> words, u32 address, u32 length)
{
  Start(words, address, length);
  return Finish();
}

void DVDFixture::Start(std::array<u32, 3> words, u32 address, u32 length)
{
  // 0x54 is bits 2, 4 and 6. Clearing them first means that the flags Finish returns were raised
  // since this start.
  Write<u32>(kDISR, 0x54); // clear the three flags, masks off
  Write<u32>(kCMD0, words[0]);
  Write<u32>(kCMD1, words[1]);
  Write<u32>(kCMD2, words[2]);
  Write<u32>(kDIMAR, address);
  Write<u32>(kDILENGTH, length);
  // Has to come last: setting bit 0 starts the command with whatever the other registers hold.
  Write<u32>(kDICR, 1);
}

u32 DVDFixture::Finish()
{
  // Gives up after 100000 steps of 10000 ticks, a billion in all, so a stuck command fails the
  // test instead of hanging it.
  for (int i = 0; i < 100000 && (Read<u32>(kDICR) & 1); ++i)
    AdvanceTicks(10000);
  EXPECT_EQ(Read<u32>(kDICR) & 1, 0u) << "the command never completed";
  return Read<u32>(kDISR) & 0x54;
}

u32 DVDFixture::RequestError()
{
  // This is a command of its own and clears the DISR flags, so read those of the failed command
  // beforehand.
  EXPECT_EQ(Command({0xE0000000, 0, 0}), DVD::DVDInterface::kTransferCompleteFlag);
  return Read<u32>(kDIIMMBUF);
}

std::vector<u8> DVDFixture::RAM(u32 address, u32 size)
{
  std::vector<u8> bytes(size);
  m_system.GetMemory().CopyFromEmu(bytes.data(), address, size);
  return bytes;
}

std::vector<s64> DVDFixture::PendingReadTimes()
{
  std::vector<s64> times;
  for (const CoreTiming::Event& event : m_system.GetCoreTiming().GetPendingEvents())
  {
    if (*event.type->name == "FinishReadDVDThread")
      times.push_back(event.time - m_system.GetCoreTiming().GetTicks());
  }
  std::sort(times.begin(), times.end());
  return times;
}
