#include "LoopAnalysis.h"

#include <algorithm>

#include <fmt/format.h>

#include "OpcodeTable.h"
#include "PPCDecode/Gekko.h"
#include "PPCDecode/PPCTables.h"

namespace Recompiler
{
namespace
{
// Steps larger than this could overflow the span arithmetic over 2^32 iterations.
constexpr s64 kMaxStep = 1 << 20;
// How many register-to-register steps a value is followed back.
constexpr int kMaxDepth = 8;

// The kinds the analysis follows, by OpInfo index.
struct Kinds
{
  u32 addi = OpcodeIndex("addi");
  u32 addis = OpcodeIndex("addis");
  u32 addx = OpcodeIndex("addx");
  u32 orx = OpcodeIndex("orx");
  u32 rlwinm = OpcodeIndex("rlwinmx");
  u32 andi = OpcodeIndex("andi_rc");
  u32 andis = OpcodeIndex("andis_rc");
  u32 cmp = OpcodeIndex("cmp");
  u32 cmpi = OpcodeIndex("cmpi");
  u32 cmpl = OpcodeIndex("cmpl");
  u32 cmpli = OpcodeIndex("cmpli");
  u32 bc = OpcodeIndex("bcx");
  u32 lwz = OpcodeIndex("lwz");
  u32 stw = OpcodeIndex("stw");
  u32 lfd = OpcodeIndex("lfd");
  u32 stfd = OpcodeIndex("stfd");
};

const Kinds& K()
{
  static const Kinds kinds;
  return kinds;
}

OpType TypeOf(const KernelWord& word)
{
  return PPCTables::GetOpInfoByIndex(word.op).type;
}

// Of the loads and stores a kernel holds (the d-form and indexed ones, integer and
// floating-point; no multiple, string or quantized ones): rB is the index, rA is updated.
bool IsIndexed(const KernelWord& word)
{
  return (PPCTables::GetOpInfoByIndex(word.op).flags & FL_IN_B) != 0;
}

bool IsUpdate(const KernelWord& word)
{
  return (PPCTables::GetOpInfoByIndex(word.op).flags & FL_OUT_A) != 0;
}

bool IsLoad(const KernelWord& word)
{
  return TypeOf(word) == OpType::Load || TypeOf(word) == OpType::LoadFP;
}

bool IsStore(const KernelWord& word)
{
  return TypeOf(word) == OpType::Store || TypeOf(word) == OpType::StoreFP;
}

bool IsFloatTransfer(const KernelWord& word)
{
  return TypeOf(word) == OpType::LoadFP || TypeOf(word) == OpType::StoreFP;
}

bool IsDirectAccess(const KernelWord& word)
{
  return IsLoad(word) || IsStore(word);
}
} // namespace

// base values at entry (a register can appear more than once), plus slope per iteration, plus a
// constant, plus anything in [0, bounded].
struct LoopAnalysis::Value
{
  bool known = false;
  std::vector<u32> entries;
  s64 slope = 0;
  s64 offset = 0;
  u64 bounded = 0;
  // The sloped part is the guarded register alone: it stays below the guard's limit.
  bool guarded = false;
  // A step the loop takes from a register it leaves unchanged (its value as a signed word),
  // -1 for none: step_reg times (the iteration's index plus step_reg_extra). It is the only
  // sloped part of a value.
  int step_reg = -1;
  s64 step_reg_extra = 0;

