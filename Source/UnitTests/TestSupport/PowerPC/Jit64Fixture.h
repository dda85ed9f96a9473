#pragma once

// The interpreter fixture's console with the x64 JIT as its CPU core: `m_jit` is that core.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "Core/PowerPC/JitInterface.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"

class Jit64Fixture : public InterpreterFixture
{
protected:
  GuestMachine::MachineOptions Options() const override
  {
    return {.core = PowerPC::CPUCore::JIT64};
  }

  void SetUp() override
  {
    InterpreterFixture::SetUp();
    m_jit = dynamic_cast<Jit64*>(m_system.GetJitInterface().GetJit());
    ASSERT_NE(m_jit, nullptr);
  }

  static constexpr u32 kHalt = 0x48000000; // b .

  // Writes a program at kCodeAddress followed by a branch to itself, the halt the run loops
  // stop at, and schedules the invalidation of the lines it covers.
  void WriteProgram(const std::vector<u32>& words)
  {
    u32 at = kCodeAddress;
    for (u32 word : words)
    {
      WriteWord(at, word);
      at += 4;
    }
    WriteWord(at, kHalt);
    for (u32 line = kCodeAddress & ~31u; line <= at; line += 32)
      m_power_pc.ScheduleCacheLineInvalidation(line);
  }

  // The host code the JIT compiles for the program at kCodeAddress in the current state, as its
  // disassembler prints it; empty, with a failure, when no block is made.
  std::string CompiledCode()
  {
    m_ppc.pc = kCodeAddress;
    m_jit->Jit(kCodeAddress);
    const CachedBlock* block =
        m_jit->GetBlockCache()->GetBlockFromStartAddress(kCodeAddress, m_ppc.feature_flags);
    EXPECT_NE(block, nullptr);
    if (block == nullptr)
      return {};
    std::ostringstream code;
    m_jit->PrintMainCode(*block, code);
    return code.str();
  }

  // How many calls the disassembled code holds.
  static std::size_t CallCount(const std::string& code)
  {
    std::size_t count = 0;
    for (std::size_t at = code.find("call"); at != std::string::npos;
         at = code.find("call", at + 1))
    {
      ++count;
    }
    return count;
  }

  Jit64* m_jit = nullptr;
};
