#pragma once

// A booted console whose CPU runs in the interpreter: guest memory, BATs over the first
// 256 MiB at 0x80000000, MSR with IR, DR, FP and RI. Code is written at kCodeAddress and run
// one instruction at a time; the test's thread is the CPU thread.

#include <initializer_list>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Core.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestMachine.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Machine/ConsoleFixture.h"

class InterpreterFixture : public ConsoleFixture
{
protected:
  static constexpr u32 kCodeAddress = 0x80003100;
  static constexpr u32 kDataAddress = 0x80100000;

  void SetUp() override;

  // The machine started for each test; the default runs the interpreter.
  virtual GuestMachine::MachineOptions Options() const { return {}; }

  // Writes instruction words at kCodeAddress and points pc at the first.
  void Code(std::initializer_list<u32> words);

  // Runs the instructions one by one; returns the cycles charged.
  u32 Step(u32 count = 1);

  // Runs a single instruction word at kCodeAddress.
  u32 Execute(u32 word);

  u32 ReadWord(u32 address) { return m_memory.Read_U32(address & 0x3FFFFFFF); }
  void WriteWord(u32 address, u32 value) { m_memory.Write_U32(value, address & 0x3FFFFFFF); }
  u8 ReadByte(u32 address) { return m_memory.Read_U8(address & 0x3FFFFFFF); }

  // Back to the boot MSR after an exception was delivered.
  void ResetMSR();
  void EnterUserMode();

  AlertRecorder m_alerts;
  Memory::MemoryManager& m_memory = m_system.GetMemory();
  PowerPC::PowerPCManager& m_power_pc = m_system.GetPowerPC();
  PowerPC::PowerPCState& m_ppc = m_system.GetPPCState();
  Interpreter& m_interpreter = m_system.GetInterpreter();
};

// Instruction word builders.
namespace Asm
{
constexpr u32 D(u32 opcd, u32 d, u32 a, u32 imm)
{
  return (opcd << 26) | (d << 21) | (a << 16) | (imm & 0xFFFF);
}
constexpr u32 X(u32 opcd, u32 d, u32 a, u32 b, u32 xo, u32 rc = 0)
{
  return (opcd << 26) | (d << 21) | (a << 16) | (b << 11) | (xo << 1) | rc;
}
constexpr u32 XO(u32 d, u32 a, u32 b, u32 xo, u32 oe, u32 rc)
{
  return (31u << 26) | (d << 21) | (a << 16) | (b << 11) | (oe << 10) | (xo << 1) | rc;
}
constexpr u32 M(u32 opcd, u32 s, u32 a, u32 sh, u32 mb, u32 me, u32 rc = 0)
{
  return (opcd << 26) | (s << 21) | (a << 16) | (sh << 11) | (mb << 6) | (me << 1) | rc;
}
constexpr u32 B(u32 bo, u32 bi, u32 bd, u32 aa, u32 lk)
{
  return (16u << 26) | (bo << 21) | (bi << 16) | (bd & 0xFFFC) | (aa << 1) | lk;
}
constexpr u32 XL(u32 bo, u32 bi, u32 xo, u32 lk)
{
  return (19u << 26) | (bo << 21) | (bi << 16) | (xo << 1) | lk;
}
constexpr u32 SPR(u32 xo, u32 reg, u32 spr)
{
  return (31u << 26) | (reg << 21) | ((spr & 0x1F) << 16) | ((spr >> 5) << 11) | (xo << 1);
}
constexpr u32 MFSPR(u32 d, u32 spr)
{
  return SPR(339, d, spr);
}
constexpr u32 MTSPR(u32 spr, u32 s)
{
  return SPR(467, s, spr);
}
} // namespace Asm
