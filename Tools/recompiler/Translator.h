#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "ModuleLayout.h"
#include "Operation.h"

namespace Recompiler
{
struct TranslationStats
{
  u64 instruction_words = 0;
  u64 data_words = 0;     // words that decode as no instruction
  u64 handover_words = 0; // decoded words handed to the runtime
  u64 blocks = 0;
  u64 kernels = 0;              // loops that run in a kernel of their own
  u64 range_tested_kernels = 0; // of them, with a body for accesses shown at entry to lie in RAM
};

struct Names;
struct Flow;
struct Forwarding;

// Decodes the code words, finds the blocks, and writes one C++ function per chunk.
class Translator
{
public:
  // The instructions of a chunk's part, at least where it can end where flow ends.
  static constexpr u32 kDefaultPartSize = 1024;

  Translator(const ModuleLayout& layout, u32 part_size = kDefaultPartSize);

  // The source text of chunk c's file.
  std::string EmitChunk(u32 c);
  // The source text of the record, the chunk tables and the execute entry.
  std::string EmitRecord(const std::string& game_id) const;

  const TranslationStats& GetStats() const { return m_stats; }
  const std::vector<AddressRange>& GetSmcRanges() const { return m_smc_ranges; }

private:
  struct Word
  {
    u32 hex = 0;
    u32 op = 0; // OpInfo index; 0 for a word that is no instruction
    bool block_start = false;
  };

  // What the operations of a kernel's body do that its function's locals depend on.
  struct BodyFacts
  {
    bool stores = false;         // a store through the kernel's checked path
    bool reads_whole_cr = false; // CR read as a whole
    bool sets_whole_cr = false;  // CR set as a whole (every field anew)
    bool names_xer = false;      // XER's local
    bool changes_so = false;     // XER set other than its carry (SO may change)
    bool fields_ordered = true;  // Operation::fields_ordered of every operation
    // The locals the body's code names, those it may change, and the stores whose values it
    // keeps for forwarded loads (by pc).
    KernelLocals named;
    KernelLocals assigned;
    std::set<u32> captures;
    void Add(const Operation& op);
    void Add(const BodyFacts& other);
    // The locals of an operation's final text.
    void AddLocals(const Operation& op);
    // Locals that code around the operations reads (an entry test, a count), or also changes.
    void Reads(const KernelLocals& locals) { named |= locals; }
    void Changes(const KernelLocals& locals);
  };

  // An innermost loop: the words from its head to its last branch back to the head, none of
  // which leaves the loop's registers (calls, indirect branches, exits to the runtime).
  struct Loop
  {
    u32 head = 0;
    u32 back = 0;
    std::set<u32> exits;  // where control goes when the loop ends
    std::set<u32> leaves; // memory accesses at which the kernel may hand back to the chunk
    // A function's region in place of a loop: from its entry (head) to its closing blr (back),
    // with branches anywhere inside; it leaves at that blr with pc at LR. Its calls go to regions
    // of the chunk on the levels below its own (callees), which run as functions of their own:
    // the caller's locals go to the context for the call and come back after it.
    bool function = false;
    // The registers a function's region reads and writes (its words' operations, the closing
    // blr's LR too), and those of its callees by head (each callee's with its own callees').
    struct Uses
    {
      RegisterUse reads, writes;
    };
    Uses uses;
    std::map<u32, Uses> callees;
    std::set<u32> back_targets; // in a function or outer loop, the targets of branches back
    // An outer loop: the words that cycle through the head without a call, inner loops and all,
    // as the run from head to back and the runs after it (its sides). Any branch between them
    // stays in the kernel, one back with the budget test; anything else leaves the loop.
    bool outer = false;
    // A loop with an entry-tested body that counts CTR's iterations: its entry test (a C
    // condition on the kernel's locals), which a function's region around it can run too. An
    // outer loop also runs a loop counted to its closing compare that way (counts_to_compare;
    // its test then also asks for enough iterations).
    std::string counted_test;
    KernelLocals counted_test_reads; // the locals it reads
    bool counts_to_compare = false;
    // A loop that only loads and runs in strips: its entry test and its entry-tested body (the
    // strip's count first), which an outer loop around it runs on its own locals.
    std::string strip_test;
    KernelLocals strip_test_reads;
    std::string strip_body;
    BodyFacts strip_facts;
    // Blocks after the back edge that the loop branches to and that end with a branch back into
    // it: the kernel runs them too. From a side block a branch goes on inside the kernel to the
    // head (with the budget test), forward in the same block, or to a word of the loop's range
    // above `rejoin` (above every word that enters the block, so that every cycle passes the
    // head); anything else leaves the loop.
    struct Side
    {
      u32 first = 0;
      u32 last = 0;
      u32 rejoin = 0;
    };
    std::vector<Side> sides;
    const Side* SideOf(u32 pc) const;
    // Whether a branch from a side block's word stays in the kernel.
    bool SideGoesOn(const Side& side, u32 from, u32 target) const
    {
      return target == head || (target > from && target <= side.last) ||
             (target > side.rejoin && target > head && target <= back);
    }
    // Whether the kernel runs the word: in [head, back] or in a side block.
    bool Holds(u32 pc) const { return (pc >= head && pc <= back) || SideOf(pc) != nullptr; }
  };
  static constexpr u32 kMaxKernelWords = 1024;
  // An outer loop's kernel holds its short inner loops' words once more (it calls a long one's
  // kernel): a larger one costs the host compiler more than its registers in locals gain.
  static constexpr u32 kMaxOuterLoopWords = 128;
  // A function's region with calls: its words and its call sites, and how many levels of
  // regions with calls may stand above those that make none (a caller's calls go to regions of
  // the levels below its own).
  static constexpr u32 kMaxCallerWords = 128;
  static constexpr u32 kMaxRegionCalls = 4;
  static constexpr u32 kMaxRegionCallDepth = 3;
  // A region that calls nothing and has at most this many words: its callers' regions hold its
  // code in place of a call (each call site a copy: with 32 words the module build of a
  // game-sized program took 4% longer).
  static constexpr u32 kMaxInlinedLeafWords = 20;

