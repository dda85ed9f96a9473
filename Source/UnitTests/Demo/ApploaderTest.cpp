// The demo's apploader run on the interpreter the way the boot runs an apploader: its entry
// names init, main and close; main's reads, served from the packed game folder read as a
// disc, load the DOL and the file table; close names the DOL's entry point.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Core.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "DiscIO/Blob/DirectoryBlob.h"
#include "GuestImage.h"
#include "GuestMachine.h"

namespace
{
// Three words in guest memory where the apploader's entry stores the addresses of init, main and
// close.
constexpr u32 kCallBlock = 0x80003100;
constexpr u32 kReport = 0x81300000;
// Bounds a guest function that never returns, so that the test fails instead of hanging.
constexpr u64 kStepBudget = 5'000'000;

class Apploader : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Core::DeclareAsCPUThread();
    m_machine = std::make_unique<GuestMachine::Machine>(m_system, GuestMachine::MachineOptions{});
    m_blob = DiscIO::DirectoryBlobReader::Create(VELMORA_DEMO_OUT_DIR "/game/sys/main.dol");
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may use m_blob
    // unchecked.
    ASSERT_NE(m_blob, nullptr);
  }
  void TearDown() override
  {
    m_machine.reset();
    Core::UndeclareAsCPUThread();
  }

  u32 DiscWord(u64 offset)
  {
    u8 bytes[4] = {};
    EXPECT_TRUE(m_blob->Read(offset, 4, bytes));
    // Disc words are big-endian: bytes 81 20 00 00 give 0x81200000 on any host.
    return (u32{bytes[0]} << 24) | (u32{bytes[1]} << 16) | (u32{bytes[2]} << 8) | bytes[3];
  }

  // The mask drops the top two address bits, so 0x80003100 is read at 0x00003100.
  u32 ReadWord(u32 address) { return m_system.GetMemory().Read_U32(address & 0x3FFFFFFF); }

  // Runs a guest function from its first instruction until it returns to address 0.
  void Call(u32 address)
  {
    PowerPC::PowerPCState& state = m_system.GetPPCState();
    state.pc = address;
    state.npc = address + 4;
    // The link register holds the return address, so the function's final return sets pc to 0 and
    // ends the loop.
    state.spr[PowerPC::SPR_LR] = 0;
    u64 steps = 0;
    while (state.pc != 0 && steps++ < kStepBudget)
      m_system.GetPowerPC().SingleStep();
    ASSERT_EQ(state.pc, 0u) << "the function did not return";
  }

  Core::System& m_system = Core::System::GetInstance();
  std::unique_ptr<GuestMachine::Machine> m_machine;
  std::unique_ptr<DiscIO::DirectoryBlobReader> m_blob;
};

TEST_F(Apploader, LoadsTheDolAndTheFileTable)
{
  Memory::MemoryManager& memory = m_system.GetMemory();
  PowerPC::PowerPCState& state = m_system.GetPPCState();
  memory.Write_U32(memory.GetRamSizeReal(), 0x28);

  // The header gives the entry address and then two sizes, whose sum is the length of the code at
  // 0x2460.
  const u32 entry = DiscWord(0x2450);
  const u32 size = DiscWord(0x2454) + DiscWord(0x2458);
  ASSERT_LT(size, 0x100000u);
  std::vector<u8> code(size);
  ASSERT_TRUE(m_blob->Read(0x2460, size, code.data()));
  memory.CopyToEmu(0x01200000, code.data(), code.size());
  state.gpr[1] = 0x81566550;

  // r3 to r5 carry the first three arguments in the PowerPC calling convention.
  state.gpr[3] = kCallBlock;
  state.gpr[4] = kCallBlock + 4;
  state.gpr[5] = kCallBlock + 8;
  Call(entry);
  const u32 init = ReadWord(kCallBlock);
  const u32 main = ReadWord(kCallBlock + 4);
  const u32 close = ReadWord(kCallBlock + 8);
  // init receives this address in r3, so the word must be in place before the call.
  memory.Write_U32(0x4E800020, kReport & 0x3FFFFFFF);

  state.gpr[3] = kReport;
  Call(init);
  int reads = 0;
  while (true)
  {
    // Each call to main fills these three words with one read request: destination, length and
    // disc offset. A result of 0 in r3 means that nothing is left to read.
    state.gpr[3] = kReport + 4;
    state.gpr[4] = kReport + 8;
    state.gpr[5] = kReport + 12;
    Call(main);
    if (state.gpr[3] == 0)
      break;
    const u32 address = ReadWord(kReport + 4);
    const u32 length = ReadWord(kReport + 8);
    const u32 offset = ReadWord(kReport + 12);
    std::vector<u8> data(length);
    ASSERT_TRUE(m_blob->Read(offset, length, data.data())) << offset;
    memory.CopyToEmu(address, data.data(), data.size());
    // Ends the test at the 40th request if main never reports that it is done.
    ASSERT_LT(++reads, 40);
  }
  Call(close);

  std::string error;
  const auto dol = GuestMachine::LoadGuestImage(VELMORA_DEMO_OUT_DIR "/main.dol", error);
  ASSERT_TRUE(dol) << error;
  // r3 still holds what close returned, as no guest code has run since.
  EXPECT_EQ(state.gpr[3], dol->entry_point);
  for (const GuestMachine::GuestSegment& segment : dol->segments)
  {
    std::vector<u8> loaded(segment.bytes.size());
    memory.CopyFromEmu(loaded.data(), segment.address, loaded.size());
    EXPECT_EQ(loaded, segment.bytes) << std::hex << segment.address;
  }

  // The file table at the top of RAM, as the disc has it.
  const u32 fst_address = ReadWord(0x80000038);
  const u32 fst_size = DiscWord(0x428);
  EXPECT_EQ(fst_address % 32, 0u);
  // With 0x01800000 bytes of RAM, the table must end at or below 0x81800000.
  EXPECT_LE(fst_address + fst_size, 0x80000000 + memory.GetRamSizeReal());
  EXPECT_EQ(ReadWord(0x8000003C), DiscWord(0x42C));
  std::vector<u8> fst(fst_size), loaded(fst_size);
  ASSERT_TRUE(m_blob->Read(DiscWord(0x424), fst_size, fst.data()));
  memory.CopyFromEmu(loaded.data(), fst_address, fst_size);
  EXPECT_EQ(loaded, fst);
}
} // namespace
