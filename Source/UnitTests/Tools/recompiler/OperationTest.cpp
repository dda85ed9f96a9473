// The generator's operations: the registers each instruction kind reads and writes, and the
// passes that run over a kernel's list of them (CR-field forwarding, the loop's liveness).

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "EmitContext.h"
#include "KernelTextCheck.h"
#include "LoopAnalysis.h"
#include "OpcodeTable.h"
#include "Operation.h"
#include "PPCDecode/PPCTables.h"

namespace
{
using Recompiler::FieldCompares;
using Recompiler::Operation;
using Recompiler::RegisterUse;

// Instruction words.
constexpr u32 D(u32 op, u32 rt, u32 ra, u32 imm)
{
  return (op << 26) | (rt << 21) | (ra << 16) | (imm & 0xFFFF);
}
constexpr u32 X(u32 rt, u32 ra, u32 rb, u32 xo, u32 rc = 0, u32 primary = 31)
{
  return (primary << 26) | (rt << 21) | (ra << 16) | (rb << 11) | (xo << 1) | rc;
}
constexpr u32 XO(u32 rt, u32 ra, u32 rb, u32 xo, u32 oe, u32 rc)
{
  return (31u << 26) | (rt << 21) | (ra << 16) | (rb << 11) | (oe << 10) | (xo << 1) | rc;
}
constexpr u32 Cmpw(u32 crf, u32 ra, u32 rb)
{
  return (31u << 26) | (crf << 23) | (ra << 16) | (rb << 11);
}
constexpr u32 Cmpwi(u32 crf, u32 ra, u32 imm)
{
  return (11u << 26) | (crf << 23) | (ra << 16) | (imm & 0xFFFF);
}
constexpr u32 Bc(u32 bo, u32 bi, s32 displacement)
{
  return (16u << 26) | (bo << 21) | (bi << 16) | (static_cast<u32>(displacement) & 0xFFFC);
}
constexpr u32 Spr(u32 rt, u32 spr, u32 xo)
{
  return (31u << 26) | (rt << 21) | (((spr & 0x1F) << 5 | spr >> 5) << 11) | (xo << 1);
}

constexpr u32 kAddi_r5 = D(14, 5, 5, 1);     // addi r5, r5, 1
constexpr u32 kAddi_r3 = D(14, 3, 3, 1);     // addi r3, r3, 1
constexpr u32 kBlt = Bc(12, 0, 0x40);        // blt cr0
constexpr u32 kBltCr1 = Bc(12, 4, 0x40);     // blt cr1
constexpr u32 kBdnz = Bc(16, 0, -8);         // bdnz
constexpr u32 kMtctr = Spr(5, 9, 467);       // mtctr r5
constexpr u32 kStw = D(36, 3, 4, 0);         // stw r3, 0(r4)
constexpr u32 kLwzx = X(6, 7, 8, 23);        // lwzx r6, r7, r8
constexpr u32 kAdd = XO(9, 9, 6, 266, 0, 0); // add r9, r9, r6

u32 Mask(std::initializer_list<u32> bits)
{
  u32 mask = 0;
  for (const u32 b : bits)
    mask |= 1u << b;
  return mask;
}

Recompiler::Flow KernelFlow()
{
  Recompiler::Flow flow;
  flow.jump = [](u32 target, u32)
  { return fmt::format("ctx->pc = {}; RECOMP_KERNEL_FLUSH(); return;", Recompiler::Hex(target)); };
  flow.call = flow.jump;
  flow.local_return = [](const char* target)
  { return fmt::format("ctx->pc = {}; RECOMP_KERNEL_FLUSH(); return;", target); };
  return flow;
}

// The word as a loop kernel translates it, with the compares known to hold where it runs.
Operation Kernel(u32 hex, u32 pc = 0x80003100, const FieldCompares* known = nullptr)
{
  Recompiler::Names names;
  names.kernel = true;
  names.known_fields = known;
  const u32 op = PPCTables::GetOpInfoIndex(hex);
  EXPECT_NE(op, 0u) << fmt::format("{:08X}", hex);
  return Recompiler::Translate(names, KernelFlow(), pc, hex, op, nullptr);
}

// A straight run of kernel words, each falling into the next, entered at the first.
std::vector<Operation> Straight(const std::vector<u32>& words)
{
  std::vector<Operation> ops;
  for (size_t i = 0; i < words.size(); ++i)
    ops.push_back(Kernel(words[i], 0x80003100 + 4 * static_cast<u32>(i)));
  return ops;
}

// What a kernel's code changes or names beyond what its operation says (the code read back as a
// check of the operation, never by the generator itself).
std::vector<std::string> TextBeyondOperation(const Operation& printed)
{
  // Its text as a kernel prints it, with XER's local as the compares' SO operand.
  Operation o = printed;
  for (size_t at = o.text.find(Recompiler::kCompareSoMark); at != std::string::npos;
       at = o.text.find(Recompiler::kCompareSoMark, at))
    o.text.replace(at, 1, "k_xer");
  std::vector<std::string> faults;
  const auto assigns = [&o](const std::string& name)
  { return KernelTextCheck::AssignsName(o.text, name); };
  const auto has = [&o](const char* text) { return o.text.find(text) != std::string::npos; };
  const auto fault = [&faults, &o](bool bad, const std::string& what)
  {
    if (bad)
      faults.push_back(what + " in " + o.text);
  };
  const RegisterUse& w = o.writes;
  for (u32 r = 0; r < 32; ++r)
  {
    const std::string gpr = fmt::format("k_r{}", r);
    fault(assigns(gpr) && !w.Gpr(r) && !o.calls, gpr + " written");
    fault(KernelTextCheck::MentionsName(o.text, gpr) && !o.reads.Gpr(r) && !w.Gpr(r),
          gpr + " named");
    // A helper call stores and reloads the FPRs it names, read or not.
    fault(!o.sets_whole_cr &&
              (assigns(fmt::format("k_f{}", r)) || assigns(fmt::format("k_p{}", r))) &&
              ((w.fpr >> r) & 1) == 0,
          fmt::format("f{} written", r));
  }
  for (u32 f = 0; f < 8; ++f)
    fault(assigns(fmt::format("k_c{}", f)) && !w.Field(f) && !o.sets_whole_cr,
          fmt::format("cr{} written", f));
  fault(assigns("k_ctr") && !w.ctr, "CTR written");
  fault(assigns("k_lr") && !w.lr, "LR written");
  fault(assigns("k_xer") && w.xer == 0, "XER written");
  fault(has("RECOMP_KERNEL_STORE(") && !o.Stores(), "a store");
  fault(has("RECOMP_KERNEL_CALL(") && !o.calls, "a call");
  fault(has("RECOMP_KCR_SET(") && !o.sets_whole_cr, "CR set whole");
  fault((has("RECOMP_KERNEL_LEAVE(") || has("RECOMP_KERNEL_LOAD(")) && !o.leaves, "a way out");
  fault(has("(&k_fpscr") && !o.fast_path, "a fast path");
  fault(KernelTextCheck::MentionsName(o.text, "k_xer") && !o.names_xer, "XER named");
  // The kernel declares, loads and stores the locals its record names: each that the text names
  // and no other.
  const Recompiler::KernelLocals& named = o.named;
  const auto local = [&](const std::string& name, bool in_record)
  {
    const bool in_text = KernelTextCheck::MentionsName(o.text, name);
    fault(in_text && !in_record, name + " named but not in the record");
    fault(!in_text && in_record, name + " in the record but not named");
  };
  for (u32 r = 0; r < 32; ++r)
  {
    local(fmt::format("k_r{}", r), ((named.gpr >> r) & 1) != 0);
    local(fmt::format("k_f{}", r), ((named.ps0 >> r) & 1) != 0);
    local(fmt::format("k_p{}", r), ((named.ps1 >> r) & 1) != 0);
  }
  for (u32 f = 0; f < 8; ++f)
    local(fmt::format("k_c{}", f), ((named.cr >> f) & 1) != 0);
  local("k_xer", named.xer);
  local("k_ctr", named.ctr);
  local("k_lr", named.lr);
  local("k_fpscr", named.fpscr);
  local("k_msr", named.msr);
  local("k_hid2", named.hid2);
  local("k_fprf_kind", named.fprf);
  // A field's local used other than set by a compare or tested for LT, GT or EQ.
  static constexpr std::string_view kOrdered[] = {" = recomp_cmp_signed(k_xer, ",
                                                  " = recomp_cmp_unsigned(k_xer, ", " & 8u)",
                                                  " & 4u)", " & 2u)"};
  for (u32 f = 0; f < 8 && o.fields_ordered; ++f)
  {
    const std::string name = fmt::format("k_c{}", f);
    for (size_t at = o.text.find(name); at != std::string::npos; at = o.text.find(name, at + 1))
    {
      const std::string_view rest = std::string_view(o.text).substr(at + name.size());
      fault(std::none_of(std::begin(kOrdered), std::end(kOrdered),
                         [rest](std::string_view use) { return rest.starts_with(use); }),
            name + " used other than for order");
    }
  }
  return faults;
}

u32 KnownFields(const FieldCompares& fields)
{
  u32 mask = 0;
  for (u32 f = 0; f < fields.size(); ++f)
    mask |= fields[f] ? 1u << f : 0u;
  return mask;
}
} // namespace