  void Analyse();
  u32 BlockCost(u32 pc, u32 end) const;
  bool DirectTarget(u32 pc, u32& target) const;
  bool FitsKernel(u32 address) const;
  std::vector<Loop> FindLoops(const Chunk& chunk) const;
  // The outer loops: at the heads of branches back that have no innermost loop, the words
  // that lead back to the head, none of them a call or leaving the loop's registers.
  std::vector<Loop> FindOuterLoops(const Chunk& chunk, const std::vector<Loop>& innermost) const;
  // The side blocks of a loop whose words from head to back fit a kernel, and its exits.
  void FindSides(const Chunk& chunk, Loop& loop) const;
  // The regions of the chunk's called functions: those that make no calls first, then level by
  // level those whose calls all go to regions found before them.
  std::vector<Loop> FindFunctions(const Chunk& chunk) const;
  // The region from a called entry, whose calls may go to the heads in callees (none when
  // empty); whether there is one.
  bool FindFunction(const Chunk& chunk, u32 head, const std::map<u32, Loop::Uses>& callees,
                    Loop& function) const;
  // Whether callers' regions hold the region's code in place of a call.
  bool InlinesLeaf(const Loop& function) const;
  // Whether the word at pc is an unconditional call (bl) to a known address.
  bool DirectCall(u32 pc, u32& target) const;
  // The instruction at pc as an operation: its registers, accesses and calls, and its C text.
  Operation TranslateInstruction(const Names& names, const Flow& flow, u32 pc);
  // The exit to the runtime, while the runtime flags the callee as hooked, before control goes
  // to a function that direct calls reach (exit: the statement that leaves the chunk's code);
  // empty for any other target.
  std::string HookedCallExit(u32 target, const std::string& exit) const;
  // inner: the chunk's loop kernels, whose counted entry-tested bodies a function's region runs.
  std::string EmitKernel(const Chunk& chunk, Loop& loop, const std::vector<Loop>* inner = nullptr);
  // Whether control never goes on from the word at pc to the next word.
  bool EndsFlow(u32 pc) const;
  // The first word of each part of the chunk, in order.
  std::vector<u32> SplitChunk(const Chunk& chunk) const;
  // One kernel function: its locals (those body uses), their flush and reload, and body.
  std::string EmitKernelFunction(const Loop& loop, const std::string& name, const std::string& body,
                                 const BodyFacts& facts, const Forwarding& forwarding,
                                 const std::string& slot_declare, const std::string& write_back,
                                 const std::set<u32>& wide) const;
  Word& At(u32 address);
  const Word& At(u32 address) const;
  size_t IndexOf(u32 address) const;

  const ModuleLayout& m_layout;
  const u32 m_part_size;
  std::vector<Word> m_words; // all code ranges, in order
  std::vector<size_t> m_range_first_word;
  std::vector<std::set<u32>> m_return_addresses; // per chunk
  std::set<u32> m_call_targets;                  // of direct calls anywhere
  std::vector<u32> m_call_target_list;           // the same, indexed by their hook flags
  std::vector<AddressRange> m_smc_ranges;
  // The chunk's accesses that most likely reach the uncached segment, while EmitChunk runs.
  std::set<u32> m_uncached;
  // The chunk's regions that callers' regions hold in place of a call, while EmitChunk runs.
  std::set<u32> m_inlined_leaves;
  TranslationStats m_stats;
};
} // namespace Recompiler
