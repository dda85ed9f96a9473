#include "GuestMachine.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "Common/Debug/GekkoDisassembler.h"

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/CoreTiming.h"
#include "Core/HW/CPU.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/HW.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/Sram.h"
#include "Core/MemTools.h"
#include "Core/PowerPC/CachedInterpreter/CachedInterpreter.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/JitCommon/JitBase.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestImage.h"
#include "VideoCommon/Backend/AsyncRequests.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Fifo/Fifo.h"
#include "module/StaticRecompContract.h"

namespace GuestMachine
{
namespace
{
constexpr u32 kBranchToSelf = 0x48000000;
// How often a free run looks at where the guest is.
constexpr s64 kWatchInterval = 20000;

// The vectors exceptions are delivered to, with MSR[IP] clear or set.
bool IsExceptionVector(u32 pc)
{
  const u32 offset = pc >= 0xFFF00000 ? pc - 0xFFF00000 : pc;
  return offset >= 0x100 && offset <= 0x1700 && (offset & 0xFF) == 0;
}
} // namespace

Machine::Machine(Core::System& system, const MachineOptions& options)
    : m_system(system), m_options(options)
{
  if (!Config::GetLayer(Config::LayerType::CurrentRun))
  {
    m_own_layer = std::make_shared<Config::Layer>(Config::LayerType::CurrentRun);
    Config::InsertLayer(m_own_layer);
  }
  Config::SetCurrent(Config::MAIN_MMU, options.mmu);
  Config::SetCurrent(Config::MAIN_ACCURATE_CPU_CACHE, options.dcache);
  Config::SetCurrent(Config::MAIN_CPU_CORE, options.core);
  // Guest programs run as fast as the host allows.
  Config::SetCurrent(Config::MAIN_EMULATION_SPEED, 0.0f);

  system.Initialize();
  if (!MemTools::IsExceptionHandlerInstalled())
  {
    MemTools::InstallExceptionHandler();
    m_own_fault_handler = true;
  }
  system.SetIsWii(options.console == Console::Wii);
  if (options.hardware == Hardware::Full)
  {
    // The blocks read the running game's identity; a fresh SRAM image keeps the user's SRAM
    // file out of the run.
    SConfig::Init(system);
    if (!options.game_id.empty())
      SConfig::GetInstance().SetRunningGameMetadata(options.game_id);
    system.SetIsTriforce(options.triforce);
    const Sram sram = SRAM::MakeDefault();
    HW::Init(system, &sram);
    if (options.video)
      StartVideo();
  }
  else
  {
    system.GetCoreTiming().Init();
    system.GetMemory().Init();
    HW::RegisterMMIO(system);
    system.GetGPFifo().Init();
    system.GetPowerPC().Init(options.core);
    system.GetProcessorInterface().m_interrupt_cause = 0;
  }

  m_watch_event = system.GetCoreTiming().RegisterEvent(
      "GuestMachineWatch",
      [this, &event_system = system](u64 deadline, s64)
      {
        PowerPC::PowerPCState& state = event_system.GetPPCState();
        const auto next = event_system.GetMMU().TryReadInstruction(state.pc);
        const bool halted = next.valid && next.hex == kBranchToSelf;
        CoreTiming::CoreTimingManager& core_timing = event_system.GetCoreTiming();
        if (halted || static_cast<u64>(core_timing.GetTicks()) >= deadline)
          event_system.GetCPU().Break();
        else
          core_timing.ScheduleEvent(kWatchInterval, m_watch_event, deadline);
      });

  if (options.boot_translation)
  {
    system.GetPPCState().spr[SPR_HID0] = HID0::ICE | HID0::DCE;
    SetUpBootTranslation(system);
  }
}

void Machine::StartVideo()
{
  // As the emulation start does on a single-core run: requests run inline, the backend lives on
  // this thread, and the "SyncGPUCallback" event drains the FIFO between CPU slices.
  Fifo::AsyncRequests::GetInstance().SetPassthrough(true);
  VideoBackendBase::ActivateBackend("Null");
  m_video_started = g_video_backend && g_video_backend->Initialize(m_system.GetVideoConsole(), {});
  if (m_video_started)
    m_system.GetFifo().RegisterSyncGPUEvent();
}

Machine::~Machine()
{
  if (m_video_started)
    g_video_backend->Shutdown();
  if (m_options.hardware == Hardware::Full)
  {
    HW::Shutdown(m_system);
  }
  else
  {
    m_system.GetPowerPC().Shutdown();
    m_system.GetMemory().Shutdown();
    m_system.GetCoreTiming().Shutdown();
  }
  m_system.SetIsWii(false);
  m_system.GetProcessorInterface().m_interrupt_cause = 0;
  if (m_own_layer)
    Config::RemoveLayer(Config::LayerType::CurrentRun);
  m_system.Initialize();
  if (m_own_fault_handler)
    MemTools::UninstallExceptionHandler();
}

void SetUpBootTranslation(Core::System& system)
{
  PowerPC::PowerPCState& state = system.GetPPCState();
  // 256 MiB blocks, valid in both modes; the lower words give the physical page and access.
  state.spr[SPR_IBAT0U] = 0x80001FFF;
  state.spr[SPR_IBAT0L] = 0x00000002;
  state.spr[SPR_DBAT0U] = 0x80001FFF;
  state.spr[SPR_DBAT0L] = 0x00000002;
  state.spr[SPR_DBAT1U] = 0xC0001FFF;
  state.spr[SPR_DBAT1L] = 0x0000002A;
  system.GetMMU().IBATUpdated();
  system.GetMMU().DBATUpdated();
  state.msr = MSR::FP | MSR::IR | MSR::DR | MSR::RI;
  system.GetPowerPC().MSRUpdated();
}

bool LoadIntoMemory(Core::System& system, const GuestImage& image, std::string& error)
{
  Memory::MemoryManager& memory = system.GetMemory();
  for (const GuestSegment& segment : image.segments)
  {
    const u32 physical = segment.address & 0x3FFFFFFF;
    if (physical >= memory.GetRamSizeReal() ||
        segment.memory_size > memory.GetRamSizeReal() - physical)
    {
      error = fmt::format("segment at {:#010x} ({:#x} bytes) lies outside guest RAM",
                          segment.address, segment.memory_size);
      return false;
    }
    // The file's bytes, then zeros to the segment's end: each byte is written once.
    const u32 file_bytes =
        static_cast<u32>(std::min<size_t>(segment.bytes.size(), segment.memory_size));
    memory.CopyToEmu(physical, segment.bytes.data(), file_bytes);
    memory.Memset(physical + file_bytes, 0, segment.memory_size - file_bytes);
  }
  PowerPC::PowerPCState& state = system.GetPPCState();
  state.pc = image.entry_point;
  state.npc = image.entry_point + 4;
  return true;
}

void StepInterpreterWhile(Core::System& system, s64 ticks, const std::function<bool()>& keep_going)
{
  CoreTiming::CoreTimingManager& core_timing = system.GetCoreTiming();
  Interpreter& interpreter = system.GetInterpreter();
  PowerPC::PowerPCState& ppc = system.GetPPCState();
  const s64 end = core_timing.GetTicks() + ticks;
  while (core_timing.GetTicks() < end && keep_going())
  {
    ppc.cycles_left -= static_cast<s32>(interpreter.SingleStepInner());
    if (ppc.cycles_left <= 0)
      core_timing.Advance();
  }
}

RunResult RunUntilHalt(Core::System& system, u64 budget, bool trace)
{
  PowerPC::PowerPCManager& power_pc = system.GetPowerPC();
  PowerPC::PowerPCState& state = system.GetPPCState();
  PowerPC::MMU& mmu = system.GetMMU();
  // A block-based core runs a whole block per step: count the guest instructions of the block
  // each step enters.
  auto* jit = dynamic_cast<JitBase*>(power_pc.GetCore());
  JitBaseBlockCache* blocks = jit != nullptr ? jit->GetBlockCache() : nullptr;
  RunResult result;
  u64 steps = 0;
  while (true)
  {
    const auto next = mmu.TryReadInstruction(state.pc);
    if (next.valid && next.hex == kBranchToSelf)
    {
      result.reason = StopReason::Halted;
      return result;
    }
    if (steps == budget)
    {
      result.reason = StopReason::BudgetExhausted;
      return result;
    }
    if (trace)
    {
      fmt::print(stderr, "{:08x} {:08x} {}\n", state.pc, next.hex,
                 Common::GekkoDisassembler::Disassemble(next.hex, state.pc));
    }
    // Counted before the step, which may drop the block it runs (a cache flush in it).
    const CachedBlock* block = blocks != nullptr
                                   ? blocks->GetBlockFromStartAddress(state.pc, state.feature_flags)
                                   : nullptr;
    result.instructions += blocks == nullptr ? 1 : block != nullptr ? block->originalSize : 0;
    power_pc.SingleStep();
    ++steps;
    if (IsExceptionVector(state.pc))
    {
      result.reason = StopReason::Exception;
      result.vector = state.pc;
      return result;
    }
  }
}

RunResult RunSlicesUntilHalt(Core::System& system, u64 budget)
{
  PowerPC::PowerPCState& state = system.GetPPCState();
  CoreTiming::CoreTimingManager& core_timing = system.GetCoreTiming();
  PowerPC::PowerPCManager& power_pc = system.GetPowerPC();
  PowerPC::MMU& mmu = system.GetMMU();
  CPUCoreBase* core = power_pc.GetCore();
  auto* cached = dynamic_cast<CachedInterpreter*>(core);
  Interpreter* interpreter = cached == nullptr ? &system.GetInterpreter() : nullptr;
  RunResult result;
  const auto is_branch_to_self = [&]
  {
    const auto word = mmu.TryReadInstruction(state.pc);
    return word.valid && word.hex == kBranchToSelf;
  };
  if (is_branch_to_self())
    return result;
  const auto stopped_at_vector = [&]
  {
    if (!IsExceptionVector(state.pc))
      return false;
    result.reason = StopReason::Exception;
    result.vector = state.pc;
    return true;
  };
  // Where RunUntilHalt stops before a step, these loops stop after it: a block whose last
  // instruction left pc where it was is a branch to itself when the word there is one, and
  // that branch is not counted. The checks come once per block, where the core's own loop
  // looks at the downcount.
  if (interpreter != nullptr)
  {
    while (true)
    {
      core_timing.Advance();
      do
      {
        if (result.instructions >= budget)
        {
          result.reason = StopReason::BudgetExhausted;
          return result;
        }
        const u64 left = budget - result.instructions;
        const u32 ran = interpreter->RunBlock(static_cast<u32>(std::min<u64>(left, ~u32{0})));
        // As a single step does: what the block left pending is delivered at its end.
        if (state.pending_exceptions != 0)
        {
          power_pc.CheckExceptions();
          state.pc = state.npc;
        }
        if (state.pc == interpreter->GetLastPC() && is_branch_to_self())
        {
          result.instructions += ran - 1;
          return result;
        }
        result.instructions += ran;
        if (stopped_at_vector())
          return result;
      } while (state.cycles_left > 0);
    }
  }
  // A cached-interpreter loop comes back to its own start on every pass: the block it ran
  // tells whether it was the branch, and only when it cannot tell is the word fetched.
  u64 blocks = 0;
  while (true)
  {
    core_timing.Advance();
    do
    {
      if (blocks >= budget)
      {
        result.reason = StopReason::BudgetExhausted;
        return result;
      }
      // The core's own loop runs the blocks up to one of these checks.
      const CachedInterpreter::BlockRun run = cached->RunBlocks(budget - blocks);
      blocks += run.blocks;
      if (run.stop == CachedInterpreter::BlockStop::BackToStart)
      {
        const CachedInterpreter::LastBlock last = cached->ClassifyLastBlock();
        if (last == CachedInterpreter::LastBlock::Unknown
                ? is_branch_to_self()
                : last == CachedInterpreter::LastBlock::BranchToSelf)
          return result;
      }
      if (stopped_at_vector())
        return result;
    } while (state.cycles_left > 0);
  }
}

RunResult RunFree(Machine& machine, u64 tick_budget)
{
  Core::System& system = machine.GetSystem();
  CoreTiming::CoreTimingManager& core_timing = system.GetCoreTiming();
  const u64 deadline = static_cast<u64>(core_timing.GetTicks()) + tick_budget;
  core_timing.ScheduleEvent(kWatchInterval, machine.GetWatchEvent(), deadline);
  system.GetCPU().SetStepping(false);
  system.GetPowerPC().RunCore();
  system.GetCPU().SetStepping(true);
  core_timing.RemoveEvent(machine.GetWatchEvent());

  RunResult result;
  const auto next = system.GetMMU().TryReadInstruction(system.GetPPCState().pc);
  result.reason =
      next.valid && next.hex == kBranchToSelf ? StopReason::Halted : StopReason::BudgetExhausted;
  return result;
}

namespace
{
// Where a run on the core's own loop stops: the state after the hook or the budget event.
struct CoreRunStop
{
  bool budget = false;
  // An event a cycle after the budget's: the slice that follows it is one block long, for a core
  // whose loop looks at the CPU's state only at a slice's end (the JIT's dispatcher runs a slice
  // after the scheduler before it looks).
  CoreTiming::EventType* cut = nullptr;
};
CoreRunStop s_core_run_stop;

// The halt answer of a fetch address, kept while a fetch there would read the same word from
// the same instruction-cache line and leave the cache as it is: the MSR, HID0, the instruction
// BATs and the instruction cache unchanged since (a hit on a line already most recently used
// changes nothing). Only words from a cached RAM line reached through a BAT or without
// translation are kept: a word read from memory past the cache follows every store.
struct HaltAnswer
{
  // 1 (unaligned) matches no address.
  u32 pc = 1;
  u32 msr = 0;
  u32 hid0 = 0;
  u32 ibat_epoch = 0;
  u64 icache_epoch = 0;
  bool halt = false;
};

struct HaltAnswers
{
  const PowerPC::PowerPCState* state = nullptr;
  const PowerPC::MMU* mmu = nullptr;
  std::array<HaltAnswer, 64> kept{};
};
HaltAnswers s_halt_answers;

void ForgetHaltAnswers()
{
  Core::System& system = Core::System::GetInstance();
  s_halt_answers.state = &system.GetPPCState();
  s_halt_answers.mmu = &system.GetMMU();
  s_halt_answers.kept.fill({});
}

HaltAnswer& KeptHaltAnswer(u32 pc)
{
  return s_halt_answers.kept[(pc >> 2) % s_halt_answers.kept.size()];
}

// Fetches the word at pc, keeping the answer where the line it came from stays. Out of line,
// so that a kept answer costs no saved registers.
[[gnu::noinline]] bool FetchHaltAnswer(u32 pc)
{
  if (s_halt_answers.state == nullptr)
    ForgetHaltAnswers();
  Core::System& system = Core::System::GetInstance();
  const PowerPC::PowerPCState& state = *s_halt_answers.state;
  PowerPC::MMU& mmu = system.GetMMU();
  const PowerPC::InstructionCache& icache = state.instruction_cache;
  const auto word = mmu.TryReadInstruction(pc);
  const bool halt = word.valid && word.hex == kBranchToSelf;
  const u32 hid0 = state.spr[SPR_HID0];
  const bool line_kept =
      word.valid && word.from_bat && (pc & 3) == 0 && (hid0 & HID0::ICE) != 0 &&
      !icache.disable_icache &&
      system.GetMemory().GetPhysicalRegion(word.physical_address) == Memory::PhysicalRegion::RAM &&
      icache.FindWay(word.physical_address).has_value();
  if (line_kept)
  {
    KeptHaltAnswer(pc) = {.pc = pc,
                          .msr = state.msr,
                          .hid0 = hid0,
                          .ibat_epoch = mmu.GetIBATEpoch(),
                          .icache_epoch = icache.epoch,
                          .halt = halt};
  }
  return halt;
}

bool IsHaltAddress(u32 pc)
{
  // An exception vector is never kept (the fetch below is not asked for one), so a kept answer
  // comes first.
  const PowerPC::PowerPCState* state = s_halt_answers.state;
  const HaltAnswer& kept = KeptHaltAnswer(pc);
  if (state != nullptr && kept.pc == pc && kept.icache_epoch == state->instruction_cache.epoch &&
      kept.msr == state->msr && kept.hid0 == state->spr[SPR_HID0] &&
      kept.ibat_epoch == s_halt_answers.mmu->GetIBATEpoch())
  {
    return kept.halt;
  }
  return IsExceptionVector(pc) || FetchHaltAnswer(pc);
}

// The hook at a halting address: one cycle for the branch, then the CPU stops.
bool Halt(CPUState* ctx)
{
  ctx->cycle_counter -= 1;
  Core::System::GetInstance().GetCPU().Break();
  return true;
}

u32 s_halt_pc = 0;
} // namespace

StaticRecompModuleSource HaltingModuleSource(const std::string& path)
{
  // Answers kept from an earlier machine may match this one's epochs.
  ForgetHaltAnswers();
  StaticRecompModuleSource source;
  source.kind = StaticRecompModuleSource::LibraryPath;
  source.path = path;
  source.pc_filter = [](u32 pc, void*) { return IsHaltAddress(pc); };
  source.hook_handler = [](CPUState* ctx, u32 pc, void*) { return IsHaltAddress(pc) && Halt(ctx); };
  // No chunk is kept off native code for the halting address it holds.
  source.chunk_override = [](u32, u32, void*) { return false; };
  return source;
}

StaticRecompModuleSource HaltAtModuleSource(const std::string& path, u32 halt_pc)
{
  s_halt_pc = halt_pc;
  StaticRecompModuleSource source = HaltingModuleSource(path);
  source.pc_filter = [](u32 pc, void*) { return pc == s_halt_pc; };
  source.hook_handler = [](CPUState* ctx, u32 pc, void*) { return pc == s_halt_pc && Halt(ctx); };
  return source;
}

RunResult RunCoreUntilHalt(Core::System& system, u64 cycles)
{
  ForgetHaltAnswers();
  CoreTiming::CoreTimingManager& core_timing = system.GetCoreTiming();
  // A name of its own per run: the scheduler keeps every event type it was given.
  static u64 s_runs = 0;
  CoreTiming::EventType* cut =
      core_timing.RegisterEvent(fmt::format("GuestMachineBudgetEnd{}", s_runs), [](u64, s64) {});
  CoreTiming::EventType* budget =
      core_timing.RegisterEvent(fmt::format("GuestMachineBudget{}", s_runs++),
                                [&s = system](u64, s64)
                                {
                                  s_core_run_stop.budget = true;
                                  s.GetCPU().Break();
                                  s.GetCoreTiming().ScheduleEvent(1, s_core_run_stop.cut);
                                });
  s_core_run_stop = {.cut = cut};
  core_timing.ScheduleEvent(static_cast<s64>(cycles), budget);
  CPU::CPUManager& cpu = system.GetCPU();
  cpu.SetStepping(false);
  system.GetPowerPC().GetCore()->Run();
  cpu.SetStepping(true);
  core_timing.RemoveEvent(budget);
  core_timing.RemoveEvent(cut);

  const PowerPC::PowerPCState& state = system.GetPPCState();
  RunResult result;
  if (IsExceptionVector(state.pc))
  {
    result.reason = StopReason::Exception;
    result.vector = state.pc;
  }
  else if (IsHaltAddress(state.pc))
  {
    result.reason = StopReason::Halted;
  }
  else
  {
    result.reason = s_core_run_stop.budget ? StopReason::BudgetExhausted : StopReason::Halted;
  }
  return result;
}

RunResult RunJitUntilHalt(Core::System& system, u64 cycles)
{
  // No cycle at all: the halt where pc rests is still found first, as a single step finds it.
  if (cycles == 0)
  {
    const auto word = system.GetMMU().TryReadInstruction(system.GetPPCState().pc);
    RunResult result;
    if (!word.valid || word.hex != kBranchToSelf)
      result.reason = StopReason::BudgetExhausted;
    return result;
  }
  JitBase* jit = system.GetJitInterface().GetJit();
  jit->SetCompileStop(IsHaltAddress);
  const RunResult result = RunCoreUntilHalt(system, cycles);
  jit->SetCompileStop({});
  return result;
}

std::string FormatRegisters(Core::System& system, const RunResult& result)
{
  const PowerPC::PowerPCState& state = system.GetPPCState();
  std::string out;
  out += fmt::format("pc {:08x}\n", state.pc);
  for (u32 i = 0; i < 32; ++i)
    out += fmt::format("r{} {:08x}\n", i, state.gpr[i]);
  for (u32 i = 0; i < 32; ++i)
    out += fmt::format("f{} {:016x} {:016x}\n", i, state.ps[i].first, state.ps[i].second);
  out += fmt::format("cr {:08x}\n", state.cr_fields.Get());
  out += fmt::format("xer {:08x}\n", state.GetXER());
  out += fmt::format("lr {:08x}\n", state.spr[SPR_LR]);
  out += fmt::format("ctr {:08x}\n", state.spr[SPR_CTR]);
  out += fmt::format("fpscr {:08x}\n", state.fpscr);
  out += fmt::format("msr {:08x}\n", state.msr);
  out += fmt::format("srr0 {:08x}\n", state.spr[SPR_SRR0]);
  out += fmt::format("srr1 {:08x}\n", state.spr[SPR_SRR1]);
  out += fmt::format("instructions {}\n", result.instructions);
  return out;
}

std::string FormatMemory(Core::System& system, u32 address, u32 length)
{
  Memory::MemoryManager& memory = system.GetMemory();
  std::string out;
  for (u32 line = 0; line < length; line += 16)
  {
    out += fmt::format("mem {:08x}", address + line);
    for (u32 i = line; i < length && i < line + 16; ++i)
    {
      if (i % 4 == 0)
        out += ' ';
      out += fmt::format("{:02x}", memory.Read_U8((address + i) & 0x3FFFFFFF));
    }
    out += '\n';
  }
  return out;
}
} // namespace GuestMachine
