/*
 * Checks native code against the interpreter, one dispatch at a time. Begin saves the registers
 * and starts logging the bytes and device accesses that native code touches; End stops the log and
 * hands over to Check. Check rewinds memory, replays the same stretch in the interpreter, compares
 * both outcomes and puts native code's results back. Native registers stay in m_context while the
 * replay works on m_ppc_state. Configure must have enabled the check first, because Begin calls
 * the module's journal function without testing it.
 */
#include "Core/PowerPC/StaticRecomp/StaticRecompLockstep.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "Common/Logging/Log.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompOptions.h"
#include "Core/System.h"

namespace
{
constexpr u32 kRamBase = 0x80000000;
// Native code may charge less than the interpreter by this much before it counts.
constexpr s64 kUnderchargeSlack = 1200;

// A relative b or bc whose target is `target`.
bool IsBranchTo(u32 word, u32 address, u32 target)
{
  // The word 0x4200FFF8 at 0x80003010 is a bc with displacement -8, so it matches target
  // 0x80003008. Bit 1 marks an absolute address and rules the word out.
  const u32 primary = word >> 26;
  if ((word & 2) != 0)
    return false;
  s32 displacement;
  if (primary == 16)
    displacement = static_cast<s16>(word & 0xFFFC);
  else if (primary == 18)
    displacement = static_cast<s32>((word & 0x03FFFFFC) << 6) >> 6;
  else
    return false;
  return address + static_cast<u32>(displacement) == target;
}

// A call that links (b/bc/bclr/bcctr with LK set): the next word is a return address.
bool IsLinkingBranch(u32 word)
{
  const u32 primary = word >> 26;
  if ((word & 1) == 0)
    return false;
  if (primary == 16 || primary == 18)
    return true;
  // In primary 19 the extended opcode tells bclr (16) from bcctr (528): 0x4E800021 gives 16 and
  // 0x4E800421 gives 528.
  const u32 extended = (word >> 1) & 0x3FF;
  return primary == 19 && (extended == 16 || extended == 528);
}

bool SameAccess(const StaticRecompLockstep::Access& a, const StaticRecompLockstep::Access& b)
{
  // The top four address bits are ignored, so an access at 0xCC006000 equals one at 0x0C006000.
  if (((a.address ^ b.address) & 0x0FFFFFFF) != 0 || a.size != b.size)
    return false;
  // A size of 1 gives the mask 0xFF and 2 gives 0xFFFF. Sizes from 4 up are kept apart because a
  // shift by 32 bits is undefined.
  const u32 mask = a.size < 4 ? (1u << (8 * a.size)) - 1 : 0xFFFFFFFF;
  return ((a.value ^ b.value) & mask) == 0;
}

u32 MaskedValue(const StaticRecompLockstep::Access& a)
{
  return a.size < 4 ? a.value & ((1u << (8 * a.size)) - 1) : a.value;
}
} // namespace

StaticRecompLockstep::StaticRecompLockstep(StaticRecompCore& core) : m_core(core) {}

// Prints the totals of an enabled check, then takes the journal callback out of the module, which
// would otherwise keep a pointer to this object.
StaticRecompLockstep::~StaticRecompLockstep()
{
  if (m_enabled == 0)
    return;
  std::fprintf(stderr,
               "[lockstep] summary: checks=%" PRIu64 " reports=%" PRIu64
               " skipped_fallback=%" PRIu64 " skipped_zero=%" PRIu64 " cap_hits=%" PRIu64
               " filtered=%" PRIu64 " undercharges=%" PRIu64 " max_deficit=%" PRId64
               " distinct_pcs=%zu\n",
               m_checks, m_reports, m_skipped_fallback, m_skipped_zero, m_cap_hits, m_filtered,
               m_undercharges, m_max_deficit, m_seen_pcs.size());
  if (m_journal_fn != nullptr)
    m_journal_fn(nullptr, nullptr);
}

