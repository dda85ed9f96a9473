#include "UncachedAccesses.h"

#include "ModuleLayout.h"

namespace Recompiler
{
namespace
{
// How far back the base register's origin is looked for: a polling function sets its bases once
// and tests the registers in loops well below.
constexpr u32 kLookBack = 64;

constexpr u32 Primary(u32 word)
{
  return word >> 26;
}
constexpr u32 FieldD(u32 word)
{
  return (word >> 21) & 31;
}
constexpr u32 FieldA(u32 word)
{
  return (word >> 16) & 31;
}

// lwz ... sthu and lfs ... stfdu: rA is the base, the odd ones update it.
constexpr bool IsDFormAccess(u32 op)
{
  return (op >= 32 && op <= 45) || (op >= 48 && op <= 55);
}
// The integer loads, which write a general register (rD).
constexpr bool IsDFormLoad(u32 op)
{
  return (op >= 32 && op <= 35) || (op >= 40 && op <= 43);
}
// Where the look back stops: a call (which may change any volatile register) and a return or
// indirect branch (the end of a function). Jumps are passed: a loop's head usually follows the
// jump into its test, with the registers set up before that.
constexpr bool EndsLookBack(u32 word)
{
  const u32 op = Primary(word);
  const bool link = (word & 1) != 0;
  if ((op == 16 || op == 18) && link)
    return true;
  if (op == 19)
  {
    const u32 extended = (word >> 1) & 0x3FF;
    return extended == 16 || extended == 528 || extended == 50; // bclr, bcctr, rfi
  }
  return op == 17; // sc
}

enum class Origin
{
  Uncached,
  Other,
  NotYet, // the word leaves the register alone, or only adds to it
};

Origin OriginOf(u32 word, u32 reg)
{
  const u32 op = Primary(word);
  const u32 d = FieldD(word);
  const u32 a = FieldA(word);
  if (op == 15 && d == reg) // addis: lis when rA is 0
  {
    if (a != 0)
      return Origin::Other;
    const u32 high = word & 0xFFFF;
    return high >= 0xC000 && high < 0xE000 ? Origin::Uncached : Origin::Other;
  }
  if (op == 14 && d == reg) // addi of the register to itself keeps its segment in practice
    return a == reg ? Origin::NotYet : Origin::Other;
  if (op == 24 && a == reg) // ori
    return d == reg ? Origin::NotYet : Origin::Other;
  if (IsDFormAccess(op))
  {
    // An update form changes its base; an integer load writes rD; the rest write no GPR.
    if ((op & 1) != 0 && a == reg)
      return Origin::Other;
    if (IsDFormLoad(op) && d == reg)
      return Origin::Other;
    return Origin::NotYet;
  }
  if (op == 10 || op == 11) // cmpli, cmpi
    return Origin::NotYet;
  // Branches (their displacement fills the register fields) and CR logic write no GPR.
  if (op == 16 || op == 18 || op == 19)
    return Origin::NotYet;
  if (op == 31)
  {
    const u32 extended = (word >> 1) & 0x3FF;
    // mtspr, mtcrf and mtmsr read a GPR only; mfspr and mftb write rD, their rA field being half
    // the register's number (9, CTR's, or 8, LR's, would otherwise pass for the base).
    if (extended == 467 || extended == 144 || extended == 146)
      return Origin::NotYet;
    if (extended == 339 || extended == 371)
      return d == reg ? Origin::Other : Origin::NotYet;
  }
  // Anything else that names the register in either field may set it.
  return d == reg || a == reg ? Origin::Other : Origin::NotYet;
}
} // namespace

std::set<u32> FindUncachedSegmentAccesses(const ModuleLayout& layout, u32 begin, u32 end)
{
  std::set<u32> found;
  for (u32 pc = begin; pc < end; pc += 4)
  {
    const u32 word = layout.WordAt(pc);
    const u32 op = Primary(word);
    const u32 base = FieldA(word);
    if (!IsDFormAccess(op) || base == 0)
      continue;
    for (u32 back = 1; back <= kLookBack && pc - 4 * back >= begin; ++back)
    {
      const u32 earlier = layout.WordAt(pc - 4 * back);
      if (EndsLookBack(earlier))
        break;
      const Origin origin = OriginOf(earlier, base);
      if (origin == Origin::NotYet)
        continue;
      if (origin == Origin::Uncached)
        found.insert(pc);
      break;
    }
  }
  return found;
}
} // namespace Recompiler
