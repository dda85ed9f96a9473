/*
 * Checks how the condition register converts between its packed 32-bit value, with eight 4-bit
 * fields and field 0 on top, and the 64-bit word it keeps for each field.
 */
#include <gtest/gtest.h>

#include "Core/PowerPC/ConditionRegister.h"

using PowerPC::ConditionRegister;

TEST(ConditionRegisterTest, SetThenGetRoundTripsEveryNibbleInEveryField)
{
  ConditionRegister cr;
  for (u32 field = 0; field < 8; field++)
  {
    for (u32 nibble = 0; nibble < 16; nibble++)
    {
      // XOR with all 16 nibbles takes this field through all its values while the other seven stay
      // fixed, so a write that spills into a neighbour shows.
      const u32 value = 0x12345678u ^ (nibble << (28 - field * 4));
      cr.Set(value);
      EXPECT_EQ(cr.Get(), value);
      EXPECT_EQ(cr.GetField(field), (value >> (28 - field * 4)) & 0xF);
    }
  }
}

TEST(ConditionRegisterTest, ResetFieldsReadZero)
{
  ConditionRegister cr;
  cr.Set(0xFFFFFFFF);
  cr.Reset();
  EXPECT_EQ(cr.Get(), 0u);
  // Zero flags need a nonzero word: the low half keeps EQ clear and the top bit keeps GT clear.
  EXPECT_EQ(cr[3], 0x8000000000000001u);
}

TEST(ConditionRegisterTest, FieldWordEncodesFlags)
{
  struct Case
  {
    u64 word;
    bool lt, gt, eq, so;
  };
  // LT is bit 62, SO is bit 59, GT means positive as signed, and EQ means the low 32 bits are
  // zero.
  const Case cases[] = {
      {0x4000000000000000, true, true, true, false},
      {0x0000000100000001, false, true, false, false},
      {0x8000000000000000, false, false, true, false},
      {0x0800000000000005, false, true, false, true},
      {0xC000000000000001, true, false, false, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.word);
    ConditionRegister cr;
    cr[0] = c.word;
    EXPECT_EQ(cr.GetLT(0), c.lt);
    EXPECT_EQ(cr.GetGT(0), c.gt);
    EXPECT_EQ(cr.GetEQ(0), c.eq);
    EXPECT_EQ(cr.GetSO(0), c.so);
    EXPECT_EQ(cr.GetField(0),
              (c.lt ? 8u : 0u) | (c.gt ? 4u : 0u) | (c.eq ? 2u : 0u) | (c.so ? 1u : 0u));
  }
}

TEST(ConditionRegisterTest, BitsCountFromTheMostSignificant)
{
  ConditionRegister cr;
  cr.Set(0);
  cr.SetBit(0, 1);
  cr.SetBit(31, 1);
  EXPECT_EQ(cr.Get(), 0x80000001u);
  EXPECT_EQ(cr.GetBit(0), 1u);
  EXPECT_EQ(cr.GetBit(1), 0u);
  cr.SetBit(0, 0);
  EXPECT_EQ(cr.Get(), 0x00000001u);
}
