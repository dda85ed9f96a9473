/*
 * Splits 32-bit PowerPC words into named fields and supplies the masks, register numbers and
 * offsets that go with them. Each union lays a raw u32 and one or more bit-field structs over the
 * same storage, so a write through one view shows in the others. UGeckoInstruction has many views
 * because the meaning of its bits depends on the opcode, so callers have to test OPCD and the
 * extended opcode before choosing fields.
 */
#pragma once

#include "Common/CommonTypes.h"
#include "PPCDecode/GekkoBits.h"

// Instruction word and register layouts of the Gekko/Broadway CPU. Bit fields are listed from
// the least significant host bit up; the comment gives the architecture's big-endian bit range.

union UGeckoInstruction
{
  u32 hex = 0;

  UGeckoInstruction() = default;
  UGeckoInstruction(u32 hex_) : hex(hex_) {}

  struct
  {
    u32 Rc : 1;       // 31
    u32 SUBOP10 : 10; // 21-30
    u32 RB : 5;       // 16-20
    u32 RA : 5;       // 11-15
    u32 RD : 5;       // 6-10
    u32 OPCD : 6;     // 0-5
  };
  struct
  {
    // Signed, so reading it sign-extends: a halfword of 0xFFFF gives -1 here and 65535 through
    // UIMM.
    s32 SIMM_16 : 16; // 16-31
    u32 : 5;
    u32 TO : 5; // 6-10
    u32 : 6;
  };
  struct
  {
    u32 UIMM : 16; // 16-31
    u32 : 5;
    u32 RS : 5; // 6-10
    u32 : 6;
  };
  struct
  {
    u32 : 1;
    u32 SUBOP9 : 9; // 22-30
    u32 OE : 1;     // 21
    u32 : 21;
  };
  struct
  {
    u32 LK : 1;  // 31
    u32 AA : 1;  // 30
    // Counts words and is signed, so a byte displacement needs a factor of four: a field of
    // 0xFFFFFF reads as -1, which is -4 bytes. BD below works likewise.
    s32 LI : 24; // 6-29, word offset
    u32 : 6;
  };
  struct
  {
    u32 : 2;
    s32 BD : 14; // 16-29, word offset
    u32 BI : 5;  // 11-15
    u32 BO : 5;  // 6-10
    u32 : 6;
  };
  struct
  {
    u32 : 1;
    u32 ME : 5; // 26-30
    u32 MB : 5; // 21-25
    u32 SH : 5; // 16-20
    u32 : 16;
  };
  struct
  {
    u32 : 11;
    u32 SPRU : 5; // 16-20: high half of the SPR number
    u32 SPRL : 5; // 11-15: low half of the SPR number
    u32 : 11;
  };
  struct
  {
    u32 : 16;
    u32 SR : 4; // 12-15
    u32 : 12;
  };
  struct
  {
    u32 : 12;
    u32 CRM : 8; // 12-19
    u32 : 12;
  };
  struct
  {
    u32 : 11;
    u32 NB : 5; // 16-20
    u32 : 16;
  };
  struct
  {
    u32 : 11;
    u32 CRBB : 5; // 16-20
    u32 CRBA : 5; // 11-15
    u32 CRBD : 5; // 6-10
    u32 : 6;
  };
  struct
  {
    u32 : 18;
    u32 CRFS : 3; // 11-13
    u32 : 2;
    u32 CRFD : 3; // 6-8
    u32 : 6;
  };
  struct
  {
    u32 : 21;
    u32 L : 1; // 10: 64-bit compare (invalid on this CPU)
    u32 : 10;
  };
  struct
  {
    u32 : 1;
    u32 SUBOP5 : 5; // 26-30
    u32 FC : 5;     // 21-25
    u32 FB : 5;     // 16-20
    u32 FA : 5;     // 11-15
    u32 FD : 5;     // 6-10
    u32 : 6;
  };
  struct
  {
    u32 : 21;
    u32 FS : 5; // 6-10
    u32 : 6;
  };
  struct
  {
    u32 : 1;
    u32 SUBOP6 : 6; // 25-30
    u32 : 25;
  };
  struct
  {
    u32 : 17;
    u32 FM : 8; // 7-14
    u32 : 7;
  };
  struct
  {
    u32 : 12;
    u32 IMM : 4; // 16-19 (mtfsfi)
    u32 : 16;
  };
  // Quantised loads and stores, immediate form.
  struct
  {
    s32 SIMM_12 : 12; // 20-31
    u32 I : 3;        // 17-19
    u32 W : 1;        // 16
    u32 : 16;
  };
  // Quantised loads and stores, indexed form.
  struct
  {
    u32 : 7;
    u32 Ix : 3; // 22-24
    u32 Wx : 1; // 21
    u32 : 21;
  };

