#pragma once

#include <memory>

#include "Common/CommonTypes.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompModuleSource.h"

class CPUCoreBase;
class JitBase;
class PointerWrap;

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
  CPUCoreBase* InitJitCore(PowerPC::CPUCore core);
  CPUCoreBase* GetCore() const;
  JitBase* GetJit() const { return m_jit.get(); }
  // For tests and the static core: installs an already built core.
  void SetJit(std::unique_ptr<JitBase> jit);
  // Where the static core takes its module from; only before any core exists.
  void SetStaticRecompModuleSource(const StaticRecompModuleSource& source);

  void UpdateMemoryBase();
  bool WantsPageTableMappings() const;

  void ClearCache();
  void ClearBlockCache();
  void InvalidateICache(u32 address, u32 size, bool forced);
  void InvalidateICacheLine(u32 address);
  void InvalidateICacheLines(u32 address, u32 count);

  void DoState(PointerWrap& p);
  void Shutdown();

private:
  std::unique_ptr<JitBase> m_jit;
  StaticRecompModuleSource m_static_recomp_source;
  Core::System& m_system;
};
