/*
 * Checks how writes of different widths gather in the pipe and leave it as 32-byte bursts. Each
 * burst lands in guest memory at the processor interface's write pointer, moves that pointer on,
 * and is counted by the command processor. The tests therefore look at three places after writing:
 * the pending count in the pipe, the burst count and the guest bytes. Other cases cover wrapping
 * at the end of the FIFO, stores made through the MMU, and savestates.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/CommonTypes.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/PowerPC/MMU.h"
#include "TestSupport/HW/HardwareFixture.h"
#include "TestSupport/SavestateBuffer.h"
#include "VideoCommon/Fifo/CommandProcessor.h"

namespace
{
constexpr u32 kFifoBase = 0x00200000;

class GPFifoTest : public HardwareFixture
{
protected:
  void SetUp() override
  {
    HardwareFixture::SetUp();
    m_pi.m_fifo_cpu_base = kFifoBase;
    m_pi.m_fifo_cpu_end = kFifoBase + 0x1000;
    m_pi.m_fifo_cpu_write_pointer = kFifoBase;
    // The command processor's counter is compared with this starting value, so the tests don't
    // depend on it being zero after start-up.
    m_bursts_before = m_system.GetCommandProcessor().GetBurstCount();
  }

  std::vector<u8> ReadGuest(u32 address, u32 size)
  {
    std::vector<u8> bytes(size);
    m_system.GetMemory().CopyFromEmu(bytes.data(), address, size);
    return bytes;
  }

  // Bursts the command processor was told of during this test.
  u64 Bursts() const { return m_system.GetCommandProcessor().GetBurstCount() - m_bursts_before; }

  u64 m_bursts_before = 0;

  GPFifo::GPFifoManager& m_pipe = m_system.GetGPFifo();
  ProcessorInterface::ProcessorInterfaceManager& m_pi = m_system.GetProcessorInterface();
};
} // namespace

TEST_F(GPFifoTest, BurstsOnlyWhenThirtyTwoBytesArePending)
{
  for (u32 i = 0; i < 31; ++i)
    m_pipe.Write8(static_cast<u8>(i));
  EXPECT_EQ(m_pipe.GetGatherPipeCount(), 31u);
  EXPECT_EQ(Bursts(), 0u);
  EXPECT_EQ(m_pi.m_fifo_cpu_write_pointer, kFifoBase);

  m_pipe.Write8(31);
  EXPECT_EQ(m_pipe.GetGatherPipeCount(), 0u);
  EXPECT_EQ(Bursts(), 1u);
  EXPECT_EQ(m_pi.m_fifo_cpu_write_pointer, kFifoBase + 32);
  const std::vector<u8> burst = ReadGuest(kFifoBase, 32);
  for (u32 i = 0; i < 32; ++i)
    EXPECT_EQ(burst[i], i);
}

// Fifteen 16-bit writes leave 30 bytes pending, and two 32-bit writes make 38: one burst of 32 and
// 6 left over. The word 0x61000000 straddles the boundary, with 61 00 ending the first burst and
// 00 00 opening the second. Then 6 + 2 + 6 * 4 = 32 completes the second burst.
TEST_F(GPFifoTest, OverflowMovesToBufferStartInGuestByteOrder)
{
  for (u32 i = 0; i < 15; ++i)
    m_pipe.Write16(0xAAAA);
  m_pipe.Write32(0x61000000);
  m_pipe.Write32(0x12345678);
  EXPECT_EQ(Bursts(), 1u);
  EXPECT_EQ(m_pipe.GetGatherPipeCount(), 6u);
  EXPECT_EQ(ReadGuest(kFifoBase + 28, 4), (std::vector<u8>{0xAA, 0xAA, 0x61, 0x00}));

  m_pipe.Write16(0x0102);
  for (u32 i = 0; i < 6; ++i)
    m_pipe.Write32(0xCAFEF00D);
  EXPECT_EQ(Bursts(), 2u);
  EXPECT_EQ(ReadGuest(kFifoBase + 32, 8),
            (std::vector<u8>{0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x01, 0x02}));
}

// The end register names the last block of the FIFO, not the address after it: a burst is still
// written at the end, and only then does the pointer return to the base.
TEST_F(GPFifoTest, WritePointerWrapsAfterTheEndBlock)
{
  m_pi.m_fifo_cpu_end = kFifoBase + 0x20;
  m_pi.m_fifo_cpu_write_pointer = kFifoBase + 0x20;
  for (u32 i = 0; i < 8; ++i)
    m_pipe.Write32(0x11111111 * (i + 1));
  EXPECT_EQ(ReadGuest(kFifoBase + 0x20, 4), (std::vector<u8>{0x11, 0x11, 0x11, 0x11}));
  EXPECT_EQ(m_pi.m_fifo_cpu_write_pointer, kFifoBase);
}

TEST_F(GPFifoTest, GuestStoresToThePipeAddressReachTheFifo)
{
  PowerPC::MMU& mmu = m_system.GetMMU();
  // The uncached mirror at 0xC0000000, as the console's OS maps it.
  m_ppc.spr[SPR_DBAT1U] = 0xC0001FFF;
  m_ppc.spr[SPR_DBAT1L] = 0x0000002A;
  // The registers are written directly, so the MMU has to be told to rebuild its translations; the
  // same holds for the MSR and MSRUpdated below. Without data translation, 0xCC008000 would not be
  // mapped to the pipe.
  mmu.DBATUpdated();
  m_ppc.msr = MSR::DR;
  m_system.GetPowerPC().MSRUpdated();
  for (u32 i = 0; i < 8; ++i)
    mmu.Write_U32(0x10203040 + i, 0xCC008000);
  mmu.Write_U16(0xBEEF, 0xCC008000);
  mmu.Write_U8(0x7F, 0xCC008000);
  EXPECT_EQ(Bursts(), 1u);
  EXPECT_EQ(m_pipe.GetGatherPipeCount(), 3u);
  EXPECT_EQ(ReadGuest(kFifoBase, 8),
            (std::vector<u8>{0x10, 0x20, 0x30, 0x40, 0x10, 0x20, 0x30, 0x41}));
  // Eight words fill the burst exactly, so its last word is 0x10203040 + 7. The later 2-byte and
  // 1-byte stores are the 3 bytes still pending.
  EXPECT_EQ(m_system.GetMemory().Read_U32(kFifoBase + 28), 0x10203047u);
}

TEST_F(GPFifoTest, SavestateKeepsPendingBytes)
{
  m_pipe.Write32(0xDEADBEEF);
  m_pipe.Write8(0x42);
  std::vector<u8> saved = SaveToBuffer([this](PointerWrap& p) { m_pipe.DoState(p); });
  // Empties the pipe so that the count of 5 can only come from the load.
  m_pipe.ResetGatherPipe();
  ASSERT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { m_pipe.DoState(p); }));
  EXPECT_EQ(m_pipe.GetGatherPipeCount(), 5u);
  EXPECT_EQ(SaveToBuffer([this](PointerWrap& p) { m_pipe.DoState(p); }), saved);

  // A damaged pending length never points past the buffer.
  saved[GPFifo::GATHER_PIPE_BUFFER_SIZE] = 0xFF;
  saved[GPFifo::GATHER_PIPE_BUFFER_SIZE + 1] = 0xFF;
  // The pending length is stored right after the buffer. The load still succeeds with the damaged
  // length; it is the resulting count that must stay within the buffer.
  ASSERT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { m_pipe.DoState(p); }));
  EXPECT_LE(m_pipe.GetGatherPipeCount(), GPFifo::GATHER_PIPE_BUFFER_SIZE);
}
