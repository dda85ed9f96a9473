#pragma once

// The started machine with a test disc (an extracted game folder, or the same folder written
// out as an ISO) and helpers that drive the DVD interface through its registers.

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/CoreTiming.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/DVD/DVDThread.h"
#include "Core/HW/Memmap.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/HW/BlockFixture.h"

enum class DiscKind
{
  Folder,
  ISO,
};

const char* DiscKindName(DiscKind kind);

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

  DVD::DVDInterface& DI();

  std::string DiscPath(DiscKind kind) const;

  // Inserts the disc and brings the drive to where the boot leaves it: reset with spin-up,
  // disc ID read.
  void InsertAndSpinUp(DiscKind kind) { InsertAndSpinUp(DiscPath(kind)); }
  void InsertAndSpinUp(const std::string& path);

  // Runs one guest command to its interrupt; returns the DISR interrupt flags it raised.
  u32 Command(std::array<u32, 3> words, u32 address = 0, u32 length = 0);
  void Start(std::array<u32, 3> words, u32 address, u32 length);
  u32 Finish();
  u32 RequestError();

  std::vector<u8> RAM(u32 address, u32 size);

  // Ticks from now of the pending DVD-thread completions, in time order.
  std::vector<s64> PendingReadTimes();

  DiscTest::GameDisc m_disc;
};
