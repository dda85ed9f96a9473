#pragma once

// A way of executing guest code: the interpreter, the cached interpreter, the x64 JIT or the
// static recompilation core. The PowerPC manager drives the active one only through this.
class CPUCoreBase
{
public:
  virtual ~CPUCoreBase() = default;
  virtual void Init() = 0;
  virtual void Shutdown() = 0;
  // Drops every compiled block.
  virtual void ClearCache() = 0;
  // Runs guest code until the CPU manager leaves the running state.
  virtual void Run() = 0;
  // Advances the scheduler and executes one unit (an instruction or a block).
  virtual void SingleStep() = 0;
  virtual const char* GetName() const = 0;
};
