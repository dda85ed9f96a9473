/*
 * Executes instruction words one at a time through the interpreter's handlers, with the guest's
 * FPSCR and the host's rounding state changed together. AssembleWords produces such words by
 * running the cross assembler and objcopy in a temporary folder, which it empties and removes
 * before returning.
 */
#include "TestSupport/PowerPC/FPInstructionFixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Common/Host/FPURoundMode.h"
#include "PPCDecode/Gekko.h"

void FPInstructionFixture::SetUp()
{
  PowerPCFixture::SetUp();
  // Set after the base SetUp, on top of the register state it leaves; floating-point instructions
  // need this bit to run without an exception.
  m_ppc.msr |= MSR::FP;
  m_ppc.spr[SPR_HID2] |= 0xA0000000; // paired singles and quantised loads enabled
  SetFPSCR(0);
}

void FPInstructionFixture::SetFPSCR(u32 value)
{
  m_ppc.fpscr = value;
  // The low two bits choose the rounding mode and bit 2 the non-IEEE mode: 5 gives mode 1 with
  // non-IEEE on.
  Common::SetSIMDMode(value & 3, (value & 4) != 0);
}

void FPInstructionFixture::Run(u32 word)
{
  const UGeckoInstruction inst(word);
  // A failed ASSERT returns from Run, so a word without a handler is reported and not executed.
  ASSERT_NE(Interpreter::GetInterpreterOp(inst), &Interpreter::unknown_instruction)
      << std::hex << word << " has no handler in the opcode tables";
  Interpreter::RunInterpreterOp(m_interpreter, inst);
}

void FPInstructionFixture::SetPair(u32 reg, double ps0, double ps1)
{
  m_ppc.SetPS0(reg, ps0);
  m_ppc.SetPS1(reg, ps1);
}

std::vector<u32> AssembleWords(const std::vector<std::string>& lines)
{
  char dir_template[] = "/tmp/velmora-asm-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr)
  {
    ADD_FAILURE() << "mkdtemp failed";
    return {};
  }
  const std::string base = dir;
  {
    // The inner scope closes the file, so its text is on disk before the assembler reads it.
    std::ofstream source(base + "/k.s");
    for (const std::string& line : lines)
      source << line << '\n';
  }
  const std::string command = "powerpc-linux-gnu-as -m750cl -o " + base + "/k.o " + base +
                              "/k.s && powerpc-linux-gnu-objcopy -O binary -j .text " + base +
                              "/k.o " + base + "/k.bin";
  const int status = std::system(command.c_str());
  std::vector<u32> words;
  std::ifstream binary(base + "/k.bin", std::ios::binary);
  unsigned char bytes[4];
  while (binary.read(reinterpret_cast<char*>(bytes), 4))
    words.push_back((u32{bytes[0]} << 24) | (u32{bytes[1]} << 16) | (u32{bytes[2]} << 8) |
                    bytes[3]);
  std::remove((base + "/k.s").c_str());
  std::remove((base + "/k.o").c_str());
  std::remove((base + "/k.bin").c_str());
  rmdir(dir);
  EXPECT_EQ(status, 0) << command;
  // Each line must yield exactly one word; a label or directive on a line of its own would upset
  // the count. When a tool fails, both checks report it and the caller still gets whatever was
  // read.
  EXPECT_EQ(words.size(), lines.size());
  return words;
}
