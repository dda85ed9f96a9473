// The guest OS thread view over a program that lays out its scheduler's thread records.

#include <bit>

#include <fmt/format.h>

#include "Core/CPUThreadGuard.h"
#include "Core/Debugger/OSThread.h"
#include "Core/Debugger/PPCDebugInterface.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include <gtest/gtest.h>

#include "Core/Core.h"

namespace
{
class OSThreadTest : public ::testing::Test
{
protected:
  static constexpr u32 kNextActive = 764;
  static constexpr u32 kStackEnd = 776;

  void SetUp() override
  {
    Core::DeclareAsCPUThread();
    m_machine = std::make_unique<GuestMachine::Machine>(m_system, GuestMachine::MachineOptions{});
    std::string error;
    const auto image = GuestMachine::LoadGuestImage(
        std::string(VELMORA_TEST_BINARY_DIR "/guest/os_threads.dol"), error);
    ASSERT_TRUE(image.has_value()) << error;
    ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
    ASSERT_EQ(GuestMachine::RunUntilHalt(m_system, 1'000'000).reason,
              GuestMachine::StopReason::Halted);
    m_guard.emplace(m_system);
    m_first = Read(0x80002000);
    ASSERT_EQ(Read(0x80002004), GuestThreadView::kRecordSize);
  }

  void TearDown() override
  {
    m_guard.reset();
    m_machine.reset();
    Core::UndeclareAsCPUThread();
  }

  u32 Read(u32 address) { return PowerPC::MMU::HostRead_U32(*m_guard, address); }
  void Write(u32 address, u32 value) { PowerPC::MMU::HostWrite_U32(*m_guard, value, address); }
  u32 Thread(u32 index) const { return m_first + index * GuestThreadView::kRecordSize; }
  std::vector<u32> ListedAddresses()
  {
    std::vector<u32> addresses;
    for (const GuestThreadView& view : m_debug.ListGuestThreads(*m_guard))
      addresses.push_back(view.RecordAddress());
    return addresses;
  }

  Core::System& m_system = Core::System::GetInstance();
  PPCDebugInterface& m_debug = m_system.GetPowerPC().GetDebugInterface();
  std::unique_ptr<GuestMachine::Machine> m_machine;
  std::optional<Core::CPUThreadGuard> m_guard;
  u32 m_first = 0;
};

TEST_F(OSThreadTest, ListsTheActiveThreadsInListOrderAndDecodesThem)
{
  // The head names thread 1; thread 0 comes before it, thread 2 after it, and thread 3's
  // overwritten stack guard ends the walk.
  EXPECT_EQ(ListedAddresses(), (std::vector<u32>{Thread(0), Thread(1), Thread(2)}));

  const std::vector<GuestThreadView> threads = m_debug.ListGuestThreads(*m_guard);
  ASSERT_EQ(threads.size(), 3u);
  struct Expected
  {
    u16 state;
    bool suspended;
    bool detached;
    s32 priority;
    s32 base_priority;
    s32 error;
    const char* name;
  };
  const Expected expected[] = {
      {1, true, false, 10, 16, 0, "idle"},
      {2, false, false, 11, 17, -1, "main"},
      {3, false, true, 12, 18, -2, "audio"},
  };
  for (u32 t = 0; t < 3; ++t)
  {
    SCOPED_TRACE(t);
    const GuestThreadView& view = threads[t];
    EXPECT_EQ(view.ThreadState(), expected[t].state);
    EXPECT_EQ(view.Suspended(), expected[t].suspended);
    EXPECT_EQ(view.Detached(), expected[t].detached);
    EXPECT_EQ(view.CurrentPriority(), expected[t].priority);
    EXPECT_EQ(view.BasePriority(), expected[t].base_priority);
    EXPECT_EQ(view.ErrorCode(), expected[t].error);
    EXPECT_EQ(view.StackBytes(), 0x1000u);
    EXPECT_EQ(view.StackTop() - view.StackBottom(), 0x1000u);
    EXPECT_EQ(Read(view.StackBottom()), GuestThreadView::kStackMagic);
    // The second thread-specific pointer is not RAM, so one line only.
    const u32 name = Read(view.RecordAddress() + 784);
    EXPECT_EQ(view.SpecificText(*m_guard), fmt::format("{:08x} \"{}\"\n", name, expected[t].name));

    const GuestThreadContext context = view.SavedContext(*m_guard);
    ASSERT_TRUE(context.gpr.has_value());
    EXPECT_EQ((*context.gpr)[5], (t << 16) | 5);
    EXPECT_EQ(context.lr, 0x80003000u + t * 4);
    EXPECT_EQ(context.srr0, 0x80004000u + t * 4);
    EXPECT_EQ(std::bit_cast<u64>((*context.fpr)[3]), (u64{0x40000000u + t} << 32) | 3);
    EXPECT_EQ(std::bit_cast<u64>((*context.psf)[3]), (u64{0x3FF00000u} << 32) | (t << 8) | 3);
    EXPECT_EQ((*context.gqr)[0], 0x00040004u * t);
  }

  // The record with the broken guard decodes, but holds no valid context.
  const GuestThreadView broken(*m_guard, Thread(3));
  EXPECT_FALSE(broken.LooksValid(*m_guard));
  EXPECT_FALSE(broken.SavedContext(*m_guard).gpr.has_value());
}

TEST_F(OSThreadTest, WalkEndsAtCyclesBrokenGuardsAndMissingHeads)
{
  // A cycle back to the head ends the forward walk at the first address seen again.
  Write(Thread(2) + kNextActive, Thread(1));
  EXPECT_EQ(ListedAddresses(), (std::vector<u32>{Thread(0), Thread(1), Thread(2)}));

  // A thread whose guard was overwritten ends the walk and is not listed.
  Write(Read(Thread(2) + kStackEnd), 0);
  EXPECT_EQ(ListedAddresses(), (std::vector<u32>{Thread(0), Thread(1)}));

  // A head that is not valid lists nothing.
  Write(Read(Thread(1) + kStackEnd), 0);
  EXPECT_TRUE(ListedAddresses().empty());

  // Nor does a head that points outside RAM.
  Write(GuestThreadView::kActiveThreadQueueHead, 0x0BAD0000);
  EXPECT_TRUE(ListedAddresses().empty());
}
} // namespace
