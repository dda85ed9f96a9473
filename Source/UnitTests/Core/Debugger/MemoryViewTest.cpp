// The debugger's address spaces over a started console.

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "Core/CPUThreadGuard.h"
#include "Core/Core.h"
#include "Core/Debugger/MemoryView.h"
#include "Core/HW/DSP.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestMachine.h"

namespace
{
using MemoryView::Get;
using MemoryView::Type;

// Owns one running machine and the guard that each accessor call takes as an argument. The guard
// is declared after the machine, so it is also destroyed first if a test ends early.
class MemoryViewTest : public ::testing::Test
{
protected:
  // Replaces the current machine, so a test can switch console halfway through. The old guard is
  // released before its machine goes, and the new one is taken only once the new machine exists.
  void Start(GuestMachine::Console console)
  {
    m_guard.reset();
    // Needed although the pointer is assigned below: make_unique would otherwise build the second
    // machine on the same system while the first was still alive.
    m_machine.reset();
    GuestMachine::MachineOptions options;
    options.console = console;
    options.hardware = GuestMachine::Hardware::Full;
    m_machine = std::make_unique<GuestMachine::Machine>(m_system, options);
    m_guard.emplace(m_system);
  }

  // The thread is declared as the CPU thread before Start takes a guard, and TearDown undoes these
  // steps in reverse order. Tests begin on a GameCube unless they call Start again.
  void SetUp() override
  {
    Core::DeclareAsCPUThread();
    Start(GuestMachine::Console::GameCube);
  }

  void TearDown() override
  {
    m_guard.reset();
    m_machine.reset();
    Core::UndeclareAsCPUThread();
  }

