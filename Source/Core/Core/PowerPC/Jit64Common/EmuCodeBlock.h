#pragma once

#include "Common/CodeBlock.h"
#include "Common/x64Emitter.h"
#include "Core/PowerPC/Jit64Common/ConstantPool.h"
#include "Core/PowerPC/Jit64Common/FarCodeCache.h"

// The emitter that translated code is written through: near code in its own region, and the
// far code next to it, which SwitchToFarCode and SwitchToNearCode swap in and out.
class EmuCodeBlock : public Common::CodeBlock<Common::X64Emitter>
{
public:
  void SwitchToFarCode();
  void SwitchToNearCode();
  bool IsInFarCode() const { return m_in_far_code; }

  FarCodeCache& GetFarCode() { return m_far_code; }
  const FarCodeCache& GetFarCode() const { return m_far_code; }

  // A RIP-relative operand of element `index` of a static constant, copied into this block's
  // constant pool on first use.
  template <typename T> Common::X64OpArg MConst(const T& value, size_t index = 0)
  {
    return Common::MRip(m_const_pool.GetConstant(&value, sizeof(T), 1, index));
  }
  template <typename T, size_t N> Common::X64OpArg MConst(const T (&value)[N], size_t index = 0)
  {
    return Common::MRip(m_const_pool.GetConstant(&value, sizeof(T), N, index));
  }

  // dst = the single in the low 32 bits of src (an XMM register, or a general register when
  // src_is_gpr) widened to double in both lanes; a signalling NaN stays signalling. Clobbers RAX
  // when src is an XMM register.
  void EmitSingleToDouble(Common::X64Reg dst, Common::X64Reg src, bool src_is_gpr);
  // FPSCR's FPRF = the class of the low 32 bits of `xmm` as a single, or of its low 64 bits as
  // a double. Clobbers RAX and the host flags.
  void EmitSetFprf(Common::X64Reg xmm, bool single);

  // The guest XER carry byte (0 or 1) and the overflow byte (OV in bit 0, SO in bit 1).
  void EmitClearCarry();
  void EmitSetCarry();
  void EmitSetCarryIf(Common::CCFlags condition);
  // Moves the guest carry into the host carry flag (clearing the byte), after clearing OV when
  // `overflow` is set; the flags are then the consumer's.
  void EmitTakeCarryClearOverflow(bool overflow);

  ConstantPool& GetConstantPool() { return m_const_pool; }
  const ConstantPool& GetConstantPool() const { return m_const_pool; }

protected:
  FarCodeCache m_far_code;
  ConstantPool m_const_pool;

private:
  u8* m_near_code = nullptr;
  const u8* m_near_code_end = nullptr;
  bool m_near_code_write_failed = false;
  bool m_in_far_code = false;
};
