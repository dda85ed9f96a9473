/*
 * Boots the console, writes instruction words at kCodeAddress and steps the interpreter over them,
 * summing the cycles each instruction returns.
 */
#include "TestSupport/PowerPC/InterpreterFixture.h"

void InterpreterFixture::SetUp()
{
  ConsoleFixture::SetUp();
  StartMachine(Options());
  m_ppc.pc = kCodeAddress;
}

void InterpreterFixture::Code(std::initializer_list<u32> words)
{
  u32 address = kCodeAddress;
  for (u32 word : words)
  {
    m_memory.Write_U32(word, address & 0x3FFFFFFF);
    address += 4;
  }
  m_ppc.pc = kCodeAddress;
  // The words went straight to memory, so instructions cached from an earlier Code call at this
  // address could otherwise run in their place.
  m_ppc.instruction_cache.Reset(m_system.GetJitInterface());
}

u32 InterpreterFixture::Step(u32 count)
{
  u32 cycles = 0;
  for (u32 i = 0; i < count; ++i)
    cycles += m_interpreter.SingleStepInner();
  return cycles;
}

u32 InterpreterFixture::Execute(u32 word)
{
  Code({word});
  return Step();
}

void InterpreterFixture::ResetMSR()
{
  m_ppc.msr = MSR::FP | MSR::IR | MSR::DR | MSR::RI;
  m_ppc.pending_exceptions = 0;
  m_power_pc.MSRUpdated();
}

void InterpreterFixture::EnterUserMode()
{
  m_ppc.msr |= MSR::PR;
  m_power_pc.MSRUpdated();
}
