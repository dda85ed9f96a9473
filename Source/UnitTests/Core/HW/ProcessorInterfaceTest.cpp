/*
 * Checks the processor interface of the shared system: register masks, interrupt delivery, the
 * front buttons and the savestate. The fixture attaches the system's manager to a separate
 * mapping, so a register write here changes the same state that the CPU, the gather pipe and the
 * event timer work with. Interrupt results are therefore read from m_ppc, and delayed effects
 * appear only after ticks are advanced.
 */
#include <memory>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/CommonTypes.h"
#include "Core/HW/CPU.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/HW.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SystemTimers.h"
#include "MMIO/MMIO.h"
#include "TestSupport/HW/HardwareFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
constexpr u32 kBase = 0x0C003000;

class ProcessorInterfaceTest : public HardwareFixture
{
protected:
  void SetUp() override
  {
    HardwareFixture::SetUp();
    m_pi.RegisterMMIO(*m_mmio, kBase);
  }

  u32 Read32(u32 offset) { return m_mmio->Read<u32>(kBase + offset); }
  u16 Read16(u32 offset) { return m_mmio->Read<u16>(kBase + offset); }
  void Write32(u32 offset, u32 value) { m_mmio->Write<u32>(kBase + offset, value); }
  bool ExternalPending() const
  {
    return (m_ppc.pending_exceptions & PowerPC::ExceptionBit::External) != 0;
  }

  // The reference can be bound here because m_system is inherited and so is constructed before
  // this member.
  ProcessorInterface::ProcessorInterfaceManager& m_pi = m_system.GetProcessorInterface();
  std::unique_ptr<MMIO::Mapping> m_mmio = std::make_unique<MMIO::Mapping>();
};
} // namespace

TEST_F(ProcessorInterfaceTest, InitLeavesResetAndVideoBitsMasked)
{
  // Two causes are already set after Init, but the zero mask keeps the external exception from
  // being pending.
  EXPECT_EQ(Read32(0x00), 0x00010100u);
  EXPECT_EQ(Read32(0x04), 0u);
  EXPECT_FALSE(ExternalPending());
}

TEST_F(ProcessorInterfaceTest, RegisterAccesses)
{
  // Cause bits clear where a one is written: 0x00010100 without 0x00000100 leaves 0x00010000. A
  // plain store would have left 0x00000100 instead.
  Write32(0x00, 0x00000100);
  EXPECT_EQ(Read32(0x00), 0x00010000u) << "only the written bit clears";
  Write32(0x00, 0xFFFFFFFF);
  EXPECT_EQ(Read32(0x00), 0u);

  struct Case
  {
    u32 offset;
    u32 written;
    u32 stored;
  };
  // The first three registers drop their low five bits, which keeps the addresses 32-byte aligned:
  // 0x80001234 becomes 0x80001220. The one at 0x24 keeps its low three bits.
  for (const Case& c : {Case{0x0C, 0x80001234, 0x80001220}, Case{0x10, 0x0020003F, 0x00200020},
                        Case{0x14, 0x00200011, 0x00200000}, Case{0x24, 0x00000007, 0x00000007}})
  {
    Write32(c.offset, c.written);
    EXPECT_EQ(Read32(c.offset), c.stored) << std::hex << c.offset;
  }
  EXPECT_EQ(m_pi.GetFifoBase(), 0x80001220u);
  EXPECT_EQ(m_pi.GetResetCode(), 7u);

  EXPECT_EQ(Read32(0x2C), 0x246500B1u);
  EXPECT_EQ(Read16(0x2C), 0x2465u);
  EXPECT_EQ(Read16(0x2E), 0x00B1u);
}

TEST_F(ProcessorInterfaceTest, EmptyWordsAreInvalid)
{
  LogCapture log({"MI"});
  EXPECT_EQ(Read16(0x30), 0u);
  // The halfword read is served through a word read, which is why the message says 32 bits.
  EXPECT_TRUE(log.Contains("Trying to read 32 bits from an invalid MMIO (addr=0c003030)"));
}

TEST_F(ProcessorInterfaceTest, ExternalFlagFollowsCauseAndMask)
{
  // Pending state is worked out again on a mask write as well as on a cause change, so unmasking a
  // cause that is already set takes effect at once.
  Write32(0x04, 0x100);
  EXPECT_TRUE(ExternalPending()) << "the video bit is set from Init";
  Write32(0x04, 0);
  EXPECT_FALSE(ExternalPending());
  m_pi.SetInterrupt(ProcessorInterface::INT_CAUSE_DSP);
  EXPECT_FALSE(ExternalPending());
  Write32(0x04, ProcessorInterface::INT_CAUSE_DSP);
  EXPECT_TRUE(ExternalPending());
  m_pi.SetInterrupt(ProcessorInterface::INT_CAUSE_DSP, false);
  EXPECT_FALSE(ExternalPending());
}