// What the tables and the instruction's fields say each kind reads and writes.
TEST(Operation, RegistersComeFromTheTablesAndTheFields)
{
  struct Case
  {
    const char* what;
    u32 hex;
    RegisterUse reads, writes;
  };
  constexpr u32 So = RegisterUse::kXerSo, Ov = RegisterUse::kXerOv, Ca = RegisterUse::kXerCa;
  const Case cases[] = {
      {"addc. r3, r4, r5",
       XO(3, 4, 5, 10, 0, 1),
       {.gpr = Mask({4, 5}), .xer = So},
       {.gpr = Mask({3}), .cr = Mask({0}), .xer = Ca}},
      {"subfeo r3, r4, r5",
       XO(3, 4, 5, 136, 1, 0),
       {.gpr = Mask({4, 5}), .xer = So | Ca},
       {.gpr = Mask({3}), .xer = So | Ov | Ca}},
      {"li r3, 5 (rA 0 reads nothing)", D(14, 3, 0, 5), {}, {.gpr = Mask({3})}},
      {"lwzu r4, 8(r3)", D(33, 4, 3, 8), {.gpr = Mask({3})}, {.gpr = Mask({3, 4})}},
      {"stwu r1, -16(r1)", D(37, 1, 1, 0xFFF0), {.gpr = Mask({1})}, {.gpr = Mask({1})}},
      {"lmw r29, 0(r1)", D(46, 29, 1, 0), {.gpr = Mask({1})}, {.gpr = Mask({29, 30, 31})}},
      {"stmw r30, 8(r1)", D(47, 30, 1, 8), {.gpr = Mask({1, 30, 31})}, {}},
      {"cmpw cr2, r3, r4", Cmpw(2, 3, 4), {.gpr = Mask({3, 4}), .xer = So}, {.cr = Mask({2})}},
      {"crand 2, 5, 9", X(2, 5, 9, 257, 0, 19), {.cr = Mask({0, 1, 2})}, {.cr = Mask({0})}},
      {"mtcrf 0xFF, r3",
       (31u << 26) | (3u << 21) | (0xFFu << 12) | (144u << 1),
       {.gpr = Mask({3}), .cr = 0xFF},
       {.cr = 0xFF}},
      {"mcrxr cr3",
       (31u << 26) | (3u << 23) | (512u << 1),
       {.xer = RegisterUse::kXerAll},
       {.cr = Mask({3}), .xer = RegisterUse::kXerAll}},
      {"bdnz", kBdnz, {.ctr = true}, {.ctr = true}},
      {"blt cr1", kBltCr1, {.cr = Mask({1})}, {}},
      {"bl", (18u << 26) | 0x100 | 1, {}, {.lr = true}},
      {"blr", X(20, 0, 0, 16, 0, 19), {.lr = true}, {}},
      {"bctr", X(20, 0, 0, 528, 0, 19), {.ctr = true}, {}},
      {"mflr r3", Spr(3, 8, 339), {.lr = true}, {.gpr = Mask({3})}},
      {"mtctr r5", kMtctr, {.gpr = Mask({5})}, {.ctr = true}},
      {"mtxer r5", Spr(5, 1, 467), {.gpr = Mask({5})}, {.xer = RegisterUse::kXerAll}},
      // lfd keeps ps1 of f1: the pair is read too.
      {"lfd f1, 8(r3)", D(50, 1, 3, 8), {.gpr = Mask({3}), .fpr = Mask({1})}, {.fpr = Mask({1})}},
      {"stfd f1, 8(r3)", D(54, 1, 3, 8), {.gpr = Mask({3}), .fpr = Mask({1})}, {}},
  };
  const auto same = [](const RegisterUse& a, const RegisterUse& b)
  {
    return a.gpr == b.gpr && a.fpr == b.fpr && a.cr == b.cr && a.xer == b.xer && a.lr == b.lr &&
           a.ctr == b.ctr;
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const u32 op = PPCTables::GetOpInfoIndex(c.hex);
    ASSERT_NE(op, 0u);
    const Operation o = Recompiler::Describe(0x80003100, c.hex, op);
    EXPECT_TRUE(same(o.reads, c.reads))
        << fmt::format("reads gpr {:08X} fpr {:08X} cr {:02X} xer {:X} lr {} ctr {}", o.reads.gpr,
                       o.reads.fpr, o.reads.cr, o.reads.xer, o.reads.lr, o.reads.ctr);
    EXPECT_TRUE(same(o.writes, c.writes))
        << fmt::format("writes gpr {:08X} fpr {:08X} cr {:02X} xer {:X} lr {} ctr {}", o.writes.gpr,
                       o.writes.fpr, o.writes.cr, o.writes.xer, o.writes.lr, o.writes.ctr);
  }
  // fadd: the FPRs (ps1 of the result kept) and FPSCR.
  const Operation fadd = Recompiler::Describe(0x80003100, X(1, 2, 3, 21, 0, 63),
                                              PPCTables::GetOpInfoIndex(X(1, 2, 3, 21, 0, 63)));
  EXPECT_EQ(fadd.reads.fpr, Mask({1, 2, 3}));
  EXPECT_EQ(fadd.writes.fpr, Mask({1}));
  EXPECT_TRUE(fadd.writes.fpscr);
}