// Leaves the check off unless a module is loaded and exports the journal function. Without the
// journal, memory could not be rewound for the replay.
void StaticRecompLockstep::Configure(const StaticRecompLockstepOptions& options)
{
  if (!options.enabled)
    return;
  if (m_core.m_module_record == nullptr)
  {
    ERROR_LOG_FMT(POWERPC, "StaticRecomp: LOCKSTEP requested but no module loaded; ignored.");
    return;
  }
  m_journal_fn =
      m_core.m_module_library == nullptr
          ? nullptr
          : reinterpret_cast<StaticRecompSetJournalFn>(
                m_core.m_module_library->GetSymbolAddress(STATICRECOMP_SET_JOURNAL_EXPORT));
  if (m_journal_fn == nullptr)
  {
    std::fputs("[lockstep] module lacks " STATICRECOMP_SET_JOURNAL_EXPORT
               " export; lockstep DISABLED (rebuild the module).\n",
               stderr);
    return;
  }
  // Set after the export was found, so an enabled check implies a usable m_journal_fn.
  m_enabled = 1;
  m_start_dispatch = options.start_dispatch;
  m_limit_dispatch = options.limit_dispatch;
  m_filter = options.filter;
  m_no_dedup = options.no_dedup ? 1 : 0;
  m_max_reports = options.max_reports;
  m_step_cap = options.step_cap;
  m_trace_pc = options.trace_pc;
  m_repeat_pc = options.repeat_pc;
  m_whitelist = options.whitelist;
  std::fprintf(stderr,
               "[lockstep] ENABLED: start=%" PRIu64 " limit=%" PRIu64 " maxreport=%" PRIu64
               " stepcap=%d whitelist=%zu\n",
               m_start_dispatch, m_limit_dispatch, m_max_reports, m_step_cap, m_whitelist.size());
}

// Picks the dispatches to check. By default each entry address is checked once; the no-dedup
// option lifts that for all addresses and m_repeat_pc for one.
bool StaticRecompLockstep::ShouldCheck(u32 pc) const
{
  const u64 n = m_core.m_native_dispatches;
  // The window is half open: start 100 and limit 200 cover counts 100 to 199. A limit of 0 means
  // no end.
  if (m_enabled == 0 || n < m_start_dispatch || (m_limit_dispatch != 0 && n >= m_limit_dispatch))
    return false;
  if (m_no_dedup != 0 || pc == m_repeat_pc)
    return true;
  return !m_seen_pcs.contains(pc);
}

// Gives a region's host memory and its size. The logs hold offsets from this base, not guest
// addresses.
u8* StaticRecompLockstep::RegionBase(int region, u32* size) const
{
  const Memory::MemoryManager& memory = m_core.m_system.GetMemory();
  switch (region)
  {
  case kRam:
    *size = m_core.m_context.ram_size;
    return m_core.m_context.ram_base;
  case kLockedCache:
    *size = memory.GetL1Cache() != nullptr ? memory.GetL1CacheSize() : 0;
    return memory.GetL1Cache();
  default:
    *size = memory.GetFakeVMEM() != nullptr ? memory.GetFakeVMemSize() : 0;
    return memory.GetFakeVMEM();
  }
}

// Saves bytes as they were before a write, so it has to run before the memory changes. Bytes past
// the region's end are left out.
void StaticRecompLockstep::RecordPreImage(int region, std::map<u32, u8>& pre, u32 offset, u32 size)
{
  u32 region_size = 0;
  const u8* base = RegionBase(region, &region_size);
  if (base == nullptr)
    return;
  // Counted in 64 bits so that a range near the top of the 32-bit offsets does not wrap.
  for (u64 o = offset; o < u64{offset} + size; ++o)
  {
    // try_emplace keeps the first value stored, so a byte written several times still has its
    // content from the start of the run.
    if (o < region_size)
      pre.try_emplace(static_cast<u32>(o), base[o]);
  }
}

// Static, with the object passed as user, since the module and the memory hooks take plain
// function pointers. The wrappers below differ in region and in whether native code or the replay
// is writing.
void StaticRecompLockstep::RecordNativeWrite(u32 offset, u32 size, void* user)
{
  auto* self = static_cast<StaticRecompLockstep*>(user);
  self->RecordPreImage(kRam, self->m_regions[kRam].native_pre, offset, size);
}

void StaticRecompLockstep::RecordNativeLockedCacheWrite(u32 offset, u32 size, void* user)
{
  auto* self = static_cast<StaticRecompLockstep*>(user);
  self->RecordPreImage(kLockedCache, self->m_regions[kLockedCache].native_pre, offset, size);
}

void StaticRecompLockstep::RecordNativeVmemWrite(u32 offset, u32 size, void* user)
{
  auto* self = static_cast<StaticRecompLockstep*>(user);
  self->RecordPreImage(kVmem, self->m_regions[kVmem].native_pre, offset, size);
}

void StaticRecompLockstep::RecordReplayRamWrite(u32 offset, u32 size, void* user)
{
  auto* self = static_cast<StaticRecompLockstep*>(user);
  self->RecordPreImage(kRam, self->m_regions[kRam].replay_pre, offset, size);
}

