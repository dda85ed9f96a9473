/*
 * Drives the command processor through its memory-mapped registers and the gather pipe, then
 * checks registers, decoded values, alerts, logs and save states. Bytes written to the pipe
 * collect in a FIFO in guest memory, and a status read or the passing of emulated ticks makes the
 * GPU side decode them. Tests of that path call LinkFifo before the first Burst, because it sets
 * up the pointers and switches reading on. The opcode tests bypass the FIFO and hand byte arrays
 * straight to the decoder.
 */
#include <vector>

#include <gtest/gtest.h>

#include "Core/HW/GPFifo.h"
#include "Core/HW/ProcessorInterface.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/VideoState.h"
#include "VideoCommon/Fifo/CommandProcessor.h"
#include "VideoCommon/Fifo/Fifo.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFStateManager.h"

namespace
{
constexpr u32 kBase = 0x0C000000;
// The FIFO holds 0x400 bytes, or 32 bursts. Its end is inclusive, so 0x3E0 / 32 = 31 bursts move a
// pointer from the base to the end.
constexpr u32 kFifoBase = 0x00200000;
constexpr u32 kFifoEnd = kFifoBase + 0x3E0; // the last burst's address

class CommandProcessorTest : public VideoFixture
{
protected:
  CommandProcessor::CommandProcessorManager& CP() { return m_system.GetCommandProcessor(); }
  CommandProcessor::CPFifo& Regs() { return CP().GetFifo(); }

  // The registers are 16 bits wide, so the low half goes to the offset and then the high half two
  // bytes above it: 0x00200000 is written as 0x0000, then 0x0020.
  void Write32Pair(u32 offset, u32 value)
  {
    Write<u16>(kBase + offset, static_cast<u16>(value));
    Write<u16>(kBase + offset + 2, static_cast<u16>(value >> 16));
  }

  // The FIFO linked to the gather pipe, as a game sets it up.
  void LinkFifo()
  {
    // The CPU side has its own base, end and write pointer. They must agree with the command
    // processor's, since a burst advances both write pointers.
    ProcessorInterface::ProcessorInterfaceManager& pi = m_system.GetProcessorInterface();
    pi.m_fifo_cpu_base = kFifoBase;
    pi.m_fifo_cpu_end = kFifoEnd;
    pi.m_fifo_cpu_write_pointer = kFifoBase;
    // Control is cleared first so that nothing is read while the addresses are half set.
    Write<u16>(kBase + 0x02, 0);
    Write32Pair(0x20, kFifoBase);
    Write32Pair(0x24, kFifoEnd);
    Write32Pair(0x28, 0x300);
    Write32Pair(0x2C, 0x100);
    Write32Pair(0x30, 0);
    Write32Pair(0x34, kFifoBase);
    Write32Pair(0x38, kFifoBase);
    // Bit 0 lets the GPU read and bit 4 links the pipe. This comes last, once the addresses and
    // the distance are in place.
    Write<u16>(kBase + 0x02, 0x11);
  }

  // Callers pass exactly 32 bytes, so no partial burst stays behind in the pipe.
  void Burst(const std::vector<u8>& bytes)
  {
    GPFifo::GPFifoManager& pipe = m_system.GetGPFifo();
    for (u8 b : bytes)
      pipe.Write8(b);
  }

  // 32 bytes: a BP write padded with nops.
  static std::vector<u8> BPBurst(u8 reg, u32 value)
  {
    // Bytes 0 to 26 stay nops, so the five-byte command ends exactly with the burst. The value
    // goes in high byte first, 0x123456 as 12 34 56, and bits above 23 are dropped.
    std::vector<u8> burst(32, 0);
    burst[27] = 0x61;
    burst[28] = reg;
    burst[29] = static_cast<u8>(value >> 16);
    burst[30] = static_cast<u8>(value >> 8);
    burst[31] = static_cast<u8>(value);
    return burst;
  }
};
} // namespace

// All ones go in, so what reads back is the mask. The low half loses five bits, which keeps
// addresses 32-byte aligned, and the high half keeps ten.
TEST_F(CommandProcessorTest, RegisterHalvesAreMasked)
{
  Write<u16>(kBase + 0x20, 0xFFFF);
  Write<u16>(kBase + 0x22, 0xFFFF);
  EXPECT_EQ(Read<u16>(kBase + 0x20), 0xFFE0u);
  EXPECT_EQ(Read<u16>(kBase + 0x22), 0x03FFu);
  EXPECT_EQ(Regs().CPBase.load(), 0x03FFFFE0u);
  Write<u16>(kBase + 0x06, 0xFFFF);
  Write<u16>(kBase + 0x0A, 0xFFFF);
  EXPECT_EQ(Read<u16>(kBase + 0x06), 0x7u);
  EXPECT_EQ(Read<u16>(kBase + 0x0A), 0xFFu);
  EXPECT_EQ(Read<u16>(kBase + 0x64), 4u);
  EXPECT_EQ(Read<u16>(kBase + 0x40), 0u);
  Write<u16>(kBase + 0x02, 0xFFFF);
  EXPECT_EQ(Read<u16>(kBase + 0x02), 0x3Fu);
  EXPECT_EQ(Regs().bFF_BPInt.load(), 1u);
}