  Core::System& m_system = Core::System::GetInstance();
  std::unique_ptr<GuestMachine::Machine> m_machine;
  std::optional<Core::CPUThreadGuard> m_guard;
};

TEST_F(MemoryViewTest, BlocksReadBigEndianAndEndWithTheirMemory)
{
  ASSERT_TRUE(MemoryView::IsBound());
  Memory::MemoryManager& memory = m_system.GetMemory();
  memory.Write_U32(0x11223344, 0);
  memory.Write_U32(0x55667788, 4);
  MemoryView::Accessor& mem1 = Get(Type::Mem1);
  EXPECT_EQ(mem1.Read32(*m_guard, 0), 0x11223344u);
  EXPECT_EQ(mem1.Read64(*m_guard, 0), 0x1122334455667788u);
  // Memory holds 11 22 33 44 from address 0, so the two bytes at offset 2 read as 0x3344.
  EXPECT_EQ(mem1.Read16(*m_guard, 2), 0x3344u);
  mem1.Write32(*m_guard, 8, 0xA1B2C3D4);
  EXPECT_EQ(memory.Read_U32(8), 0xA1B2C3D4u);
  // The accessor exposes the emulated RAM itself, not a copy, and end() is one past the last byte.
  EXPECT_EQ(mem1.begin(), memory.GetRAM());
  EXPECT_EQ(mem1.end() - mem1.begin(), memory.GetRamSizeReal());
  EXPECT_FALSE(mem1.Accepts(*m_guard, memory.GetRamSizeReal()));
  // A read at an address that is not accepted returns zero instead of failing.
  EXPECT_EQ(mem1.Read8(*m_guard, memory.GetRamSizeReal()), 0);
  // A GameCube has no MEM2; its physical space is MEM1 alone.
  EXPECT_FALSE(Get(Type::Mem2).Accepts(*m_guard, 0));
  EXPECT_FALSE(Get(Type::Physical).Accepts(*m_guard, 0x10000000));
  EXPECT_FALSE(Get(Type::None).Accepts(*m_guard, 0));
  EXPECT_EQ(Get(Type::None).Read32(*m_guard, 0), 0u);

  // Destroying the machine unbinds the views, yet Get still returns an accessor, which then
  // accepts nothing and has a null begin. A new guard is needed just to make the call.
  m_guard.reset();
  m_machine.reset();
  EXPECT_FALSE(MemoryView::IsBound());
  m_guard.emplace(m_system);
  EXPECT_FALSE(Get(Type::Mem1).Accepts(*m_guard, 0));
  EXPECT_EQ(Get(Type::Mem1).begin(), nullptr);
}

TEST_F(MemoryViewTest, AuxiliaryIsTheGameCubeARAM)
{
  MemoryView::Accessor& aram = Get(Type::Auxiliary);
  // The value comes first and the address second.
  m_system.GetDSP().WriteARAM(0x5A, 0x123456);
  EXPECT_EQ(aram.Read8(*m_guard, 0x123456), 0x5A);
  EXPECT_TRUE(aram.Accepts(*m_guard, 0xFFFFFF));
  // The space is 0x1000000 bytes long, so 0xFFFFFF is its last valid address.
  EXPECT_FALSE(aram.Accepts(*m_guard, 0x1000000));
  EXPECT_EQ(aram.end() - aram.begin(), 0x1000000);
  const u8 pattern[] = {0x5A};
  EXPECT_EQ(aram.FindBytes(*m_guard, 0x100000, pattern, 1, true), 0x123456u);

  Start(GuestMachine::Console::Wii);
  EXPECT_FALSE(Get(Type::Auxiliary).Accepts(*m_guard, 0));
}

TEST_F(MemoryViewTest, WiiPhysicalSpaceReachesMEM2AboveMEM1)
{
  Start(GuestMachine::Console::Wii);
  Memory::MemoryManager& memory = m_system.GetMemory();
  memory.Write_U32(0xCAFEBABE, 0x10000004);
  MemoryView::Accessor& physical = Get(Type::Physical);
  EXPECT_EQ(physical.Read32(*m_guard, 0x10000004), 0xCAFEBABEu);
  EXPECT_EQ(Get(Type::Mem2).Read32(*m_guard, 4), 0xCAFEBABEu);
  // This address lies in the gap between the two memories, which the physical space does not
  // bridge.
  EXPECT_FALSE(physical.Accepts(*m_guard, 0x08000000));
  const u8 pattern[] = {0xCA, 0xFE, 0xBA, 0xBE};
  // The hit is reported as a physical address, not as the offset 4 that the MEM2 view uses.
  EXPECT_EQ(physical.FindBytes(*m_guard, 0x10000000, pattern, 4, true), 0x10000004u);
}

TEST_F(MemoryViewTest, ContiguousSearchFindsTheNearestMatchInEachDirection)
{
  Memory::MemoryManager& memory = m_system.GetMemory();
  const u8 pattern[] = {0xF0, 0x0D, 0xCA, 0xFE};
  memory.CopyToEmu(0x1000, pattern, 4);
  memory.CopyToEmu(0x3000, pattern, 4);
  MemoryView::Accessor& mem1 = Get(Type::Mem1);
  struct Case
  {
    u32 start;
    bool forward;
    std::optional<u32> found;
  };
  // A forward search may match at the start itself. A backward one needs the whole pattern to end
  // at or before the start: from 0x3004 the match at 0x3000 just fits, from 0x3003 it does not and
  // 0x1000 is found. From 2 there is no room for four bytes.
  const Case cases[] = {
      {0, true, 0x1000},       {0x1000, true, 0x1000},  {0x1001, true, 0x3000},  {0x3001, true, {}},
      {0x5000, false, 0x3000}, {0x3003, false, 0x1000}, {0x3004, false, 0x3000}, {2, false, {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << std::hex << c.start << (c.forward ? " fwd" : " back"));
    EXPECT_EQ(mem1.FindBytes(*m_guard, c.start, pattern, 4, c.forward), c.found);
  }
  // A start whose pattern would run past the block finds nothing.
  EXPECT_EQ(mem1.FindBytes(*m_guard, memory.GetRamSizeReal() - 2, pattern, 4, true), std::nullopt);
}

TEST_F(MemoryViewTest, EffectiveSearchFollowsTranslationAcrossPages)
{
  PowerPC::PowerPCState& ppc = m_system.GetPPCState();
  // Two 128 KiB blocks next to each other in the effective space, far apart in RAM.
  ppc.spr[SPR_DBAT2U] = 0x90000003;
  ppc.spr[SPR_DBAT2L] = 0x00100002;
  ppc.spr[SPR_DBAT3U] = 0x90020003;
  ppc.spr[SPR_DBAT3L] = 0x00040002;
  // The registers were written directly, so the translation has to be rebuilt from them before any
  // effective address is used.
  m_system.GetMMU().DBATUpdated();

  Memory::MemoryManager& memory = m_system.GetMemory();
  const u8 pattern[] = {0x12, 0x34, 0x56, 0x78};
  // These copies use physical addresses. The first half fills the last two bytes of the first
  // block, 0x00100000 + 0x1FFFE, and the second half opens the other block, so the pattern is
  // contiguous only at effective 0x9001FFFE.
  memory.CopyToEmu(0x0011FFFE, pattern, 2);
  memory.CopyToEmu(0x00040000, pattern + 2, 2);
  MemoryView::Accessor& effective = Get(Type::Effective);
  EXPECT_EQ(effective.Read32(*m_guard, 0x9001FFFE), 0x12345678u);
  EXPECT_EQ(effective.FindBytes(*m_guard, 0x90010000, pattern, 4, true), 0x9001FFFEu);
  EXPECT_EQ(effective.FindBytes(*m_guard, 0x90030000, pattern, 4, false), 0x9001FFFEu);

  // A start in an untranslated page moves to the next page and finds the match there.
  memory.CopyToEmu(0x00100010, pattern, 4);
  EXPECT_FALSE(effective.Accepts(*m_guard, 0x8FFFF800));
  // The next page starts at 0x90000000, which maps to 0x00100000, so the copy at 0x00100010 is
  // found at 0x90000010.
  EXPECT_EQ(effective.FindBytes(*m_guard, 0x8FFFF800, pattern, 4, true), 0x90000010u);
  // Backward from an untranslated page reaches the end of the page below it.
  memory.CopyToEmu(0x0005FFFC, pattern, 4);
  // The second block ends at 0x9003FFFF; its last four bytes are physical 0x00040000 + 0x1FFFC =
  // 0x0005FFFC.
  EXPECT_EQ(effective.FindBytes(*m_guard, 0x90040800, pattern, 4, false), 0x9003FFFCu);
  // Searching off the top of the address space ends without a result.
  EXPECT_EQ(effective.FindBytes(*m_guard, 0xFFFFF000, pattern, 4, true), std::nullopt);
}
} // namespace