  // The instruction stores the low five bits of the number above the high five, so the halves are
  // swapped back here. For SPR 268 the word holds SPRU 8 and SPRL 12, and (8 << 5) | 12 is 268.
  u32 GetSPR() const { return (SPRU << 5) | SPRL; }
};
// Fails the build if the widths in one view add up to more than 32 bits. A view that is too short
// still passes, so count the padding when editing.
static_assert(sizeof(UGeckoInstruction) == 4);

// The mask of rlwinm and its kin: ones from bit mb through bit me (counted from the most
// significant bit), wrapping when me < mb.
constexpr u32 RotationMask(u32 mb, u32 me)
{
  // Both arguments must be 0-31, as a shift by 32 is undefined. The first term has ones from bit
  // mb down, the second has ones below bit me, and XOR leaves the span between: mb 16, me 23 gives
  // 0xFFFF ^ 0xFF = 0xFF00.
  const u32 mask = (0xFFFFFFFFu >> mb) ^ (0x7FFFFFFFu >> me);
  // With me < mb the XOR yields the gap, not the span, hence the inversion: mb 28, me 3 gives
  // 0x0FFFFFF0, inverted to 0xF000000F. When me is mb - 1 the gap is empty and the mask is all
  // ones.
  return me < mb ? ~mask : mask;
}

// Graphics quantisation register.
union UGQR
{
  u32 Hex = 0;
  struct
  {
    // Stores use the low half and loads the high half. Both scales are declared unsigned, so a
    // field of 0x3F reads as 63, not -1.
    u32 st_type : 3;
    u32 : 5;
    u32 st_scale : 6;
    u32 : 2;
    u32 ld_type : 3;
    u32 : 5;
    u32 ld_scale : 6;
    u32 : 2;
  };

  UGQR() = default;
  explicit UGQR(u32 hex) : Hex(hex) {}
};
static_assert(sizeof(UGQR) == 4);

// XER as the guest reads it: byte count in bits 0-6, CA 29, OV 30, SO 31.
constexpr u32 XER_CA_SHIFT = 29;
constexpr u32 XER_OV_SHIFT = 30;
constexpr u32 XER_SO_SHIFT = 31;
// Masks within the two-bit value left after shifting XER right by XER_OV_SHIFT, not within XER
// itself: SO is 2 there because it sits one bit above OV.
constexpr u32 XER_OV_MASK = 1;
constexpr u32 XER_SO_MASK = 2;

union UReg_MSR
{
  u32 Hex = 0;
  struct
  {
    u32 LE : 1;
    u32 RI : 1;
    u32 PM : 1;
    u32 : 1;
    u32 DR : 1;
    u32 IR : 1;
    u32 IP : 1;
    u32 : 1;
    u32 FE1 : 1;
    u32 BE : 1;
    u32 SE : 1;
    u32 FE0 : 1;
    u32 MCHECK : 1;
    u32 FP : 1;
    u32 PR : 1;
    u32 EE : 1;
    u32 ILE : 1;
    u32 : 1;
    u32 POW : 1;
    u32 : 13;
  };

  UReg_MSR() = default;
  explicit UReg_MSR(u32 hex) : Hex(hex) {}
};
static_assert(sizeof(UReg_MSR) == 4);

namespace MSR
{
// These masks repeat the field positions of UReg_MSR for code that works on the raw word, so the
// two have to change together. ME is the bit called MCHECK there.
constexpr u32 LE = 0x1;
constexpr u32 RI = 0x2;
constexpr u32 DR = 0x10;
constexpr u32 IR = 0x20;
constexpr u32 IP = 0x40;
constexpr u32 FE1 = 0x100;
constexpr u32 BE = 0x200;
constexpr u32 SE = 0x400;
constexpr u32 FE0 = 0x800;
constexpr u32 ME = 0x1000;
constexpr u32 FP = 0x2000;
constexpr u32 PR = 0x4000;
constexpr u32 EE = 0x8000;
constexpr u32 ILE = 0x10000;
constexpr u32 POW = 0x40000;
} // namespace MSR

