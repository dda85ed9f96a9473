#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <utility>

#include "Common/CommonTypes.h"
#include "Core/Debugger/PPCDebugInterface.h"
#include "Core/PowerPC/BreakPoints.h"
#include "Core/PowerPC/ConditionRegister.h"
#include "Core/PowerPC/PPCCache.h"
#include "PPCDecode/Gekko.h"

class CPUCoreBase;
class PointerWrap;

namespace Core
{
class System;
}

namespace CoreTiming
{
struct EventType;
}

namespace PowerPC
{
// Callers written before Gekko.h name the link register through this namespace.
using ::SPR_LR;

// The CPUCore setting's numbers.
enum class CPUCore
{
  Interpreter = 0,
  JIT64 = 1,
  CachedInterpreter = 5,
  StaticRecomp = 6,
};

enum class CoreMode : u32
{
  Interpreter = 0,
  JIT = 1,
};

// Bits of PowerPCState::pending_exceptions.
namespace ExceptionBit
{
constexpr u32 Decrementer = 0x1;
constexpr u32 SystemCall = 0x2;
constexpr u32 External = 0x4;
constexpr u32 DSI = 0x8;
constexpr u32 ISI = 0x10;
constexpr u32 Alignment = 0x20;
constexpr u32 FPUnavailable = 0x40;
constexpr u32 Program = 0x80;
constexpr u32 PerformanceMonitor = 0x100;
// A memory check or an unresolved access stopped the CPU; never delivered to the guest.
constexpr u32 FakeMemcheckHit = 0x200;
} // namespace ExceptionBit

// Bits of PowerPCState::feature_flags (part of a compiled block's key).
enum CPUEmuFeatureFlags : u32
{
  FEATURE_FLAG_MSR_DR = 1 << 0,
  FEATURE_FLAG_MSR_IR = 1 << 1,
  FEATURE_FLAG_PERFMON = 1 << 2,
};

constexpr size_t TLB_SIZE = 128;
constexpr size_t NUM_TLBS = 2;
constexpr size_t TLB_WAYS = 2;
constexpr u32 TLB_TAG_INVALID = 0xFFFFFFFF;
constexpr u32 DATA_TLB_INDEX = 0;
constexpr u32 INST_TLB_INDEX = 1;

// One set of the software TLB; part of the savestate, so the layout is a stored format.
struct TLBEntry
{
  using WayArray = std::array<u32, TLB_WAYS>;

  WayArray tag{TLB_TAG_INVALID, TLB_TAG_INVALID};
  WayArray paddr{};
  WayArray vsid{};
  WayArray pte{};
  u32 recent = 0;

  void Invalidate() { tag.fill(TLB_TAG_INVALID); }
};
static_assert(sizeof(TLBEntry) == 36);

// The complete architectural state of the emulated CPU, in the layout the CPU cores share.
struct PowerPCState
{
  u32 pc = 0;
  u32 npc = 0;
  // Host stack pointer saved by the JIT dispatcher; not reset or saved.
  u8* stored_stack_pointer = nullptr;
  u8* gather_pipe_ptr = nullptr;
  u8* gather_pipe_base_ptr = nullptr;
  std::array<u32, 32> gpr{};
  ConditionRegister cr_fields{};
  u32 msr = 0;
  u32 fpscr = 0;
  u32 feature_flags = 0;
  u32 pending_exceptions = 0;
  // Cycles left in the current scheduler slice; the CPU core counts it down.
  s32 cycles_left = 0;
  u8 xer_ca = 0;
  // OV in bit 0, SO in bit 1.
  u8 xer_so_ov = 0;
  // Byte count in bits 0-6, compare byte in bits 8-15.
  u16 xer_stringctrl = 0;
  u32 reserve_address = 0;
  bool reserve = false;
  bool pagetable_update_pending = false;
  bool m_enable_dcache = false;
  // Generated code moves each register's 16 bytes with aligned vector loads and stores.
  alignas(16) std::array<std::pair<u64, u64>, 32> ps{};
  std::array<u32, 16> sr{};
  std::array<u32, 1024> spr{};
  // Host view that JIT code adds guest addresses to.
  u8* mem_ptr = nullptr;
  u32 pagetable_base = 0;
  u32 pagetable_hashmask = 0;
  std::array<std::array<TLBEntry, TLB_SIZE / TLB_WAYS>, NUM_TLBS> soft_tlb{};
  InstructionCache instruction_cache;
  Cache data_cache;

