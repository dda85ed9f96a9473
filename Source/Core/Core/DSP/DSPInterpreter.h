#pragma once

#include <array>

#include "Common/CommonTypes.h"

namespace DSP
{
class DSPCore;
struct DSPState;
} // namespace DSP

namespace DSP::Interpreter
{
// Executes DSP instructions on the core's state record. This part holds the rules every
// instruction relies on: registers by number, accumulators and product, status flags,
// conditions, wrapping address arithmetic and the write-back log of parallel operations.
class Interpreter
{
public:
  explicit Interpreter(DSPCore& core);

  u16 OpReadRegister(int reg);
  void OpStoreRegister(int reg, u16 value);
  void ExtendAccumulatorOnLoad(int reg);

  s64 ReadAccumulator40(int acc) const;
  void WriteAccumulator40(int acc, s64 value);
  u16 ReadAccumulatorMid(int acc) const;
  s64 ReadAX32(int ax) const;
  u16 ReadAXHigh(int ax) const;
  u16 ReadAXLow(int ax) const;
  s64 ReadProduct() const;
  s64 ReadProductRounded() const;
  void WriteProduct(s64 value);

  bool IsSRBitSet(u16 mask) const;
  void SetFlags16(u16 value, bool carry, bool overflow, bool above32);
  void SetFlags40(s64 value, bool carry, bool overflow);
  void SetFlagsAdd(s64 a, s64 b, s64 result);
  void SetFlagsSub(s64 a, s64 b, s64 result);
  void SetLogicZero(bool zero);
  bool TestCondition(u8 condition) const;

  u16 StepAddressRegisterUp(int n) const;
  u16 StepAddressRegisterDown(int n) const;
  u16 AddToAddressRegister(int n, s16 ix) const;
  u16 SubFromAddressRegister(int n, s16 ix) const;

  void LogDeferredWrite(int slot, int reg, u16 value);
  void CommitWriteBackLog();

  void HandleNop(u16 opcode);
  void HandleLoopEnd();

  // One instruction at pc, with its parallel part and the loop-end check.
  void Step();
  // Runs until the budget is spent, the DSP halts or it reaches a known idle loop.
  int RunCycles(int cycles);
  // The DSP thread's loop: no idle skipping, and the CPU's external interrupt taken on the way.
  int RunCyclesThreaded(int cycles);

  // The control word as the CPU sees it; bit 0x0400 clears once the init code's time is up.
  u16 ReadControl();
  // Reset, halt and the INIT sequence (bit 0x0800 cleared) from the CPU side.
  void WriteControl(u16 value);

  DSPState& State() const;

  using Handler = void (*)(Interpreter&, u16);
  static void BuildDispatchTables();

private:
  static constexpr int kWriteBackSlots = 5;

  DSPCore& m_core;
  std::array<u16, kWriteBackSlots> m_write_back_values{};
  std::array<int, kWriteBackSlots> m_write_back_regs{};
};

// A 40-bit value held sign-extended from bit 39.
s64 SignExtend40(s64 value);
// Rounds to a multiple of 0x10000, ties to even.
s64 RoundToEven16(s64 value);
} // namespace DSP::Interpreter
