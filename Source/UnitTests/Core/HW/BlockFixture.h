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
#include "HardwareFixture.h"
#include "MMIO/MMIO.h"
#include "SavestateBuffer.h"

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
  void SetUp() override
  {
    HardwareFixture::SetUp();
    // Unthrottled: emulated fields pass as fast as the host runs them.
    Config::SetCurrent(Config::MAIN_EMULATION_SPEED, 0.0f);
  }

  template <typename T> T Read(u32 address)
  {
    return m_system.GetMemory().GetMMIOMapping()->Read<T>(m_system, address);
  }
  template <typename T> void Write(u32 address, T value)
  {
    m_system.GetMemory().GetMMIOMapping()->Write<T>(m_system, address, value);
  }

  u32 ReadWidth(u32 address, int width)
  {
    switch (width)
    {
    case 8:
      return Read<u8>(address);
    case 16:
      return Read<u16>(address);
    default:
      return Read<u32>(address);
    }
  }

  void WriteWidth(u32 address, int width, u32 value)
  {
    switch (width)
    {
    case 8:
      Write<u8>(address, static_cast<u8>(value));
      break;
    case 16:
      Write<u16>(address, static_cast<u16>(value));
      break;
    default:
      Write<u32>(address, value);
      break;
    }
  }

  void CheckRegisters(std::span<const RegisterCase> cases)
  {
    for (const RegisterCase& c : cases)
    {
      if (c.write)
        WriteWidth(c.address, c.width, c.written);
      EXPECT_EQ(ReadWidth(c.address, c.width), c.expected)
          << c.what << " at " << std::hex << c.address;
    }
  }

  bool InterruptRaised(u32 cause) const
  {
    return (m_system.GetProcessorInterface().GetInterruptCause() & cause) != 0;
  }

  // Saves the block, loads it back and saves again; the two saves must be identical.
  template <typename Block> std::vector<u8> ExpectRoundTrip(Block& block)
  {
    std::vector<u8> saved = SaveToBuffer([&block](PointerWrap& p) { block.DoState(p); });
    EXPECT_TRUE(LoadFromBuffer(saved, [&block](PointerWrap& p) { block.DoState(p); }));
    EXPECT_EQ(SaveToBuffer([&block](PointerWrap& p) { block.DoState(p); }), saved);
    return saved;
  }
};
