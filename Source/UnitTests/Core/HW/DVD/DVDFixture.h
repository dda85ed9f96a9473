#pragma once

// The started machine with a test disc (an extracted game folder, or the same folder written
// out as an ISO) and helpers that drive the DVD interface through its registers.

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../BlockFixture.h"
#include "Common/CommonTypes.h"
#include "Core/CoreTiming.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/DVD/DVDThread.h"
#include "Core/HW/Memmap.h"
#include "DiscIO/DiscFixture.h"
#include "DiscIO/Filesystem.h"
#include "DiscIO/VolumeDisc.h"

enum class DiscKind
{
  Folder,
  ISO,
};

inline const char* DiscKindName(DiscKind kind)
{
  return kind == DiscKind::Folder ? "Folder" : "ISO";
}

class DVDFixture : public BlockFixture
{
protected:
  static constexpr u32 kBase = 0x0C006000;
  static constexpr u32 kDISR = kBase + 0x00;
  static constexpr u32 kDICVR = kBase + 0x04;
  static constexpr u32 kCMD0 = kBase + 0x08;
  static constexpr u32 kCMD1 = kBase + 0x0C;
  static constexpr u32 kCMD2 = kBase + 0x10;
  static constexpr u32 kDIMAR = kBase + 0x14;
  static constexpr u32 kDILENGTH = kBase + 0x18;
  static constexpr u32 kDICR = kBase + 0x1C;
  static constexpr u32 kDIIMMBUF = kBase + 0x20;
  static constexpr u32 kDICFG = kBase + 0x24;

  DVD::DVDInterface& DI() { return m_system.GetDVDInterface(); }

  std::string DiscPath(DiscKind kind) const
  {
    return kind == DiscKind::Folder ? m_disc.dol.string() : m_disc.iso;
  }

  // Inserts the disc and brings the drive to where the boot leaves it: reset with spin-up,
  // disc ID read.
  void InsertAndSpinUp(DiscKind kind) { InsertAndSpinUp(DiscPath(kind)); }
  void InsertAndSpinUp(const std::string& path)
  {
    std::unique_ptr<DiscIO::VolumeDisc> volume = DiscIO::CreateDisc(path);
    ASSERT_TRUE(volume);
    DI().SetDisc(std::move(volume));
    Write<u32>(0x0C003024, 0); // PI reset code: drive reset with spin-up
    ASSERT_EQ(DI().GetDrivePhase(), DVD::DrivePhase::DiscIdNotRead);
    ASSERT_EQ(Command({0xA8000040, 0, 0x20}, 0x1000, 0x20),
              DVD::DVDInterface::kTransferCompleteFlag);
    ASSERT_EQ(DI().GetDrivePhase(), DVD::DrivePhase::ReadyNoReads);
  }

  // Runs one guest command to its interrupt; returns the DISR interrupt flags it raised.
  u32 Command(std::array<u32, 3> words, u32 address = 0, u32 length = 0)
  {
    Start(words, address, length);
    return Finish();
  }

  void Start(std::array<u32, 3> words, u32 address, u32 length)
  {
    Write<u32>(kDISR, 0x54); // clear the three flags, masks off
    Write<u32>(kCMD0, words[0]);
    Write<u32>(kCMD1, words[1]);
    Write<u32>(kCMD2, words[2]);
    Write<u32>(kDIMAR, address);
    Write<u32>(kDILENGTH, length);
    Write<u32>(kDICR, 1);
  }

  u32 Finish()
  {
    for (int i = 0; i < 100000 && (Read<u32>(kDICR) & 1); ++i)
      AdvanceTicks(10000);
    EXPECT_EQ(Read<u32>(kDICR) & 1, 0u) << "the command never completed";
    return Read<u32>(kDISR) & 0x54;
  }

  u32 RequestError()
  {
    EXPECT_EQ(Command({0xE0000000, 0, 0}), DVD::DVDInterface::kTransferCompleteFlag);
    return Read<u32>(kDIIMMBUF);
  }

  std::vector<u8> RAM(u32 address, u32 size)
  {
    std::vector<u8> bytes(size);
    m_system.GetMemory().CopyFromEmu(bytes.data(), address, size);
    return bytes;
  }

  // Ticks from now of the pending DVD-thread completions, in time order.
  std::vector<s64> PendingReadTimes()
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

  DiscTest::GameDisc m_disc;
};
