#pragma once

#include "Common/CommonTypes.h"
#include "Core/PowerPC/Jit64Common/Jit64AsmCommon.h"

class Jit64;

// Entry points of the shared code that every translated block relies on.
struct Jit64RoutineTable : CommonAsmRoutineTable
{
  // Start of "JIT_Loop", called by Jit64::Run.
  const u8* enter_code = nullptr;
  // The same entry without the scheduler's advance, for Jit64::SingleStep.
  const u8* step_code = nullptr;
  // For a return exit whose prediction failed, with the cycles to charge in RDX.
  const u8* dispatcher_mispredicted_blr = nullptr;
  // For exits that have just subtracted their cycles: the flags of that subtraction are live.
  const u8* dispatcher = nullptr;
  const u8* dispatcher_no_timing_check = nullptr;
  // Block lookup only.
  const u8* dispatcher_no_check = nullptr;
  const u8* dispatcher_exit = nullptr;
  // End of a slice: runs the scheduler.
  const u8* do_timing = nullptr;
};

// Generates the dispatcher loop "JIT_Loop" and the common routines into its own region, once at
// start-up and again after every cache clear (at the same addresses).
class Jit64AsmRoutineManager : public CommonAsmRoutines
{
public:
  static constexpr size_t kConstantPoolSize = 4096;

  explicit Jit64AsmRoutineManager(Jit64& jit);

  void Init();
  void Rebuild();
  const Jit64RoutineTable& GetTable() const { return m_table; }

private:
  void Generate();

  Jit64& m_jit;
  Jit64RoutineTable m_table;
  u8* m_constant_pool = nullptr;
};