TEST_F(ProcessorInterfaceTest, InterruptReachesExternalVectorOnlyWhenUnmasked)
{
  for (const bool masked : {true, false})
  {
    // Both program counters are set so that the resume address saved in SRR0 is known. Assigning
    // the whole MSR enables external interrupts through EE and leaves IP clear, which puts the
    // vector at 0x00000500.
    m_ppc.pc = m_ppc.npc = 0x80003100;
    m_ppc.msr = MSR::EE | MSR::RI;
    m_pi.SetInterruptMask(masked ? 0u : u32{ProcessorInterface::INT_CAUSE_SI});
    m_pi.SetInterrupt(ProcessorInterface::INT_CAUSE_SI);
    m_system.GetPowerPC().CheckExternalExceptions();
    EXPECT_EQ(m_ppc.pc, masked ? 0x80003100u : 0x00000500u) << "masked " << masked;
    if (!masked)
    {
      EXPECT_EQ(m_ppc.spr[SPR_SRR0], 0x80003100u);
    }
    // Lowering the cause keeps it from carrying over into the next pass.
    m_pi.SetInterrupt(ProcessorInterface::INT_CAUSE_SI, false);
  }
}

TEST_F(ProcessorInterfaceTest, FifoResetDropsPendingGatherPipeBytes)
{
  GPFifo::GPFifoManager& pipe = m_system.GetGPFifo();
  // Four bytes are less than a 32-byte burst, so they stay in the gather pipe until the reset.
  // Writing 0 to the reset register leaves them there; writing 1 discards them.
  pipe.Write32(0x12345678);
  Write32(0x18, 0);
  EXPECT_EQ(pipe.GetGatherPipeCount(), 4u);
  Write32(0x18, 1);
  EXPECT_EQ(pipe.GetGatherPipeCount(), 0u);
}

TEST_F(ProcessorInterfaceTest, ResetButtonPressesForHalfASecond)
{
  m_pi.ToggleResetButton();
  // The press takes effect through a scheduled event, so one tick must pass first. The cause bit
  // is inverted: it reads 0 while the button is held and is set again on release.
  AdvanceTicks(1);
  EXPECT_EQ(m_pi.GetInterruptCause() & ProcessorInterface::INT_CAUSE_RST_BUTTON, 0u);
  AdvanceTicks(m_system.GetSystemTimers().GetTicksPerSecond() / 2);
  EXPECT_NE(m_pi.GetInterruptCause() & ProcessorInterface::INT_CAUSE_RST_BUTTON, 0u);
}

TEST_F(ProcessorInterfaceTest, ButtonsDoNothingWhenPoweredDown)
{
  m_system.GetCPU().Stop();
  // Counted after the stop, so that anything the two button calls schedule would show as a
  // difference. A reset press that got through would also clear the cause bit checked below.
  const size_t pending = m_system.GetCoreTiming().GetPendingEvents().size();
  m_pi.ToggleResetButton();
  m_pi.PressPowerButton();
  AdvanceTicks(1);
  EXPECT_EQ(m_system.GetCoreTiming().GetPendingEvents().size(), pending);
  EXPECT_NE(m_pi.GetInterruptCause() & ProcessorInterface::INT_CAUSE_RST_BUTTON, 0u);
}

TEST_F(ProcessorInterfaceTest, SavestateRoundTrip)
{
  Write32(0x04, 0x1234);
  Write32(0x0C, 0x00100000);
  Write32(0x10, 0x00200000);
  Write32(0x14, 0x00180000);
  Write32(0x24, 3);
  std::vector<u8> saved = SaveToBuffer([this](PointerWrap& p) { m_pi.DoState(p); });
  ASSERT_EQ(saved.size(), 24u);
  EXPECT_EQ(saved[0], 0x34) << "mask first, in host order";
  // Init wipes the registers, so the values checked after loading must come from the saved bytes.
  m_pi.Init();
  ASSERT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { m_pi.DoState(p); }));
  EXPECT_EQ(Read32(0x14), 0x00180000u);
  EXPECT_EQ(SaveToBuffer([this](PointerWrap& p) { m_pi.DoState(p); }), saved);
}

TEST_F(ProcessorInterfaceTest, MemoryMapReachesTheRegisters)
{
  Memory::MemoryManager& memory = m_system.GetMemory();
  HW::RegisterMMIO(m_system);
  MMIO::Mapping& mapping = *memory.GetMMIOMapping();
  mapping.Write<u32>(kBase + 0x04, 0x00000100);
  EXPECT_EQ(mapping.Read<u32>(kBase + 0x04), 0x00000100u);
  // Written through the memory manager's mapping and read through the fixture's own: both lead to
  // the same manager.
  EXPECT_EQ(Read32(0x04), 0x00000100u);
}