TEST_F(CommandProcessorTest, BurstsAdvanceAndWrapTheWritePointer)
{
  LinkFifo();
  // Stop the GPU from reading so that the distance builds up.
  Write<u16>(kBase + 0x02, 0x10);
  for (u32 i = 0; i < 0x3E0 / 32; ++i)
    Burst(std::vector<u8>(32, 0));
  EXPECT_EQ(Regs().CPWritePointer.load(), kFifoEnd);
  Burst(std::vector<u8>(32, 0));
  EXPECT_EQ(Regs().CPWritePointer.load(), kFifoBase);
  // The write pointer is back at the base, where the read pointer still stands, as in an empty
  // FIFO. Only the distance tells that 0x400 bytes are waiting.
  EXPECT_EQ(Regs().CPReadWriteDistance.load(), 0x400u);
  EXPECT_EQ(m_system.GetProcessorInterface().m_fifo_cpu_write_pointer, kFifoBase);
  EXPECT_TRUE(m_alerts.Saw("FIFO is overflowed by GatherPipe"));
}

TEST_F(CommandProcessorTest, StatusReadsRunTheFifoFirst)
{
  LinkFifo();
  Burst(BPBurst(0xF4, 0x123456));
  Burst(BPBurst(0xF5, 0x3));
  // Two bursts wait; reading the status decodes them within one GPU time slot.
  EXPECT_EQ(Regs().CPReadWriteDistance.load(), 64u);
  // The flags describe the FIFO after decoding, so both idle bits are set although 64 bytes were
  // waiting before the read.
  const u16 status = Read<u16>(kBase + 0x00);
  EXPECT_EQ(bpmem[0xF4], 0x123456u);
  EXPECT_EQ(bpmem[0xF5], 3u);
  EXPECT_EQ(Regs().CPReadWriteDistance.load(), 0u);
  EXPECT_EQ(Regs().CPReadPointer.load(), kFifoBase + 64);
  EXPECT_TRUE(status & CommandProcessor::CP_STATUS_COMMAND_IDLE);
  EXPECT_TRUE(status & CommandProcessor::CP_STATUS_READ_IDLE);
  EXPECT_TRUE(status & CommandProcessor::CP_STATUS_UNDERFLOW);
}

TEST_F(CommandProcessorTest, TheSchedulerDrainsTheFifoWithinItsBudget)
{
  // A nop costs 6 cycles, so a burst costs 32 * 6 = 192.
  LinkFifo();
  // 40 bursts of nops are 7680 GPU cycles: more than one callback's 1000-tick budget.
  for (int i = 0; i < 40; ++i)
    Burst(std::vector<u8>(32, 0));
  Fifo::FifoManager& fifo = m_system.GetFifo();
  EXPECT_FALSE(fifo.IsSyncingSuspended());
  AdvanceTicks(1000);
  EXPECT_GT(Regs().CPReadWriteDistance.load(), 0u);
  // A balance below zero with bytes still waiting means the slice ran past its budget.
  EXPECT_LT(fifo.GetSyncTicks(), 0);
  AdvanceTicks(20000);
  EXPECT_EQ(Regs().CPReadWriteDistance.load(), 0u);
  // With the FIFO empty, further ticks let syncing suspend, and the balance must return to zero
  // rather than keep a debt.
  AdvanceTicks(2000);
  EXPECT_TRUE(fifo.IsSyncingSuspended());
  EXPECT_EQ(fifo.GetSyncTicks(), 0);
}

TEST_F(CommandProcessorTest, ReadPointerAtTheEndWrapsToTheBase)
{
  LinkFifo();
  // Reading is off while the pointer is moved; otherwise the GPU could consume the bursts and
  // advance it by itself.
  Write<u16>(kBase + 0x02, 0x10);
  for (u32 i = 0; i < 0x3E0 / 32; ++i)
    Burst(std::vector<u8>(32, 0));
  Write32Pair(0x38, kFifoEnd);
  Write<u16>(kBase + 0x02, 0x11);
  // Writing the distance's high half first lets the GPU take the burst at the end.
  Write32Pair(0x30, 32);
  // The burst at 0x2003E0 is the last slot, so the pointer goes back to 0x200000 instead of on to
  // 0x200400.
  EXPECT_EQ(Regs().CPReadPointer.load(), kFifoBase);
  EXPECT_EQ(Regs().CPReadWriteDistance.load(), 0u);
}