void StaticRecompLockstep::RecordReplayLockedCacheWrite(u32 offset, u32 size, void* user)
{
  auto* self = static_cast<StaticRecompLockstep*>(user);
  self->RecordPreImage(kLockedCache, self->m_regions[kLockedCache].replay_pre, offset, size);
}

void StaticRecompLockstep::RecordReplayVmemWrite(u32 offset, u32 size, void* user)
{
  auto* self = static_cast<StaticRecompLockstep*>(user);
  self->RecordPreImage(kVmem, self->m_regions[kVmem].replay_pre, offset, size);
}

// Keeps native code's device accesses in order: writes to be compared, reads to be fed to the
// replay.
void StaticRecompLockstep::RecordNativeAccess(bool write, u32 address, u32 value, u32 size)
{
  (write ? m_native_mmio_writes : m_native_mmio_reads).push_back({address, value, size});
}

void StaticRecompLockstep::RecordMMIOAccess(u32 address, u64 value, u32 size, void* user)
{
  auto* self = static_cast<StaticRecompLockstep*>(user);
  self->m_replay_mmio_writes.push_back({address, static_cast<u32>(value), size});
}

// Answers the replay's device reads with the values native code got, in the same order, so both
// sides work from equal input.
u64 StaticRecompLockstep::ReplayMMIORead(u32 address, u32, void* user)
{
  auto* self = static_cast<StaticRecompLockstep*>(user);
  if (self->m_replay_read_index >= self->m_native_mmio_reads.size())
  {
    // The replay asked for more reads than native code made. It gets 0, and the flag puts the
    // divergence in the report.
    self->m_replay_read_diverged = 1;
    return 0;
  }
  const Access& record = self->m_native_mmio_reads[self->m_replay_read_index++];
  // A read from a different address still uses up the next record; the flag tells Compare that the
  // sequences parted.
  if (((record.address ^ address) & 0x0FFFFFFF) != 0)
    self->m_replay_read_diverged = 1;
  return record.value;
}

// Must run right before the native dispatch, and End right after it, so that the logs cover
// exactly that stretch.
void StaticRecompLockstep::Begin(const CPUState& context)
{
  m_entry_pc = context.pc;
  m_snapshot = context;
  for (RegionLog& region : m_regions)
    region = {};
  m_native_mmio_writes.clear();
  m_replay_mmio_writes.clear();
  m_native_mmio_reads.clear();
  m_recording = 1;
  m_interpreted = 0;
  // Stores in the module's own code come through the journal, those through the MMU by the hooks
  // below. A byte seen by both keeps its first value.
  m_journal_fn(&StaticRecompLockstep::RecordNativeWrite, this);
  PowerPC::MemoryHooks& hooks = m_core.m_mmu.GetMemoryHooks();
  hooks.ram_write_observer = &StaticRecompLockstep::RecordNativeWrite;
  hooks.ram_write_context = this;
  hooks.l1_write_observer = &StaticRecompLockstep::RecordNativeLockedCacheWrite;
  hooks.l1_write_context = this;
  hooks.vmem_write_observer = &StaticRecompLockstep::RecordNativeVmemWrite;
  hooks.vmem_write_context = this;
}

void StaticRecompLockstep::RemoveHooks()
{
  m_core.m_mmu.GetMemoryHooks() = {};
}

// Logging has to stop before Check, whose rewinding and replay would otherwise count as native
// writes.
void StaticRecompLockstep::End(const CPUState& context)
{
  m_recording = 0;
  m_journal_fn(nullptr, nullptr);
  RemoveHooks();
  // Marked as seen even when Check then skips the dispatch, so ShouldCheck does not select this
  // address again by default.
  m_seen_pcs.insert(m_entry_pc);
  Check(m_entry_pc, context.pc, m_snapshot);
}

// Sends the replay's device accesses to the logs, and keeps its memory writes in replay_pre, apart
// from native code's. The time base is that of the snapshot, so both runs start from the same
// clock.
void StaticRecompLockstep::InstallReplayHooks(const CPUState& snapshot)
{
  PowerPC::MemoryHooks& hooks = m_core.m_mmu.GetMemoryHooks();
  hooks.mmio_write = &StaticRecompLockstep::RecordMMIOAccess;
  hooks.mmio_write_context = this;
  hooks.mmio_read = &StaticRecompLockstep::ReplayMMIORead;
  hooks.mmio_read_context = this;
  hooks.ram_write_observer = &StaticRecompLockstep::RecordReplayRamWrite;
  hooks.ram_write_context = this;
  hooks.l1_write_observer = &StaticRecompLockstep::RecordReplayLockedCacheWrite;
  hooks.l1_write_context = this;
  hooks.vmem_write_observer = &StaticRecompLockstep::RecordReplayVmemWrite;
  hooks.vmem_write_context = this;
  hooks.replay = true;
  hooks.replay_time_base = snapshot.tb;
}