  PowerPCState() = default;
  PowerPCState(const PowerPCState&) = delete;
  PowerPCState& operator=(const PowerPCState&) = delete;

  u32 GetXER() const
  {
    return static_cast<u32>(xer_stringctrl) | (static_cast<u32>(xer_ca) << XER_CA_SHIFT) |
           (static_cast<u32>(xer_so_ov) << XER_OV_SHIFT);
  }
  void SetXER(u32 new_xer)
  {
    xer_stringctrl = static_cast<u16>(new_xer & 0xFF7F);
    xer_so_ov = static_cast<u8>(new_xer >> XER_OV_SHIFT);
    xer_ca = static_cast<u8>((new_xer >> XER_CA_SHIFT) & 1);
  }
  u32 GetCarry() const { return xer_ca; }
  void SetCarry(u32 ca) { xer_ca = static_cast<u8>(ca & 1); }
  u32 GetXER_SO() const { return xer_so_ov >> 1; }
  void SetXER_SO(bool value) { xer_so_ov |= static_cast<u8>(value) << 1; }
  u32 GetXER_OV() const { return xer_so_ov & 1; }
  // Setting OV also sets the sticky SO.
  void SetXER_OV(bool value)
  {
    xer_so_ov = static_cast<u8>((xer_so_ov & ~XER_OV_MASK) | static_cast<u8>(value));
    SetXER_SO(value);
  }
  u32 GetXER_ByteCount() const { return xer_stringctrl & 0x7F; }

  // Paired-single elements as doubles (bit copies).
  double PS0AsDouble(u32 reg) const { return std::bit_cast<double>(ps[reg].first); }
  double PS1AsDouble(u32 reg) const { return std::bit_cast<double>(ps[reg].second); }
  void SetPS0(u32 reg, double value) { ps[reg].first = std::bit_cast<u64>(value); }
  void SetPS1(u32 reg, double value) { ps[reg].second = std::bit_cast<u64>(value); }

  u64 ReadFullTimeBase() const
  {
    return static_cast<u64>(spr[SPR_TL]) | (static_cast<u64>(spr[SPR_TU]) << 32);
  }
  void WriteFullTimeBase(u64 value)
  {
    spr[SPR_TL] = static_cast<u32>(value);
    spr[SPR_TU] = static_cast<u32>(value >> 32);
  }
};

// Generated code addresses the state by these offsets, from a base register 0x80 bytes into
// it, so the hot fields must stay within the first 256 bytes (one signed byte displacement).
// The caches make the state non-standard-layout; GCC and Clang still lay it out in order.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(PowerPCState, pc) == 0);
static_assert(offsetof(PowerPCState, npc) == 4);
static_assert(offsetof(PowerPCState, stored_stack_pointer) == 8);
static_assert(offsetof(PowerPCState, gather_pipe_ptr) == 16);
static_assert(offsetof(PowerPCState, gather_pipe_base_ptr) == 24);
static_assert(offsetof(PowerPCState, gpr) == 32);
static_assert(offsetof(PowerPCState, cr_fields) == 160);
static_assert(offsetof(PowerPCState, msr) == 224);
static_assert(offsetof(PowerPCState, fpscr) == 228);
static_assert(offsetof(PowerPCState, feature_flags) == 232);
static_assert(offsetof(PowerPCState, pending_exceptions) == 236);
static_assert(offsetof(PowerPCState, cycles_left) == 240);
// One 16-bit store of 0 clears CA, OV and SO together.
static_assert(offsetof(PowerPCState, xer_ca) == 244);
static_assert(offsetof(PowerPCState, xer_so_ov) == 245);
static_assert(offsetof(PowerPCState, xer_stringctrl) == 246);
static_assert(offsetof(PowerPCState, reserve_address) == 248);
static_assert(offsetof(PowerPCState, reserve) == 252);
static_assert(offsetof(PowerPCState, pagetable_update_pending) == 253);
static_assert(offsetof(PowerPCState, m_enable_dcache) == 254);
static_assert(offsetof(PowerPCState, ps) == 256);
static_assert(offsetof(PowerPCState, sr) == 768);
static_assert(offsetof(PowerPCState, spr) == 832);
static_assert(offsetof(PowerPCState, mem_ptr) == 4928);
static_assert(offsetof(PowerPCState, pagetable_base) == 4936);
static_assert(offsetof(PowerPCState, pagetable_hashmask) == 4940);
static_assert(offsetof(PowerPCState, soft_tlb) == 4944);
// The caches follow every register, out of the way of the hot block.
static_assert(offsetof(PowerPCState, instruction_cache) >=
              offsetof(PowerPCState, soft_tlb) + sizeof(PowerPCState::soft_tlb));
static_assert(offsetof(PowerPCState, data_cache) > offsetof(PowerPCState, instruction_cache));
#pragma GCC diagnostic pop
static_assert(alignof(PowerPCState) >= 16);

// Sets the host FPU of the calling thread (the CPU thread) from FPSCR RN and NI.
void RoundingModeUpdated(PowerPCState& ppc_state);
void RecomputeFeatureFlags(PowerPCState& ppc_state);
// Sets or clears only the performance-monitor flag; returns the new flag.
bool UpdatePerfMonitorFlag(PowerPCState& ppc_state);
void UpdatePerformanceMonitor(u32 cycles, u32 num_load_stores, u32 num_fp_inst,
                              PowerPCState& ppc_state);

// Set the FPSCR result class (FPRF) from a result.
void UpdateFPRFDouble(PowerPCState& ppc_state, double value);
void UpdateFPRFSingle(PowerPCState& ppc_state, float value);

class PowerPCManager
{
public:
  explicit PowerPCManager(Core::System& system);
  PowerPCManager(const PowerPCManager&) = delete;
  PowerPCManager& operator=(const PowerPCManager&) = delete;
  ~PowerPCManager();