union UReg_HID0
{
  u32 Hex = 0;
  struct
  {
    u32 NOOPTI : 1;
    u32 : 1;
    u32 BHT : 1;
    u32 ABE : 1;
    u32 : 1;
    u32 BTIC : 1;
    u32 DCFA : 1;
    u32 SGE : 1;
    u32 IFEM : 1;
    u32 SPD : 1;
    u32 DCFI : 1;
    u32 ICFI : 1;
    u32 DLOCK : 1;
    u32 ILOCK : 1;
    u32 DCE : 1;
    u32 ICE : 1;
    u32 NHR : 1;
    u32 : 3;
    u32 DPM : 1;
    u32 SLEEP : 1;
    u32 NAP : 1;
    u32 DOZE : 1;
    u32 PAR : 1;
    u32 ECLK : 1;
    u32 : 1;
    u32 BCLK : 1;
    u32 EBD : 1;
    u32 EBA : 1;
    u32 DBP : 1;
    u32 EMCP : 1;
  };
};
static_assert(sizeof(UReg_HID0) == 4);

namespace HID0
{
constexpr u32 DLOCK = 0x1000;
constexpr u32 ILOCK = 0x2000;
constexpr u32 DCE = 0x4000;
constexpr u32 ICE = 0x8000;
} // namespace HID0

namespace HID2
{
constexpr u32 LSQE = GEKKO_HID2_LSQE;
constexpr u32 WPE = GEKKO_HID2_WPE;
constexpr u32 PSE = GEKKO_HID2_PSE;
constexpr u32 LCE = GEKKO_HID2_LCE;
} // namespace HID2

namespace HID4
{
constexpr u32 SBE = 0x2000000; // BATs 4-7 enabled
} // namespace HID4

union UReg_BAT_Up
{
  u32 Hex = 0;
  struct
  {
    u32 VP : 1;
    u32 VS : 1;
    u32 BL : 11; // block length mask; only the low bits that fit in 0x7FF are valid
    u32 : 4;
    u32 BEPI : 15;
  };
};
static_assert(sizeof(UReg_BAT_Up) == 4);

union UReg_BAT_Lo
{
  u32 Hex = 0;
  struct
  {
    u32 PP : 2;
    u32 : 1;
    u32 WIMG : 4;
    u32 : 10;
    u32 BRPN : 15;
  };
};
static_assert(sizeof(UReg_BAT_Lo) == 4);

// DMA registers of the locked cache.
union UReg_DMAU
{
  u32 Hex = 0;
  struct
  {
    // The transfer length is split over two registers: these are its upper five bits and DMA_LEN_L
    // has the lower two. Upper 1 and lower 2 make (1 << 2) | 2 = 6.
    u32 DMA_LEN_U : 5;
    u32 MEM_ADDR : 27;
  };
};
static_assert(sizeof(UReg_DMAU) == 4);

union UReg_DMAL
{
  u32 Hex = 0;
  struct
  {
    u32 DMA_F : 1; // flush the queue
    u32 DMA_T : 1; // trigger
    u32 DMA_LEN_L : 2;
    u32 DMA_LD : 1; // 1: memory to locked cache
    u32 LC_ADDR : 27;
  };
};
static_assert(sizeof(UReg_DMAL) == 4);

