// Rotates and shifts.
#include <fmt/format.h>

#include "EmitContext.h"
#include "EmitInteger.h"
#include "LoopAnalysis.h"
#include "OpcodeTable.h"
#include "PPCDecode/Gekko.h"

namespace Recompiler
{
namespace
{
constexpr Treatment N = Treatment::Native;

// rotl(value, sh) & mask as the host computes it best: a shift where the mask drops the bits
// the rotation wraps around (slwi, srwi and the extractions), the rotation otherwise.
std::string RotateAndMask(const std::string& value, u32 sh, u32 mask)
{
  if (sh == 0)
    return fmt::format("{} & {}", value, Hex(mask));
  const u32 left = 0xFFFFFFFFu << sh, right = 0xFFFFFFFFu >> (32 - sh);
  if ((mask & ~left) == 0)
    return mask == left ? fmt::format("{} << {}", value, sh)
                        : fmt::format("({} << {}) & {}", value, sh, Hex(mask));
  if ((mask & ~right) == 0)
    return mask == right ? fmt::format("{} >> {}", value, 32 - sh)
                         : fmt::format("({} >> {}) & {}", value, 32 - sh, Hex(mask));
  return fmt::format("recomp_rotl({}, {}) & {}", value, sh, Hex(mask));
}

std::string Rlwimi(EmitContext& e)
{
  const auto& i = e.inst;
  const u32 mask = RotationMask(i.MB, i.ME);
  return fmt::format("{} = (recomp_rotl({}, {}) & {}) | ({} & {});{}", e.R(i.RA), e.R(i.RS), i.SH,
                     Hex(mask), e.R(i.RA), Hex(~mask), e.Rc());
}

std::string Rlwinm(EmitContext& e)
{
  const auto& i = e.inst;
  return fmt::format("{} = {};{}", e.R(i.RA),
                     RotateAndMask(e.R(i.RS), i.SH, RotationMask(i.MB, i.ME)), e.Rc());
}

std::string Rlwnm(EmitContext& e)
{
  const auto& i = e.inst;
  return fmt::format("{} = recomp_rotl({}, {} & 31u) & {};{}", e.R(i.RA), e.R(i.RS), e.R(i.RB),
                     Hex(RotationMask(i.MB, i.ME)), e.Rc());
}

// amount: the shift count's expression, of which bit 0x20 shifts everything out.
std::string ShiftRightAlgebraic(const EmitContext& e, const std::string& amount)
{
  return fmt::format("{{ const int32_t v = (int32_t){}; const uint32_t n = {}; uint32_t r; if (n "
                     "& 0x20u) {{ r = v < 0 ? 0xFFFFFFFFu : 0u; {} }} else {{ const uint32_t k = "
                     "n & 31u; const uint32_t lost = k == 0 ? 0u : (uint32_t)v & ((1u << k) - "
                     "1u); {} r = (uint32_t)(v >> k); }} {} = r;{} }}",
                     e.R(e.inst.RS), amount, e.SetCa("v < 0"), e.SetCa("v < 0 && lost != 0"),
                     e.R(e.inst.RA), e.Rc());
}

constexpr OpcodeEntry kEntries[] = {
    {"rlwimix", N, 0, Rlwimi},
    {"rlwinmx", N, 0, Rlwinm},
    {"rlwnmx", N, 0, Rlwnm},
    {"slwx", N, 0, [](EmitContext& e) { return Logical(e, "(b & 0x20u) ? 0u : s << (b & 31u)"); }},
    {"srwx", N, 0, [](EmitContext& e) { return Logical(e, "(b & 0x20u) ? 0u : s >> (b & 31u)"); }},
    {"srawx", N, 0,
     [](EmitContext& e)
     { return ShiftRightAlgebraic(e, fmt::format("({} & 0x3Fu)", e.R(e.inst.RB))); }},
    {"srawix", N, 0,
     [](EmitContext& e) { return ShiftRightAlgebraic(e, fmt::format("{}u", e.inst.SH)); }},
};
} // namespace

std::span<const OpcodeEntry> RotateOpcodes()
{
  return kEntries;
}
} // namespace Recompiler
