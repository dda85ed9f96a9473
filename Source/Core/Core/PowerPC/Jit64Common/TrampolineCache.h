#pragma once

#include "Common/CommonTypes.h"
#include "Core/PowerPC/Jit64Common/EmuCodeBlock.h"

// The region that holds the slow-path code written when a direct access of guest memory
// faults: each trampoline redoes one access through the MMU and jumps back behind it.
class TrampolineCache : public EmuCodeBlock
{
public:
  // Below this much room each trampoline is written with a warning; the next compile clears
  // the whole cache well before that. Trampolines are written in the fault handler, where no
  // alert may be raised: the warning waits for `TakeFullWarning`, outside the signal.
  static constexpr size_t kLowSpace = 1024;

  void ClearCodeSpace() { WipeCodeSpace(); }
  // Whether a trampoline was written with less than kLowSpace left since the last call.
  bool TakeFullWarning()
  {
    const bool full = m_full_warning;
    m_full_warning = false;
    return full;
  }
  size_t GetSpaceLeft() const { return static_cast<size_t>(GetCodeEnd() - GetCodePtr()); }

  // The trampoline of the access, with `memory` the options it was compiled under; a DSI on
  // its slow path leaves through `exception_handler` when there is one. Null when the region
  // could not hold all of it.
  const u8* GenerateTrampoline(const FastmemAccessRecord& record, const u8* exception_handler,
                               const MemoryAccessOptions& memory);

  void EmitStorePc() override;
  void EmitDsiCheck() override;

private:
  u32 m_pc = 0;
  const u8* m_exception_handler = nullptr;
  volatile bool m_full_warning = false;
};
