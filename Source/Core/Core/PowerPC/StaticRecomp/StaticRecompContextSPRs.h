#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Common/CommonTypes.h"
#include "Core/PowerPC/PowerPC.h"
#include "PPCDecode/Gekko.h"
#include "module/StaticRecompContract.h"

// The special registers the context carries as plain words, in the one table that the copies
// between the PowerPC state and the context and the module's mfspr/mtspr callbacks share. XER
// is not among them: the context holds it composed, through the state's GetXER/SetXER. The
// table and the copies are inline so that the copies around every native burst compile to
// plain moves.
namespace StaticRecomp
{
// Registers first .. first + count - 1 live in consecutive words of the context from the byte
// offset on.
struct CarriedSPRs
{
  u32 first;
  u32 count;
  std::size_t offset;
};

inline constexpr std::array<CarriedSPRs, 9> kCarriedSPRs = {{
    {SPR_LR, 1, offsetof(CPUState, lr)},
    {SPR_CTR, 1, offsetof(CPUState, ctr)},
    {SPR_DSISR, 1, offsetof(CPUState, dsisr)},
    {SPR_DAR, 1, offsetof(CPUState, dar)},
    {SPR_SRR0, 1, offsetof(CPUState, srr0)},
    {SPR_SRR1, 1, offsetof(CPUState, srr1)},
    {SPR_EAR, 1, offsetof(CPUState, ear)},
    {SPR_GQR0, std::extent_v<decltype(CPUState::gqr)>, offsetof(CPUState, gqr)},
    {SPR_HID2, 1, offsetof(CPUState, hid2)},
}};

namespace Detail
{
constexpr std::size_t kSPRFileSize = std::tuple_size_v<decltype(PowerPC::PowerPCState::spr)>;

constexpr bool RowsAreDisjointAndInTheFile()
{
  for (std::size_t i = 0; i < kCarriedSPRs.size(); ++i)
  {
    const CarriedSPRs& row = kCarriedSPRs[i];
    if (row.count == 0 || row.first + row.count > kSPRFileSize ||
        row.offset + row.count * sizeof(u32) > sizeof(CPUState))
      return false;
    for (std::size_t j = i + 1; j < kCarriedSPRs.size(); ++j)
    {
      const CarriedSPRs& other = kCarriedSPRs[j];
      if (row.first < other.first + other.count && other.first < row.first + row.count)
        return false;
    }
  }
  return true;
}
static_assert(RowsAreDisjointAndInTheFile());
} // namespace Detail

// The context's word for the register, or null when the context does not carry it.
inline u32* ContextSPR(CPUState& ctx, u32 spr)
{
  for (const CarriedSPRs& row : kCarriedSPRs)
  {
    if (spr - row.first < row.count)
    {
      return reinterpret_cast<u32*>(reinterpret_cast<u8*>(&ctx) + row.offset) + (spr - row.first);
    }
  }
  return nullptr;
}

namespace Detail
{
// One copy per row, each of a constant size, so that the compiler emits plain moves.
template <std::size_t... Row>
inline void CopySPRsToContext(const PowerPC::PowerPCState& state, CPUState& ctx,
                              std::index_sequence<Row...>)
{
  (std::memcpy(reinterpret_cast<u8*>(&ctx) + kCarriedSPRs[Row].offset,
               &state.spr[kCarriedSPRs[Row].first], kCarriedSPRs[Row].count * sizeof(u32)),
   ...);
}

template <std::size_t... Row>
inline void CopySPRsToState(const CPUState& ctx, PowerPC::PowerPCState& state,
                            std::index_sequence<Row...>)
{
  (std::memcpy(&state.spr[kCarriedSPRs[Row].first],
               reinterpret_cast<const u8*>(&ctx) + kCarriedSPRs[Row].offset,
               kCarriedSPRs[Row].count * sizeof(u32)),
   ...);
}
} // namespace Detail

inline void CopySPRsToContext(const PowerPC::PowerPCState& state, CPUState& ctx)
{
  Detail::CopySPRsToContext(state, ctx, std::make_index_sequence<kCarriedSPRs.size()>());
}

inline void CopySPRsToState(const CPUState& ctx, PowerPC::PowerPCState& state)
{
  Detail::CopySPRsToState(ctx, state, std::make_index_sequence<kCarriedSPRs.size()>());
}
} // namespace StaticRecomp
