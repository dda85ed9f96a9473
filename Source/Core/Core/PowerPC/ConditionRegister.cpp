/*
 * Converts between the packed 32-bit CR and the one-word-per-field form, and changes single bits
 * by repacking their field.
 */
#include "Core/PowerPC/ConditionRegister.h"

namespace PowerPC
{
void ConditionRegister::SetBit(u32 bit, u32 value)
{
  const u32 field = bit >> 2;
  // Bit 6 is EQ of field 1: the mask is 1 << (3 - 2) = 2.
  const u32 mask = 1u << (3 - (bit & 3));
  const u32 old = GetField(field);
  SetField(field, (value & 1) != 0 ? (old | mask) : (old & ~mask));
}

u32 ConditionRegister::Get() const
{
  u32 new_cr = 0;
  for (u32 i = 0; i < 8; i++)
    new_cr |= GetField(i) << (28 - i * 4);
  return new_cr;
}

void ConditionRegister::Set(u32 cr)
{
  for (u32 i = 0; i < 8; i++)
    fields[i] = s_crTable[(cr >> (28 - i * 4)) & 0xF];
}
} // namespace PowerPC
