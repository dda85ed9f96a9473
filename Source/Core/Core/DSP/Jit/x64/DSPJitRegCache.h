#pragma once

#include <array>
#include <cstddef>

#include "Common/CommonTypes.h"
#include "Common/x64/x64Emitter.h"

namespace DSP::JIT::x64
{
class DSPEmitter;

enum class RegisterExtension
{
  Sign = 0,
  Zero = 1,
  None = 2,
};

// Wide registers of the cache beyond the DSP's 32: the AX pairs, the accumulators and the
// product, each one unit in the state record.
enum : int
{
  DSP_REG_AX0_32 = 32,
  DSP_REG_AX1_32 = 33,
  DSP_REG_ACC0_64 = 34,
  DSP_REG_ACC1_64 = 35,
  DSP_REG_PROD_64 = 36,
  DSP_REG_MAX_MEM_BACKED = 36,

  DSP_REG_USED = 253,
  DSP_REG_STATIC = 254,
  DSP_REG_NONE = 255,
};

// Which DSP registers live in which host registers while a block compiles, and the moves
// between them and the state record (addressed through R15). The accumulators stay in R8 and
// R9 for the whole block; their parts are reached by rotating the host register.
class DSPJitRegCache
{
public:
  explicit DSPJitRegCache(DSPEmitter& emitter);
  // A copy is temporary: it must be merged back with FlushRegs(copy, ...) before it dies.
  DSPJitRegCache(const DSPJitRegCache& cache);
  DSPJitRegCache& operator=(const DSPJitRegCache& cache);
  ~DSPJitRegCache();

  // Around an emitted call of a host function in the middle of a block.
  void PushRegs();
  void RestorePushedRegs();
  // Everything back in the state record before the block leaves.
  void SaveRegs();
  // The statically assigned registers into their host registers.
  void ReloadRegs(bool emit = true);
  // The block-entry state.
  void FlushRegs();
  // Back to the state an earlier copy recorded.
  void FlushRegs(DSPJitRegCache& cache, bool emit = true);
  void FlushMemBackedRegs();

  Common::X64OpArg GetReg(int reg, bool load = true);
  void PutReg(int reg, bool dirty = true);
  void ReadReg(int sreg, Common::X64Reg host_dreg, RegisterExtension extend);
  void WriteReg(int dreg, Common::X64OpArg arg);

  Common::X64Reg GetFreeXReg();
  void PutXReg(Common::X64Reg reg);

  void MovToHostReg(std::size_t reg, Common::X64Reg host_reg, bool load);
  void MovToHostReg(std::size_t reg, bool load);
  void RotateHostReg(std::size_t reg, int shift, bool emit);
  void MovToMemory(std::size_t reg);
  Common::X64OpArg GetRegisterPointer(std::size_t reg) const;
  Common::X64Reg FindOrSpillXReg();

  // For tests of the cache itself.
  bool IsInHostReg(std::size_t reg) const { return m_regs[reg].loc.IsSimpleReg(); }
  Common::X64Reg HostRegOf(std::size_t reg) const { return m_regs[reg].loc.GetSimpleReg(); }
  int GuestRegIn(Common::X64Reg host_reg) const { return m_xregs[host_reg].guest_reg; }
  int ShiftOf(std::size_t reg) const { return m_regs[reg].shift; }

private:
  struct DynamicReg
  {
    Common::X64OpArg loc;
    Common::X64OpArg home;
    std::size_t width = 2;
    bool dirty = false;
    bool used = false;
    int last_use = -1;
    int parentReg = DSP_REG_NONE;
    int shift = 0;
    Common::X64Reg static_xreg = Common::INVALID_REG;
  };
  struct X64CachedReg
  {
    int guest_reg = DSP_REG_NONE;
    bool saved_on_stack = false;
  };

  static constexpr std::size_t kRegCount = DSP_REG_MAX_MEM_BACKED + 1;
  static constexpr std::size_t kXRegCount = 16;

  void MovToMemoryWidth(std::size_t reg, bool store);
  Common::X64Emitter& Emit();

  std::array<DynamicReg, kRegCount> m_regs;
  std::array<X64CachedReg, kXRegCount> m_xregs;
  DSPEmitter* m_emitter;
  int m_use_count = 0;
  bool m_is_temporary = false;
  bool m_is_merged = false;
};
} // namespace DSP::JIT::x64
