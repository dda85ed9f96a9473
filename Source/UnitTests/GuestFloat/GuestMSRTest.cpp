#include "GuestFloat/GuestMSR.h"

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "PPCDecode/Gekko.h"

namespace
{
// The masks split the MSR: rfi takes every bit either from SRR1 or from the MSR, POW from
// neither, and entry clears what the handler must not inherit.
TEST(GuestMSR, MasksCoverTheRegister)
{
  EXPECT_EQ(GUEST_MSR_SRR1_SAVED & GUEST_MSR_RFI_KEPT, 0u);
  EXPECT_EQ(GUEST_MSR_SRR1_SAVED | GUEST_MSR_RFI_KEPT | GUEST_MSR_POW, 0xFFFFFFFFu);
  EXPECT_EQ(GUEST_MSR_RFI_KEPT, 0x783B0000u);
  constexpr u32 cleared = MSR::EE | MSR::PR | MSR::FP | MSR::FE0 | MSR::SE | MSR::BE | MSR::FE1 |
                          MSR::IR | MSR::DR | MSR::RI | MSR::LE | MSR::POW | 0x4;
  EXPECT_EQ(GUEST_MSR_ENTRY_KEPT, ~cleared);
}

TEST(GuestMSR, EntryAndReturn)
{
  const struct
  {
    u32 msr;
    u32 srr1;
    u32 entry_msr;
    u32 vector;
    u32 rfi_msr;
  } cases[] = {
      // User mode with translation, interrupts and FP on: the handler runs in supervisor real
      // mode; rfi takes SRR1's low half back.
      {0x0000F032, 0x0000F032, 0x00001000, 0x00000C00, 0x0000F032},
      // ILE selects the handler's LE; IP the high vectors; ME, IP and ILE stay.
      {0x00011041, 0x00001000, 0x00011041, 0xFFF00C00, 0x00011000},
      // POW set in the MSR and in SRR1 is gone after entry and after rfi.
      {0x00040000, 0x00040000, 0x00000000, 0x00000C00, 0x00000000},
      // SRR1's reason bits (1-4, 10-15) do not come back; the MSR's bits there stay.
      {0x00000000, 0xFFFFFFFF, 0x00000000, 0x00000C00, 0x87C0FFFF},
      {0x783B0000, 0x00000000, 0x783B0001, 0x00000C00, 0x783B0000},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << std::hex << "msr " << c.msr << " srr1 " << c.srr1);
    EXPECT_EQ(guest_exception_srr1(c.msr), c.msr & 0x87C0FFFFu);
    EXPECT_EQ(guest_exception_msr(c.msr), c.entry_msr);
    EXPECT_EQ(guest_exception_vector(c.msr, 0xC00), c.vector);
    EXPECT_EQ(guest_rfi_msr(c.msr, c.srr1), c.rfi_msr);
  }
}
} // namespace
