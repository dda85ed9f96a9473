#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "module/StaticRecompContract.h"

class StaticRecompCore;
struct StaticRecompLockstepOptions;

// Re-runs chosen native dispatches in the interpreter from a snapshot, with guest memory put
// back and the hardware's register reads replayed, and reports every difference. Turned on by
// its options (STATICRECOMP_LOCKSTEP); CPU thread only.
class StaticRecompLockstep
{
public:
  struct Access
  {
    u32 address;
    u32 value;
    u32 size;
  };

  explicit StaticRecompLockstep(StaticRecompCore& core);
  ~StaticRecompLockstep();
  StaticRecompLockstep(const StaticRecompLockstep&) = delete;
  StaticRecompLockstep& operator=(const StaticRecompLockstep&) = delete;

  // Takes the options when they turn the checker on and the module can journal its writes;
  // called by the core's Init after the module is loaded.
  void Configure(const StaticRecompLockstepOptions& options);
  bool IsEnabled() const { return m_enabled != 0; }
  bool IsRecording() const { return m_recording != 0; }

  bool ShouldCheck(u32 pc) const;
  void Begin(const CPUState& context);
  void End(const CPUState& context);
  void Check(u32 entry, u32 end, const CPUState& snapshot);

  // From the core's callbacks while a compared dispatch runs.
  void MarkInterpreted() { m_interpreted = 1; }
  void RecordNativeAccess(bool write, u32 address, u32 value, u32 size);

  // Journal functions: before a write of size bytes at the region offset.
  static void RecordNativeWrite(u32 offset, u32 size, void* user);
  static void RecordNativeLockedCacheWrite(u32 offset, u32 size, void* user);
  static void RecordNativeVmemWrite(u32 offset, u32 size, void* user);
  static void RecordReplayRamWrite(u32 offset, u32 size, void* user);
  static void RecordReplayLockedCacheWrite(u32 offset, u32 size, void* user);
  static void RecordReplayVmemWrite(u32 offset, u32 size, void* user);
  // The MMIO write observer and read replacement during the replay.
  static void RecordMMIOAccess(u32 address, u64 value, u32 size, void* user);
  static u64 ReplayMMIORead(u32 address, u32 size, void* user);

  u64 GetChecks() const { return m_checks; }
  u64 GetReports() const { return m_reports; }
  u64 GetSkippedFallback() const { return m_skipped_fallback; }
  u64 GetSkippedZero() const { return m_skipped_zero; }
  u64 GetCapHits() const { return m_cap_hits; }
  u64 GetFiltered() const { return m_filtered; }
  u64 GetUndercharges() const { return m_undercharges; }
  s64 GetMaxDeficit() const { return m_max_deficit; }
  u64 GetStartDispatch() const { return m_start_dispatch; }
  u64 GetLimitDispatch() const { return m_limit_dispatch; }
  u64 GetMaxReports() const { return m_max_reports; }
  int GetStepCap() const { return m_step_cap; }
  bool IsNoDedup() const { return m_no_dedup != 0; }
  const std::string& GetFilter() const { return m_filter; }
  const std::set<u32>& GetWhitelist() const { return m_whitelist; }
  u32 GetTracePC() const { return m_trace_pc; }
  u32 GetRepeatPC() const { return m_repeat_pc; }

private:
  // One memory region's byte maps (offset -> byte).
  struct RegionLog
  {
    std::map<u32, u8> native_pre;
    std::map<u32, u8> native_final;
    std::map<u32, u8> replay_pre;
  };
  enum Region
  {
    kRam,
    kLockedCache,
    kVmem,
    kRegionCount,
  };

  // Host base and size of a region (null without it).
  u8* RegionBase(int region, u32* size) const;
  void RecordPreImage(int region, std::map<u32, u8>& pre, u32 offset, u32 size);
  void InstallReplayHooks(const CPUState& snapshot);
  void RemoveHooks();
  std::string Compare(u32 replay_pc) const;

  StaticRecompCore& m_core;
  u8 m_enabled = 0;
  u64 m_start_dispatch = 0;
  u64 m_limit_dispatch = 0;
  u64 m_max_reports = 0;
  std::string m_filter;
  u64 m_filtered = 0;
  u8 m_no_dedup = 0;
  int m_step_cap = 20000;
  u64 m_cap_hits = 0;
  u64 m_checks = 0;
  u64 m_reports = 0;
  u64 m_skipped_fallback = 0;
  u64 m_skipped_zero = 0;
  u64 m_undercharges = 0;
  s64 m_max_deficit = 0;
  StaticRecompSetJournalFn m_journal_fn = nullptr;
  std::set<u32> m_seen_pcs;
  std::set<u32> m_whitelist;
  u32 m_trace_pc = 0;
  u32 m_repeat_pc = 0;
  u32 m_entry_pc = 0;
  CPUState m_snapshot{};
  u8 m_recording = 0;
  u8 m_interpreted = 0;
  RegionLog m_regions[kRegionCount];
  std::vector<Access> m_native_mmio_writes;
  std::vector<Access> m_replay_mmio_writes;
  std::vector<Access> m_native_mmio_reads;
  u64 m_replay_read_index = 0;
  u8 m_replay_read_diverged = 0;
};