  static Value Constant(s64 c)
  {
    Value v;
    v.known = true;
    v.offset = c;
    return v;
  }
  Value Plus(const Value& other) const
  {
    if (!known || !other.known)
      return {};
    if ((guarded && other.slope != 0) || (other.guarded && slope != 0))
      return {};
    if ((step_reg >= 0 && (other.step_reg >= 0 || other.slope != 0 || other.guarded)) ||
        (other.step_reg >= 0 && (slope != 0 || guarded)))
      return {};
    Value sum = *this;
    sum.guarded = guarded || other.guarded;
    sum.entries.insert(sum.entries.end(), other.entries.begin(), other.entries.end());
    sum.slope += other.slope;
    if (other.step_reg >= 0)
    {
      sum.step_reg = other.step_reg;
      sum.step_reg_extra = other.step_reg_extra;
    }
    sum.offset += other.offset;
    sum.bounded += other.bounded;
    return sum;
  }
};

LoopAnalysis::LoopAnalysis(std::vector<KernelWord> words, std::vector<std::pair<u32, u32>> branches)
    : m_words(std::move(words)), m_branches(std::move(branches))
{
  for (const KernelWord& word : m_words)
  {
    const u32 writes = word.operation.writes.gpr;
    m_writes.push_back(writes);
    m_writes_all.push_back(word.operation.calls);
    m_written |= writes;
  }
  m_trip_bounded = TripBounded();
  m_guarded = !m_trip_bounded && FindGuard();
  m_strip = !m_trip_bounded && !m_guarded && StripBounded();
}

// The head compares (cmplw) a register with a limit and leaves the loop when it is not below.
bool LoopAnalysis::FindGuard()
{
  if (m_words.size() < 3 || m_words[0].op != K().cmpl || m_words[1].op != K().bc)
    return false;
  const UGeckoInstruction compare(m_words[0].hex);
  const UGeckoInstruction branch(m_words[1].hex);
  u32 target = 0;
  for (const auto& [from, to] : m_branches)
  {
    if (from == m_words[1].pc)
      target = to;
  }
  const bool leaves = target > m_words.back().pc || target < m_words.front().pc;
  // bc 4, 4*crf+LT (branch when not below), without CTR; the hint bit may be set.
  if (compare.L != 0 || branch.LK || (branch.BO & 0x1E) != 0x04 || branch.BI != 4 * compare.CRFD ||
      !leaves || m_words[1].block_start)
    return false;
  m_guard_reg = compare.RA;
  m_guard_limit = compare.RB;
  return !Written(m_guard_limit) &&
         std::none_of(m_writes_all.begin(), m_writes_all.end(), [](bool all) { return all; }) &&
         m_guard_reg != m_guard_limit;
}

// The loop closes with bdnz (any CR condition) and nothing else sets CTR or branches back to
// the head: it runs at most CTR more times.
bool LoopAnalysis::TripBounded() const
{
  if (m_words.empty())
    return false;
  const KernelWord& back = m_words.back();
  const UGeckoInstruction inst(back.hex);
  if (back.op != K().bc || inst.LK || (inst.BO & 4) != 0 || (inst.BO & 2) != 0)
    return false;
  const u32 head = m_words.front().pc;
  for (const auto& [from, target] : m_branches)
  {
    if (target == head && from != back.pc)
      return false;
  }
  for (size_t i = 0; i + 1 < m_words.size(); ++i)
  {
    if (m_words[i].operation.writes.ctr || WritesAll(i))
      return false;
  }
  return true;
}

// Every branch inside goes forward but the last word's and any others that go back to the head,
// and no word calls out: each iteration runs the words from the head once at most.
bool LoopAnalysis::StripBounded() const
{
  if (m_words.empty())
    return false;
  const u32 head = m_words.front().pc;
  const u32 back = m_words.back().pc;
  bool closes = false;
  for (const auto& [from, target] : m_branches)
  {
    if (from == back && target == head)
      closes = true;
    else if (target <= from && target != head)
      return false;
  }
  return closes &&
         std::none_of(m_writes_all.begin(), m_writes_all.end(), [](bool all) { return all; });
}

// The loop is one block that closes with a branch to the head on a compare (cmplw or cmplwi)
// right before it, of a register that steps up once per iteration with a limit that the loop
// leaves unchanged: while it stays below the limit (blt) or not above it (ble).
std::string LoopAnalysis::ClosingTrips(KernelLocals& reads) const
{
  ClosingCompare c;
  if (!FindClosingCompare(c))
    return {};
  reads.gpr |= c.gprs;
  // Summed without wrapping, every compare before the one the count gives goes on: their values
  // stay within the limit, below 2^32, so the 32-bit ones are the same. The last compare runs
  // as it is and tells whether the loop goes on. A step of 0 goes on for ever or not at all.
  return fmt::format(
      "{{ const uint64_t kfirst_ = {}, klimit_ = {}, kstride_ = {}; const uint64_t ktrips_ = "
      "kfirst_ {} klimit_ ? 1u : kstride_ == 0 ? ~0ull : (klimit_ - kfirst_{}) / kstride_ + 2u; if "
      "(ktrips_ < k_left) k_left = ktrips_; }}",
      c.first, c.limit, c.stride, c.below ? ">=" : ">", c.below ? " - 1u" : "");
}

std::string LoopAnalysis::ClosingTripsAtLeast(u32 trips, KernelLocals& reads) const
{
  ClosingCompare c;
  if (!FindClosingCompare(c))
    return {};
  reads.gpr |= c.gprs;
  // The compare after iteration trips - 1 still goes on (a step of 0 always or never does).
  return fmt::format("(uint64_t){} + (uint64_t){} * {}ull {} (uint64_t){}", c.first, c.stride,
                     trips - 2, c.below ? "<" : "<=", c.limit);
}

bool LoopAnalysis::FindClosingCompare(ClosingCompare& out) const
{
  if (m_words.size() < 3 || !m_strip)
    return false;
  const KernelWord& back = m_words.back();
  const KernelWord& compare = m_words[m_words.size() - 2];
  const UGeckoInstruction branch(back.hex);
  const UGeckoInstruction test(compare.hex);
  // bc on a CR bit alone (no CTR), the hint bit free: 12 (when set) or 4 (when clear).
  if (back.op != K().bc || branch.LK || branch.AA || (branch.BO & 0x14) != 0x04 ||
      (compare.op != K().cmpl && compare.op != K().cmpli) || test.L != 0 ||
      branch.BI / 4 != test.CRFD || m_branches.size() != 1)
    return false;
  const bool on_set = (branch.BO & 0x08) != 0;
  const bool below = on_set && branch.BI % 4 == 0;
  const bool not_above = !on_set && branch.BI % 4 == 1;
  if (!below && !not_above)
    return false;
  for (size_t i = 1; i < m_words.size(); ++i)
  {
    if (m_words[i].block_start)
      return false;
  }
  const u32 reg = test.RA;
  size_t writer = 0;
  s64 step = 0;
  int step_reg = -1;
  if (!Induction(reg, writer, step, step_reg) || (step_reg < 0 && step <= 0))
    return false;
  std::string limit;
  if (compare.op == K().cmpl)
  {
    if (Written(test.RB) || test.RB == reg)
      return false;
    limit = fmt::format("(uint32_t)k_r{}", test.RB);
  }
  else
  {
    limit = fmt::format("{}u", test.UIMM);
  }
  const std::string stride =
      step_reg >= 0 ? fmt::format("(uint32_t)k_r{}", step_reg) : fmt::format("{}u", step);
  // The first compare reads the register after this iteration's step, or before it.
  const std::string first =
      writer < m_words.size() - 2
          ? fmt::format("(uint32_t)((uint32_t)k_r{} + (uint32_t){})", reg, stride)
          : fmt::format("(uint32_t)k_r{}", reg);
  out.first = first;
  out.limit = limit;
  out.stride = stride;
  out.below = below;
  out.gprs = 1u << reg;
  if (compare.op == K().cmpl)
    out.gprs |= 1u << test.RB;
  if (step_reg >= 0)
    out.gprs |= 1u << step_reg;
  return true;
}

// No branch inside the loop jumps over the word, forward or back to the head from before it.
bool LoopAnalysis::Unconditional(size_t index) const
{
  const u32 pc = m_words[index].pc;
  const u32 head = m_words.front().pc;
  const u32 back = m_words.back().pc;
  return std::none_of(m_branches.begin(), m_branches.end(),
                      [&](const auto& branch)
                      {
                        return branch.first < pc &&
                               ((branch.second > pc && branch.second <= back) ||
                                branch.second == head);
                      });
}

// reg changes once per iteration, by a constant: addi reg, reg, step or an update access.
bool LoopAnalysis::Induction(u32 reg, size_t& writer, s64& step, int& step_reg) const
{
  step_reg = -1;
  size_t count = 0;
  for (size_t i = 0; i < m_words.size(); ++i)
  {
    if (Writes(i, reg))
    {
      writer = i;
      ++count;
    }
  }
  if (count != 1 || !Unconditional(writer))
    return false;
  const KernelWord& word = m_words[writer];
  const UGeckoInstruction inst(word.hex);
  const bool add = word.op == K().addi && inst.RD == reg && inst.RA == reg;
  // add reg, reg, rB (either order) with rB unchanged in the loop: a step of rB's value.
  if (word.op == K().addx && inst.RD == reg && (inst.RA == reg) != (inst.RB == reg))
  {
    const u32 other = inst.RA == reg ? inst.RB : inst.RA;
    if (Written(other))
      return false;
    step = 0;
    step_reg = static_cast<int>(other);
    return true;
  }
  const bool update = IsDirectAccess(word) && IsUpdate(word) && !IsIndexed(word) &&
                      inst.RA == reg && (TypeOf(word) != OpType::Load || inst.RD != reg);
  if (!add && !update)
    return false;
  step = inst.SIMM_16;
  return std::abs(step) <= kMaxStep;
}

// The value reg holds when the word at index begins.
LoopAnalysis::Value LoopAnalysis::ValueAt(u32 reg, size_t index, int depth) const
{
  if (depth > kMaxDepth)
    return {};
  if (!Written(reg))
  {
    Value v;
    v.known = true;
    v.entries.push_back(reg);
    return v;
  }
  size_t writer;
  s64 step;
  int step_reg;
  if (Induction(reg, writer, step, step_reg))
  {
    if (step_reg >= 0)
    {
      // Only strips bound the iterations closely enough for a step of any size.
      if (!m_strip)
        return {};
      Value v;
      v.known = true;
      v.entries.push_back(reg);
      v.step_reg = step_reg;
      v.step_reg_extra = writer < index ? 1 : 0;
      return v;
    }
    const bool guarded = m_guarded && reg == m_guard_reg && step > 0 && writer > 1;
    if (!m_trip_bounded && !m_strip && !guarded)
      return {};
    Value v;
    v.known = true;
    v.entries.push_back(reg);
    v.slope = step;
    v.offset = writer < index ? step : 0;
    v.guarded = guarded;
    return v;
  }
  // Otherwise the last write before index in this iteration, reached only through the words
  // between.
  for (size_t j = index; j-- > 0;)
  {
    if (m_words[j + 1].block_start)
      return {};
    if (!Writes(j, reg))
      continue;
    const KernelWord& word = m_words[j];
    const UGeckoInstruction inst(word.hex);
    const auto at = [&](u32 r) { return ValueAt(r, j, depth + 1); };
    if ((word.op == K().addi || word.op == K().addis) && inst.RD == reg)
    {
      // Any value congruent modulo 2^32 will do; lis makes the high half of an address.
      const s64 imm =
          word.op == K().addi ? s64{inst.SIMM_16} : s64{static_cast<s32>(inst.UIMM << 16)};
      if (inst.RA == 0)
        return Value::Constant(word.op == K().addis ? s64{u32{inst.UIMM} << 16} : imm);
      return at(inst.RA).Plus(Value::Constant(imm));
    }
    if (word.op == K().orx && inst.RA == reg && inst.RS == inst.RB)
      return at(inst.RS);
    if (word.op == K().addx && inst.RD == reg)
      return at(inst.RA).Plus(at(inst.RB));
    if (word.op == K().rlwinm && inst.RA == reg && inst.MB <= inst.ME)
    {
      Value v = Value::Constant(0);
      v.bounded = RotationMask(inst.MB, inst.ME);
      return v;
    }
    if ((word.op == K().andi || word.op == K().andis) && inst.RA == reg)
    {
      Value v = Value::Constant(0);
      v.bounded = word.op == K().andi ? inst.UIMM : inst.UIMM << 16;
      return v;
    }
    if (IsDirectAccess(word) && IsUpdate(word) && inst.RA == reg &&
        !(TypeOf(word) == OpType::Load && inst.RD == reg))
    {
      return IsIndexed(word) ? at(inst.RA).Plus(at(inst.RB))
                             : at(inst.RA).Plus(Value::Constant(inst.SIMM_16));
    }
    return {};
  }
  return {};
}

bool LoopAnalysis::OwnRangeTested(const Value& v)
{
  const bool plain = v.slope == 0 && v.step_reg < 0 && v.offset == 0 &&
                     (v.entries.empty() || (v.entries.size() == 1 && v.bounded == 0));
  return !plain && !v.guarded;
}

LoopAnalysis::Value LoopAnalysis::EffectiveAddress(size_t index) const
{
  const KernelWord& word = m_words[index];
  const UGeckoInstruction inst(word.hex);
  const Value base = inst.RA == 0 ? Value::Constant(0) : ValueAt(inst.RA, index, 0);
  return IsIndexed(word) ? base.Plus(ValueAt(inst.RB, index, 0))
                         : base.Plus(Value::Constant(inst.SIMM_16));
}

std::vector<AccessSpan> LoopAnalysis::ProveAccesses(const Forwarding& forwarding,
                                                    const std::string& strip_last) const
{
  std::vector<AccessSpan> spans;
  for (size_t i = 0; i < m_words.size(); ++i)
  {
    if (WritesAll(i))
      return {};
  }
  // The last iteration's index: CTR - 1, or 2^32 - 1 when CTR is 0; in strips the strip's last.
  const std::string last_k = !m_strip             ? "((int64_t)(uint32_t)(k_ctr - 1u))"
                             : strip_last.empty() ? fmt::format("{}ll", kStrip - 1)
                                                  : strip_last;
  // The lowest and highest of a value that the guard does not bound, over the iterations, and
  // the locals they read.
  const bool strip = m_strip;
  const auto range =
      [&last_k, strip](const Value& v, std::string& first, std::string& last, KernelLocals& reads)
  {
    for (u32 reg : v.entries)
      reads.gpr |= 1u << reg;
    if (v.step_reg >= 0)
      reads.gpr |= 1u << v.step_reg;
    reads.ctr = reads.ctr || (!strip && (v.step_reg >= 0 || v.slope != 0));
    std::string sum;
    for (u32 reg : v.entries)
      sum += fmt::format("(int64_t)k_r{} + ", reg);
    sum += fmt::format("{}ll", v.offset);
    if (v.step_reg >= 0)
    {
      // The step's value is a signed word: the lowest value is the first iteration's when it is
      // not negative, the last's otherwise. The values lie on a line between them.
      const std::string step = fmt::format("(int64_t)(int32_t)k_r{}", v.step_reg);
      const std::string low = fmt::format("{}ll", v.step_reg_extra);
      const std::string high = fmt::format("({} + {}ll)", last_k, v.step_reg_extra);
      first = fmt::format("{} + {} * ({} < 0 ? {} : {})", sum, step, step, high, low);
      last = fmt::format("{} + {} * ({} < 0 ? {} : {})", sum, step, step, low, high);
    }
    else
    {
      first = v.slope < 0 ? fmt::format("{} - {}ll * {}", sum, -v.slope, last_k) : sum;
      last = v.slope > 0 ? fmt::format("{} + {}ll * {}", sum, v.slope, last_k) : sum;
    }
    if (v.bounded != 0)
      last += fmt::format(" + {}ll", v.bounded);
  };
  for (size_t i = 0; i < m_words.size(); ++i)
  {
    const KernelWord& word = m_words[i];
    if (word.access_size == 0 || !IsDirectAccess(word) || forwarding.loads.count(word.pc) != 0)
      continue;
    const Value ea = EffectiveAddress(i);
    // A span at least 2^32 bytes long (an index any word may hold, scaled) lies in RAM never:
    // the access takes the checked path in the entry-tested body, whose test the other spans
    // can still pass.
    if (!ea.known || ea.bounded + word.access_size > 0xFFFFFFFFull)
      continue;
    AccessSpan span;
    span.pc = word.pc;
    span.size = word.access_size;
    if (ea.guarded)
    {
      // The guarded register's entry value is the lowest; below the limit the highest. Its
      // steps stay below 2^32 with the limit that far from it.
      std::string sum;
      for (u32 reg : ea.entries)
        sum += fmt::format("(int64_t)k_r{} + ", reg);
      sum += fmt::format("{}ll", ea.offset);
      span.first = sum;
      span.last = fmt::format("{} - (int64_t)k_r{} + (int64_t)k_r{} - 1ll", sum, m_guard_reg,
                              m_guard_limit);
      span.holds = fmt::format("(int64_t)k_r{} + {}ll <= 0x100000000ll", m_guard_limit, ea.slope);
      for (u32 reg : ea.entries)
        span.reads.gpr |= 1u << reg;
      span.reads.gpr |= (1u << m_guard_reg) | (1u << m_guard_limit);
      if (ea.bounded != 0)
        span.last += fmt::format(" + {}ll", ea.bounded);
    }
    else
    {
      range(ea, span.first, span.last, span.reads);
    }
    // The entry-tested body adds an indexed access's registers in 64 bits: each register's own
    // values must not wrap either (an index stepping down through zero would), or the sum would
    // leave RAM while the address, modulo 2^32, lies in it.
    const UGeckoInstruction inst(word.hex);
    std::vector<u32> operands;
    if (IsIndexed(word) && inst.RA != 0)
      operands.push_back(inst.RA);
    if (IsIndexed(word))
      operands.push_back(inst.RB);
    for (const u32 reg : operands)
    {
      const Value v = ValueAt(reg, i, 0);
      if (!OwnRangeTested(v))
        continue;
      std::string first, last;
      range(v, first, last, span.reads);
      const std::string own = fmt::format("{} >= 0ll && {} <= 0xFFFFFFFFll", first, last);
      span.holds = span.holds.empty() ? own : span.holds + " && " + own;
    }
    spans.push_back(std::move(span));
  }
  return spans;
}

Forwarding LoopAnalysis::PlanForwarding() const
{
  struct Known
  {
    u32 base;
    s64 offset;
    u32 size;
    u32 pc;
  };
  Forwarding plan;
  std::vector<Known> known;
  const auto find = [&](u32 base, s64 offset, u32 size) -> const Known*
  {
    for (const Known& k : known)
    {
      if (k.base == base && k.offset == offset && k.size == size)
        return &k;
    }
    return nullptr;
  };
  for (size_t i = 0; i < m_words.size(); ++i)
  {
    const KernelWord& word = m_words[i];
    const UGeckoInstruction inst(word.hex);
    if (word.block_start)
      known.clear();
    const s64 offset = inst.SIMM_16;
    if (word.op == K().lwz && inst.RA != 0)
    {
      if (const Known* k = find(inst.RA, offset, 4))
      {
        plan.loads[word.pc] = fmt::format("k_s{:08X}", k->pc);
        plan.captures[k->pc] = 4;
      }
    }
    else if (word.op == K().lfd && inst.RA != 0)
    {
      const Known* whole = find(inst.RA, offset, 8);
      const Known* high = find(inst.RA, offset, 4);
      const Known* low = find(inst.RA, offset + 4, 4);
      if (whole != nullptr)
      {
        plan.loads[word.pc] = fmt::format("k_s{:08X}", whole->pc);
        plan.captures[whole->pc] = 8;
      }
      else if (high != nullptr && low != nullptr)
      {
        plan.loads[word.pc] =
            fmt::format("(((uint64_t)k_s{:08X} << 32) | k_s{:08X})", high->pc, low->pc);
        plan.captures[high->pc] = 4;
        plan.captures[low->pc] = 4;
      }
    }
    if (WritesAll(i))
    {
      known.clear();
      continue;
    }
    if (word.operation.Stores())
    {
      const bool tracked = (word.op == K().stw || word.op == K().stfd) && inst.RA != 0;
      if (!tracked)
      {
        known.clear();
        continue;
      }
      // Another base may name the same bytes; the same base with other offsets does not.
      const u32 size = word.op == K().stw ? 4 : 8;
      std::erase_if(known,
                    [&](const Known& k) {
                      return k.base != inst.RA ||
                             (k.offset < offset + size && offset < k.offset + k.size);
                    });
      known.push_back({inst.RA, offset, size, word.pc});
    }
    for (u32 reg = 0; reg < 32; ++reg)
    {
      if (Writes(i, reg))
        std::erase_if(known, [reg](const Known& k) { return k.base == reg; });
    }
  }
  return plan;
}

std::map<u32, std::string> LoopAnalysis::AlignedTransfers(KernelLocals& reads) const
{
  std::map<u32, std::string> aligned;
  if (std::any_of(m_writes_all.begin(), m_writes_all.end(), [](bool all) { return all; }))
    return aligned;
  for (size_t i = 0; i < m_words.size(); ++i)
  {
    const KernelWord& word = m_words[i];
    if (word.access_size == 0 || IsIndexed(word) || !IsFloatTransfer(word))
      continue;
    const Value ea = EffectiveAddress(i);
    if (!ea.known || ea.bounded != 0 || ea.slope % 4 != 0 || ea.step_reg >= 0)
      continue;
    std::string sum;
    for (u32 reg : ea.entries)
    {
      sum += fmt::format("(int64_t)k_r{} + ", reg);
      reads.gpr |= 1u << reg;
    }
    aligned[word.pc] = fmt::format("(({}{}ll) & 3) == 0", sum, ea.offset);
  }
  return aligned;
}

std::set<u32> LoopAnalysis::WideRegisters(const std::vector<AccessSpan>& spans) const
{
  std::set<u32> wide;
  for (const AccessSpan& span : spans)
  {
    const auto word = std::find_if(m_words.begin(), m_words.end(),
                                   [&span](const KernelWord& w) { return w.pc == span.pc; });
    const UGeckoInstruction inst(word->hex);
    if (!IsIndexed(*word) && inst.RA != 0)
      wide.insert(inst.RA);
  }
  if (std::any_of(m_writes_all.begin(), m_writes_all.end(), [](bool all) { return all; }))
    return {};
  // Drop a register that something other than a step of a kept one assigns, until none is left.
  for (bool changed = true; changed;)
  {
    changed = false;
    for (size_t i = 0; i < m_words.size(); ++i)
    {
      const KernelWord& word = m_words[i];
      const UGeckoInstruction inst(word.hex);
      for (auto it = wide.begin(); it != wide.end();)
      {
        const u32 reg = *it;
        const bool step =
            word.op == K().addi && inst.RD == reg && inst.RA != 0 && wide.contains(inst.RA);
        const bool update = word.access_size != 0 && IsUpdate(word) && !IsIndexed(word) &&
                            inst.RA == reg && !(IsLoad(word) && inst.RD == reg);
        if (Writes(i, reg) && !step && !update)
        {
          it = wide.erase(it);
          changed = true;
        }
        else
        {
          ++it;
        }
      }
    }
  }
  // An index register that steps once an iteration, by a constant or by a register the loop
  // leaves unchanged: the entry test bounds its own values at the access to a word's range, so
  // in 64 bits they equal their 32-bit ones. After the last iteration's step it may leave that
  // range, where only compares (which take its low word) may read it.
  for (const AccessSpan& span : spans)
  {
    const auto word = std::find_if(m_words.begin(), m_words.end(),
                                   [&span](const KernelWord& w) { return w.pc == span.pc; });
    if (!IsIndexed(*word))
      continue;
    const UGeckoInstruction inst(word->hex);
    for (const u32 reg : {u32{inst.RA}, u32{inst.RB}})
    {
      size_t writer;
      s64 step;
      int step_reg;
      if (reg == 0 || wide.contains(reg) || !Induction(reg, writer, step, step_reg) ||
          !OwnRangeTested(ValueAt(reg, word - m_words.begin(), 0)))
        continue;
      // The step's own form, which the emitter writes in 64 bits.
      const UGeckoInstruction by(m_words[writer].hex);
      const u32 by_op = m_words[writer].op;
      if (by_op != K().addi && (by_op != K().addx || by.OE || by.Rc))
        continue;
      bool compared_only = true;
      for (size_t i = 0; i < m_words.size() && compared_only; ++i)
      {
        const KernelWord& reader = m_words[i];
        const u32 op = reader.op;
        const bool indexed_access =
            IsDirectAccess(reader) && IsIndexed(reader) && !IsUpdate(reader) &&
            std::any_of(spans.begin(), spans.end(),
                        [&reader](const AccessSpan& s) { return s.pc == reader.pc; });
        const bool compare = op == K().cmp || op == K().cmpi || op == K().cmpl || op == K().cmpli;
        compared_only = i == writer || indexed_access || compare ||
                        !(reader.operation.reads.Gpr(reg) || reader.operation.writes.Gpr(reg));
      }
      if (compared_only)
        wide.insert(reg);
    }
  }
  return wide;
}

std::vector<Slot> LoopAnalysis::FindSlots(const std::vector<AccessSpan>& spans,
                                          const Forwarding& forwarding, std::string& disjoint,
                                          KernelLocals& disjoint_reads) const
{
  disjoint.clear();
  std::map<u32, const AccessSpan*> span_of;
  for (const AccessSpan& span : spans)
    span_of[span.pc] = &span;
  std::vector<size_t> accesses;
  for (size_t i = 0; i < m_words.size(); ++i)
  {
    const KernelWord& word = m_words[i];
    if (word.access_size == 0 || forwarding.loads.contains(word.pc))
      continue;
    if (!span_of.contains(word.pc))
      return {};
    accesses.push_back(i);
  }
  const auto fixed = [&](size_t i, u32& base, s64& offset)
  {
    const KernelWord& word = m_words[i];
    const UGeckoInstruction inst(word.hex);
    if (IsIndexed(word) || IsUpdate(word) || inst.RA == 0 || Written(inst.RA))
      return false;
    base = inst.RA;
    offset = inst.SIMM_16;
    return true;
  };
  std::vector<Slot> slots;
  for (size_t i : accesses)
  {
    u32 base;
    s64 offset;
    const KernelWord& word = m_words[i];
    const bool whole =
        word.op == K().lwz || word.op == K().stw || word.op == K().lfd || word.op == K().stfd;
    if (!whole || !fixed(i, base, offset))
      continue;
    const u32 size = word.access_size;
    if (std::any_of(slots.begin(), slots.end(),
                    [&](const Slot& slot)
                    { return slot.base == base && slot.offset == offset && slot.size == size; }))
      continue;
    Slot slot{base, offset, size, false, {}};
    bool ok = true;
    for (size_t j : accesses)
    {
      u32 other_base;
      s64 other_offset;
      const KernelWord& other = m_words[j];
      if (!fixed(j, other_base, other_offset) || other_base != base ||
          other_offset + other.access_size <= offset || other_offset >= offset + size)
        continue;
      const bool same = other_offset == offset && other.access_size == size &&
                        (size == 4 ? other.op == K().lwz || other.op == K().stw
                                   : other.op == K().lfd || other.op == K().stfd);
      ok = ok && same && !forwarding.captures.contains(other.pc);
      slot.pcs.push_back(other.pc);
      slot.stored = slot.stored || IsStore(other);
    }
    // A load that takes stored registers' values reads the memory as its block left it.
    for (size_t j = 0; j < m_words.size() && ok; ++j)
    {
      u32 other_base;
      s64 other_offset;
      ok = !forwarding.loads.contains(m_words[j].pc) || !fixed(j, other_base, other_offset) ||
           other_base != base || other_offset + m_words[j].access_size <= offset ||
           other_offset >= offset + size;
    }
    if (ok && slot.pcs.size() >= 2)
      slots.push_back(std::move(slot));
  }
  // Every other access keeps off each slot: the same base at other offsets by construction,
  // any other by its span.
  std::set<std::string> tests;
  for (const Slot& slot : slots)
  {
    for (size_t j : accesses)
    {
      u32 other_base;
      s64 other_offset;
      if (std::find(slot.pcs.begin(), slot.pcs.end(), m_words[j].pc) != slot.pcs.end() ||
          (fixed(j, other_base, other_offset) && other_base == slot.base))
        continue;
      const AccessSpan& span = *span_of.at(m_words[j].pc);
      disjoint_reads |= span.reads;
      disjoint_reads.gpr |= 1u << slot.base;
      tests.insert(fmt::format(
          "({} + {}ll <= (int64_t)k_r{} + {}ll || {} >= (int64_t)k_r{} + {}ll)", span.last,
          span.size, slot.base, slot.offset, span.first, slot.base, slot.offset + slot.size));
    }
  }
  for (const std::string& test : tests)
    disjoint += (disjoint.empty() ? "" : " && ") + test;
  return slots;
}

KernelLocals LoopAnalysis::InRamTestReads(const std::vector<AccessSpan>& spans)
{
  KernelLocals reads;
  for (const AccessSpan& span : spans)
    reads |= span.reads;
  return reads;
}

std::string LoopAnalysis::InRamTest(const std::vector<AccessSpan>& spans)
{
  std::set<std::string> tests;
  for (const AccessSpan& span : spans)
  {
    tests.insert(fmt::format("ppc_kernel_span_in_ram(k_ram_size, {}, {}, {}u)", span.first,
                             span.last, span.size));
    if (!span.holds.empty())
      tests.insert(span.holds);
  }
  std::string out;
  for (const std::string& test : tests)
    out += (out.empty() ? "" : " && ") + test;
  return out;
}
} // namespace Recompiler