std::string StaticRecompLockstep::Compare(u32) const
{
  const CPUState& n = m_core.m_context;
  const PowerPC::PowerPCState& s = m_core.m_ppc_state;
  std::string text;
  const auto reg = [&text](const std::string& name, u64 native, u64 replayed)
  {
    if (native != replayed)
      text += fmt::format(" {}:N={:#x},I={:#x}", name, native, replayed);
  };
  for (u32 i = 0; i < 32; ++i)
    reg(fmt::format("r{}", i), n.gpr[i], s.gpr[i]);
  for (u32 i = 0; i < 32; ++i)
  {
    reg(fmt::format("f{}", i), n.ps0[i], s.ps[i].first);
    reg(fmt::format("ps1_{}", i), n.ps1[i], s.ps[i].second);
  }
  reg("lr", n.lr, s.spr[SPR_LR]);
  reg("ctr", n.ctr, s.spr[SPR_CTR]);
  reg("cr", n.cr, s.cr_fields.Get());
  reg("xer", n.xer, s.GetXER());
  reg("fpscr", n.fpscr, s.fpscr);
  reg("msr", n.msr, s.msr);
  reg("srr0", n.srr0, s.spr[SPR_SRR0]);
  reg("srr1", n.srr1, s.spr[SPR_SRR1]);
  reg("pc", n.pc, s.pc);

  static constexpr const char* kFormats[kRegionCount] = {" mem[{:#010x}]:N={:#04x},I={:#04x}",
                                                         " lc[{:#010x}]:N={:#04x},I={:#04x}",
                                                         " vmem[{:#08x}]:N={:#04x},I={:#04x}"};
  static constexpr u32 kAddressBase[kRegionCount] = {kRamBase, 0xE0000000, 0};
  for (int r = 0; r < kRegionCount; ++r)
  {
    u32 size = 0;
    const u8* base = RegionBase(r, &size);
    if (base == nullptr)
      continue;
    // Native code's final bytes come from the log, because the replay has since written over the
    // same memory.
    for (const auto& [offset, native] : m_regions[r].native_final)
    {
      if (offset < size && base[offset] != native)
      {
        text +=
            fmt::format(fmt::runtime(kFormats[r]), kAddressBase[r] + offset, native, base[offset]);
      }
    }
  }

  // With unequal counts a pairwise comparison would be misleading, so both sequences are listed by
  // address and size.
  if (m_native_mmio_writes.size() != m_replay_mmio_writes.size())
  {
    text +=
        fmt::format(" mmio#:N={},I={}", m_native_mmio_writes.size(), m_replay_mmio_writes.size());
    for (const Access& a : m_native_mmio_writes)
      text += fmt::format(" N@{:#010x}/{}", a.address, a.size);
    for (const Access& a : m_replay_mmio_writes)
      text += fmt::format(" I@{:#010x}/{}", a.address, a.size);
  }
  else
  {
    for (std::size_t i = 0; i < m_native_mmio_writes.size(); ++i)
    {
      const Access& a = m_native_mmio_writes[i];
      const Access& b = m_replay_mmio_writes[i];
      if (!SameAccess(a, b))
      {
        text += fmt::format(" mmio[{}]:N={:#x}={:#x}/{},I={:#x}={:#x}/{}", i, a.address,
                            MaskedValue(a), a.size, b.address, MaskedValue(b), b.size);
      }
    }
  }
  if (m_replay_read_diverged != 0)
    text += " mmio-read-seq-divergence";
  return text;
}

