#pragma once

// The started machine reached through its MMIO table, with a table-driven register check and
// the save -> load -> save round trip, for the hardware-block tests.

#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/CommonTypes.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/ProcessorInterface.h"
#include "MMIO/MMIO.h"
#include "TestSupport/HW/HardwareFixture.h"
#include "TestSupport/SavestateBuffer.h"

// One register access: write `written` (unless the row only reads), then read back `expected`.
struct RegisterCase
{
  const char* what;
  u32 address;
  int width;
  bool write;
  u32 written;
  u32 expected;
};

class BlockFixture : public HardwareFixture
{
protected:
  void SetUp() override;

  u32 ReadWidth(u32 address, int width);
  void WriteWidth(u32 address, int width, u32 value);
  void CheckRegisters(std::span<const RegisterCase> cases);
  bool InterruptRaised(u32 cause) const;

  // Saves the block, loads it back and saves again; the two saves must be identical.
  template <typename Block> std::vector<u8> ExpectRoundTrip(Block& block)
  {
    std::vector<u8> saved = SaveToBuffer([&block](PointerWrap& p) { block.DoState(p); });
    EXPECT_TRUE(LoadFromBuffer(saved, [&block](PointerWrap& p) { block.DoState(p); }));
    EXPECT_EQ(SaveToBuffer([&block](PointerWrap& p) { block.DoState(p); }), saved);
    return saved;
  }
};
