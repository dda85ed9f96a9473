#pragma once

#include "Common/CodeBlock.h"
#include "Common/x64Emitter.h"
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

protected:
  FarCodeCache m_far_code;

private:
  u8* m_near_code = nullptr;
  const u8* m_near_code_end = nullptr;
  bool m_near_code_write_failed = false;
  bool m_in_far_code = false;
};
