// The host stack of the return-address prediction: a guest `bl` chain deeper than the CPU
// thread's stack runs into the guard at its end, which turns the prediction off, and the
// program still finishes with the interpreter's result.

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64/Jit.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include "Core/Core.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestMachine.h"

namespace
{
constexpr u32 kCode = 0x80003100;
// Far more calls than a 2 MiB stack holds at 16 bytes each.
constexpr u32 kDepth = 600000;
constexpr std::size_t kThreadStack = 2 * 1024 * 1024;

struct Outcome
{
  bool blr_cache_before = false;
  bool blr_cache_after = true;
  u32 count = 0;
  u32 pc = 0;
};

// r3 counts to r4 through a `bl` back to the loop's start at every step, none returning.
void* RunDeepChain(void* out)
{
  Outcome& outcome = *static_cast<Outcome*>(out);
  Core::DeclareAsCPUThread();
  Core::System& system = Core::System::GetInstance();
  {
    GuestMachine::Machine machine(
        system, {.core = PowerPC::CPUCore::JIT64, .hardware = GuestMachine::Hardware::Full});
    Memory::MemoryManager& memory = system.GetMemory();
    const u32 words[] = {
        0x38630001, // addi r3, r3, 1
        0x7C032000, // cmpw r3, r4
        0x40800008, // bge +8
        0x4BFFFFF5, // bl -12
        0x48000000, // b . (the halt)
    };
    for (u32 i = 0; i < std::size(words); ++i)
      memory.Write_U32(words[i], (kCode & 0x3FFFFFFF) + 4 * i);
    PowerPC::PowerPCState& state = system.GetPPCState();
    state.gpr[3] = 0;
    state.gpr[4] = kDepth;
    state.pc = kCode;
    auto* jit = dynamic_cast<JitBase*>(system.GetJitInterface().GetJit());
    outcome.blr_cache_before = jit != nullptr && jit->IsBlrCacheEnabled();
    GuestMachine::RunFree(machine, 1'000'000'000'000);
    outcome.blr_cache_after = jit != nullptr && jit->IsBlrCacheEnabled();
    outcome.count = state.gpr[3];
    outcome.pc = state.pc;
  }
  Core::UndeclareAsCPUThread();
  return nullptr;
}
} // namespace

TEST(Jit64StackGuardTest, ADeepBlChainTurnsThePredictionOffAndFinishes)
{
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kThreadStack), 0);
  Outcome outcome;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, &RunDeepChain, &outcome), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_TRUE(outcome.blr_cache_before);
  EXPECT_FALSE(outcome.blr_cache_after);
  EXPECT_EQ(outcome.count, kDepth);
  EXPECT_EQ(outcome.pc, kCode + 16);
}