// For every kind the generator translates, a kernel's code changes no register that the
// operation does not say it writes, and names none that it neither reads nor writes: the passes
// that trust the operation never miss a change the code makes.
TEST(Operation, EveryTranslatedKindWritesOnlyWhatItsOperationSays)
{
  u32 checked = 0;
  for (u32 index = 6; index < PPCTables::kNumOpInfos; ++index)
  {
    const Recompiler::OpcodeEntry& entry = Recompiler::OpcodeAt(index);
    if (entry.treatment != Recompiler::Treatment::Native)
      continue;
    const OpEncoding& encoding = PPCTables::GetEncodingByIndex(index);
    // Distinct registers in every field; bits 6-10 hold C where the sub-opcode is shorter.
    u32 hex = (encoding.primary << 26) | (3u << 21) | (4u << 16) | (5u << 11);
    if (encoding.form == OpEncoding::Form::XO10)
      hex |= encoding.xo << 1;
    else if (encoding.form != OpEncoding::Form::Primary)
      hex |= (6u << 6) | (encoding.xo << 1);
    if (entry.name == "mfspr" || entry.name == "mtspr")
      hex = Spr(3, 9, entry.name == "mfspr" ? 339 : 467);
    SCOPED_TRACE(fmt::format("{} {:08X}", entry.name, hex));
    if (PPCTables::GetOpInfoIndex(hex) != index)
    {
      ADD_FAILURE() << "the word does not decode as its kind";
      continue;
    }
    const std::vector<std::string> faults = TextBeyondOperation(Kernel(hex));
    EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "; "));
    ++checked;
  }
  EXPECT_GT(checked, 150u);
}