  void Init(CPUCore cpu_core);
  void Reset();
  void Shutdown();
  void ResetRegisters();
  void DoState(PointerWrap& p);
  void RefreshConfig();

  void SetMode(CoreMode mode);
  CoreMode GetMode() const;
  // Replaces the mode's core until called again with null.
  void InjectCore(CPUCoreBase* core);
  CPUCoreBase* GetCore() const { return m_cpu_core_base; }

  void RunCore();
  void SingleStep();
  const char* GetCoreName() const;

  void CheckExceptions();
  void CheckExternalExceptions();
  // After every change of the MSR.
  void MSRUpdated();
  // True when execution must stop at pc.
  bool CheckInstructionBreakPoint();

  BreakPoints& GetBreakPoints() { return m_breakpoints; }
  MemoryChecks& GetMemChecks() { return m_memchecks; }
  PPCDebugInterface& GetDebugInterface() { return m_debug_interface; }

  // The one operation meant for other threads.
  void ScheduleCacheLineInvalidation(u32 address);

  PowerPCState& GetPPCState() { return m_ppc_state; }
  const PowerPCState& GetPPCState() const { return m_ppc_state; }

private:
  void SelectCoreForMode(CoreMode mode);
  void InitializeCPUCore(CPUCore cpu_core);
  void InvalidateCacheThreadSafe(u64 userdata, s64 cycles_late);

  // The register state comes first: the System hands out its address as the manager's.
  PowerPCState m_ppc_state;
  CPUCoreBase* m_cpu_core_base = nullptr;
  bool m_cpu_core_base_is_injected = false;
  CoreMode m_mode = CoreMode::Interpreter;
  s64 m_registered_config_callback_id = -1;
  CoreTiming::EventType* m_invalidate_cache_thread_safe = nullptr;
  BreakPoints m_breakpoints;
  MemoryChecks m_memchecks;
  PPCDebugInterface m_debug_interface;
  Core::System& m_system;
};

// Entry points for generated code.
void CheckExceptionsFromJIT(PowerPCManager& power_pc);
void CheckExternalExceptionsFromJIT(PowerPCManager& power_pc);
bool CheckBreakPointsFromJIT(PowerPCManager& power_pc);
} // namespace PowerPC
