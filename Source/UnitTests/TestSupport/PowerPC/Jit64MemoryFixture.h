#pragma once

// The JIT console for the load and store tests, as one of three machines (the default, the
// fast-memory arena off, the MMU on): its programs stop at the exception vectors, and windows of
// guest memory around given bases are loaded and read back whole.

#include <cstddef>
#include <ostream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/GPFifo.h"
#include "Core/PowerPC/MMU.h"
#include "GuestMachine.h"
#include "TestSupport/PowerPC/Jit64Fixture.h"

struct Jit64MemoryMachine
{
  const char* name;
  bool mmu = false;
  bool arena = true;
};

inline void PrintTo(const Jit64MemoryMachine& machine, std::ostream* out)
{
  *out << machine.name;
}

class Jit64MemoryFixture : public Jit64Fixture,
                           public ::testing::WithParamInterface<Jit64MemoryMachine>
{
protected:
  GuestMachine::MachineOptions Options() const override
  {
    return {.mmu = GetParam().mmu, .core = PowerPC::CPUCore::JIT64};
  }

  void SetUp() override
  {
    Jit64Fixture::SetUp();
    // The arena is taken when the core starts: it starts again without one.
    if (!GetParam().arena)
    {
      Config::SetCurrent(Config::MAIN_FASTMEM_ARENA, false);
      m_jit->Shutdown();
      m_jit->Init();
    }
  }

  void WriteProgram(const std::vector<u32>& words)
  {
    Jit64Fixture::WriteProgram(words);
    // An exception stops at its vector (DSI, alignment, program).
    for (u32 vector : {0x80000300u, 0x80000600u, 0x80000700u})
    {
      WriteWord(vector, kHalt);
      m_power_pc.ScheduleCacheLineInvalidation(vector);
    }
  }

  // The 2 * half bytes around each base, in the order of the bases.
  void LoadWindows(std::span<const u32> bases, u32 half, const std::vector<u8>& bytes)
  {
    std::size_t at = 0;
    for (u32 base : bases)
    {
      for (u32 i = 0; i < 2 * half; ++i)
        m_memory.Write_U8(bytes[at++], (base - half + i) & 0x3FFFFFFF);
    }
  }

  std::vector<u8> CaptureWindows(std::span<const u32> bases, u32 half) const
  {
    std::vector<u8> bytes;
    for (u32 base : bases)
    {
      for (u32 i = 0; i < 2 * half; ++i)
        bytes.push_back(m_memory.Read_U8((base - half + i) & 0x3FFFFFFF));
    }
    return bytes;
  }

  // The bytes of windows captured after the JIT's run against the interpreter's; the first
  // byte that differs is reported, by its address.
  static void ExpectSameWindows(std::span<const u32> bases, u32 half, const std::vector<u8>& jit,
                                const std::vector<u8>& reference)
  {
    for (std::size_t i = 0; i < reference.size(); ++i)
    {
      const u32 base = bases[i / (2 * half)];
      EXPECT_EQ(jit[i], reference[i]) << "byte at " << std::hex << base - half + i % (2 * half);
      if (jit[i] != reference[i])
        break;
    }
  }

  // A zeroed command FIFO of `size` bytes at physical `base` (its end one burst before the
  // top, so that it wraps) and an empty gather pipe.
  void StartCommandFifo(u32 base, u32 size)
  {
    for (u32 i = 0; i < size; ++i)
      m_memory.Write_U8(0, base + i);
    PowerPC::MMU& mmu = m_system.GetMMU();
    mmu.Write_U32(base, 0xCC00300C);
    mmu.Write_U32(base + size - 32, 0xCC003010);
    mmu.Write_U32(base, 0xCC003014);
    m_system.GetGPFifo().ResetGatherPipe();
  }

  // The interpreter over a program of `count` words: each step delivers the exceptions it
  // raised, as the interpreter core's loop does.
  void StepInterpreter(std::size_t count)
  {
    for (std::size_t i = 0; i <= count; ++i)
      m_interpreter.StepInstruction();
  }

  // The words of a program, in hexadecimal, for a failure message.
  static std::string Listing(const std::vector<u32>& words)
  {
    std::ostringstream listing;
    for (u32 word : words)
      listing << std::hex << word << " ";
    return listing.str();
  }

  // The differential test of a family of loads and stores: under each of the test's feature
  // sets, the streams of seeds 1 to `seeds` (a seed draws the stream, then its start) end with
  // the interpreter's state. Stops at the first stream that differs, with its words. The test
  // fixture gives FeatureSets, UseFeatures, RandomStart, RunInterpreter, RunJit and ExpectSame.
  template <typename Test, typename StreamMaker>
  static void ExpectRandomStreamsMatchTheInterpreter(Test& test, u32 seeds,
                                                     StreamMaker random_stream)
  {
    for (const auto& features : test.FeatureSets())
    {
      SCOPED_TRACE(features.name);
      test.UseFeatures(features);
      for (u32 seed = 1; seed <= seeds; ++seed)
      {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const std::vector<u32> words = random_stream(rng);
        const auto start = test.RandomStart(rng);
        const auto expected = test.RunInterpreter(words, start);
        Test::ExpectSame(test.RunJit(words, start), expected);
        if (HasFailure())
        {
          ADD_FAILURE() << Listing(words) << " pc " << expected.pc;
          return;
        }
      }
    }
    EXPECT_TRUE(test.m_alerts.texts().empty()) << test.m_alerts.texts().front();
  }

  // The JIT from the loaded state to the halt, on the machine's memory path.
  void RunJitToHalt()
  {
    const GuestMachine::RunResult run = GuestMachine::RunUntilHalt(m_system, 100000);
    const bool arena = m_ppc.mem_ptr != nullptr && (m_ppc.mem_ptr == m_memory.GetLogicalBase() ||
                                                    m_ppc.mem_ptr == m_memory.GetPhysicalBase());
    EXPECT_EQ(arena, GetParam().arena) << "the fast-memory arena is not as the machine asked";
    EXPECT_NE(run.reason, GuestMachine::StopReason::BudgetExhausted)
        << "pc " << std::hex << m_ppc.pc << (m_alerts.texts().empty() ? "" : m_alerts.texts()[0]);
  }
};
