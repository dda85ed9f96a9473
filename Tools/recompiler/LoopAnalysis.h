#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Operation.h"

namespace Recompiler
{
// One word of a loop kernel: the instruction and the kernel's operation for it.
struct KernelWord
{
  u32 pc = 0;
  u32 hex = 0;
  u32 op = 0; // its kind: the OpInfo index
  bool block_start = false;
  Operation operation; // as the kernel translates it (registers as k_rN locals)
  u32 access_size = 0; // bytes of its memory access, 0 for none
};

// A memory access whose addresses over every iteration the loop can still run lie between two
// bounds that the kernel can compute from its registers at entry.
struct AccessSpan
{
  u32 pc = 0;
  u32 size = 0;
  std::string first;  // C expression (int64_t) of the lowest address
  std::string last;   // and of the highest one
  std::string holds;  // a further C condition the span needs, or empty
  KernelLocals reads; // the locals (GPRs, CTR) that first, last and holds read
};

// Loads that read what a store of the same block just wrote: the load takes the stored
// registers' values (kept in k_s<pc> locals) and makes no access.
struct Forwarding
{
  std::map<u32, std::string> loads; // load pc -> the loaded value's expression
  std::map<u32, u32> captures;      // store pc -> size of the stored value (4 or 8)
};

// A memory word or doubleword at a fixed offset from a register the loop leaves unchanged, which
// the loop reads and writes only whole and only there: the body whose accesses the entry test
// has put in RAM keeps it in a local (k_m<pc of its first access>), read at entry and written
// back when the kernel leaves.
struct Slot
{
  u32 base = 0;
  s64 offset = 0;
  u32 size = 0;
  bool stored = false;
  std::vector<u32> pcs; // its accesses
};

// Facts about one innermost loop (head to back, the last word the back-edge), from its words.
class LoopAnalysis
{
public:
  LoopAnalysis(std::vector<KernelWord> words, std::vector<std::pair<u32, u32>> branches);

  Forwarding PlanForwarding() const;
  // The accesses (other than forwarded loads) whose address spans are known; the remaining
  // trip count, where needed, is that of the closing bdnz (k_ctr at entry). In strips the last
  // iteration's index is strip_last (a C expression), or kStrip - 1 when it is empty.
  std::vector<AccessSpan> ProveAccesses(const Forwarding& forwarding,
                                        const std::string& strip_last = {}) const;

  // The slots of a loop whose accesses all have spans, and the C condition (true when empty)
  // that no other access reaches them.
  // disjoint_reads: the locals that condition reads.
  std::vector<Slot> FindSlots(const std::vector<AccessSpan>& spans, const Forwarding& forwarding,
                              std::string& disjoint, KernelLocals& disjoint_reads) const;

  // The floating-point transfers (d-form) whose every address is a multiple of 4 when a C
  // condition on the registers at entry holds: pc -> the condition. Their address steps by a
  // multiple of 4 per iteration. reads: the locals that the conditions read.
  std::map<u32, std::string> AlignedTransfers(KernelLocals& reads) const;

  // The registers that the body whose accesses lie in RAM may keep in 64 bits: each is the base
  // of an access with a span (so its every value lies within a displacement of RAM, far from
  // 2^32, and equals its 32-bit value), and only steps by a constant, from itself or another
  // such register, assign it; or an indexed access's operand whose own values the entry test
  // bounds, which one step an iteration assigns and only compares read besides. Addresses formed
  // from them need no 32-bit wrap, which leaves the host compiler the pointer arithmetic it can
  // strength-reduce and vectorise.
  std::set<u32> WideRegisters(const std::vector<AccessSpan>& spans) const;

  // The loop closes with bdnz and nothing else sets CTR or branches back to the head.
  bool CountedByCtr() const { return m_trip_bounded; }

  // Iterations that the entry-tested body of a loop bounded by neither CTR nor a guard runs
  // before it hands back to the kernel, which tests the next ones' accesses at its entry again:
  // at least kStrip, whose spans the kernel's entry test covers, and up to kLongestStrip where
  // the spans of that many (or of kLongStrip) lie in RAM too, which the body tests at its start.
  static constexpr u32 kStrip = 256;
  static constexpr u32 kLongStrip = 4096;
  static constexpr u32 kLongestStrip = 65536;
  // Such a loop (a zero-terminated scan, say), whose only branch back is its last word's to the
  // head: its spans cover a strip's iterations, which the entry-tested body counts in k_left.
  bool InStrips() const { return m_strip; }

  // For a loop in strips whose closing branch tests a compare of a register that steps up by
  // a constant or by a register the loop leaves unchanged: a C statement that lowers k_left to
  // at most the iterations the loop runs from entry, the one that falls out included. The
  // iterations before the last one k_left counts then all go on, and the entry-tested body
  // tests the compare only after its count. Empty for any other loop.
  // reads (with ClosingTripsAtLeast): the locals that the statement or condition reads.
  std::string ClosingTrips(KernelLocals& reads) const;
  // For such a loop: a C condition that holds when the loop runs at least `trips` iterations
  // (trips >= 2) from entry. Empty for any other loop.
  std::string ClosingTripsAtLeast(u32 trips, KernelLocals& reads) const;

  // The C expression (int) that every span lies in RAM.
  static std::string InRamTest(const std::vector<AccessSpan>& spans);
  // The locals that InRamTest(spans) reads.
  static KernelLocals InRamTestReads(const std::vector<AccessSpan>& spans);

private:
  struct Value;

  bool Writes(size_t index, u32 reg) const { return (m_writes[index] >> reg) & 1; }
  bool WritesAll(size_t index) const { return m_writes_all[index]; }
  bool Written(u32 reg) const { return (m_written >> reg) & 1; }
  bool TripBounded() const;
  bool StripBounded() const;
  bool FindGuard();
  bool Unconditional(size_t index) const;
  // reg changes once per iteration by a constant step, or (step_reg, else -1) by a register the
  // loop leaves unchanged.
  bool Induction(u32 reg, size_t& writer, s64& step, int& step_reg) const;
  // The closing compare of a loop in strips that ClosingTrips counts to: the C values of its
  // register at the first compare, of its limit and of its step, and whether it goes on below
  // the limit (else at or below it).
  struct ClosingCompare
  {
    std::string first, limit, stride;
    bool below = false;
    u32 gprs = 0; // the registers the three values read
  };
  bool FindClosingCompare(ClosingCompare& out) const;
  Value ValueAt(u32 reg, size_t index, int depth) const;
  Value EffectiveAddress(size_t index) const;
  // Whether the entry test bounds a register's own values (those of an indexed access's operand
  // that changes in the loop) to a word's range.
  static bool OwnRangeTested(const Value& v);

  std::vector<KernelWord> m_words;
  std::vector<std::pair<u32, u32>> m_branches; // direct branches inside: from, target
  // Per word, the GPRs it writes, and whether it calls out (which reloads them all);
  // m_written is the union over the loop.
  std::vector<u32> m_writes;
  std::vector<bool> m_writes_all;
  u32 m_written = 0;
  bool m_trip_bounded = false;
  bool m_strip = false;
  // A head that leaves the loop unless guard_reg < guard_limit (unsigned, the limit unchanged
  // in the loop): every iteration's accesses see guard_reg below the limit.
  bool m_guarded = false;
  u32 m_guard_reg = 0;
  u32 m_guard_limit = 0;
};
} // namespace Recompiler
