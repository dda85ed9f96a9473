#pragma once

#include <array>

#include "Common/CommonTypes.h"

namespace PowerPC
{
enum CRBits : u32
{
  CR_SO = 1,
  CR_EQ = 2,
  CR_GT = 4,
  CR_LT = 8,

  CR_SO_BIT = 0,
  CR_EQ_BIT = 1,
  CR_GT_BIT = 2,
  CR_LT_BIT = 3,
};

// The condition register kept as one 64-bit word per 4-bit field, so that compare results can
// be stored without packing: LT = bit 62, SO = bit 59, GT = the word is positive as s64,
// EQ = the low 32 bits are zero.
class ConditionRegister
{
public:
  // Words that produce each field value 0-15.
  static constexpr std::array<u64, 16> s_crTable = {
      0x8000000100000001, 0x8800000100000001, 0x8000000100000000, 0x8800000100000000,
      0x0000000100000001, 0x0800000100000001, 0x0000000100000000, 0x0800000100000000,
      0xC000000100000001, 0xC800000100000001, 0xC000000100000000, 0xC800000100000000,
      0x4000000100000001, 0x4800000100000001, 0x4000000100000000, 0x4800000100000000,
  };

  u64& operator[](u32 field) { return fields[field]; }
  const u64& operator[](u32 field) const { return fields[field]; }

  static u64 PPCToInternal(u8 value) { return s_crTable[value & 0xF]; }

  // The 4-bit value of a field.
  u32 GetField(u32 field) const
  {
    const u64 cr_val = fields[field];
    u32 ppc_cr = 0;
    ppc_cr |= static_cast<u32>((cr_val >> 62) & 1) << 3;
    ppc_cr |= static_cast<u32>(static_cast<s64>(cr_val) > 0) << 2;
    ppc_cr |= static_cast<u32>(static_cast<u32>(cr_val) == 0) << 1;
    ppc_cr |= static_cast<u32>((cr_val >> 59) & 1);
    return ppc_cr;
  }

  void SetField(u32 field, u32 value) { fields[field] = PPCToInternal(static_cast<u8>(value)); }

  // CR bit numbers count from the most significant bit, as the instructions give them.
  u32 GetBit(u32 bit) const
  {
    // The one flag asked for, from its field's word, without packing the whole field.
    const u32 field = bit >> 2;
    switch (bit & 3)
    {
    case 0:
      return GetLT(field);
    case 1:
      return GetGT(field);
    case 2:
      return GetEQ(field);
    default:
      return GetSO(field);
    }
  }
  void SetBit(u32 bit, u32 value);

  // Bit 0 (LT) of a field is the most significant.
  bool GetLT(u32 field) const { return ((fields[field] >> 62) & 1) != 0; }
  bool GetGT(u32 field) const { return static_cast<s64>(fields[field]) > 0; }
  bool GetEQ(u32 field) const { return static_cast<u32>(fields[field]) == 0; }
  bool GetSO(u32 field) const { return ((fields[field] >> 59) & 1) != 0; }

  // The packed 32-bit CR: field 0 in bits 31-28 down to field 7 in bits 3-0.
  u32 Get() const;
  void Set(u32 cr);

  // Power-on value of every field (reads as 0).
  void Reset() { fields.fill(0x8000000000000001); }

  std::array<u64, 8> fields{};
};
static_assert(sizeof(ConditionRegister) == 64);
} // namespace PowerPC
