#pragma once

#include <cstdint>
#include <memory>

#include "Common/CommonTypes.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompModuleSource.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompOptions.h"

class CPUCoreBase;
enum class ExceptionCheckKind : u32;
class JitBase;
class PointerWrap;
struct SContext;

namespace Core
{
class System;
}

namespace PowerPC
{
enum class CPUCore;
}

// The front of the translating CPU cores: creates the configured one and forwards cache
// maintenance to it. Without a translating core every operation does nothing.
class JitInterface
{
public:
  explicit JitInterface(Core::System& system);
  JitInterface(const JitInterface&) = delete;
  JitInterface& operator=(const JitInterface&) = delete;
  ~JitInterface();

  // Replaces the current core by a new one of the given type and initialises it; returns
  // none when this build has no core of that type.
  CPUCoreBase* CreateCore(PowerPC::CPUCore core);
  CPUCoreBase* GetCore() const;
  JitBase* GetJit() const { return m_jit.get(); }
  // For tests and the static core: installs an already built core.
  void SetJit(std::unique_ptr<JitBase> jit);
  // Where the static core takes its module from; only before any core exists.
  void SetStaticRecompModuleSource(const StaticRecompModuleSource& source);
  // The static core's environment options, read by the program's start-up; only before any
  // core exists. Without them the core's diagnostics are off.
  void SetStaticRecompOptions(const StaticRecompOptions& options);
  // Whether the program was started with the environment's request for a perf map of the
  // generated code (Common::JitRegister); the block caches open it when they start.
  void SetPerfMapRequested(bool requested) { m_perf_map_requested = requested; }
  bool IsPerfMapRequested() const { return m_perf_map_requested; }

  void UpdateMemoryBase();
  bool WantsPageTableMappings() const;

  void ClearCache();
  void ClearBlockCache();
  void InvalidateICache(u32 address, u32 size, bool forced);
  void InvalidateICacheLine(u32 address);
  void InvalidateICacheLines(u32 address, u32 count);
  // Has the block at pc compiled again with an exception check after the instruction there.
  void CompileExceptionCheck(ExceptionCheckKind kind);

  // From the fault handler, on the faulting thread: whether the core repaired the fault at the
  // host address (a guest access of its code, or its stack guard) so that execution goes on.
  bool HandleFault(uintptr_t access_address, SContext* ctx);
  bool HandleStackFault();

  void DoState(PointerWrap& p);
  void Shutdown();

private:
  std::unique_ptr<JitBase> m_jit;
  StaticRecompModuleSource m_static_recomp_source;
  StaticRecompOptions m_static_recomp_options;
  bool m_perf_map_requested = false;
  Core::System& m_system;
};
