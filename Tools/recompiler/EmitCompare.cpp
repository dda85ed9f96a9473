// Compares and the condition register: field moves, bit logic, mfcr and mtcrf.
#include <fmt/format.h>

#include "EmitContext.h"
#include "OpcodeTable.h"

namespace Recompiler
{
namespace
{
constexpr Treatment N = Treatment::Native;

// rA against rhs (rB when by_register) into field crfD: signed or unsigned.
std::string Compare(const EmitContext& e, const std::string& rhs, bool is_signed, bool by_register)
{
  // Bit r stands for GPR r, and rB counts only when it is a register operand: comparing r3 with r4
  // gives 0x18, r3 with an immediate 0x08. The mask must cover the registers that the value's text
  // reads, because CrBitTest marks them from it when it writes the compare again.
  const u32 gprs = (1u << e.inst.RA) | (by_register ? 1u << e.inst.RB : 0u);
  if (is_signed)
    return e.n.SetCompare(e.inst.CRFD,
                          fmt::format("recomp_cmp_signed({}, (int32_t){}, (int32_t){})",
                                      e.n.CompareSo(), e.R(e.inst.RA), rhs),
                          gprs);
  return e.n.SetCompare(
      e.inst.CRFD,
      fmt::format("recomp_cmp_unsigned({}, {}, {})", e.n.CompareSo(), e.R(e.inst.RA), rhs), gprs);
}

// CR bit crbD = expr of a (bit crbA) and b (bit crbB).
std::string CrLogic(const EmitContext& e, const char* expr)
{
  const auto& i = e.inst;
  // Both source bits are read before the field is written, so crbD may be one of them. The "& 1u"
  // drops the high bits that "~" sets. For crbD 6 the field is 1, the cleared bit is 8 >> 2 = 2
  // and r is shifted by 3 - 2 = 1, the same bit. The braces keep a, b and r local to this
  // instruction.
  return fmt::format(
      "{{ const uint32_t a = {}, b = {}; const uint32_t r = ({}) & 1u; {} }}", e.n.CrBit(i.CRBA),
      e.n.CrBit(i.CRBB), expr,
      e.n.SetCrField(i.CRBD / 4, fmt::format("({} & ~{}u) | (r << {})", e.n.CrField(i.CRBD / 4),
                                             8u >> (i.CRBD % 4), 3 - i.CRBD % 4)));
}

std::string Mtcrf(EmitContext& e)
{
  // Bit k of CRM covers the k-th group of four bits from the low end, so CRM 0x80 gives the mask
  // 0xF0000000, which is CR0, and CRM 0x01 gives 0x0000000F, which is CR7.
  u32 mask = 0;
  for (u32 k = 0; k < 8; ++k)
  {
    if (e.inst.CRM & (1u << k))
      mask |= 0xFu << (4 * k);
  }
  return e.n.SetCr(
      fmt::format("({} & {}) | ({} & {})", e.Cr(), Hex(~mask), e.R(e.inst.RS), Hex(mask)));
}

std::string Mcrf(EmitContext& e)
{
  return e.n.SetCrField(e.inst.CRFD, e.n.CrField(e.inst.CRFS));
}

std::string Mcrxr(EmitContext& e)
{
  // The field is copied before XER's top three bits are cleared, since the other order would
  // always copy zeros. With XER 0xA0000000 the field becomes 0xA and XER becomes 0.
  return e.n.SetCrField(e.inst.CRFD, fmt::format("({} >> 28) & 0xEu", e.Xer())) +
         fmt::format(" {} &= 0x1FFFFFFFu;", e.Xer());
}

// The immediates of cmpi and cmpli widen differently: the halfword 0xFFFF is compared as
// 0xFFFFFFFF by cmpi, which goes through Simm(), and as 0x0000FFFF by cmpli.
constexpr OpcodeEntry kEntries[] = {
    {"cmpi", N, 0, [](EmitContext& e) { return Compare(e, e.Simm(), true, false); }},
    {"cmp", N, 0, [](EmitContext& e) { return Compare(e, e.R(e.inst.RB), true, true); }},
    {"cmpli", N, 0, [](EmitContext& e) { return Compare(e, Hex(e.inst.UIMM), false, false); }},
    {"cmpl", N, 0, [](EmitContext& e) { return Compare(e, e.R(e.inst.RB), false, true); }},
    {"crand", N, 0, [](EmitContext& e) { return CrLogic(e, "a & b"); }},
    {"crandc", N, 0, [](EmitContext& e) { return CrLogic(e, "a & ~b"); }},
    {"creqv", N, 0, [](EmitContext& e) { return CrLogic(e, "~(a ^ b)"); }},
    {"crnand", N, 0, [](EmitContext& e) { return CrLogic(e, "~(a & b)"); }},
    {"crnor", N, 0, [](EmitContext& e) { return CrLogic(e, "~(a | b)"); }},
    {"cror", N, 0, [](EmitContext& e) { return CrLogic(e, "a | b"); }},
    {"crorc", N, 0, [](EmitContext& e) { return CrLogic(e, "a | ~b"); }},
    {"crxor", N, 0, [](EmitContext& e) { return CrLogic(e, "a ^ b"); }},
    {"mcrf", N, 0, Mcrf},
    {"mcrxr", N, 0, Mcrxr},
    {"mfcr", N, 0, [](EmitContext& e) { return fmt::format("{} = {};", e.R(e.inst.RD), e.Cr()); }},
    {"mtcrf", N, 0, Mtcrf},
};
} // namespace

std::span<const OpcodeEntry> CompareOpcodes()
{
  return kEntries;
}
} // namespace Recompiler
