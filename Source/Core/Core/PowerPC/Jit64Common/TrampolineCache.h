#pragma once

#include <array>
#include <cstddef>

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

  // With the profiler's map on, the names of the trampolines written in the fault handler
  // wait here (naming them formats text and writes a file); `RegisterPendingNames` adds them
  // to the map outside the signal. Names past this many are lost.
  static constexpr size_t kPendingNameCapacity = 256;

  // The trampolines' names are registered first: their addresses are reused after it.
  void ClearCodeSpace();
  // The same from the fault handler: the waiting names go with their trampolines.
  void ClearCodeSpaceInSignal();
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

  void RegisterPendingNames();
  size_t GetPendingNameCount() const { return m_pending_name_count; }

private:
  struct PendingName
  {
    const u8* start;
    u32 size;
    u32 pc;
    bool read;
  };

  std::array<PendingName, kPendingNameCapacity> m_pending_names{};
  volatile size_t m_pending_name_count = 0;
  u32 m_pc = 0;
  const u8* m_exception_handler = nullptr;
  volatile bool m_full_warning = false;
};
