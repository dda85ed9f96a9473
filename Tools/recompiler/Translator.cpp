#include "Translator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>
#include <iterator>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "Common/Debug/GekkoDisassembler.h"
#include "EmitBranch.h"
#include "EmitContext.h"
#include "LoopAnalysis.h"
#include "OpcodeTable.h"
#include "PPCDecode/Gekko.h"
#include "PPCDecode/PPCTables.h"
#include "UncachedAccesses.h"
#include "module/StaticRecompContract.h"

namespace Recompiler
{
namespace
{
// The compares that set their fields again where the kernel leaves an operation: none after a
// call or CR set whole, which set every field anew. An access or a fast path leaves before any
// of the operation's effects; a branch after its own (of CTR, or the compare that a counted
// body runs in front of it), which leave what they change out.
std::string FieldRebuilds(const Operation* op, const FieldCompares& fields)
{
  if (op != nullptr && (op->calls || op->sets_whole_cr))
    return {};
  std::string out;
  for (const std::optional<FieldCompare>& compare : fields)
  {
    if (compare && (op == nullptr || op->leaves || !op->Changes(*compare)))
      out += compare->Statement() + " ";
  }
  return out;
}

// Every way out of a kernel's word sets the fields whose compares are known there again from the
// compares' operands: the field's value is then read only by the branches that test it, and a
// field set again before any way out keeps no value from one iteration to the next, nor across
// the accesses between the compare and a later way out; the host compiler builds it on the way
// out alone. A branch leaves by setting pc, its flow setting the fields first; an access or an
// operation that the fast path cannot serve leaves through RECOMP_KERNEL_EXIT, before any of the
// word's effects, which the word then defines to set the fields first. The word's lines.
std::string RebuildFieldsOnExits(const Operation& op, const FieldCompares& fields)
{
  const std::string rebuilds = op.leaves ? FieldRebuilds(&op, fields) : std::string();
  if (rebuilds.empty())
    return "  " + op.text + "\n";
  return fmt::format("#undef RECOMP_KERNEL_EXIT\n#define RECOMP_KERNEL_EXIT() do {{ {}goto k_exit; "
                     "}} while (0)\n  {}\n#undef RECOMP_KERNEL_EXIT\n#define RECOMP_KERNEL_EXIT() "
                     "goto k_exit\n",
                     rebuilds, op.text);
}

// The back word of a counted body that tests its closing compare once, after the count: the
// count, then the compare (which then sets its field here), then the branch.
void CountBeforeClosingCompare(Operation& branch, const Operation& compare, u32 head)
{
  branch.text =
      fmt::format("if (--k_left != 0) goto V_{:08X}; {} {}", head, compare.text, branch.text);
  branch.reads |= compare.reads;
  branch.writes |= compare.writes;
  branch.names_xer = branch.names_xer || compare.names_xer;
  branch.named |= compare.named;
  branch.fields_ordered = branch.fields_ordered && compare.fields_ordered;
}
} // namespace

Translator::Translator(const ModuleLayout& layout, u32 part_size)
    : m_layout(layout), m_part_size(part_size)
{
  Analyse();
}

size_t Translator::IndexOf(u32 address) const
{
  const auto& ranges = m_layout.GetCodeRanges();
  for (size_t i = 0; i < ranges.size(); ++i)
  {
    if (address >= ranges[i].begin && address < ranges[i].end)
      return m_range_first_word[i] + (address - ranges[i].begin) / 4;
  }
  return m_words.size();
}

Translator::Word& Translator::At(u32 address)
{
  return m_words[IndexOf(address)];
}

const Translator::Word& Translator::At(u32 address) const
{
  return m_words[IndexOf(address)];
}

void Translator::Analyse()
{
  for (const AddressRange& range : m_layout.GetCodeRanges())
  {
    m_range_first_word.push_back(m_words.size());
    for (u32 address = range.begin; address < range.end; address += 4)
    {
      Word word;
      word.hex = m_layout.WordAt(address);
      const u32 primary = PPCTables::GetPrimaryOpInfoIndex(word.hex >> 26);
      const bool decodes = PPCTables::GetOpInfoByIndex(primary).type != OpType::Unknown &&
                           PPCTables::IsValidInstruction(word.hex, address);
      word.op = decodes ? PPCTables::GetOpInfoIndex(word.hex) : 0;
      m_words.push_back(word);
    }
  }

  const auto mark = [this](u32 address)
  {
    if (m_layout.IsCode(address))
      At(address).block_start = true;
  };
  mark(m_layout.GetEntry());
  m_return_addresses.resize(m_layout.GetChunks().size());
  for (const Chunk& chunk : m_layout.GetChunks())
    mark(chunk.begin);

  for (const AddressRange& range : m_layout.GetCodeRanges())
  {
    for (u32 address = range.begin; address < range.end; address += 4)
    {
      const Word& word = At(address);
      if (word.op == 0)
        continue;
      const OpcodeEntry& entry = OpcodeAt(word.op);
      const UGeckoInstruction inst(word.hex);
      if (entry.Has(kDirect))
        mark(BranchTarget(entry, inst, address));
      // Branches, exits and cache instructions end a block.
      const bool ends_block =
          entry.Has(kEndsBlock) || TreatmentOf(entry, inst) == Treatment::Handover;
      if (ends_block && address + 4 < range.end)
        mark(address + 4);
      if (entry.Has(kBranch) && inst.LK)
      {
        if (entry.Has(kDirect))
          m_call_targets.insert(BranchTarget(entry, inst, address));
        const int chunk = m_layout.ChunkOf(address);
        if (chunk >= 0 && m_layout.ChunkOf(address + 4) == chunk)
          m_return_addresses[chunk].insert(address + 4);
      }
      if (entry.Has(kInvalidatesCode))
      {
        if (!m_smc_ranges.empty() && m_smc_ranges.back().end == address)
          m_smc_ranges.back().end = address + 4;
        else
          m_smc_ranges.push_back({address, address + 4});
      }
    }
  }
  m_call_target_list.assign(m_call_targets.begin(), m_call_targets.end());
}

u32 Translator::BlockCost(u32 pc, u32 end) const
{
  u32 cost = 0;
  for (u32 a = pc; a < end; a += 4)
  {
    const Word& w = At(a);
    if (a != pc && w.block_start)
      break;
    cost += w.op != 0 ? PPCTables::GetOpInfoByIndex(w.op).num_cycles : 0;
  }
  return cost;
}

bool Translator::FitsKernel(u32 address) const
{
  const Word& word = At(address);
  if (word.op == 0)
    return false;
  const OpcodeEntry& entry = OpcodeAt(word.op);
  const UGeckoInstruction inst(word.hex);
  if (entry.treatment == Treatment::Handover || entry.Has(kEndsKernel) ||
      (entry.Has(kBranch) && inst.LK))
    return false;
  if (entry.Has(kMovesSpr))
  {
    const u32 spr = inst.GetSPR();
    return spr == 1 || spr == 8 || spr == 9;
  }
  return true;
}

const Translator::Loop::Side* Translator::Loop::SideOf(u32 pc) const
{
  for (const Side& side : sides)
  {
    if (pc >= side.first && pc <= side.last)
      return &side;
  }
  return nullptr;
}

std::vector<Translator::Loop> Translator::FindLoops(const Chunk& chunk) const
{
  // Each back-edge head with the branches back to it: the loop is the run of words from the head
  // to the last of them whose words fit a kernel (later ones may close side blocks).
  std::map<u32, std::set<u32>> back_edges;
  for (u32 pc = chunk.begin; pc < chunk.end; pc += 4)
  {
    u32 target;
    if (DirectTarget(pc, target) && target <= pc && target >= chunk.begin && (target & 3) == 0)
      back_edges[target].insert(pc);
  }
  std::vector<Loop> loops;
  for (const auto& [head, backs] : back_edges)
  {
    for (auto back = backs.rbegin(); back != backs.rend(); ++back)
    {
      if ((*back - head) / 4 >= kMaxKernelWords)
        continue;
      Loop loop;
      loop.head = head;
      loop.back = *back;
      bool fits = true;
      for (u32 pc = head; pc <= loop.back && fits; pc += 4)
      {
        u32 target;
        fits = FitsKernel(pc);
        if (!fits || !DirectTarget(pc, target))
          continue;
        // Innermost loops only: every other branch inside goes forward.
        if (target >= head && target <= loop.back)
          fits = target == head || target > pc;
      }
      if (!fits)
        continue;
      FindSides(chunk, loop);
      loops.push_back(std::move(loop));
      break;
    }
  }
  return loops;
}

void Translator::FindSides(const Chunk& chunk, Loop& loop) const
{
  // Where the loop's words branch past its back edge, and from where.
  std::map<u32, std::vector<u32>> entries;
  for (u32 pc = loop.head; pc <= loop.back; pc += 4)
  {
    u32 target;
    if (DirectTarget(pc, target) && (target < loop.head || target > loop.back))
      entries[target].push_back(pc);
  }
  u32 words = (loop.back - loop.head) / 4 + 1;
  for (const auto& [first, from] : entries)
  {
    // A side block: words that fit a kernel, not entered by falling through, up to a branch
    // that always goes somewhere; the loop's other entries into it come from later targets.
    if (first <= loop.back + 4 || first >= chunk.end || (first & 3) != 0 || !EndsFlow(first - 4) ||
        loop.SideOf(first) != nullptr || (!loop.sides.empty() && first <= loop.sides.back().last))
      continue;
    Loop::Side side;
    side.first = first;
    bool closed = false;
    for (u32 pc = first; pc < chunk.end && words + (pc - first) / 4 < kMaxKernelWords; pc += 4)
    {
      if (!FitsKernel(pc))
        break;
      u32 target;
      if (EndsFlow(pc))
      {
        closed = DirectTarget(pc, target);
        side.last = pc;
        break;
      }
    }
    if (!closed)
      continue;
    for (const auto& [target, sources] : entries)
    {
      if (target >= side.first && target <= side.last)
        side.rejoin = std::max(side.rejoin, *std::max_element(sources.begin(), sources.end()));
    }
    words += (side.last - side.first) / 4 + 1;
    loop.sides.push_back(side);
  }
  // Where control goes when the loop ends: past the back edge, and the targets outside.
  for (u32 pc = loop.head; pc <= loop.back; pc += 4)
  {
    u32 target;
    if (DirectTarget(pc, target) && !loop.Holds(target))
      loop.exits.insert(target);
  }
  for (const Loop::Side& side : loop.sides)
  {
    for (u32 pc = side.first; pc <= side.last; pc += 4)
    {
      u32 target;
      if (DirectTarget(pc, target) && !loop.SideGoesOn(side, pc, target))
        loop.exits.insert(target);
    }
  }
  loop.exits.insert(loop.back + 4);
}

std::vector<Translator::Loop> Translator::FindOuterLoops(const Chunk& chunk,
                                                         const std::vector<Loop>& innermost) const
{
  const auto in_chunk = [&chunk](u32 a) { return a >= chunk.begin && a < chunk.end; };
  std::set<u32> heads;
  for (u32 pc = chunk.begin; pc < chunk.end; pc += 4)
  {
    u32 target;
    if (DirectTarget(pc, target) && target <= pc && in_chunk(target) && (target & 3) == 0)
      heads.insert(target);
  }
  for (const Loop& loop : innermost)
    heads.erase(loop.head);
  std::vector<Loop> loops;
  for (const u32 head : heads)
  {
    // A loop inside one found already runs in that one's kernel.
    if (std::any_of(loops.begin(), loops.end(), [head](const Loop& l) { return l.Holds(head); }))
      continue;
    // The words reached from the head without a call or a word that leaves the registers, and
    // where control goes from each of them.
    std::map<u32, std::vector<u32>> next;
    std::vector<u32> todo{head};
    bool fits = true;
    while (!todo.empty() && fits)
    {
      const u32 pc = todo.back();
      todo.pop_back();
      if (!in_chunk(pc) || (pc & 3) != 0 || next.contains(pc) || !FitsKernel(pc))
        continue;
      std::vector<u32>& to = next[pc];
      fits = next.size() <= kMaxOuterLoopWords;
      if (!EndsFlow(pc))
        to.push_back(pc + 4);
      u32 target;
      if (DirectTarget(pc, target))
        to.push_back(target);
      todo.insert(todo.end(), to.begin(), to.end());
    }
    if (!fits)
      continue;
    // Of them, those from which control can come back to the head.
    std::map<u32, std::vector<u32>> from;
    for (const auto& [pc, to] : next)
    {
      for (const u32 target : to)
        from[target].push_back(pc);
    }
    std::set<u32> cycle;
    todo = from[head];
    while (!todo.empty())
    {
      const u32 pc = todo.back();
      todo.pop_back();
      if (!next.contains(pc) || !cycle.insert(pc).second)
        continue;
      todo.insert(todo.end(), from[pc].begin(), from[pc].end());
    }
    // The kernel runs its words from the head on, as runs of consecutive words. A loop entered
    // in the middle (its test at the bottom, jumped to first) has its words below the head as
    // one run too, which falls into the head.
    if (!cycle.contains(head))
      continue;
    Loop::Side below;
    below.first = *cycle.begin();
    below.last = head - 4;
    if (below.first != head &&
        (cycle.size() < (head - below.first) / 4 ||
         *std::next(cycle.begin(), (head - below.first) / 4 - 1) != below.last))
      continue;
    Loop loop;
    loop.head = head;
    if (below.first != head)
      loop.sides.push_back(below);
    loop.outer = true;
    loop.back = head;
    while (cycle.contains(loop.back + 4))
      loop.back += 4;
    for (auto it = cycle.upper_bound(loop.back); it != cycle.end();)
    {
      Loop::Side side;
      side.first = side.last = *it;
      while (cycle.contains(side.last + 4))
        side.last += 4;
      loop.sides.push_back(side);
      it = cycle.upper_bound(side.last);
    }
    for (const u32 pc : cycle)
    {
      for (const u32 target : next[pc])
      {
        if (!cycle.contains(target))
          loop.exits.insert(target);
        else if (target <= pc)
          loop.back_targets.insert(target);
      }
    }
    loops.push_back(std::move(loop));
  }
  return loops;
}

std::vector<Translator::Loop> Translator::FindFunctions(const Chunk& chunk) const
{
  // Level by level: those that make no calls, then those whose calls all go to regions found on
  // the levels before. A caller's call sites know what its callee's whole tree of calls reads and
  // writes.
  std::vector<Loop> functions;
  std::map<u32, Loop::Uses> found;
  for (u32 level = 0; level <= kMaxRegionCallDepth; ++level)
  {
    std::map<u32, Loop::Uses> trees;
    for (auto it = m_call_targets.lower_bound(chunk.begin);
         it != m_call_targets.end() && *it < chunk.end; ++it)
    {
      Loop function;
      if (found.contains(*it) ||
          !FindFunction(chunk, *it, level == 0 ? std::map<u32, Loop::Uses>() : found, function))
        continue;
      Loop::Uses tree = function.uses;
      for (const auto& [callee, uses] : function.callees)
      {
        tree.reads |= uses.reads;
        tree.writes |= uses.writes;
      }
      // Its calls set LR.
      if (!function.callees.empty())
        tree.writes.lr = true;
      trees[function.head] = tree;
      functions.push_back(std::move(function));
    }
    if (trees.empty())
      break;
    found.merge(trees);
  }
  return functions;
}

bool Translator::DirectCall(u32 pc, u32& target) const
{
  const Word& word = At(pc);
  const bool call =
      word.op != 0 && OpcodeAt(word.op).name == "bx" && UGeckoInstruction(word.hex).LK;
  if (call)
    target = BranchTarget(OpcodeAt(word.op), UGeckoInstruction(word.hex), pc);
  return call;
}

bool Translator::FindFunction(const Chunk& chunk, u32 head,
                              const std::map<u32, Loop::Uses>& callees, Loop& function) const
{
  // From the entry to the first unconditional blr that no branch inside passes: every word up
  // to there fits a kernel (its calls only to callees), so the region keeps its registers in
  // host registers from entry to return.
  function = {};
  function.head = head;
  function.function = true;
  if ((head & 3) != 0)
    return false;
  u32 reach = head;
  bool closed = false;
  u32 calls = 0;
  std::vector<std::pair<u32, u32>> inside;
  for (u32 pc = head; pc < chunk.end && (pc - head) / 4 < kMaxKernelWords; pc += 4)
  {
    const Word& word = At(pc);
    if (word.op == 0)
      break;
    const OpcodeEntry& entry = OpcodeAt(word.op);
    const UGeckoInstruction inst(word.hex);
    u32 target;
    const bool call = DirectCall(pc, target) && callees.contains(target) && target != head;
    if (!call)
    {
      const Operation described = Describe(pc, word.hex, word.op);
      function.uses.reads |= described.reads;
      function.uses.writes |= described.writes;
    }
    if (entry.name == "bclrx" && !inst.LK)
    {
      if ((inst.BO & 0x14) == 0x14 && pc >= reach)
      {
        function.back = pc;
        closed = true;
        break;
      }
      continue;
    }
    // A region with calls stays small: each call site costs the host compiler the locals'
    // round trip, and a long function called at many entries would be compiled at each.
    if (!callees.empty() && (pc - head) / 4 >= kMaxCallerWords)
      break;
    if (call)
    {
      function.callees[target] = callees.at(target);
      if (++calls > kMaxRegionCalls)
        break;
      continue;
    }
    if (!FitsKernel(pc))
      break;
    if (!DirectTarget(pc, target))
      continue;
    if (target >= head && target < chunk.end && (target & 3) == 0)
    {
      reach = std::max(reach, target);
      inside.emplace_back(pc, target);
    }
    else
      function.exits.insert(target);
  }
  // A region with calls is one whose calls all go to callees.
  if (!closed || (!callees.empty() && function.callees.empty()))
    return false;
  for (const auto& [from, target] : inside)
  {
    if (target > function.back)
      function.exits.insert(target);
    else if (target <= from)
      function.back_targets.insert(target);
  }
  return true;
}

bool Translator::DirectTarget(u32 pc, u32& target) const
{
  const Word& word = At(pc);
  if (word.op == 0)
    return false;
  const OpcodeEntry& entry = OpcodeAt(word.op);
  const UGeckoInstruction inst(word.hex);
  if (inst.LK || !entry.Has(kDirect))
    return false;
  target = BranchTarget(entry, inst, pc);
  return true;
}

Operation Translator::TranslateInstruction(const Names& n, const Flow& flow, u32 pc)
{
  const Word& word = At(pc);
  return Translate(n, flow, pc, word.hex, word.op, n.kernel ? nullptr : &m_stats.handover_words);
}

namespace
{
// A function's region hands an inner loop to its entry-tested body when CTR allows this many
// iterations: fewer pay less than the region's locals going to the context and back.
constexpr u32 kRegionCountedIterations = 8;
// The fewest words of an inner loop that a function's region runs through the loop's kernel: a
// shorter loop's copy costs the build little, and the call (the region's locals stored and
// loaded again) costs more than a loop of a few iterations, as a string compare's, repays.
constexpr u32 kRegionCalledLoopWords = 12;
// An outer loop hands an inner loop counted to its closing compare to its entry-tested body when
// it runs this many iterations: fewer cost less in the outer kernel's own body than the locals'
// round trip through the context.
constexpr u32 kOuterClosingIterations = 16;

// The iterations of `cost` cycles that the budget above the limit (kroom_) allows a one-block
// loop: those after which k_cycles is still above the limit, plus the one that crosses it, so that
// the loop leaves where a budget test per iteration would have; at least one, as a back edge's
// test comes after an iteration (also for a loop entered with its budget spent).
constexpr std::string_view kBudgetRoom = "const int64_t kroom_ = k_cycles - RECOMP_BUDGET_LIMIT;";
std::string BudgetedIterations(u32 cost)
{
  return fmt::format("kroom_ > 0 ? ((uint64_t)kroom_ + {}u) / {}u : 1u", cost - 1, cost);
}

// For a strip, k_left lowered to what the budget allows iterations of at most `cost` cycles (their
// exact cost when the body is one block). With budget for the whole strip the test costs one
// compare.
std::string StripBudget(bool strip, u32 cost)
{
  if (!strip)
    return {};
  return fmt::format(" {{ {} if (__builtin_expect(kroom_ <= (int64_t)k_left * {}ll, 0)) k_left = "
                     "{}; }}",
                     kBudgetRoom, cost, BudgetedIterations(cost));
}

// For a strip, k_left (at most LoopAnalysis::kLongestStrip, and lowered to what the loop runs
// where its closing compare tells) lowered to the longest strip that `fits` (a C condition on
// kfit_last_, the strip's last index) allows: that count, else kLongStrip, else kStrip, which the
// kernel's entry test has shown to fit. Each strip ends at the head and the kernel tests the
// next, so a longer one saves those tests; a loop near the end of RAM, or with a long stride,
// keeps strips that stay in RAM.
std::string FitStrip(const std::string& fits)
{
  constexpr u32 shortest = LoopAnalysis::kStrip, longer = LoopAnalysis::kLongStrip;
  return fmt::format(" if (k_left > {0}u) {{ int64_t kfit_last_ = (int64_t)k_left - 1ll; "
                     "(void)kfit_last_; if (!({2})) {{ kfit_last_ = {3}ll; k_left = k_left > {1}u "
                     "&& ({2}) ? {1}u : "
                     "{0}u; }} }}",
                     shortest, longer, fits, longer - 1);
}

// Whether a function region's charge may wait past the operation: it calls nothing, and it
// leaves only through the region's branches (whose ways out charge what is owed there) or at an
// access or fast path that charges what it owes (Names::refund). Anything else (a call, a trap,
// a test of the floating-point unit, a cache or system instruction) comes after the charge.
bool DefersCharge(const Operation& op)
{
  if (op.calls || op.stores_pc || op.hands_over || op.tests_fp_unit || op.tests_ps_unit)
    return false;
  switch (PPCTables::GetOpInfoByIndex(op.op).type)
  {
  case OpType::Branch:
    return !UGeckoInstruction(op.hex).LK;
  // A region moves only XER, LR and CTR (FitsKernel), which are its locals.
  case OpType::SPR:
  case OpType::Integer:
  case OpType::CR:
  case OpType::Load:
  case OpType::Store:
  case OpType::LoadFP:
  case OpType::StoreFP:
  case OpType::DoubleFP:
  case OpType::SingleFP:
  case OpType::PS:
    return true;
  default:
    return false;
  }
}

// A kernel's way out to a known address, as its body holds it until the body is printed: the
// mark, then the address in eight hex digits. The printer turns it into setting pc and leaving
// (PrintExits), or, where an outer kernel runs the body, into going on inside that kernel. The
// line form leaves on lines of its own.
constexpr char kExitMark = '\x01';
constexpr char kExitLineMark = '\x02';
constexpr size_t kExitMarkSize = 9;

std::string ExitMark(u32 target, bool line = false)
{
  return fmt::format("{}{:08X}", line ? kExitLineMark : kExitMark, target);
}

// The body with each way out to a known address printed by print(target, line form), and each
// compare's SO operand as so (when set; else it stays marked).
std::string PrintExits(const std::string& body, const std::function<std::string(u32, bool)>& print,
                       const char* so = nullptr)
{
  constexpr char kMarks[] = {kExitMark, kExitLineMark, kCompareSoMark, '\0'};
  std::string out;
  size_t from = 0;
  for (size_t at = body.find_first_of(kMarks); at != std::string::npos;
       at = body.find_first_of(kMarks, from))
  {
    out.append(body, from, at - from);
    if (body[at] == kCompareSoMark)
    {
      out += so != nullptr ? so : std::string(1, kCompareSoMark);
      from = at + 1;
      continue;
    }
    u32 target = 0;
    std::from_chars(body.data() + at + 1, body.data() + at + kExitMarkSize, target, 16);
    out += print(target, body[at] == kExitLineMark);
    from = at + kExitMarkSize;
  }
  out.append(body, from);
  return out;
}

// Setting pc and leaving the kernel.
std::string Leaving(u32 target, bool line)
{
  return line ? fmt::format("ctx->pc = {};\n  RECOMP_KERNEL_EXIT();\n", Hex(target))
              : fmt::format("ctx->pc = {}; RECOMP_KERNEL_EXIT();", Hex(target));
}

// The entry-tested body of an inner loop from `head` to `back`, strip count first (`body`), as a
// block of an outer kernel's body: where it would leave for the chunk at a word the outer kernel
// holds (`holds`), it goes on there (each such word goes into `targets`), and at its head after
// the budget test, to the next strip's entry test; anything else leaves the outer kernel as it
// would have left its own.
std::string StripInOuter(const std::string& body, u32 head, u32 back,
                         const std::function<bool(u32)>& holds, std::set<u32>& targets)
{
  return PrintExits(body,
                    [&](u32 target, bool line) -> std::string
                    {
                      if (!holds(target))
                        return Leaving(target, line);
                      if (target != head)
                        targets.insert(target);
                      // Past the inner loop it goes straight on; back to its head (the next
                      // strip's entry test, label I) or to a word inside it, after the budget
                      // test.
                      const std::string go_on =
                          target > back
                              ? fmt::format("goto K_{:08X};", target)
                              : fmt::format("if (k_cycles > RECOMP_BUDGET_LIMIT) goto {}_{:08X}; "
                                            "ctx->pc = {}; RECOMP_KERNEL_EXIT();",
                                            target == head ? 'I' : 'K', target, Hex(target));
                      return line ? go_on + "\n" : go_on;
                    });
}
} // namespace

std::string Translator::EmitKernel(const Chunk& chunk, Loop& loop, const std::vector<Loop>* inner)
{
  Names names;
  names.kernel = true;
  names.uncached = &m_uncached;
  // Inside the loop: forward jumps, the back-edge with its budget test, and exits. Labels begin
  // with K in the body that tests every access and with V in the one whose accesses the entry
  // test has put in RAM.
  // The entry-tested body of a loop that runs in strips counts its iterations in k_left too, as
  // many as both the strip and the budget allow: the back edge then tests k_left alone. When the
  // body is one block every iteration costs the same and the count is exact; otherwise it counts
  // iterations that each run every block, and a strip that the budget cut short leaves at the
  // head with budget left, where the chunk's code goes on.
  bool strips = false;
  // The strip's count also stops at the iteration that falls out (LoopAnalysis::ClosingTrips):
  // the body counts first and tests the closing compare once, after its count.
  bool closing_counted = false;
  // The inner loops counted to their closing compare (head to back), whose entry-tested bodies
  // an outer loop runs wherever control comes to them from outside their words.
  std::map<u32, u32> closing_inner;
  for (const Loop& in : inner != nullptr ? *inner : std::vector<Loop>())
  {
    if (loop.outer && in.counts_to_compare && in.head != loop.head && loop.Holds(in.head) &&
        in.back <= loop.back)
      closing_inner[in.head] = in.back;
  }
  // The inner loops whose strips the outer kernel runs on its own locals: those through the
  // outer loop's head, entered below it, whose cycle is then the outer loop's common path (a
  // loop strictly inside runs too few iterations a time to pay for the strip's entry test).
  std::map<u32, const Loop*> strip_inner;
  for (size_t n = 0; inner != nullptr && n < inner->size(); ++n)
  {
    const Loop& in = (*inner)[n];
    bool held = loop.outer && !in.strip_body.empty() && in.head < loop.head && in.back >= loop.head;
    for (u32 pc = in.head; held && pc <= in.back; pc += 4)
      held = loop.Holds(pc);
    if (held)
      strip_inner[in.head] = &in;
  }
  // What a branch's ways out of the kernel set again first: the fields whose compares are known
  // there (see RebuildFieldsOnExits).
  std::string exit_rebuilds;
  // Leaving the kernel for target (a C value, or a known address).
  const auto leave = [&exit_rebuilds](const std::string& target)
  { return fmt::format("{}ctx->pc = {}; RECOMP_KERNEL_EXIT();", exit_rebuilds, target); };
  const auto leave_to = [&exit_rebuilds](u32 target) { return exit_rebuilds + ExitMark(target); };
  // What a call sets again before it: the fields whose compares are known there.
  std::string call_rebuilds;
  // A call in a function's region stores every local and reloads them after it; it names LR's,
  // and the callee may change any register (XER's SO too, which keeps the fields' locals
  // holding their own SO bits).
  const auto mark_call = [this, &loop](Operation& op)
  {
    u32 target;
    if (!DirectCall(op.pc, target) || !loop.callees.contains(target))
      return;
    op.calls = true;
    op.named.lr = true;
    op.writes |= loop.callees.at(target).writes;
  };
  // A kernel charges the cycles of its blocks at its ways out, each with the count it owes there
  // (owed, while a word is translated): a run of blocks that falls from one into the next pays
  // one charge where it leaves or reaches a word that control also comes to otherwise, so a pass
  // through a loop pays once, at its branch back. An entry-tested body that counts its
  // iterations (counted, closing_counted) is one block and branches back by its count ahead of
  // the branch's own code: it charges that block where it begins, once per pass as well.
  bool charges_at_exits = true;
  s64 owed = 0;
  const auto settle = [&owed]() -> std::string
  { return owed != 0 ? fmt::format("k_cycles -= {}; ", owed) : std::string(); };
  const auto make_flow = [this, &loop, &strips, &closing_counted, &closing_inner, &strip_inner,
                          &leave, &leave_to, &call_rebuilds, &settle](char prefix)
  {
    Flow flow;
    flow.jump = [&loop, prefix, strips, closing_counted, &closing_inner, &strip_inner, &leave_to,
                 &settle](u32 target, u32 from) -> std::string
    {
      return settle() + [&]() -> std::string
      {
        if (prefix == 'V' && closing_counted && target == loop.head)
          return leave_to(target);
        if (prefix == 'V' && strips && target == loop.head)
          return fmt::format("if (--k_left != 0) goto V_{:08X}; {}", target, leave_to(target));
        // An outer loop: a branch to any of its words stays, one back with the budget test. One
        // into an inner loop counted to its closing compare goes to the test for its entry-tested
        // body.
        if (loop.outer && !loop.Holds(target))
          return leave_to(target);
        const auto in = closing_inner.find(target);
        // A strip's entry test runs after an iteration in this body, at the loop's own branches
        // back: a run that leaves before its second iteration does not pay for it.
        const auto strip = strip_inner.find(target);
        const char* to =
            (in != closing_inner.end() && (from < target || from > in->second)) ||
                    (strip != strip_inner.end() && from >= target && from <= strip->second->back)
                ? "I"
                : nullptr;
        if (loop.outer && target > from)
          return fmt::format("goto {}_{:08X};", to != nullptr ? to : std::string(1, prefix),
                             target);
        if (loop.outer)
          return fmt::format("if (k_cycles > RECOMP_BUDGET_LIMIT) goto {}_{:08X}; {}",
                             to != nullptr ? to : std::string(1, prefix), target, leave_to(target));
        // A function's region: any branch back inside takes the budget test.
        if ((loop.function || loop.outer) && target >= loop.head && target <= from)
          return fmt::format("if (k_cycles > RECOMP_BUDGET_LIMIT) goto {}_{:08X}; {}", prefix,
                             target, leave_to(target));
        if (target == loop.head)
          return fmt::format("if (k_cycles > RECOMP_BUDGET_LIMIT) goto {}_{:08X}; {}", prefix,
                             target, leave_to(target));
        if (target > from && target <= loop.back)
          return fmt::format("goto {}_{:08X};", prefix, target);
        const Loop::Side* side = loop.SideOf(from);
        if (side != nullptr ? loop.SideGoesOn(*side, from, target) : loop.SideOf(target) != nullptr)
          return fmt::format("goto {}_{:08X};", prefix, target);
        return leave_to(target);
      }();
    };
    // A function returns to the chunk, which goes on at a return address of its own.
    flow.local_return = [&leave, &settle](const char* target) -> std::string
    { return settle() + leave(target); };
    // A call to a callee's region: its locals go to the context around it (the fields whose
    // compares are known set first), and the region goes on at the return address where the
    // chunk's code would, back there with budget left and nothing raised; else it leaves with pc
    // where the callee left it.
    flow.call = [this, &loop, &call_rebuilds](u32 target, u32 from) -> std::string
    {
      const u32 ret = from + 4;
      std::string out = fmt::format("k_lr = {}; ", Hex(ret));
      if (!loop.callees.contains(target))
        return out + fmt::format("ctx->pc = {}; RECOMP_KERNEL_EXIT();", Hex(target));
      out += call_rebuilds + HookedCallExit(target, "RECOMP_KERNEL_EXIT();");
      if (target <= from)
        out += fmt::format("if (k_cycles <= RECOMP_BUDGET_LIMIT) {{ ctx->pc = {}; "
                           "RECOMP_KERNEL_EXIT(); }} ",
                           Hex(target));
      return out +
             fmt::format("RECOMP_KERNEL_CALL_{:08X}(ppc_func_{:08x}{}(ctx)); if (ctx->pc != {} "
                         "|| ctx->raised_exceptions != 0 || k_cycles <= RECOMP_BUDGET_LIMIT) "
                         "RECOMP_KERNEL_EXIT();",
                         target, target, m_inlined_leaves.contains(target) ? "_in" : "", Hex(ret));
    };
    return flow;
  };
  // A loop of one block that closes with a plain bdnz counts down, in its V body, the
  // iterations that CTR and the budget allow (k_left, set by the entry test) in place of a
  // budget test per iteration.
  bool counted = false;
  // Its back word: the count, then CTR's test.
  const auto counted_back = [&]
  {
    return fmt::format("--k_ctr; if (--k_left != 0) goto V_{:08X}; if (k_ctr != 0) {{ {} }}",
                       loop.head, leave_to(loop.head));
  };
  // A function's region or an outer loop runs the kernels of the innermost loops inside it that
  // control enters only at their heads (of kRegionCalledLoopWords words at least), in place of a
  // copy of their words: the call stores the kernel's locals and reloads them, and it goes on
  // where the inner kernel ends the loop; where that kernel leaves anywhere else (an access for
  // the chunk's code, the head with the budget used up or its entry test failed), so does this
  // one.
  std::map<u32, const Loop*> called;
  for (size_t n = 0; (loop.function || loop.outer) && inner != nullptr && n < inner->size(); ++n)
  {
    const Loop& in = (*inner)[n];
    if (!in.outer && !in.function && in.sides.empty() && in.head > loop.head &&
        in.back <= loop.back && (in.back - in.head) / 4 + 1 >= kRegionCalledLoopWords)
      called[in.head] = &in;
  }
  const auto held_words = [&loop](const std::function<void(u32)>& visit)
  {
    for (u32 pc = loop.head; pc <= loop.back; pc += 4)
      visit(pc);
    for (const Loop::Side& side : loop.sides)
    {
      for (u32 pc = side.first; pc <= side.last; pc += 4)
        visit(pc);
    }
  };
  held_words(
      [&](u32 pc)
      {
        u32 target;
        if (called.empty() || !DirectTarget(pc, target))
          return;
        const auto in = called.upper_bound(target);
        if (in == called.begin())
          return;
        const Loop& held = *std::prev(in)->second;
        if (target > held.head && target <= held.back && (pc < held.head || pc > held.back))
          called.erase(held.head);
      });
  // A called loop's own kernel runs its entry test and entry-tested body.
  for (const auto& [head, in] : called)
    closing_inner.erase(head);
  // What the operations of the body last written do: whether one tests FPSCR's non-IEEE mode
  // at entry (a fast path that the entry test shows exact), and whether one may hand back to the
  // chunk before the body's end (a load or a fast path that cannot serve it).
  bool body_ieee = false, body_leaves_early = false;
  BodyFacts facts;
  const auto emit_body = [&](char prefix, const Names& base)
  {
    charges_at_exits = prefix != 'V' || (!counted && !closing_counted);
    body_ieee = body_leaves_early = false;
    facts = {};
    const Flow flow = make_flow(prefix);
    std::set<u32> finite;
    // The loop's words, then (after falling out past the back edge) its side blocks'.
    std::vector<u32> pcs;
    for (u32 pc = loop.head; pc <= loop.back; pc += 4)
    {
      pcs.push_back(pc);
      if (const auto in = called.find(pc); in != called.end())
        pc = in->second->back;
    }
    const size_t loop_words = pcs.size();
    for (const Loop::Side& side : loop.sides)
    {
      for (u32 pc = side.first; pc <= side.last; pc += 4)
        pcs.push_back(pc);
    }
    std::map<u32, size_t> index;
    for (size_t i = 0; i < pcs.size(); ++i)
      index[pcs[i]] = i;
    // Per word: whether control falls out of the kernel before it (past the loop's words, or
    // past a side block that it can leave by falling out), the text before its code, and its code.
    std::vector<bool> falls_before(pcs.size(), false);
    Operation closing;
    std::vector<std::string> before(pcs.size());
    std::vector<Operation> ops(pcs.size());
    // Each word's names, for a branch printed again with the compares that reach it.
    std::vector<Names> names_at(pcs.size(), base);
    // Words that control reaches from outside the body's words: the head, and where an inner
    // loop's entry-tested body hands back.
    std::set<size_t> entries{0};
    // In a region that charges at its ways out: the cycles not yet charged, where each word is
    // translated (owed_at) and after it (pending_after), the charge put in front of a word whose
    // effects the runtime may see, and the words that the body's branches go to.
    s64 pending = 0;
    std::vector<s64> owed_at(pcs.size(), 0), pending_after(pcs.size(), 0);
    std::vector<std::string> settled(pcs.size());
    std::set<u32> branched_to;
    for (const u32 pc : pcs)
    {
      u32 target;
      if (DirectTarget(pc, target))
        branched_to.insert(target);
    }
    // A word that turns out to be an entry only where a later word is translated (an inner
    // loop's way back into this body) is charged before in a second pass over the words.
    for (size_t known_entries = 0; known_entries != entries.size();)
    {
      known_entries = entries.size();
      pending = 0;
      finite.clear();
      std::fill(before.begin(), before.end(), std::string());
      std::fill(settled.begin(), settled.end(), std::string());
      for (size_t i = 0; i < pcs.size(); ++i)
      {
        const u32 pc = pcs[i];
        falls_before[i] =
            i == loop_words || (i > loop_words && !EndsFlow(pcs[i - 1]) && pcs[i - 1] + 4 != pc);
        // Falling out past the word before charged what it owed.
        if (falls_before[i])
          pending = 0;
        // What is known of an FPR holds within a block.
        if (At(pc).block_start)
          finite.clear();
        if (prefix == 'V' && counted && pc == loop.back)
        {
          before[i] = fmt::format("V_{:08X}: /* {} */\n", pc,
                                  Common::GekkoDisassembler::Disassemble(At(pc).hex, pc));
          ops[i] = Describe(pc, At(pc).hex, At(pc).op);
          ops[i].text = counted_back();
          ops[i].named.ctr = true;
          continue;
        }
        if (const auto in = called.find(pc); in != called.end())
        {
          std::string exits;
          for (const u32 exit : in->second->exits)
          {
            if (exit > loop.head && index.contains(exit))
            {
              exits += fmt::format("case {}: goto K_{:08X}; ", Hex(exit), exit);
              entries.insert(index[exit]);
            }
            else
            {
              loop.exits.insert(exit);
            }
          }
          loop.leaves.insert(in->second->leaves.begin(), in->second->leaves.end());
          loop.leaves.insert(pc);
          loop.back_targets.insert(pc);
          before[i] = fmt::format("K_{:08X}: /* {} */\n", pc,
                                  Common::GekkoDisassembler::Disassemble(At(pc).hex, pc));
          ops[i] = Describe(pc, At(pc).hex, 0);
          ops[i].calls = true;
          ops[i].text = fmt::format("RECOMP_KERNEL_CALL(ppc_loop_{:08x}(ctx)); if (k_cycles > "
                                    "RECOMP_BUDGET_LIMIT && ctx->raised_exceptions == 0) switch "
                                    "(ctx->pc) {{ {}}} RECOMP_KERNEL_EXIT();",
                                    pc, exits);
          // The kernel reads the budget: what the region owes is charged before it runs.
          if (charges_at_exits && pending != 0)
          {
            settled[i] = fmt::format("k_cycles -= {}; ", pending);
            ops[i].text = settled[i] + ops[i].text;
            pending = 0;
          }
          continue;
        }
        // Falling into an inner loop with a counted entry-tested body: with budget and enough
        // iterations left (the body counts what both allow) and the test passed, the region's
        // locals go to the context for that body.
        for (const Loop& in : inner != nullptr ? *inner : std::vector<Loop>())
        {
          if (in.head != pc || pc == loop.head || in.back > loop.back || in.counted_test.empty() ||
              (in.counts_to_compare && !closing_inner.contains(pc)))
            continue;
          std::string exits;
          for (u32 exit : in.exits)
          {
            if (exit > loop.head && exit <= loop.back)
            {
              exits += fmt::format("case {}: goto K_{:08X}; ", Hex(exit), exit);
              if (index.contains(exit))
                entries.insert(index[exit]);
            }
          }
          // A strip that ends at the head with budget left goes on with the next, after the test
          // on the registers it left.
          if (in.counts_to_compare)
            exits += fmt::format("case {}: goto I_{:08X}; ", Hex(in.head), in.head);
          before[i] += fmt::format(
              "{}  if (k_cycles > RECOMP_BUDGET_LIMIT && {}) {{ "
              "RECOMP_KERNEL_CALL(ppc_loop_{:08x}_v(ctx)); if (k_cycles > RECOMP_BUDGET_LIMIT && "
              "ctx->raised_exceptions == 0) switch (ctx->pc) {{ {}}} RECOMP_KERNEL_EXIT(); "
              "}}\n",
              in.counts_to_compare ? fmt::format("I_{:08X}:\n", in.head) : "",
              in.counts_to_compare
                  ? in.counted_test
                  : fmt::format("k_ctr >= {}u && {}", kRegionCountedIterations, in.counted_test),
              in.head, exits);
          facts.Reads(in.counted_test_reads);
          if (!in.counts_to_compare)
            facts.Reads(KernelLocals{.ctr = true});
          loop.leaves.insert(pc);
        }
        // An inner loop's strip: with its entry test passed, it runs here and goes on in this body
        // where it leaves. The branches back to it have tested the budget; one falling in runs an
        // iteration at least, as the body here would.
        if (const auto strip = strip_inner.find(pc); strip != strip_inner.end())
        {
          std::set<u32> targets;
          const std::string strip_body = StripInOuter(
              strip->second->strip_body, strip->second->head, strip->second->back,
              [&index](u32 target) { return index.contains(target); }, targets);
          for (const u32 target : targets)
            entries.insert(index[target]);
          facts.Add(strip->second->strip_facts);
          facts.Reads(strip->second->strip_test_reads);
          before[i] +=
              fmt::format("I_{:08X}:\n  if ({})\n{}", pc, strip->second->strip_test, strip_body);
        }
        // Control comes to the word otherwise too: falling in from the word before pays what it
        // owes first (also ahead of an inner loop's test, which reads the budget).
        if (charges_at_exits && pending != 0 &&
            (entries.contains(i) || branched_to.contains(pc) || !before[i].empty()))
        {
          before[i] = fmt::format("  k_cycles -= {};\n", pending) + before[i];
          pending = 0;
        }
        before[i] += fmt::format("{}_{:08X}:", prefix, pc);
        before[i] +=
            fmt::format(" /* {} */\n", Common::GekkoDisassembler::Disassemble(At(pc).hex, pc));
        const u32 charge = At(pc).block_start ? BlockCost(pc, chunk.end) : 0;
        if (charges_at_exits)
          pending += charge;
        else if (charge != 0)
          before[i] += fmt::format("  k_cycles -= {};\n", charge);
        Names& here = names_at[i];
        here.finite = &finite;
        const auto translate = [&]
        {
          here.refund = static_cast<s64>(charge) - pending;
          owed = owed_at[i] = pending;
          Operation translated = TranslateInstruction(here, flow, pc);
          owed = 0;
          mark_call(translated);
          return translated;
        };
        Operation op = translate();
        // Anything else that may call out or leave, a call included, comes after the charge.
        if (charges_at_exits && pending != 0 && !DefersCharge(op))
        {
          settled[i] = fmt::format("k_cycles -= {}; ", pending);
          pending = 0;
          op = translate();
          op.text = settled[i] + op.text;
        }
        if (charges_at_exits)
          pending_after[i] = pending = EndsFlow(pc) ? 0 : pending;
        // The closing compare runs once, after the count (its operands stay as they are until the
        // branch): no iteration but the last computes its field.
        if (prefix == 'V' && closing_counted && pc + 4 == loop.back)
        {
          closing = std::move(op);
          op = Describe(pc, At(pc).hex, 0);
          op.text = "/* compared after the count */";
        }
        if (prefix == 'V' && closing_counted && pc == loop.back)
          CountBeforeClosingCompare(op, closing, loop.head);
        if (here.ieee && op.fast_path)
        {
          op.text = "RECOMP_KERNEL_IEEE(); " + op.text;
          body_ieee = true;
        }
        body_leaves_early = body_leaves_early || op.fast_path || (op.leaves && op.load_size != 0);
        facts.Add(op);
        // A memory access or floating-point operation that the fast path cannot serve leaves the
        // kernel here.
        if (op.leaves)
          loop.leaves.insert(pc);
        ops[i] = std::move(op);
      }
      if (!charges_at_exits)
        break;
    }

    // The compares that reach each word on every way there (entries reach it with none known):
    // the words' successors are the next word, where control goes on to it, and the kernel's
    // words that the word branches to.
    std::vector<std::vector<size_t>> successors(pcs.size());
    for (size_t i = 0; i < pcs.size(); ++i)
    {
      // A kernel's call goes on at its exits, which are entries.
      if (called.contains(pcs[i]))
        continue;
      if (!EndsFlow(pcs[i]) && i + 1 < pcs.size() && !falls_before[i + 1] &&
          pcs[i + 1] == pcs[i] + 4)
        successors[i].push_back(i + 1);
      u32 target;
      if (DirectTarget(pcs[i], target) && index.contains(target))
        successors[i].push_back(index[target]);
    }
    std::vector<bool> reached;
    const std::vector<FieldCompares> reaching =
        ReachingCompares(ops, successors, {entries.begin(), entries.end()}, reached);

    // Falling out past word i: into the head from the words below it, else out of the kernel.
    const auto fall_out = [&](size_t i) -> std::string
    {
      const std::string charge =
          pending_after[i] != 0 ? fmt::format("  k_cycles -= {};\n", pending_after[i]) : "";
      if (pcs[i] + 4 == loop.head)
        return fmt::format("{}  goto {}_{:08X};\n", charge, prefix, loop.head);
      return fmt::format("{}  {}{}", charge,
                         FieldRebuilds(nullptr, ComparesAfter(ops[i], reaching[i])),
                         ExitMark(pcs[i] + 4, true));
    };
    std::string body;
    for (size_t i = 0; i < pcs.size(); ++i)
    {
      if (falls_before[i])
        body += fall_out(i - 1);
      body += before[i];
      // A branch tests the fields whose compares reach it (and that it does not change itself)
      // by the compares' values, and its ways out set them again.
      exit_rebuilds = reached[i] ? FieldRebuilds(&ops[i], reaching[i]) : std::string();
      if (reached[i] && prefix == 'V' && counted && pcs[i] == loop.back)
        ops[i].text = counted_back();
      else if (reached[i] && !called.contains(pcs[i]) &&
               (OpcodeAt(At(pcs[i]).op).Has(kBranch) || ops[i].stores_pc))
      {
        // A call sets the fields again before it (what it does to them comes after).
        const std::string before_call = FieldRebuilds(nullptr, reaching[i]);
        FieldCompares known;
        for (u32 f = 0; f < known.size(); ++f)
        {
          if (reaching[i][f] && !ops[i].Changes(*reaching[i][f]))
            known[f] = reaching[i][f];
        }
        Names& here = names_at[i];
        here.known_fields = &known;
        here.exit_rebuilds = &before_call;
        call_rebuilds = before_call;
        owed = owed_at[i];
        Operation op = TranslateInstruction(here, flow, pcs[i]);
        owed = 0;
        mark_call(op);
        op.text = settled[i] + op.text;
        call_rebuilds.clear();
        here.known_fields = nullptr;
        here.exit_rebuilds = nullptr;
        if (prefix == 'V' && closing_counted && pcs[i] == loop.back)
          CountBeforeClosingCompare(op, closing, loop.head);
        ops[i].text = std::move(op.text);
        ops[i].named = op.named;
      }
      exit_rebuilds.clear();
      facts.AddLocals(ops[i]);
      body += reached[i] ? RebuildFieldsOnExits(ops[i], reaching[i]) : "  " + ops[i].text + "\n";
    }
    if (loop_words != pcs.size() && EndsFlow(pcs.back()))
      return body;
    return body + fall_out(pcs.size() - 1);
  };

  // What the loop's words do, for forwarding stored values to loads and for the entry test.
  std::vector<KernelWord> words;
  std::vector<std::pair<u32, u32>> branches;
  {
    std::map<u32, u32> accesses;
    Names seen = names;
    seen.accesses = &accesses;
    const Flow flow = make_flow('K');
    for (u32 pc = loop.head; pc <= loop.back; pc += 4)
    {
      KernelWord word;
      word.pc = pc;
      word.hex = At(pc).hex;
      word.op = At(pc).op;
      word.block_start = At(pc).block_start;
      word.operation = TranslateInstruction(seen, flow, pc);
      mark_call(word.operation);
      word.access_size = accesses.contains(pc) ? accesses[pc] : 0;
      words.push_back(std::move(word));
      u32 target;
      if (DirectTarget(pc, target))
        branches.emplace_back(pc, target);
    }
  }
  // Floating point off or paired singles disabled: the chunk's own code runs the loop and
  // raises the exception at the instruction.
  std::string entry;
  const bool tests_fp = std::any_of(words.begin(), words.end(),
                                    [](const KernelWord& w) { return w.operation.tests_fp_unit; });
  const bool tests_ps = std::any_of(words.begin(), words.end(),
                                    [](const KernelWord& w) { return w.operation.tests_ps_unit; });
  if (tests_fp || tests_ps)
  {
    entry += fmt::format("  if ({}{}) {{ ctx->pc = {}; RECOMP_KERNEL_EXIT(); }}\n",
                         tests_fp ? "(k_msr & RECOMP_MSR_FP) == 0" : "0",
                         tests_ps ? " || (k_hid2 & RECOMP_HID2_PSE) == 0" : "", Hex(loop.head));
    names.units_checked = true;
    loop.leaves.insert(loop.head);
  }
  std::set<u32> stores;
  for (const KernelWord& word : words)
  {
    if (word.operation.Stores())
      stores.insert(word.pc);
  }
  const LoopAnalysis analysis(std::move(words), std::move(branches));
  const Forwarding forwarding = analysis.PlanForwarding();
  // An access that most likely reaches the uncached segment fails the entry test at every entry:
  // it takes the checked path in the entry-tested body, whose test the other spans can pass.
  std::vector<AccessSpan> spans = analysis.ProveAccesses(forwarding);
  std::erase_if(spans, [this](const AccessSpan& span) { return m_uncached.contains(span.pc); });
  names.forwarding = &forwarding;
  // The analysis knows the words from head to back alone: a loop with side blocks tests each
  // access.
  const bool entry_tested = !spans.empty() && !loop.function && !loop.outer && loop.sides.empty();
  // A loop with an entry-tested body has no second body: where the test fails (an access outside
  // RAM, a reservation held), the chunk's own code runs the iteration from the head, and its
  // branch back enters the kernel again.
  std::string body;
  BodyFacts kernel_facts;
  if (entry_tested)
  {
    body = fmt::format("  ctx->pc = {}; RECOMP_KERNEL_EXIT();\n", Hex(loop.head));
    loop.leaves.insert(loop.head);
  }
  else
  {
    body = emit_body('K', names);
    kernel_facts = facts;
  }
  kernel_facts.Reads(KernelLocals{.msr = tests_fp, .hid2 = tests_ps});
  std::map<u32, std::string> slot_of;
  std::string slot_declare, slot_load, write_back;
  // The entry-tested body is a function of its own, ppc_loop_HEAD_v, which the kernel calls when
  // its test passes: it keeps only its own values in host registers.
  std::string proven_function;
  // The entry test, where it can run first, on the context's fields alone.
  std::string early;
  // test reads the locals in reads, k_reserve and k_ram_size: GPRs, CTR and FPSCR have their
  // fields in the context, anything else has none before the kernel's own locals.
  const auto early_test = [&entry](const std::string& test,
                                   const KernelLocals& reads) -> std::string
  {
    // Not in front of the floating-point unit's test, which the tested body leaves out.
    if (!entry.empty())
      return {};
    KernelLocals others = reads;
    others.gpr = 0;
    others.ctr = others.fpscr = false;
    if (!others.Empty())
      return {};
    std::string fields = " const uint8_t k_reserve = ctx->reserve_valid; const uint32_t k_ram_size "
                         "= ctx->ram_base != NULL ? ctx->ram_size : 0u;";
    for (u32 r = 0; r < 32; ++r)
    {
      if ((reads.gpr >> r) & 1)
        fields += fmt::format(" const uint32_t k_r{} = ctx->gpr[{}];", r, r);
    }
    if (reads.ctr)
      fields += " const uint32_t k_ctr = ctx->ctr;";
    if (reads.fpscr)
      fields += " const uint32_t k_fpscr = ctx->fpscr;";
    return fmt::format("  {{{} {} }}\n", fields, test);
  };
  if (entry_tested)
  {
    // The entry-tested body's stores make no journal call: a journal hears of each store span
    // once, before the first store.
    // A strip's spans over the iterations it counts (kfit_last_ the last one's index): the
    // body's start tests them for a longer strip, and the journal hears of those it runs.
    strips = analysis.InStrips();
    std::vector<AccessSpan> fit_spans =
        strips ? analysis.ProveAccesses(forwarding, "kfit_last_") : spans;
    std::erase_if(fit_spans,
                  [this](const AccessSpan& span) { return m_uncached.contains(span.pc); });
    std::set<u32> in_ram;
    std::string journal;
    for (const AccessSpan& span : fit_spans)
    {
      in_ram.insert(span.pc);
      if (stores.contains(span.pc))
        journal += fmt::format(" ppc_kernel_journal_span(ctx, {}, {}, {}u, {});", span.first,
                               span.last, span.size, Hex(span.pc));
    }
    if (!journal.empty())
      journal = fmt::format(
          " if (__builtin_expect(k_journal, 0)) {{{}{} }}",
          strips ? " const int64_t kfit_last_ = (int64_t)k_left - 1ll; (void)kfit_last_;" : "",
          journal);
    Names proven = names;
    proven.in_ram = &in_ram;
    std::string disjoint;
    // The locals that the entry test reads, and those that the entry-tested body's function
    // reads around its operations (its count, the slots' loads and write-backs, the journal).
    KernelLocals condition_reads = LoopAnalysis::InRamTestReads(spans);
    KernelLocals around;
    for (const AccessSpan& span : fit_spans)
    {
      if (stores.contains(span.pc))
        around |= span.reads;
    }
    // The longest strip whose spans lie in RAM and keep off the slots, as the entry test's do.
    std::string fit;
    if (strips)
    {
      KernelLocals fit_reads = LoopAnalysis::InRamTestReads(fit_spans);
      std::string fit_disjoint;
      analysis.FindSlots(fit_spans, forwarding, fit_disjoint, fit_reads);
      around |= fit_reads;
      fit = FitStrip(LoopAnalysis::InRamTest(fit_spans) +
                     (fit_disjoint.empty() ? "" : " && " + fit_disjoint));
    }
    for (const Slot& slot : analysis.FindSlots(spans, forwarding, disjoint, condition_reads))
    {
      around.gpr |= 1u << slot.base;
      const std::string local = fmt::format("k_m{:08X}", slot.pcs.front());
      for (u32 pc : slot.pcs)
        slot_of[pc] = local;
      const std::string ea =
          fmt::format("(k_r{} + {})", slot.base, Hex(static_cast<u32>(slot.offset)));
      // Only FPR transfers move doublewords.
      slot_declare += slot.size == 8 ? fmt::format("  recomp_fpr {}{{0ull}};\n", local)
                                     : fmt::format("  uint{}_t {} = 0;\n", 8 * slot.size, local);
      slot_load += fmt::format(" {} = RECOMP_KERNEL_LOAD_RAM({}, {}u);", local, ea, slot.size);
      if (slot.stored)
        write_back += fmt::format(" RECOMP_KERNEL_WRITE_BACK({}, {}, {}u);", ea, local, slot.size);
    }
    proven.slot_of = &slot_of;
    bool one_block = true;
    for (u32 pc = loop.head + 4; pc <= loop.back; pc += 4)
      one_block = one_block && !At(pc).block_start;
    counted = analysis.CountedByCtr() && (UGeckoInstruction(At(loop.back).hex).BO & 0x10) != 0 &&
              one_block;
    // A strip ends at the head, where the chunk's code goes on while budget is left.
    if (strips)
      loop.leaves.insert(loop.head);
    // An iteration of a strip runs each block once at most: their charges together bound what
    // it costs, and iterations of that cost that the budget allows leave no budget test to fire.
    u32 cost = BlockCost(loop.head, chunk.end);
    for (u32 pc = loop.head + 4; strips && pc <= loop.back; pc += 4)
      cost += At(pc).block_start ? BlockCost(pc, chunk.end) : 0;
    const std::string closing_trips = strips && one_block ? analysis.ClosingTrips(around) : "";
    around.ctr = around.ctr || counted;
    closing_counted = !closing_trips.empty();
    const std::string count =
        counted ? fmt::format(" {} const uint64_t kbudget_ = {}; const uint64_t kctr_ = k_ctr != "
                              "0 ? k_ctr : 0x100000000ull; k_left = kbudget_ < kctr_ ? kbudget_ : "
                              "kctr_;",
                              kBudgetRoom, BudgetedIterations(cost))
                : closing_trips + fit + StripBudget(strips, cost);
    proven.ieee = true;
    const std::set<u32> wide = analysis.WideRegisters(spans);
    proven.wide = &wide;
    // The entry test also shows the floating-point transfers aligned.
    std::set<u32> aligned;
    std::set<std::string> alignment_tests;
    for (const auto& [pc, test] : analysis.AlignedTransfers(condition_reads))
    {
      aligned.insert(pc);
      alignment_tests.insert(test);
    }
    std::string alignment;
    for (const std::string& test : alignment_tests)
      alignment += " && " + test;
    proven.aligned = &aligned;
    const std::string proven_body = emit_body('V', proven);
    const bool ieee = body_ieee;
    condition_reads.fpscr = condition_reads.fpscr || ieee;
    const std::string condition =
        fmt::format("k_reserve != 1 && {}{}{}{}", LoopAnalysis::InRamTest(spans),
                    disjoint.empty() ? "" : " && " + disjoint,
                    ieee ? " && (k_fpscr & PPC_FPSCR_NI) == 0" : "", alignment);
    const std::string test =
        fmt::format("if ({}) {{ ppc_loop_{:08x}_v(ctx); return; }}", condition, loop.head);
    if (counted && entry.empty())
    {
      loop.counted_test = condition;
      loop.counted_test_reads = condition_reads;
    }
    KernelLocals many_trips_reads = condition_reads;
    const std::string many_trips =
        analysis.ClosingTripsAtLeast(kOuterClosingIterations, many_trips_reads);
    if (closing_counted && !many_trips.empty() && entry.empty())
    {
      loop.counted_test = many_trips + " && " + condition;
      loop.counted_test_reads = many_trips_reads;
      loop.counts_to_compare = true;
    }
    // A strip that only loads, with nothing to set up but its count: an outer loop can run it.
    const bool leaves_early = body_leaves_early;
    if (strips && !counted && !closing_counted && entry.empty() && stores.empty() &&
        slot_load.empty() && !ieee && !leaves_early)
    {
      loop.strip_test = condition;
      loop.strip_test_reads = condition_reads;
      loop.strip_facts = facts;
      loop.strip_body =
          fmt::format("  {{ uint64_t k_left = {};{}\n", LoopAnalysis::kLongestStrip, count) +
          proven_body + "  }\n";
    }
    early = early_test(test, condition_reads);
    if (early.empty())
    {
      body = "  " + test + "\n" + body;
      kernel_facts.Reads(condition_reads);
    }
    facts.Reads(around);
    proven_function = EmitKernelFunction(
        loop, fmt::format("ppc_loop_{:08x}_v", loop.head),
        fmt::format("  {}{{{}{}{} }}\n",
                    counted  ? "uint64_t k_left = 0; "
                    : strips ? fmt::format("uint64_t k_left = {}; ", LoopAnalysis::kLongestStrip)
                             : std::string(),
                    count, slot_load, journal) +
            proven_body,
        facts, forwarding, slot_declare, write_back, wide);
    ++m_stats.range_tested_kernels;
  }
  const char* kind = loop.function ? "ppc_func" : "ppc_loop";
  const std::string name = fmt::format("{}_{:08x}", kind, loop.head);
  if (early.empty())
    return proven_function +
           EmitKernelFunction(loop, name, entry + body, kernel_facts, forwarding, {}, {}, {});
  // The entry test on the context's fields, then the entry-tested body, or back to the chunk's
  // code at the head: a kernel entered for a few iterations pays one function's frame.
  return proven_function +
         fmt::format("/* The loop 0x{:08X}-0x{:08X}: its entry test, then its body. */\n"
                     "static __attribute__((noinline)) void {}(struct CPUState* __restrict ctx)\n"
                     "{{\n{}  ctx->pc = {};\n}}\n\n",
                     loop.head, loop.back, name, early, Hex(loop.head));
}

void Translator::BodyFacts::Add(const Operation& op)
{
  stores = stores || (op.Stores() && op.leaves);
  reads_whole_cr = reads_whole_cr || op.reads_whole_cr;
  sets_whole_cr = sets_whole_cr || op.sets_whole_cr;
  names_xer = names_xer || op.names_xer;
  changes_so = changes_so || (op.writes.xer & ~RegisterUse::kXerCa) != 0;
  fields_ordered = fields_ordered && op.fields_ordered;
}

void Translator::BodyFacts::AddLocals(const Operation& op)
{
  named |= op.named;
  assigned |= op.named.Written(op.writes);
  if (op.captures)
    captures.insert(op.pc);
}

void Translator::BodyFacts::Changes(const KernelLocals& locals)
{
  named |= locals;
  assigned |= locals;
}

void Translator::BodyFacts::Add(const BodyFacts& other)
{
  named |= other.named;
  assigned |= other.assigned;
  captures.insert(other.captures.begin(), other.captures.end());
  stores = stores || other.stores;
  reads_whole_cr = reads_whole_cr || other.reads_whole_cr;
  sets_whole_cr = sets_whole_cr || other.sets_whole_cr;
  names_xer = names_xer || other.names_xer;
  changes_so = changes_so || other.changes_so;
  fields_ordered = fields_ordered && other.fields_ordered;
}

std::string Translator::EmitKernelFunction(const Loop& loop, const std::string& name,
                                           const std::string& body, const BodyFacts& facts,
                                           const Forwarding& forwarding,
                                           const std::string& slot_declare,
                                           const std::string& write_back,
                                           const std::set<u32>& wide) const
{
  // The locals the body uses, loaded on entry and after every call out, stored before either.
  std::string declare, flush, reload;
  // A local that the body never changes always equals its field: flushing leaves it out. A
  // pending FPRF class changes FPSCR when it settles.
  const KernelLocals& named = facts.named;
  const KernelLocals& assigned = facts.assigned;
  // Each local's flush and reload with the registers it holds, for a call that stores and
  // reloads only those its callee uses (CR's fields apart, by field).
  struct Synced
  {
    RegisterUse holds;
    std::string flush, reload;
  };
  std::vector<Synced> synced;
  const auto local = [&](const std::string& type, const std::string& name, const std::string& field,
                         bool used, bool changed, const RegisterUse& holds)
  {
    if (!used)
      return;
    declare += fmt::format("  {} {}{{ctx->{}}};\n", type, name, field);
    const std::string store = changed ? fmt::format(" ctx->{} = {};", field, name) : "";
    flush += store;
    reload += fmt::format(" {} = ctx->{};", name, field);
    synced.push_back({holds, store, fmt::format(" {} = ctx->{};", name, field)});
  };
  const auto bit = [](u32 mask, u32 r) { return ((mask >> r) & 1) != 0; };
  for (u32 r = 0; r < 32; ++r)
    local(wide.contains(r) ? "uint64_t" : "uint32_t", fmt::format("k_r{}", r),
          fmt::format("gpr[{}]", r), bit(named.gpr, r), bit(assigned.gpr, r),
          RegisterUse{.gpr = 1u << r});
  for (u32 r = 0; r < 32; ++r)
  {
    local("recomp_fpr", fmt::format("k_f{}", r), fmt::format("ps0[{}]", r), bit(named.ps0, r),
          bit(assigned.ps0, r), RegisterUse{.fpr = 1u << r});
    local("recomp_fpr", fmt::format("k_p{}", r), fmt::format("ps1[{}]", r), bit(named.ps1, r),
          bit(assigned.ps1, r), RegisterUse{.fpr = 1u << r});
  }
  // A pending FPRF class goes into FPSCR before it is stored; the context's FPSCR has none.
  if (named.fprf)
  {
    declare += "  recomp_fpr k_fprf_src{0ull};\n  int k_fprf_kind = RECOMP_FPRF_NONE;\n";
    const std::string settle = " k_fpscr = recomp_fprf_settle(k_fpscr, k_fprf_kind, k_fprf_src); "
                               "k_fprf_kind = RECOMP_FPRF_NONE;";
    flush += settle;
    reload += " k_fprf_kind = RECOMP_FPRF_NONE;";
    synced.push_back({{.fpscr = true}, settle, " k_fprf_kind = RECOMP_FPRF_NONE;"});
  }
  local("uint32_t", "k_xer", "xer", named.xer, assigned.xer, {.xer = RegisterUse::kXerAll});
  local("uint32_t", "k_ctr", "ctr", named.ctr, assigned.ctr, {.ctr = true});
  local("uint32_t", "k_lr", "lr", named.lr, assigned.lr, {.lr = true});
  local("uint32_t", "k_fpscr", "fpscr", named.fpscr || named.fprf, assigned.fpscr || named.fprf,
        {.fpscr = true});
  // Nothing in generated code changes MSR or HID2.
  local("uint32_t", "k_msr", "msr", named.msr, false, {});
  local("uint32_t", "k_hid2", "hid2", named.hid2, false, {});
  // CR's fields: those the body uses, and all of them where it reads or sets CR as a whole.
  // Only the fields it sets go back, into their places in CR.
  const bool whole_read = facts.reads_whole_cr;
  const bool whole_set = facts.sets_whole_cr;
  // Where XER's SO stays as it is and only compares and branches use the fields, a field's local
  // holds its SO bit exclusive-ored with XER's SO: a compare's local is then one of three
  // constants, which the host compiler keeps without SO, and the field's own SO bit comes back
  // exactly whether or not a compare set it.
  // Setting the carry leaves SO as it is.
  const bool so_apart =
      facts.names_xer && !facts.changes_so && !whole_read && !whole_set && facts.fields_ordered;
  const std::string so_mix = so_apart ? " ^ (k_xer >> 31)" : "";
  // The fields' flush and reload, of those in the mask.
  u32 declared_fields = 0, set_fields = 0;
  const auto fields_flush = [&](u32 mask)
  {
    u32 set_mask = 0;
    std::string cr_fields;
    for (u32 f = 0; f < 8; ++f)
    {
      if (!bit(set_fields & mask, f))
        continue;
      const u32 shift = 28 - 4 * f;
      set_mask |= 0xFu << shift;
      cr_fields += fmt::format(" | ((k_c{}{}) << {})", f, so_mix, shift);
    }
    return set_mask == 0 ? std::string()
                         : fmt::format(" ctx->cr = (ctx->cr & {}){};", Hex(~set_mask), cr_fields);
  };
  const auto fields_reload = [&](u32 mask)
  {
    std::string out;
    for (u32 f = 0; f < 8; ++f)
    {
      if (bit(declared_fields & mask, f))
        out += fmt::format(" k_c{} = ((ctx->cr >> {}) & 0xFu){};", f, 28 - 4 * f, so_mix);
    }
    return out;
  };
  for (u32 f = 0; f < 8; ++f)
  {
    if (!whole_read && !whole_set && !bit(named.cr, f))
      continue;
    declared_fields |= 1u << f;
    declare +=
        fmt::format("  uint32_t k_c{}{{((ctx->cr >> {}) & 0xFu){}}};\n", f, 28 - 4 * f, so_mix);
    if (whole_set || bit(assigned.cr, f))
      set_fields |= 1u << f;
  }
  reload += fields_reload(0xFFu);
  flush += fields_flush(0xFFu);
  const bool memory = !loop.leaves.empty();
  declare += "  int64_t k_cycles = ctx->cycle_counter;\n";
  flush += " ctx->cycle_counter = k_cycles;";
  reload += " k_cycles = ctx->cycle_counter;";
  if (memory)
  {
    // Loads and stores test one bound, k_store_size. Where stores can run it is 0 while a
    // reservation or a journal needs the chunk's own store path; a body without such stores lets
    // its loads test the whole of RAM.
    const bool stores = facts.stores;
    const std::string fields =
        " k_ram_base = ctx->ram_base; k_ram_size = ctx->ram_base != NULL ? ctx->ram_size : 0u; "
        "k_ram_window = (uintptr_t)k_ram_base - 0x80000000u; k_reserve = ctx->reserve_valid; "
        "k_journal = mem_write_journal_fn != NULL; k_store_size = " +
        std::string(stores ? "k_reserve == 1 || k_journal ? 0u : k_ram_size;" : "k_ram_size;") +
        " RECOMP_KERNEL_SET_BASES();";
    declare += "  uint8_t* k_ram_base;\n  uint32_t k_ram_size;\n  uintptr_t k_ram_window;\n  "
               "uint8_t k_reserve;\n  int k_journal;\n  uint32_t k_store_size;\n  "
               "uint8_t* k_load_base;\n  uint8_t* k_store_base;\n ";
    declare += fields + " (void)k_ram_size; (void)k_ram_window; (void)k_reserve; (void)k_journal; "
                        "(void)k_store_size; (void)k_load_base; (void)k_store_base;\n";
    // Nothing in a kernel changes the reservation: a store that may drop it leaves the kernel.
    reload += fields;
  }
  // A stored doubleword comes from an FPR: it stays a value.
  for (const auto& [pc, size] : forwarding.captures)
  {
    const std::string capture = fmt::format("k_s{:08X}", pc);
    if (facts.captures.contains(pc))
      declare += size == 8 ? fmt::format("  recomp_fpr {}{{0ull}};\n", capture)
                           : fmt::format("  uint{}_t {} = 0;\n", 8 * size, capture);
  }
  // Slots go back to memory whenever the locals go to the context.
  declare += slot_declare;
  flush += write_back;

  // The entry-tested body's loop may be vectorised, with the host compiler's tests of overlap.
  // Every kernel's register allocation weighs the pressure inside each of its loops, so that the
  // loops keep more of their values in host registers and the spills go to the code around them.
  const bool proven = name.ends_with("_v");
  // A small leaf region is written once in a form that its callers' regions hold in place of a
  // call (name_in), beside the out-of-line entry that the chunk's code calls. Every kernel begins
  // a cache line of its own, so that its loops' placement does not move with the size of the code
  // before it (a leaf held by its caller once moved another region's hot loop, which then cost
  // more than the call had).
  const bool small_leaf = InlinesLeaf(loop);
  const std::string optimize =
      fmt::format("optimize(\"thread-jumps\", \"ira-loop-pressure\"{})",
                  proven ? ", \"tree-loop-vectorize\", \"vect-cost-model=cheap\"" : "");
  const std::string attributes =
      fmt::format("{}__attribute__(({}, {}))", small_leaf ? "inline " : "",
                  small_leaf ? "always_inline" : "noinline, aligned(64)", optimize);
  std::string out =
      fmt::format("/* The {} 0x{:08X}-0x{:08X} with its registers in host registers{}. */\n"
                  "static {} void {}(struct CPUState* __restrict ctx)\n{{\n",
                  loop.function ? "function"
                  : loop.outer  ? "outer loop"
                                : "loop",
                  loop.head, loop.back, proven ? ", its accesses in RAM" : "", attributes,
                  small_leaf ? name + "_in" : name);
  out += declare;
  out += fmt::format("#define RECOMP_KERNEL_FLUSH() do {{{} }} while (0)\n", flush);
  out += fmt::format("#define RECOMP_KERNEL_RELOAD() do {{{} }} while (0)\n", reload);
  // A call to a callee's region stores the locals of the registers the callee uses (what it
  // writes in part, too) and reloads those it writes.
  std::string undefine;
  for (const auto& [head, callee] : loop.callees)
  {
    const RegisterUse uses = RegisterUse(callee.reads) |= callee.writes;
    const auto meets = [](const RegisterUse& a, const RegisterUse& b)
    {
      return (a.gpr & b.gpr) != 0 || (a.fpr & b.fpr) != 0 || (a.xer != 0 && b.xer != 0) ||
             (a.lr && b.lr) || (a.ctr && b.ctr) || (a.fpscr && b.fpscr);
    };
    std::string before, after;
    for (const Synced& local : synced)
    {
      if (meets(local.holds, uses))
        before += local.flush;
      if (meets(local.holds, callee.writes))
        after += local.reload;
    }
    before += fields_flush(uses.cr) + " ctx->cycle_counter = k_cycles;";
    after += fields_reload(callee.writes.cr) + " k_cycles = ctx->cycle_counter;";
    out += fmt::format("#define RECOMP_KERNEL_CALL_{:08X}(call) do {{{} call;{} }} while (0)\n",
                       head, before, after);
    undefine += fmt::format("#undef RECOMP_KERNEL_CALL_{:08X}\n", head);
  }
  // Every way out shares one copy of the flush: a region with many exits stays small.
  out += "#define RECOMP_KERNEL_EXIT() goto k_exit\n";
  out += PrintExits(body, Leaving, so_apart ? "0u" : "k_xer");
  out += "k_exit:\n  RECOMP_KERNEL_FLUSH();\n  return;\n";
  out += "#undef RECOMP_KERNEL_FLUSH\n#undef RECOMP_KERNEL_RELOAD\n#undef RECOMP_KERNEL_EXIT\n" +
         undefine + "}\n\n";
  if (small_leaf)
    out +=
        fmt::format("static __attribute__((noinline, aligned(64), {1})) void {0}(struct CPUState* "
                    "__restrict ctx) {{ {0}_in(ctx); }}\n\n",
                    name, optimize);
  return out;
}

bool Translator::InlinesLeaf(const Loop& loop) const
{
  return loop.function && loop.callees.empty() &&
         (loop.back - loop.head) / 4 + 1 <= kMaxInlinedLeafWords;
}

std::string Translator::HookedCallExit(u32 target, const std::string& exit) const
{
  const auto hooked =
      std::lower_bound(m_call_target_list.begin(), m_call_target_list.end(), target);
  if (hooked == m_call_target_list.end() || *hooked != target)
    return {};
  return fmt::format("if (__builtin_expect(staticrecomp_call_hooked[{}] != 0, 0)) {{ ctx->pc = {}; "
                     "{} }} ",
                     hooked - m_call_target_list.begin(), Hex(target), exit);
}

bool Translator::EndsFlow(u32 pc) const
{
  const Word& word = At(pc);
  if (word.op == 0)
    return true;
  const OpcodeEntry& entry = OpcodeAt(word.op);
  const UGeckoInstruction inst(word.hex);
  if (entry.name == "bx")
    return !inst.LK;
  if (entry.name == "bclrx" || entry.name == "bcctrx")
    return !inst.LK && (inst.BO & 0x14) == 0x14;
  return entry.name == "rfi";
}

std::vector<u32> Translator::SplitChunk(const Chunk& chunk) const
{
  // The host compiler's cost grows faster than a function's size: a chunk's code goes into
  // parts of about m_part_size instructions (words that are no instruction cost little). A
  // part begins where control never falls through, after an unconditional branch or at data
  // words, where it can; at any block once a part has grown to twice the size.
  std::vector<u32> firsts{chunk.begin};
  u32 weight = 0;
  for (u32 pc = chunk.begin; pc < chunk.end; pc += 4)
  {
    const Word& word = At(pc);
    const bool block = word.op == 0 || word.block_start;
    if (pc != chunk.begin && block &&
        (weight >= 2 * m_part_size || (weight >= m_part_size && EndsFlow(pc - 4))))
    {
      firsts.push_back(pc);
      weight = 0;
    }
    weight += word.op != 0;
  }
  return firsts;
}

std::string Translator::EmitChunk(u32 c)
{
  const Chunk& chunk = m_layout.GetChunks()[c];
  const u32 words = (chunk.end - chunk.begin) / 4;
  const std::string fn = fmt::format("ppc_chunk_{:08x}", chunk.begin);
  std::set<u32> callees;

  m_inlined_leaves.clear();
  // The kernels test them too: MMIO polling loops are kernels.
  m_uncached = FindUncachedSegmentAccesses(m_layout, chunk.begin, chunk.end);
  std::vector<Loop> loops = FindLoops(chunk);
  std::vector<Loop> outer = FindOuterLoops(chunk, loops);
  std::string kernel_text;
  for (Loop& loop : loops)
    kernel_text += EmitKernel(chunk, loop);
  // An outer loop runs its inner loops' counted entry-tested bodies.
  for (Loop& loop : outer)
    kernel_text += EmitKernel(chunk, loop, &loops);
  loops.insert(loops.end(), std::make_move_iterator(outer.begin()),
               std::make_move_iterator(outer.end()));
  std::map<u32, const Loop*> kernels;
  for (const Loop& loop : loops)
    kernels[loop.head] = &loop;
  std::vector<Loop> functions = FindFunctions(chunk);
  std::map<u32, const Loop*> regions;
  for (Loop& function : functions)
  {
    kernel_text += EmitKernel(chunk, function, &loops);
    if (InlinesLeaf(function))
      m_inlined_leaves.insert(function.head);
    // A caller's region leaves where its callees' do: the chunk's code goes on there.
    for (const auto& [callee, uses] : function.callees)
    {
      const Loop& region = *regions.at(callee);
      function.leaves.insert(region.leaves.begin(), region.leaves.end());
      function.exits.insert(region.exits.begin(), region.exits.end());
      function.back_targets.insert(region.back_targets.begin(), region.back_targets.end());
      function.back_targets.insert(region.head);
    }
    regions[function.head] = &function;
  }

  // Each part is a function of its own; the chunk function runs the part that holds pc until
  // one leaves the chunk. Control to a word of another part stores the word into pc and goes
  // back to the chunk function (return true), every exit of a part returns false.
  const std::vector<u32> firsts = SplitChunk(chunk);
  const auto part_of = [&firsts](u32 a) -> size_t
  { return std::upper_bound(firsts.begin(), firsts.end(), a) - firsts.begin() - 1; };
  size_t part = 0;
  // Every way out of the chunk's code: a part's also says that the chunk does not go on.
  Names names;
  names.part = firsts.size() > 1;
  const std::string exit = names.Exit();
  // What the part being written refers to: its shared continuations.
  std::set<u32> continuations;
  // The kernels' runs that the part's branches back share, by their text: each one's label.
  std::map<std::string, std::string> shared_runs;
  bool uses_returns = false;

  const auto in_chunk = [&chunk](u32 a) { return a >= chunk.begin && a < chunk.end; };
  // Control to the code of a word of the chunk, in this part or another.
  const auto go = [&](u32 target) -> std::string
  {
    if (part_of(target) == part)
      return fmt::format("goto {};", Label(target));
    return fmt::format("{{ ctx->pc = {}; return true; }}", Hex(target));
  };
  // Control to a known address: inside the chunk a jump (with the budget test on a back-edge),
  // elsewhere an exit with pc at the target.
  const auto plain_jump = [&](u32 target, u32 from) -> std::string
  {
    if (in_chunk(target) && (target & 3) == 0)
    {
      if (target > from)
        return go(target);
      return fmt::format("if (ctx->cycle_counter > RECOMP_BUDGET_LIMIT) {} ctx->pc = {}; {}",
                         go(target), Hex(target), exit);
    }
    return fmt::format("ctx->pc = {}; {}", Hex(target), exit);
  };
  // Running a kernel, then going on where it left the loop: at an exit, or at a memory access
  // for the chunk's code to perform; at the head with the budget used up the dispatch ends.
  const auto run_kernel = [&](const Loop& loop, u32 from) -> std::string
  {
    std::string out = fmt::format("ppc_loop_{:08x}(ctx); if (ctx->raised_exceptions != 0) "
                                  "{} switch (ctx->pc) {{ ",
                                  loop.head, exit);
    for (u32 exit : loop.exits)
    {
      if (in_chunk(exit) && (exit & 3) == 0)
        out += fmt::format("case {}: {} ", Hex(exit), plain_jump(exit, from));
    }
    for (u32 leave : loop.leaves)
    {
      out += fmt::format("case {}: {}{} ", Hex(leave),
                         leave == loop.head || loop.back_targets.contains(leave)
                             ? "if (ctx->cycle_counter <= RECOMP_BUDGET_LIMIT) " + exit + " "
                             : "",
                         go(leave));
    }
    return out + "default: " + exit + " }";
  };
  // Running a function's region: back at the caller's return address with budget left, the
  // chunk goes on there; anything else goes through the region's shared continuation
  // (G_<entry>, one in each part that runs the region), which goes on at a memory access for
  // the chunk's code to perform, at an exit, or (with budget left) at a return address of the
  // chunk. ret: the return address of the calling word, or 0 (from a dispatch at the entry).
  const auto run_function = [&](const Loop& function, u32 ret) -> std::string
  {
    std::string out = fmt::format("ppc_func_{:08x}(ctx); ", function.head);
    if (ret != 0 && in_chunk(ret))
      out += fmt::format("if (ctx->pc == {} && ctx->cycle_counter > RECOMP_BUDGET_LIMIT && "
                         "ctx->raised_exceptions == 0) {} ",
                         Hex(ret), go(ret));
    continuations.insert(function.head);
    return out + fmt::format("goto G_{:08X};", function.head);
  };
  const auto function_continuation = [&](const Loop& function) -> std::string
  {
    std::string out = "if (ctx->raised_exceptions != 0) " + exit + " switch (ctx->pc) { ";
    std::set<u32> cased;
    for (u32 leave : function.leaves)
    {
      cased.insert(leave);
      const bool budget = leave == function.head || function.back_targets.contains(leave);
      out += fmt::format(
          "case {}: {}{} ", Hex(leave),
          budget ? "if (ctx->cycle_counter <= RECOMP_BUDGET_LIMIT) " + exit + " " : "", go(leave));
    }
    for (u32 exit : function.exits)
    {
      if (in_chunk(exit) && (exit & 3) == 0 && cased.insert(exit).second)
        out += fmt::format("case {}: {} ", Hex(exit), plain_jump(exit, function.back));
    }
    uses_returns = true;
    return out + "} if (ctx->cycle_counter <= RECOMP_BUDGET_LIMIT) " + exit + " goto R_returns;";
  };
  // A back-edge to a loop that has a kernel runs the kernel. A branch to a function that calls
  // reach (a tail call) takes their hook test.
  const auto jump = [&](u32 target, u32 from) -> std::string
  {
    const auto kernel = kernels.find(target);
    if (target > from || kernel == kernels.end())
      return HookedCallExit(target, exit) + plain_jump(target, from);
    // Where the kernel's ways out go on as from its own back edge, the part's entry at the head
    // (E_) runs it: one copy of the call and its switch serves both. Other branches back whose
    // ways out agree share one copy at the part's end (X_).
    const Loop& loop = *kernel->second;
    std::string run = run_kernel(loop, from);
    if (part_of(target) == part && run == run_kernel(loop, loop.back))
      run = fmt::format("goto E_{:08X};", target);
    else
      run = fmt::format(
          "goto {};",
          shared_runs.try_emplace(run, fmt::format("X_{:08X}_{}", target, shared_runs.size()))
              .first->second);
    return fmt::format("if (ctx->cycle_counter <= RECOMP_BUDGET_LIMIT) {{ ctx->pc = {}; {} }} {}",
                       Hex(target), exit, run);
  };
  const auto call = [&](u32 target, u32 from) -> std::string
  {
    const u32 ret = from + 4;
    // A callee that a host function hooks is left to the runtime.
    std::string out = fmt::format("ctx->lr = {}; ", Hex(ret)) + HookedCallExit(target, exit);
    const int callee = m_layout.ChunkOf(target);
    if (callee == static_cast<int>(c) && regions.contains(target))
    {
      if (target <= from)
        out += fmt::format("if (ctx->cycle_counter <= RECOMP_BUDGET_LIMIT) {{ ctx->pc = {}; {} }} ",
                           Hex(target), exit);
      return out + run_function(*regions.at(target), ret);
    }
    if (callee < 0 || callee == static_cast<int>(c) || (target & 3) != 0)
      return out + plain_jump(target, from);
    const Chunk& other = m_layout.GetChunks()[callee];
    callees.insert(other.begin);
    out += fmt::format("if (!ppc_call_chunk(ctx, ppc_chunk_{:08x}, {}, {})) {} ", other.begin,
                       Hex(target), Hex(ret), exit);
    out += in_chunk(ret) ? go(ret) : exit;
    return out;
  };
  // The chunk's return addresses as one compare tree, pc already holding the address.
  const auto return_switch = [&]() -> std::string
  {
    std::string out = "switch (ctx->pc) { ", elsewhere;
    for (u32 ret : m_return_addresses[c])
    {
      if (part_of(ret) == part)
        out += fmt::format("case {}: goto {}; ", Hex(ret), Label(ret));
      else
        elsewhere += fmt::format("case {}: ", Hex(ret));
    }
    // The addresses of other parts share one way back to the chunk function.
    if (!elsewhere.empty())
      out += elsewhere + "return true; ";
    return out + "default: " + exit + " }";
  };
  // An indirect branch without link: local return addresses continue, all else returns. The
  // part's one copy of the compare tree serves all of them: a copy at each of a part's returns
  // cost the host compiler a tenth of the part's time.
  const auto local_return = [&](const char* target_expr) -> std::string
  {
    uses_returns = true;
    return fmt::format("ctx->pc = {}; if (ctx->cycle_counter <= RECOMP_BUDGET_LIMIT) {} "
                       "goto R_returns;",
                       target_expr, exit);
  };
  const Flow flow{jump, call, local_return};
  names.uncached = &m_uncached;

  std::string parts, chunk_code;
  for (part = 0; part < firsts.size(); ++part)
  {
    const u32 first = firsts[part];
    const u32 last = part + 1 < firsts.size() ? firsts[part + 1] : chunk.end;
    continuations.clear();
    shared_runs.clear();
    uses_returns = false;
    bool has_data_words = false;
    std::string body;
    for (u32 pc = first; pc < last; pc += 4)
    {
      const Word& word = At(pc);
      // Falling into a loop that has a kernel enters the kernel: its first iteration need not
      // run here, and the kernel's entry is paid at the back-edge anyway.
      if (pc != first && kernels.contains(pc))
        body += fmt::format("  goto E_{:08X};\n", pc);
      body += fmt::format("{}:", Label(pc));
      if (word.op == 0)
      {
        // A word that was no instruction when translated may hold code written since (into a
        // buffer that the executable left zero): the runtime runs whatever it holds now.
        ++m_stats.data_words;
        has_data_words = true;
        body += fmt::format(" ctx->pc = {}; goto data_word;\n", Hex(pc));
        continue;
      }
      ++m_stats.instruction_words;
      body += fmt::format(" /* {} */\n", Common::GekkoDisassembler::Disassemble(word.hex, pc));
      if (word.block_start)
      {
        ++m_stats.blocks;
        body += fmt::format("  ctx->cycle_counter -= {};\n", BlockCost(pc, chunk.end));
      }
      body += "  " + TranslateInstruction(names, flow, pc).text + "\n";
    }
    body += last == chunk.end ? fmt::format("  ctx->pc = {};\n  {}\n", Hex(chunk.end), exit)
                              : fmt::format("  ctx->pc = {};\n  return true;\n", Hex(last));
    // A dispatch that starts at a loop head (after the budget ended the last one there) goes
    // straight into the loop's kernel.
    for (const Loop& loop : loops)
    {
      if (part_of(loop.head) == part)
        body += fmt::format("E_{:08X}:\n  {}\n", loop.head, run_kernel(loop, loop.back));
    }
    // And one at a function's entry into its region.
    for (const Loop& function : functions)
    {
      if (part_of(function.head) == part)
        body += fmt::format("F_{:08X}:\n  {}\n", function.head, run_function(function, 0));
    }
    for (const auto& [run, label] : shared_runs)
      body += fmt::format("{}:\n  {}\n", label, run);
    for (u32 head : continuations)
      body += fmt::format("G_{:08X}:\n  {}\n", head, function_continuation(*regions.at(head)));
    // Where a function's region returns to other than its caller.
    if (uses_returns)
      body += "R_returns:\n  " + return_switch() + "\n";
    if (has_data_words)
      body += "data_word:\n  ppc_untranslated_instruction(ctx, ppc_load_u32(ctx, ctx->pc), "
              "ctx->pc);\n  " +
              exit + "\n";

    // Accesses of guest memory test against these locals (ppc_chunk_load, ppc_chunk_store).
    std::string code =
        "  const struct ppc_memory_view mem = ppc_memory_view_of(ctx);\n  (void)mem;\n";
    code +=
        fmt::format("#define RECOMP_AT(label) (int)((char*)&&label - (char*)&&{})\n", Label(first));
    code += "  static const int offsets[] = {";
    for (u32 pc = first; pc < last; pc += 4)
    {
      std::string entry = Label(pc);
      if (regions.contains(pc))
        entry = fmt::format("F_{:08X}", pc);
      else if (kernels.contains(pc))
        entry = fmt::format("E_{:08X}", pc);
      code += fmt::format("{}RECOMP_AT({}),", (pc - first) % 32 == 0 ? "\n" : " ", entry);
    }
    code += "\n  };\n#undef RECOMP_AT\n";
    if (firsts.size() == 1)
    {
      // A chunk of one part is its own part: the chunk function holds the code.
      chunk_code =
          code + fmt::format("  goto*((char*)&&{} + offsets[index]);\n", Label(first)) + body;
      break;
    }
    // Guest RAM is no part of the context: stores into it leave the registers in host registers.
    parts += fmt::format("static RECOMP_PART_CODE __attribute__((noinline)) bool ppc_part_{:08x}("
                         "struct CPUState* __restrict ctx)\n{{\n",
                         first);
    parts += code;
    parts += fmt::format("  goto*((char*)&&{} + offsets[(ctx->pc - {}) >> 2]);\n", Label(first),
                         Hex(first));
    parts += body;
    parts += "}\n\n";
  }

  std::string out = "/* Generated from the game's code; do not edit. */\n"
                    "#include <string.h>\n\n#include \"module/StaticRecompBlocks.h\"\n"
                    "#include \"module/StaticRecompFloatFast.h\"\n"
                    "#include \"module/StaticRecompKernel.h\"\n\n";
  for (u32 callee : callees)
    out += fmt::format("extern \"C\" void ppc_chunk_{:08x}(struct CPUState* ctx);\n", callee);
  out += "extern \"C\" __attribute__((visibility(\"hidden\"))) uint8_t "
         "staticrecomp_call_hooked[];\n\n";
  // A call into another chunk, shared by the chunk's call sites: whether it came back to the
  // return address (a call nested too deep leaves at once, with pc at the callee).
  if (!callees.empty())
    out += "static __attribute__((noinline)) bool ppc_call_chunk(struct CPUState* __restrict ctx, "
           "void (*chunk)(struct CPUState*), uint32_t target, uint32_t ret)\n{\n"
           "  ctx->pc = target;\n  if (cross_chunk_depth > 127)\n    return false;\n"
           "  ++cross_chunk_depth;\n  chunk(ctx);\n  if (cross_chunk_depth != 0)\n"
           "    --cross_chunk_depth;\n  return ctx->pc == ret;\n}\n\n";
  out += kernel_text;
  m_stats.kernels += loops.size();
  out += parts;
  // A chunk of one part holds its code itself: the code's passes as in a part.
  out += fmt::format("extern \"C\" __attribute__((visibility(\"hidden\"))) {}void {}(struct "
                     "CPUState* __restrict ctx)\n{{\n",
                     firsts.size() == 1 ? "RECOMP_PART_CODE " : "", fn);
  // The offset rotated right by two: a misaligned address fails the same bound test.
  const auto index_test = [&](const char* indent)
  {
    return fmt::format("{0}const uint32_t offset = ctx->pc - {1};\n{0}const uint32_t index = "
                       "(offset >> 2) | (offset << 30);\n{0}if (index > {2}u)\n{0}  return;\n",
                       indent, Hex(chunk.begin), words - 1);
  };
  if (firsts.size() == 1)
    return out + index_test("  ") + chunk_code + "}\n";
  out += "  for (;;)\n  {\n" + index_test("    ");
  out += "    bool more;\n";
  for (size_t p = 0; p < firsts.size(); ++p)
  {
    const std::string run = fmt::format("more = ppc_part_{:08x}(ctx);", firsts[p]);
    if (p + 1 == firsts.size())
      out += fmt::format("    else\n      {}\n", run);
    else
      out += fmt::format("    {}if (index < {}u)\n      {}\n", p == 0 ? "" : "else ",
                         (firsts[p + 1] - chunk.begin) / 4, run);
  }
  out += "    if (!more)\n      return;\n  }\n}\n";
  return out;
}

std::string Translator::EmitRecord(const std::string& game_id) const
{
  const auto& ranges = m_layout.GetCodeRanges();
  const auto& chunks = m_layout.GetChunks();
  std::string out = "/* Generated from the game's code; do not edit. */\n"
                    "#include \"module/StaticRecompBlocks.h\"\n"
                    "#include \"module/StaticRecompExecute.h\"\n\n"
                    "#define EXPORT extern \"C\" __attribute__((visibility(\"default\")))\n\n";
  for (const Chunk& chunk : chunks)
    out += fmt::format("extern \"C\" void ppc_chunk_{:08x}(struct CPUState* ctx);\n", chunk.begin);
  out += "\n";

  out += "static const struct StaticRecompRange code_ranges[] = {\n";
  for (const AddressRange& r : ranges)
    out += fmt::format("    {{{}, {}}},\n", Hex(r.begin), Hex(r.end));
  out += "};\n\nstatic const struct StaticRecompRange chunk_ranges[] = {\n";
  for (const Chunk& chunk : chunks)
    out += fmt::format("    {{{}, {}}},\n", Hex(chunk.begin), Hex(chunk.end));
  out += "};\n\nstatic const uint64_t chunk_hashes[] = {\n";
  for (const Chunk& chunk : chunks)
    out += fmt::format("    0x{:016X}ull,\n", chunk.hash);
  out += "};\n\n";
  if (!m_smc_ranges.empty())
  {
    out += "static const struct StaticRecompRange smc_ranges[] = {\n";
    for (const AddressRange& r : m_smc_ranges)
      out += fmt::format("    {{{}, {}}},\n", Hex(r.begin), Hex(r.end));
    out += "};\n\n";
  }

  // The execute entry (module/StaticRecompExecute.c) selects through a table per code range.
  std::string tables;
  u32 table_count = 0;
  for (size_t r = 0; r < ranges.size(); ++r)
  {
    std::vector<u32> begins;
    for (const Chunk& chunk : chunks)
    {
      if (chunk.code_range == r)
        begins.push_back(chunk.begin);
    }
    if (begins.empty())
      continue;
    out += fmt::format("static const StaticRecompChunkFn chunk_functions_{}[{}] = {{\n", r,
                       begins.size() + 1);
    for (u32 begin : begins)
      out += fmt::format("    ppc_chunk_{:08x},\n", begin);
    out += "    NULL,\n};\n\n";
    tables += fmt::format("    {{{}, {}, chunk_functions_{}}},\n", Hex(ranges[r].begin),
                          Hex(ranges[r].end - ranges[r].begin - 1), r);
    ++table_count;
  }
  out += "extern \"C\" const struct StaticRecompChunkTable staticrecomp_chunk_tables[] = {\n" +
         tables + "};\n";
  out += fmt::format("extern \"C\" const uint32_t staticrecomp_chunk_table_count = {}u;\n\n",
                     table_count);

  // The call-hook flags, one per direct call target (at least one, for an array's sake).
  out += "static const uint32_t call_targets[] = {\n";
  for (u32 target : m_call_target_list)
    out += fmt::format("    {},\n", Hex(target));
  out += "    0u,\n};\n\n";
  out += fmt::format("extern \"C\" {{\n__attribute__((visibility(\"hidden\"))) uint8_t "
                     "staticrecomp_call_hooked[{}];\n}}\n",
                     m_call_target_list.size() + 1);
  out += fmt::format("EXPORT const struct StaticRecompCallHooks {} = {{{}u, 0u, call_targets, "
                     "staticrecomp_call_hooked}};\n\n",
                     STATICRECOMP_CALL_HOOKS_EXPORT, m_call_target_list.size());

  char id[8] = {};
  std::copy_n(game_id.begin(), std::min<size_t>(game_id.size(), 7), id);
  std::string id_text;
  for (char ch : id)
    id_text += fmt::format("'\\x{:02x}', ", static_cast<u8>(ch));
  out += "static const struct StaticRecompModuleDescriptor s_record = {\n";
  out += "    STATICRECOMP_ABI_VERSION,\n    STATICRECOMP_CPU_ABI_VERSION,\n"
         "    STATICRECOMP_CPU_STATE_SIZE,\n";
  out += fmt::format("    {{{}}},\n", id_text);
  out += fmt::format("    {},\n", Hex(m_layout.GetEntry()));
  out += "    staticrecomp_execute,\n    ppc_update_fpscr_summary,\n";
  out += fmt::format("    code_ranges,\n    {}u,\n    0,\n", ranges.size());
  out += m_smc_ranges.empty()
             ? "    NULL,\n    0u,\n    0,\n"
             : fmt::format("    smc_ranges,\n    {}u,\n    0,\n", m_smc_ranges.size());
  out += fmt::format("    chunk_ranges,\n    {}u,\n    0,\n    chunk_hashes,\n", chunks.size());
  out += "    NULL,\n    0u,\n    RECOMP_MEMORY_ACCESS,\n    ppc_checked_load,\n    "
         "ppc_checked_store,\n};\n\n";
  out += fmt::format("EXPORT const struct StaticRecompModuleDescriptor* {}(void)\n{{\n"
                     "  return &s_record;\n}}\n",
                     STATICRECOMP_GET_MODULE_EXPORT);
  return out;
}
} // namespace Recompiler