TEST_F(CommandProcessorTest, UnknownOpcodesAlertOnce)
{
  const u8 stream[] = {0x3F, 0x49, 0x49};
  LogCapture capture({"Video"});
  // The first call sees only 0x3F, which is logged without an alert. The second gets both 0x49
  // bytes and must still raise a single alert.
  OpcodeDecoder::RunFifo(*m_console, stream, stream + 1, nullptr);
  EXPECT_TRUE(m_alerts.texts().empty());
  OpcodeDecoder::RunFifo(*m_console, stream + 1, stream + 3, nullptr);
  ASSERT_EQ(m_alerts.texts().size(), 1u);
  EXPECT_TRUE(m_alerts.Saw("GFX FIFO: Unknown Opcode (0x49"));
  EXPECT_TRUE(m_alerts.Saw("your current settings make this unlikely"));
  const std::string log = capture.Take();
  EXPECT_NE(log.find("FIFO: Unknown Opcode 0x3f"), std::string::npos);
  EXPECT_NE(log.find("preprocessing = no, CPBase: 0x"), std::string::npos);
}

TEST_F(CommandProcessorTest, GPUCyclesPerCommand)
{
  struct Case
  {
    std::vector<u8> bytes;
    u32 cycles;
  };
  // The 0x10 load has a length field of 1, meaning two words: five header bytes plus eight of
  // data. The 0x90 draw has a vertex count of zero, so no vertex data follows.
  const Case cases[] = {
      {std::vector<u8>(40, 0), 240},
      {{0x61, 0x01, 0, 0, 1}, 12},
      {{0x08, 0x30, 0, 0, 0, 0}, 12},
      {{0x10, 0x00, 0x01, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, 30},
      {{0x90, 0x00, 0x00}, 6},
      {{0x44}, 6},
      {{0x48}, 6},
  };
  for (const Case& c : cases)
  {
    u32 cycles = 0;
    const u8* end = OpcodeDecoder::RunFifo(*m_console, c.bytes.data(),
                                           c.bytes.data() + c.bytes.size(), &cycles);
    // The decoder returns where it stopped, so this also checks each command's length.
    EXPECT_EQ(end, c.bytes.data() + c.bytes.size());
    // Widening to int prints the opcode as a number, not as a character.
    EXPECT_EQ(cycles, c.cycles) << int{c.bytes[0]};
  }
}

TEST_F(CommandProcessorTest, NestedDisplayListsAreSkipped)
{
  // Outer list at 0x10000: a call of the inner list, then a BP write. Inner: a BP write.
  Memory::MemoryManager& memory = m_system.GetMemory();
  const u8 outer[32] = {0x40, 0, 0x01, 0x01, 0x00, 0, 0, 0, 0x20, 0x61, 0xF4, 0x00, 0x00, 0x07};
  const u8 inner[32] = {0x61, 0xF4, 0x00, 0x00, 0x09};
  memory.CopyToEmu(0x10000, outer, 32);
  memory.CopyToEmu(0x10100, inner, 32);
  const u8 call[] = {0x40, 0, 0x01, 0x00, 0x00, 0, 0, 0, 0x20};
  LogCapture capture({"Video"});
  OpcodeDecoder::RunFifo(*m_console, call, call + sizeof(call), nullptr);
  // The 7 shows that the outer list carried on after the refused call; the log line shows the
  // refusal itself.
  EXPECT_EQ(bpmem[0xF4], 7u);
  EXPECT_TRUE(capture.Contains("recursive display list detected"));

  // A list outside guest memory is not read.
  const u8 bad_call[] = {0x40, 0x0F, 0x00, 0x00, 0x00, 0, 0, 0x10, 0x00};
  OpcodeDecoder::RunFifo(*m_console, bad_call, bad_call + sizeof(bad_call), nullptr);
  EXPECT_EQ(bpmem[0xF4], 7u);
}

TEST_F(CommandProcessorTest, SaveLoadSaveGivesTheSameBytes)
{
  LinkFifo();
  Burst(BPBurst(0xF4, 0x42));
  // Read for its effect: the waiting burst is decoded before the state is saved.
  Read<u16>(kBase + 0x00);
  // A load always marks the projection for rebuilding.
  m_system.GetXFStateManager().SetProjectionChanged();
  const std::vector<u8> first =
      SaveToBuffer([this](PointerWrap& p) { VideoCommon_DoState(*m_console, p); });
  // Loading works on a copy, which keeps the first buffer untouched for the comparison.
  std::vector<u8> copy = first;
  ASSERT_TRUE(LoadFromBuffer(copy, [this](PointerWrap& p) { VideoCommon_DoState(*m_console, p); }));
  const std::vector<u8> second =
      SaveToBuffer([this](PointerWrap& p) { VideoCommon_DoState(*m_console, p); });
  EXPECT_EQ(first, second);
}
