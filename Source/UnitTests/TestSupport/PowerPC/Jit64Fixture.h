#pragma once

// The interpreter fixture's console with the x64 JIT as its CPU core: `m_jit` is that core.

#include <vector>

#include <gtest/gtest.h>

#include "Core/PowerPC/Jit64/Jit.h"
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

  Jit64* m_jit = nullptr;
};
