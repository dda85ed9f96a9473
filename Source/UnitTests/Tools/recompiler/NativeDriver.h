#pragma once

// Runs a guest program through a recompiled module's execute entry on the static core's
// context, one dispatch after the other, with the core's own state copies and memory
// callbacks. An instruction the module hands back runs in the interpreter; a chunk whose guest
// code an icbi may have changed runs in the interpreter from then on. It stands in for the
// static core's dispatch loop in the generator's tests.

#include <cstring>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PPCCache.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/System.h"

class NativeDriver
{
public:
  struct Result
  {
    bool halted = false;
    u64 native_dispatches = 0;
    u64 interpreted_steps = 0; // outside native code
    u64 handed_back = 0;       // instructions the module gave to interpret_fn
    u64 exceptions = 0;
  };

  NativeDriver(Core::System& system, StaticRecompCore& core) : m_system(system), m_core(core)
  {
    s_driver = this;
    m_record = core.GetModuleRecord();
    m_dirty.assign(m_record->chunk_count, false);
    CPUState& ctx = core.GetContext();
    ctx.interpret_fn = &NativeDriver::Interpret;
    ctx.cache_op_fn = &NativeDriver::CacheOp;
  }
  ~NativeDriver() { s_driver = nullptr; }

  Result Run(u64 max_dispatches)
  {
    Result result;
    m_result = &result;
    m_core.RefreshMemoryBases();
    m_core.SyncContextFromState();
    CPUState& ctx = m_core.GetContext();
    for (u64 n = 0; n < max_dispatches; ++n)
    {
      const u32 pc = ctx.pc;
      if (ReadCode(pc) == 0x48000000)
      {
        result.halted = true;
        break;
      }
      const int chunk = ChunkOf(pc);
      if (chunk < 0 || m_dirty[chunk])
      {
        StepInterpreter(pc);
        ++result.interpreted_steps;
        continue;
      }
      m_record->execute(&ctx, pc);
      ++result.native_dispatches;
      ctx.cycle_counter = 0;
      if (ctx.raised_exceptions != 0)
      {
        ++result.exceptions;
        ctx.raised_exceptions = 0;
        ctx.program_reason = 0;
      }
    }
    m_core.SyncStateFromContext();
    m_result = nullptr;
    return result;
  }

private:
  u32 ReadCode(u32 pc) const { return m_system.GetMMU().TryReadInstruction(pc).hex; }

  int ChunkOf(u32 pc) const
  {
    for (u32 c = 0; c < m_record->chunk_count; ++c)
    {
      if (pc >= m_record->chunk_ranges[c].begin && pc < m_record->chunk_ranges[c].end &&
          (pc & 3) == 0)
        return static_cast<int>(c);
    }
    return -1;
  }

  void StepInterpreter(u32 pc)
  {
    m_core.SyncStateFromContext();
    PowerPC::PowerPCState& state = m_system.GetPPCState();
    state.pc = pc;
    state.npc = pc + 4;
    m_system.GetInterpreter().SingleStepInner();
    if (state.pending_exceptions != 0)
      m_system.GetPowerPC().CheckExceptions();
    m_core.SyncContextFromState();
  }

  static void Interpret(CPUState*, u32, u32 pc)
  {
    ++s_driver->m_result->handed_back;
    s_driver->StepInterpreter(pc);
  }

  static void CacheOp(CPUState*, u8 kind, u32 ea, u32)
  {
    if (kind != STATICRECOMP_CACHE_ICBI)
      return;
    NativeDriver& d = *s_driver;
    d.m_system.GetPPCState().instruction_cache.Invalidate(d.m_system.GetMemory(),
                                                          d.m_system.GetJitInterface(), ea);
    const int chunk = d.ChunkOf(ea & ~31u);
    if (chunk >= 0)
      d.m_dirty[chunk] = true;
  }

  static inline NativeDriver* s_driver = nullptr;
  Core::System& m_system;
  StaticRecompCore& m_core;
  const StaticRecompModuleDescriptor* m_record = nullptr;
  std::vector<bool> m_dirty;
  Result* m_result = nullptr;
};
