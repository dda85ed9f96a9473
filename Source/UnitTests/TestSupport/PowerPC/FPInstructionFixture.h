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
#include "Common/Host/FPURoundMode.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/PowerPC.h"
#include "PPCDecode/Gekko.h"
#include "TestSupport/PowerPC/PowerPCFixture.h"

class FPInstructionFixture : public PowerPCFixture
{
protected:
  void SetUp() override;

  // FPSCR and the host rounding mode together, as the CPU thread keeps them.
  void SetFPSCR(u32 value);

  // Decodes through the opcode tables, as the interpreter's step does.
  void Run(u32 word);

  void SetPair(u32 reg, double ps0, double ps1);
  void SetPairBits(u32 reg, u64 ps0, u64 ps1) { m_ppc.ps[reg] = {ps0, ps1}; }

  Interpreter& m_interpreter = m_system.GetInterpreter();
};

// Assembles one instruction per line with the Gekko extensions and returns the words.
std::vector<u32> AssembleWords(const std::vector<std::string>& lines);

inline double D(u64 bits)
{
  return std::bit_cast<double>(bits);
}
inline u64 B(double value)
{
  return std::bit_cast<u64>(value);
}
