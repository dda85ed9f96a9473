#pragma once

// Runs single floating-point and paired-single instructions on a booted machine, and encodes
// them with the cross assembler.

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Common/CommonTypes.h"
#include "Common/FPURoundMode.h"
#include "Core/PowerPC/Decode/Gekko.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/PowerPCFixture.h"

class FPInstructionFixture : public PowerPCFixture
{
protected:
  void SetUp() override
  {
    PowerPCFixture::SetUp();
    m_ppc.msr |= MSR::FP;
    m_ppc.spr[SPR_HID2] |= 0xA0000000; // paired singles and quantised loads enabled
    SetFPSCR(0);
  }

  // FPSCR and the host rounding mode together, as the CPU thread keeps them.
  void SetFPSCR(u32 value)
  {
    m_ppc.fpscr = value;
    Common::SetSIMDMode(value & 3, (value & 4) != 0);
  }

  // Decodes through the opcode tables, as the interpreter's step does.
  void Run(u32 word)
  {
    const UGeckoInstruction inst(word);
    ASSERT_NE(Interpreter::GetInterpreterOp(inst), &Interpreter::unknown_instruction)
        << std::hex << word << " has no handler in the opcode tables";
    Interpreter::RunInterpreterOp(m_interpreter, inst);
  }

  void SetPair(u32 reg, double ps0, double ps1)
  {
    m_ppc.SetPS0(reg, ps0);
    m_ppc.SetPS1(reg, ps1);
  }
  void SetPairBits(u32 reg, u64 ps0, u64 ps1) { m_ppc.ps[reg] = {ps0, ps1}; }

  Interpreter& m_interpreter = m_system.GetInterpreter();
};

// Assembles one instruction per line with the Gekko extensions and returns the words.
inline std::vector<u32> AssembleWords(const std::vector<std::string>& lines)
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
  EXPECT_EQ(words.size(), lines.size());
  return words;
}

inline double D(u64 bits)
{
  return std::bit_cast<double>(bits);
}
inline u64 B(double value)
{
  return std::bit_cast<u64>(value);
}