// Replays the dispatch from entry to end and reports differences. Memory, MSR, cycle budget and
// pending exceptions are put back afterwards, so the game goes on with native code's results.
void StaticRecompLockstep::Check(u32 entry, u32 end, const CPUState& snapshot)
{
  ++m_checks;
  // Part of this dispatch already ran in the interpreter, so it is counted as skipped and not
  // compared.
  if (m_interpreted != 0)
  {
    ++m_skipped_fallback;
    return;
  }
  // The counter falls as native code charges cycles: -90 means 90 cycles. With no charge there is
  // no length to hold the replay against.
  const s64 native_cycles = -m_core.m_context.cycle_counter;
  if (native_cycles <= 0)
  {
    ++m_skipped_zero;
    return;
  }

  // Memory back to the snapshot's time, keeping native code's results.
  for (int r = 0; r < kRegionCount; ++r)
  {
    u32 size = 0;
    u8* base = RegionBase(r, &size);
    if (base == nullptr)
      continue;
    RegionLog& log = m_regions[r];
    // The final bytes must be collected before the next loop overwrites them with the earlier
    // contents.
    log.native_final.clear();
    for (const auto& [offset, pre] : log.native_pre)
      log.native_final[offset] = offset < size ? base[offset] : pre;
    for (const auto& [offset, pre] : log.native_pre)
    {
      if (offset < size)
        base[offset] = pre;
    }
  }

  Core::System& system = m_core.m_system;
  PowerPC::PowerPCState& state = m_core.m_ppc_state;
  PowerPC::PowerPCManager& power_pc = system.GetPowerPC();
  // Saved before the snapshot is copied in, because the replay changes all three.
  const u32 saved_msr = state.msr;
  const s32 saved_downcount = state.cycles_left;
  const u32 saved_exceptions = state.pending_exceptions;
  snapshot.CopyToPowerPCState(state);
  // An exception left pending from before would end the replay after its first step.
  state.pending_exceptions = 0;
  state.msr = snapshot.msr;
  // State derived from the MSR has to follow the value just written, or the replay would run under
  // the old mode.
  power_pc.MSRUpdated();
  PowerPC::RoundingModeUpdated(state);

  m_replay_read_index = 0;
  m_replay_read_diverged = 0;
  InstallReplayHooks(snapshot);

  const bool tracing = m_trace_pc != 0 && entry == m_trace_pc;
  const u8* ram = m_core.m_context.ram_base;
  const u32 ram_size = m_core.m_context.ram_size;
  if (tracing)
  {
    std::fprintf(
        stderr, "[ls-trace] ENTRY r3=0x%08X r4=0x%08X r5=0x%08X r13=0x%08X charge=%" PRId64 "\n",
        snapshot.gpr[3], snapshot.gpr[4], snapshot.gpr[5], snapshot.gpr[13], native_cycles);
    for (const u32 r : {3u, 4u})
    {
      const u32 value = snapshot.gpr[r];
      // The limits keep the subtraction of the RAM base below from wrapping; other values are not
      // pointers this trace can follow.
      if (value < 0x80000000 || value > 0x8FFFFFFF)
        continue;
      std::fprintf(stderr, "[ls-trace] entry %s=0x%08X bytes:", r == 3 ? "r3" : "r4", value);
      for (u32 k = 0; k < 20 && ram != nullptr; ++k)
      {
        const u64 offset = u64{value - kRamBase} + k;
        if (offset < ram_size)
          std::fprintf(stderr, " %02X", ram[offset]);
      }
      std::fputs("\n", stderr);
    }
  }

  // Native code that stopped at a loop head may have run the loop several times. A return
  // address is the same: recursive calls pass it once per level before the dispatch ends there.
  bool loop = false;
  if (end >= kRamBase + 4 && ram != nullptr && u64{end} - kRamBase + 4 <= ram_size)
  {
    // Looks at the word just before end: a linking branch there makes end a return address.
    const u8* p = ram + (end - 4 - kRamBase);
    loop = IsLinkingBranch((u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | p[3]);
  }
  if (!loop && end >= kRamBase && ram != nullptr)
  {
    // Looks up to 2047 words past end for a relative branch back to it, which makes end a loop
    // head. The scan stops at the end of RAM.
    for (u32 k = 1; k < 2048 && !loop; ++k)
    {
      const u64 address = u64{end} + 4 * k;
      const u64 offset = address - kRamBase;
      if (address > 0xFFFFFFFF || offset + 4 > ram_size)
        break;
      const u8* p = ram + offset;
      const u32 word = (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | p[3];
      loop = IsBranchTo(word, static_cast<u32>(address), end);
    }
  }

  Interpreter& interpreter = system.GetInterpreter();
  s64 interpreter_cycles = 0;
  int steps = 0;
  if (m_step_cap >= 1)
  {
    while (true)
    {
      const u32 pc = state.pc;
      interpreter_cycles += interpreter.SingleStepInner();
      ++steps;
      if (tracing)
      {
        std::fprintf(stderr,
                     "[ls-trace] step %d: pc=0x%08X r3=0x%08X r4=0x%08X r5=0x%08X r13=0x%08X "
                     "msr=0x%08X xer=0x%08X cr=0x%08X lr=0x%08X ctr=0x%08X\n",
                     steps, pc, state.gpr[3], state.gpr[4], state.gpr[5], state.gpr[13], state.msr,
                     state.GetXER(), state.cr_fields.Get(), state.spr[SPR_LR], state.spr[SPR_CTR]);
      }
      // At a loop head the first arrival may be too early. If native code charged 90 cycles for
      // three passes of 30, the replay goes past end at 30 and 60 and stops at 90.
      if (state.pc == end && (!loop || interpreter_cycles >= native_cycles))
        break;
      // An exception ends the replay at once, and the cap keeps a replay that never gets to end
      // from running on forever.
      if (state.pending_exceptions != 0 || steps >= m_step_cap)
        break;
    }
  }
  // Removed before anything else accesses memory, so that later device accesses reach the devices
  // again.
  RemoveHooks();

  const bool reached = state.pc == end && state.pending_exceptions == 0;
  // The replay missed end because an exception came up. Running out of steps without one proves
  // nothing, and is counted as a cap hit without a comparison.
  const bool control_flow = !reached && (state.pending_exceptions != 0 || steps < m_step_cap);
  std::string text;
  bool undercharge = false;
  if (reached)
  {
    // If native code charged 5000 cycles, the interpreter may take up to 6200; 6201 counts. Loops
    // are exempt, since their pass count was itself chosen by the cycles.
    undercharge = interpreter_cycles > native_cycles + kUnderchargeSlack && !loop;
    text = Compare(state.pc);
  }
  else if (control_flow)
  {
    text = fmt::format(" CTRLFLOW:N_end={:#010x},I_pc={:#010x},steps={},N_cyc={},I_cyc={}", end,
                       state.pc, steps, native_cycles, interpreter_cycles);
  }
  else
  {
    ++m_cap_hits;
  }

  if (reached || control_flow)
  {
    bool reported = false;
    if (!text.empty() && !m_whitelist.contains(entry))
    {
      reported = true;
      // The filter is matched against the difference text, so it can pick out a register or memory
      // region by its label.
      if (!m_filter.empty() && text.find(m_filter) == std::string::npos)
      {
        ++m_filtered;
      }
      else
      {
        ++m_reports;
        // A limit of 0 prints every report. Past the limit they are still counted for the summary.
        if (m_max_reports == 0 || m_reports <= m_max_reports)
        {
          std::fprintf(stderr, "[lockstep] DIVERGE #%" PRIu64 " entry=0x%08X end=0x%08X:%s\n",
                       m_reports, entry, end, text.c_str());
        }
      }
    }
    if (!reported && undercharge)
    {
      ++m_undercharges;
      const s64 deficit = interpreter_cycles - native_cycles;
      m_max_deficit = std::max(m_max_deficit, deficit);
      // The first 64 are printed; the rest go into the count and the largest deficit.
      if (m_undercharges <= 64)
      {
        std::fprintf(stderr,
                     "[lockstep] UNDERCHARGE #%" PRIu64 " entry=0x%08X end=0x%08X: N_cyc=%" PRId64
                     " I_cyc=%" PRId64 " deficit=%" PRId64 " (regs/mem exact)\n",
                     m_undercharges, entry, end, native_cycles, interpreter_cycles, deficit);
      }
    }
  }

  // Memory back to native code's results.
  for (int r = 0; r < kRegionCount; ++r)
  {
    u32 size = 0;
    u8* base = RegionBase(r, &size);
    if (base == nullptr)
      continue;
    // Undoes the replay's writes first, then lays native code's bytes on top. In the opposite
    // order the old contents would cover native results wherever both sides wrote.
    for (const auto& [offset, pre] : m_regions[r].replay_pre)
      base[offset] = pre;
    for (const auto& [offset, final_byte] : m_regions[r].native_final)
    {
      if (offset < size)
        base[offset] = final_byte;
    }
  }

  // Only these three fields are put back here. The state's general registers keep the replay's
  // values, while native code's are in m_context.
  state.msr = saved_msr;
  power_pc.MSRUpdated();
  state.cycles_left = saved_downcount;
  state.pending_exceptions = saved_exceptions;
  if (m_core.m_module_record != nullptr && m_core.m_module_record->update_fpscr_summary != nullptr)
    m_core.m_module_record->update_fpscr_summary(&m_core.m_context);
}