// Special-purpose register numbers.
enum : u32
{
  SPR_XER = 1,
  SPR_LR = 8,
  SPR_CTR = 9,
  SPR_DSISR = 18,
  SPR_DAR = 19,
  SPR_DEC = 22,
  SPR_SDR = 25,
  SPR_SRR0 = 26,
  SPR_SRR1 = 27,
  SPR_TL = 268,
  SPR_TU = 269,
  SPR_SPRG0 = 272,
  SPR_SPRG1 = 273,
  SPR_SPRG2 = 274,
  SPR_SPRG3 = 275,
  SPR_EAR = 282,
  SPR_TL_W = 284,
  SPR_TU_W = 285,
  SPR_PVR = 287,
  SPR_IBAT0U = 528,
  SPR_IBAT0L = 529,
  SPR_IBAT1U = 530,
  SPR_IBAT1L = 531,
  SPR_IBAT2U = 532,
  SPR_IBAT2L = 533,
  SPR_IBAT3U = 534,
  SPR_IBAT3L = 535,
  SPR_DBAT0U = 536,
  SPR_DBAT0L = 537,
  SPR_DBAT1U = 538,
  SPR_DBAT1L = 539,
  SPR_DBAT2U = 540,
  SPR_DBAT2L = 541,
  SPR_DBAT3U = 542,
  SPR_DBAT3L = 543,
  // BAT pairs 4-7 do not follow on from 0-3: their numbers are those of the first set plus 32, so
  // IBAT4U is 528 + 32 = 560.
  SPR_IBAT4U = 560,
  SPR_IBAT4L = 561,
  SPR_IBAT5U = 562,
  SPR_IBAT5L = 563,
  SPR_IBAT6U = 564,
  SPR_IBAT6L = 565,
  SPR_IBAT7U = 566,
  SPR_IBAT7L = 567,
  SPR_DBAT4U = 568,
  SPR_DBAT4L = 569,
  SPR_DBAT5U = 570,
  SPR_DBAT5L = 571,
  SPR_DBAT6U = 572,
  SPR_DBAT6L = 573,
  SPR_DBAT7U = 574,
  SPR_DBAT7L = 575,
  SPR_GQR0 = 912,
  SPR_HID2 = 920,
  SPR_WPAR = 921,
  SPR_DMAU = 922,
  SPR_DMAL = 923,
  SPR_ECID_U = 924,
  SPR_ECID_M = 925,
  SPR_ECID_L = 926,
  // Each user-mode number is 16 below its supervisor counterpart, as with UMMCR0 at 936 and MMCR0
  // at 952.
  SPR_UMMCR0 = 936,
  SPR_UPMC1 = 937,
  SPR_UPMC2 = 938,
  SPR_USIA = 939,
  SPR_UMMCR1 = 940,
  SPR_UPMC3 = 941,
  SPR_UPMC4 = 942,
  SPR_USDA = 943,
  SPR_MMCR0 = 952,
  SPR_PMC1 = 953,
  SPR_PMC2 = 954,
  SPR_SIA = 955,
  SPR_MMCR1 = 956,
  SPR_PMC3 = 957,
  SPR_PMC4 = 958,
  SPR_SDA = 959,
  SPR_HID0 = 1008,
  SPR_HID1 = 1009,
  SPR_IABR = 1010,
  SPR_HID4 = 1011,
  SPR_DABR = 1013,
  SPR_L2CR = 1017,
  SPR_ICTC = 1019,
  SPR_THRM1 = 1020,
  SPR_THRM2 = 1021,
  SPR_THRM3 = 1022,
};

// Program-interrupt reasons placed in SRR1.
constexpr u32 ProgramExceptionCause_FloatingPoint = 1 << (31 - 11);
// 31 - n turns the architecture's big-endian bit number into a shift: bit 12 becomes 1 << 19, or
// 0x80000.
constexpr u32 ProgramExceptionCause_IllegalInstruction = 1 << (31 - 12);
constexpr u32 ProgramExceptionCause_PrivilegedInstruction = 1 << (31 - 13);
constexpr u32 ProgramExceptionCause_Trap = 1 << (31 - 14);

// Interrupt vectors.
enum : u32
{
  EXCEPTION_DSI_VECTOR = 0x300,
  EXCEPTION_ISI_VECTOR = 0x400,
  EXCEPTION_EXTERNAL_VECTOR = 0x500,
  EXCEPTION_ALIGNMENT_VECTOR = 0x600,
  EXCEPTION_PROGRAM_VECTOR = 0x700,
  EXCEPTION_FPU_UNAVAILABLE_VECTOR = 0x800,
  EXCEPTION_DECREMENTER_VECTOR = 0x900,
  EXCEPTION_SYSTEM_CALL_VECTOR = 0xC00,
  EXCEPTION_PERFORMANCE_MONITOR_VECTOR = 0xF00,
};
