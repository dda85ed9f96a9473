/*
 * Tests Common::HostCodeDumper on a short, fixed run of x86-64 code. One test watches the
 * process's own memory map to see when the disassembler library arrives, one compares offsets and
 * mnemonics with objdump, and one covers empty ranges, cut ranges and the raw byte output. The
 * load test can only prove something while no earlier dump has run in the same process, and it
 * skips itself otherwise. The objdump comparison reduces both listings to the same Line form,
 * because operands and addresses are written differently.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/x64/HostCodeDumper.h"
#include "TestSupport/PeerProcess.h"

namespace
{
// push rbp; mov rbp,rsp; mov eax,0x12345678; add rax,[rbx+rcx*8+0x10]; lea rdx,[rip+0x100];
// vaddps ymm0,ymm1,ymm2; movbe eax,[rdi]; jmp short; nop dword [rax+rax]; pop rbp; ret
const std::vector<u8> kCode = {0x55, 0x48, 0x89, 0xE5, 0xB8, 0x78, 0x56, 0x34, 0x12, 0x48,
                               0x03, 0x44, 0xCB, 0x10, 0x48, 0x8D, 0x15, 0x00, 0x01, 0x00,
                               0x00, 0xC5, 0xF4, 0x58, 0xC2, 0x0F, 0x38, 0xF0, 0x07, 0xEB,
                               0x05, 0x0F, 0x1F, 0x44, 0x00, 0x00, 0x5D, 0xC3};

// One instruction reduced to what both disassemblers can agree on: its distance from the start of
// the code and its mnemonic, without operands.
struct Line
{
  size_t offset;
  std::string mnemonic;
};

std::vector<Line> ParseOurs(const std::string& text, const u8* base)
{
  std::vector<Line> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
  {
    // Each line is expected as address, tab, instruction. The address is absolute, so the base is
    // subtracted below to get an offset comparable with objdump's, which starts at 0.
    const size_t tab = line.find('\t');
    const size_t address = std::stoull(line.substr(0, tab), nullptr, 16);
    const std::string rest = line.substr(tab + 1);
    // An instruction without operands has no space; find then returns npos and substr keeps the
    // whole word, as for "ret".
    lines.push_back({address - reinterpret_cast<size_t>(base), rest.substr(0, rest.find(' '))});
  }
  return lines;
}

bool DisassemblerMapped()
{
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
  {
    if (line.find("libcapstone") != std::string::npos)
      return true;
  }
  return false;
}
} // namespace

// A program that makes a JIT but never shows its code does not load the disassembler; the first
// dump does.
TEST(HostCodeDumperTest, TheDisassemblerLoadsWithTheFirstDump)
{
  if (!std::ifstream("/proc/self/maps"))
    GTEST_SKIP() << "no /proc/self/maps to read the loaded libraries from";
  if (DisassemblerMapped())
    GTEST_SKIP() << "an earlier test in this process loaded the disassembler";
  auto dumper = Common::HostCodeDumper::Create(Common::HostCodeDumper::kX86_64);
  // Creating the dumper must not load the library yet; only the dump below may.
  EXPECT_FALSE(DisassemblerMapped());
  std::ostringstream out;
  EXPECT_EQ(dumper->Dump(kCode.data(), kCode.data() + 1, out), 1);
  EXPECT_NE(out.str().find("push rbp"), std::string::npos) << out.str();
  EXPECT_TRUE(DisassemblerMapped());
}

// Instruction boundaries and mnemonics agree with objdump's disassembly of the same bytes.
TEST(HostCodeDumperTest, X86AgreesWithObjdump)
{
  TestPeer::ScratchDir dir;
  const std::string path = dir.Write("code.bin", kCode);
  bool ok = false;
  const std::string dump =
      TestPeer::Run("objdump -D -b binary -mi386:x86-64 -M intel --no-show-raw-insn " + path, &ok);
  ASSERT_TRUE(ok);
  std::vector<Line> expected;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);)
  {
    const size_t colon = line.find(":\t");
    // Only instruction lines have nothing but blanks and hex digits before the first ":\t". This
    // drops objdump's title and section lines, which would otherwise reach stoul.
    if (colon == std::string::npos || line.find_first_not_of(" 0123456789abcdef") != colon)
      continue;
    std::istringstream fields(line.substr(colon + 2));
    std::string mnemonic;
    fields >> mnemonic;
    expected.push_back({std::stoul(line.substr(0, colon), nullptr, 16), mnemonic});
  }

  auto dumper = Common::HostCodeDumper::Create(Common::HostCodeDumper::kX86_64);
  std::ostringstream out;
  const int count = dumper->Dump(kCode.data(), kCode.data() + kCode.size(), out);
  const std::vector<Line> ours = ParseOurs(out.str(), kCode.data());
  // Dump's return value must equal the number of lines it printed, one per instruction.
  ASSERT_EQ(static_cast<size_t>(count), ours.size());
  ASSERT_EQ(ours.size(), expected.size()) << out.str() << dump;
  for (size_t i = 0; i < ours.size(); ++i)
  {
    EXPECT_EQ(ours[i].offset, expected[i].offset) << i;
    EXPECT_EQ(ours[i].mnemonic, expected[i].mnemonic) << i;
  }
  // ParseOurs accepts an address with or without a 0x prefix, so the exact spelling is checked
  // here on the first line.
  EXPECT_EQ(out.str().substr(0, out.str().find('\t')), fmt::format("{}", fmt::ptr(kCode.data())));
}

TEST(HostCodeDumperTest, RangesAndRawBytes)
{
  auto x86 = Common::HostCodeDumper::Create(Common::HostCodeDumper::kX86_64);
  std::ostringstream empty;
  EXPECT_EQ(x86->Dump(kCode.data(), kCode.data(), empty), 0);
  EXPECT_EQ(empty.str(), "");

  // An instruction that starts inside the range prints whole.
  std::ostringstream cut;
  // The range ends after byte 1, but the second instruction occupies bytes 1 to 3. It starts
  // inside, so it is counted and printed in full.
  EXPECT_EQ(x86->Dump(kCode.data(), kCode.data() + 2, cut), 2);
  EXPECT_NE(cut.str().find("mov rbp, rsp"), std::string::npos) << cut.str();

  auto raw = Common::HostCodeDumper::Create(1);
  std::ostringstream bytes;
  // This dumper prints the bytes as one hex string after the address and returns 0, since it
  // counts no instructions.
  EXPECT_EQ(raw->Dump(kCode.data(), kCode.data() + 4, bytes), 0);
  EXPECT_EQ(bytes.str(), fmt::format("{}\t554889e5\n", fmt::ptr(kCode.data())));
  std::ostringstream none;
  // With an empty range the raw form still prints the address, a tab and a newline, while the x86
  // dumper above prints nothing.
  raw->Dump(kCode.data(), kCode.data(), none);
  EXPECT_EQ(none.str(), fmt::format("{}\t\n", fmt::ptr(kCode.data())));
}
