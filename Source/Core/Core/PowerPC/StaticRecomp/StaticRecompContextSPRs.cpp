/*
 * Moves a fixed set of special registers between the PowerPC state and the module's context,
 * driven by one table that pairs a range of register numbers with its words in the context. The
 * two bulk copies and the single-register lookup walk the same table, so a row added there reaches
 * all three. The table is checked at compile time, so a bad row stops the build.
 */
#include "Core/PowerPC/StaticRecomp/StaticRecompContextSPRs.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "Core/PowerPC/Decode/Gekko.h"
#include "Core/PowerPC/PowerPC.h"
#include "module/StaticRecompContract.h"

namespace
{
// Registers first .. first + count - 1 live in consecutive words of the context from field on.
struct CarriedSPRs
{
  u32 first;
  u32 count;
  u32* (*field)(CPUState& ctx);
};

constexpr std::array<CarriedSPRs, 9> kCarriedSPRs = {{
    {SPR_LR, 1, [](CPUState& ctx) { return &ctx.lr; }},
    {SPR_CTR, 1, [](CPUState& ctx) { return &ctx.ctr; }},
    {SPR_DSISR, 1, [](CPUState& ctx) { return &ctx.dsisr; }},
    {SPR_DAR, 1, [](CPUState& ctx) { return &ctx.dar; }},
    {SPR_SRR0, 1, [](CPUState& ctx) { return &ctx.srr0; }},
    {SPR_SRR1, 1, [](CPUState& ctx) { return &ctx.srr1; }},
    {SPR_EAR, 1, [](CPUState& ctx) { return &ctx.ear; }},
    {SPR_GQR0, std::extent_v<decltype(CPUState::gqr)>, [](CPUState& ctx) { return ctx.gqr; }},
    {SPR_HID2, 1, [](CPUState& ctx) { return &ctx.hid2; }},
}};

constexpr std::size_t kSPRFileSize = std::tuple_size_v<decltype(PowerPC::PowerPCState::spr)>;

constexpr bool RowsAreDisjointAndInTheFile()
{
  for (std::size_t i = 0; i < kCarriedSPRs.size(); ++i)
  {
    const CarriedSPRs& row = kCarriedSPRs[i];
    if (row.count == 0 || row.first + row.count > kSPRFileSize)
      return false;
    for (std::size_t j = i + 1; j < kCarriedSPRs.size(); ++j)
    {
      const CarriedSPRs& other = kCarriedSPRs[j];
      // Half-open ranges overlap when each starts before the other ends; rows that merely touch
      // pass.
      if (row.first < other.first + other.count && other.first < row.first + row.count)
        return false;
    }
  }
  return true;
}
static_assert(RowsAreDisjointAndInTheFile());

// The accessors only locate a field; reading through them leaves the context unchanged.
const u32* Field(const CarriedSPRs& row, const CPUState& ctx)
{
  return row.field(const_cast<CPUState&>(ctx));
}
} // namespace

namespace StaticRecomp
{
u32* ContextSPR(CPUState& ctx, u32 spr)
{
  for (const CarriedSPRs& row : kCarriedSPRs)
  {
    // The subtraction is unsigned, so one comparison tests both ends of the range. For a row with
    // first 100 and count 8, register 103 gives 3 and matches, while 99 wraps to 0xFFFFFFFF and
    // fails.
    if (spr - row.first < row.count)
      return row.field(ctx) + (spr - row.first);
  }
  return nullptr;
}

void CopySPRsToContext(const PowerPC::PowerPCState& state, CPUState& ctx)
{
  for (const CarriedSPRs& row : kCarriedSPRs)
    std::memcpy(row.field(ctx), &state.spr[row.first], row.count * sizeof(u32));
}

void CopySPRsToState(const CPUState& ctx, PowerPC::PowerPCState& state)
{
  for (const CarriedSPRs& row : kCarriedSPRs)
    std::memcpy(&state.spr[row.first], Field(row, ctx), row.count * sizeof(u32));
}
} // namespace StaticRecomp