// Which compares still hold in CR's fields at the last word of a straight run.
TEST(Operation, ComparesReachABranchUntilSomethingChangesThem)
{
  struct Case
  {
    const char* what;
    std::vector<u32> words;
    u32 known; // fields known at the last word
  };
  const Case cases[] = {
      {"an unrelated add", {Cmpw(0, 3, 4), kAddi_r5, kBlt}, Mask({0})},
      {"an operand changed", {Cmpw(0, 3, 4), kAddi_r3, kBlt}, 0},
      {"XER changed (the compare copies SO)", {Cmpw(0, 3, 4), XO(6, 6, 7, 10, 0, 0), kBlt}, 0},
      {"two fields", {Cmpw(0, 3, 4), Cmpwi(1, 5, 7), kBltCr1}, Mask({0, 1})},
      {"a recording add sets CR0", {Cmpw(0, 3, 4), XO(8, 8, 9, 266, 0, 1), kBlt}, 0},
      {"a recording add leaves CR1", {Cmpw(1, 3, 4), XO(8, 8, 9, 266, 0, 1), kBltCr1}, Mask({1})},
      {"CR set whole",
       {Cmpw(0, 3, 4), (31u << 26) | (9u << 21) | (0x80u << 12) | (144u << 1), kBlt},
       0},
      {"a bit of the field set", {Cmpw(0, 3, 4), X(1, 2, 3, 257, 0, 19), kBlt}, 0},
      {"a store", {Cmpw(0, 3, 4), kStw, kBlt}, Mask({0})},
      {"a load with update of an operand", {Cmpw(0, 3, 4), D(33, 9, 3, 4), kBlt}, 0},
      {"a load into another register", {Cmpw(0, 3, 4), D(32, 9, 3, 4), kBlt}, Mask({0})},
      {"a helper call reloads CR", {Cmpw(0, 3, 4), X(1, 0, 2, 24, 0, 59), kBlt}, 0},
      {"compared again", {Cmpw(0, 3, 4), Cmpw(0, 5, 6), kBlt}, Mask({0})},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::vector<Operation> ops = Straight(c.words);
    std::vector<std::vector<size_t>> successors(ops.size());
    for (size_t i = 0; i + 1 < ops.size(); ++i)
      successors[i].push_back(i + 1);
    std::vector<bool> reached;
    const std::vector<FieldCompares> reaching =
        Recompiler::ReachingCompares(ops, successors, {0}, reached);
    ASSERT_TRUE(reached.back());
    EXPECT_EQ(KnownFields(reaching.back()), c.known);
    // A field known holds the last compare of it.
    for (u32 f = 0; f < 8; ++f)
    {
      if (!reaching.back()[f])
        continue;
      std::optional<Recompiler::FieldCompare> last;
      for (const Operation& op : ops)
        last = op.compare && op.compare->field == f ? op.compare : last;
      EXPECT_TRUE(reaching.back()[f] == last) << "cr" << f;
    }
  }
}

// Where ways meet, a field is known only when every way brings the same compare; a word that
// control enters from outside the list knows none.
TEST(Operation, ComparesMeetOnlyWhereEveryWayAgrees)
{
  // 0 cmpw cr0; 1 beq to 3; 2 (a word); 3 blt
  struct Case
  {
    const char* what;
    u32 middle;
    std::vector<size_t> entries;
    bool known;
  };
  const Case cases[] = {
      {"the same compare both ways", kAddi_r5, {0}, true},
      {"another compare one way", Cmpw(0, 5, 6), {0}, false},
      {"an operand changed one way", kAddi_r3, {0}, false},
      {"entered from outside at the meet", kAddi_r5, {0, 3}, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::vector<Operation> ops = Straight({Cmpw(0, 3, 4), Bc(12, 2, 8), c.middle, kBlt});
    const std::vector<std::vector<size_t>> successors = {{1}, {2, 3}, {3}, {}};
    std::vector<bool> reached;
    const std::vector<FieldCompares> reaching =
        Recompiler::ReachingCompares(ops, successors, c.entries, reached);
    EXPECT_EQ(reaching[3][0].has_value(), c.known);
  }
  // A word no way reaches.
  std::vector<bool> reached;
  Recompiler::ReachingCompares(Straight({Cmpw(0, 3, 4), kBlt}), {{}, {}}, {0}, reached);
  EXPECT_EQ(reached, (std::vector<bool>{true, false}));
}

// A branch printed with the compare known in its field tests the compare's operands, and one
// whose compare is not known tests the field's local.
TEST(Operation, ABranchTestsAKnownCompareItself)
{
  const Operation compare = Kernel(Cmpw(0, 3, 4));
  ASSERT_TRUE(compare.compare);
  EXPECT_EQ(compare.compare->gprs, Mask({3, 4}));
  FieldCompares known;
  known[0] = compare.compare;
  const Operation branch = Kernel(kBlt, 0x80003104, &known);
  EXPECT_NE(branch.text.find("(" + compare.compare->value + " & 8u)"), std::string::npos)
      << branch.text;
  EXPECT_FALSE(KernelTextCheck::MentionsName(branch.text, "k_c0")) << branch.text;
  EXPECT_TRUE(KernelTextCheck::MentionsName(Kernel(kBlt).text, "k_c0"));
}

// The loop facts that come from what the words write: a loop closed by bdnz runs at most CTR
// times unless a word inside sets CTR or calls out (which may change it).
TEST(Operation, LoopLivenessFollowsTheOperations)
{
  struct Case
  {
    const char* what;
    std::vector<u32> words; // the last one branches back to the first
    bool counted;
  };
  const Case cases[] = {
      {"a counted sum", {kLwzx, kAdd, kBdnz}, true},
      {"CTR set inside", {kLwzx, kMtctr, kBdnz}, false},
      {"a call out inside", {kLwzx, D(56, 1, 3, 0), kBdnz}, false}, // psq_l through a helper
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    std::vector<Recompiler::KernelWord> words;
    const std::vector<Operation> ops = Straight(c.words);
    for (const Operation& op : ops)
    {
      Recompiler::KernelWord word;
      word.pc = op.pc;
      word.hex = op.hex;
      word.op = op.op;
      word.block_start = op.pc == ops.front().pc;
      word.operation = op;
      word.access_size = std::max(op.load_size, op.store_size);
      words.push_back(std::move(word));
    }
    const u32 back = ops.back().pc;
    const Recompiler::LoopAnalysis analysis(std::move(words), {{back, ops.front().pc}});
    EXPECT_EQ(analysis.CountedByCtr(), c.counted);
  }
}
