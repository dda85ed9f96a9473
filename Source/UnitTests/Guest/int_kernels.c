/* Integer arithmetic, logic, rotate, shift and compare instructions over a table of edge
 * operands, each with XER cleared and with SO and CA set beforehand. Every case records the
 * result, XER's SO/OV/CA bits and the CR field the instruction writes. */
#include "diff_kernel.h"

/* Both operands of each case come from this table, so every entry is paired with each entry,
   itself included. The first nine sit at or near the signed and unsigned limits, where carry,
   overflow and sign change. 31, 32, 33 and 63 matter as shift counts: slw and srw use the low six
   bits of rB, so 32 to 63 give 0, while sraw fills the word with the sign. For example, sraw of
   0x80000000 by 31 gives 0xFFFFFFFF with CA clear, and by 32 the same result with CA set. */
static const u32 kValues[] = {0,          1,          2,          0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                              0xFFFFFFFE, 0x12345678, 0x80000001, 31,         32,         33,
                              63,         0x0000FFFF, 0xFFFF0000, 0xDEADBEEF};
/* The operand loops take their bound from here, so a new entry in kValues is picked up without
   other edits. With 16 entries there are 256 pairs, and the output grows with the square of the
   table. */
#define NUM_VALUES (sizeof(kValues) / sizeof(kValues[0]))
/* 0xA0000000 is SO (0x80000000) plus CA (0x20000000), with OV left clear. An OV bit in a record
   was therefore set by the instruction itself, while SO may just have been carried through. The
   loops in kernel_main use a literal 2 for this table, so its size and those bounds must change
   together. */
static const u32 kXerIn[] = {0, 0xA0000000};

/* Appends one case as three words and moves the caller's local pointer, which must be named out.
   The XER mask keeps SO, OV and CA and drops the rest of the register. The CR mask is needed
   because mfcr reads all eight fields, and those the instruction did not write hold whatever the
   surrounding code left there. Field n occupies the four bits at shift 28 - 4n, so CR0 is
   0xF0000000, CR3 is 0x000F0000 and CR7 is 0x0000000F. Compares have no destination register and
   pass 0 as the result. */
#define RECORD(d, x, c, cr_mask)                                                                   \
  do                                                                                               \
  {                                                                                                \
    out[0] = (d);                                                                                  \
    out[1] = (x)&0xE0000000u;                                                                      \
    out[2] = (c) & (cr_mask);                                                                      \
    out += 3;                                                                                      \
  } while (0)

/* rD = op(rA, rB); text holds the whole instruction on %0, %4 and %5. */
#define OP_RR_TEXT(name, text)                                                                     \
  static u32* name(u32* out, u32 a, u32 b, u32 xer)                                                \
  {                                                                                                \
    u32 d, x, c;                                                                                   \
    __asm__ volatile("mtxer %3\n\t" text "\n\tmfxer %1\n\tmfcr %2"                                \
                     : "=&r"(d), "=&r"(x), "=&r"(c)                                                \
                     : "r"(xer), "r"(a), "r"(b)                                                    \
                     : "cr0", "xer");                                                              \
    RECORD(d, x, c, 0xF0000000u);                                                                  \
    return out;                                                                                    \
  }

/* String literals join at compile time, so "add." becomes "add. %0,%4,%5", with a in rA and b in
   rB. Operand order matters for the subtract forms: subf computes rB - rA, so a = 1 and b = 2 give
   1. */
#define OP_RR(name, mnemonic) OP_RR_TEXT(name, mnemonic " %0,%4,%5")

/* rD = op(rA) */
#define OP_R(name, text)                                                                           \
  static u32* name(u32* out, u32 a, u32 b, u32 xer)                                                \
  {                                                                                                \
    u32 d, x, c;                                                                                   \
    (void)b;                                                                                       \
    __asm__ volatile("mtxer %3\n\t" text " %0,%4\n\tmfxer %1\n\tmfcr %2"                          \
                     : "=&r"(d), "=&r"(x), "=&r"(c)                                                \
                     : "r"(xer), "r"(a)                                                            \
                     : "cr0", "xer");                                                              \
    RECORD(d, x, c, 0xF0000000u);                                                                  \
    return out;                                                                                    \
  }

/* rD = op(rA, immediate); rA is never r0 so that addi and addis read it. */
#define OP_RI(name, text)                                                                          \
  static u32* name(u32* out, u32 a, u32 b, u32 xer)                                                \
  {                                                                                                \
    u32 d, x, c;                                                                                   \
    (void)b;                                                                                       \
    __asm__ volatile("mtxer %3\n\t" text "\n\tmfxer %1\n\tmfcr %2"                                \
                     : "=&r"(d), "=&r"(x), "=&r"(c)                                                \
                     : "r"(xer), "b"(a)                                                            \
                     : "cr0", "xer");                                                              \
    RECORD(d, x, c, 0xF0000000u);                                                                  \
    return out;                                                                                    \
  }

/* rA = insert(rS into rA) for rlwimi: rA starts as b. */
#define OP_INSERT(name, text)                                                                      \
  static u32* name(u32* out, u32 a, u32 b, u32 xer)                                                \
  {                                                                                                \
    u32 d = b, x, c;                                                                               \
    __asm__ volatile("mtxer %3\n\t" text "\n\tmfxer %1\n\tmfcr %2"                                \
                     : "+&r"(d), "=&r"(x), "=&r"(c)                                                \
                     : "r"(xer), "r"(a)                                                            \
                     : "cr0", "xer");                                                              \
    RECORD(d, x, c, 0xF0000000u);                                                                  \
    return out;                                                                                    \
  }

/* Compares into a chosen CR field: text is the whole instruction on %3 and %4. */
#define OP_CMP(name, text, cr_mask)                                                                \
  static u32* name(u32* out, u32 a, u32 b, u32 xer)                                                \
  {                                                                                                \
    u32 x, c;                                                                                      \
    __asm__ volatile("mtxer %2\n\t" text "\n\tmfxer %0\n\tmfcr %1"                                \
                     : "=&r"(x), "=&r"(c)                                                          \
                     : "r"(xer), "r"(a), "r"(b)                                                    \
                     : "cr0", "cr1", "cr3", "cr5", "cr7", "xer");                                  \
    RECORD(0, x, c, cr_mask);                                                                      \
    return out;                                                                                    \
  }

/* Each use defines one static function. In the names, _rc marks a form ending in a dot, which also
   sets CR0 from the result and copies SO into its last bit. For example, k_addo_rc on 0x7FFFFFFF
   and 1 with XER clear records 0x80000000, then 0xC0000000 (SO and OV), then 0x90000000 (negative
   and SO). The extended forms consume CA: k_adde on 0xFFFFFFFF and 0 gives 0xFFFFFFFF with CA
   clear, but 0 with CA set. A rotate mask whose start lies past its end wraps: 30 to 1 keeps
   0xC0000003, so k_rlwinm_wrap turns 0x12345678 into 1. */
OP_RR(k_add, "add") OP_RR(k_add_rc, "add.") OP_RR(k_addo, "addo") OP_RR(k_addo_rc, "addo.")
OP_RR(k_addc, "addc") OP_RR(k_addc_rc, "addc.") OP_RR(k_addco_rc, "addco.")
OP_RR(k_adde, "adde") OP_RR(k_adde_rc, "adde.") OP_RR(k_addeo_rc, "addeo.")
OP_RR(k_subf, "subf") OP_RR(k_subf_rc, "subf.") OP_RR(k_subfo_rc, "subfo.")
OP_RR(k_subfc, "subfc") OP_RR(k_subfco_rc, "subfco.") OP_RR(k_subfe, "subfe")
OP_RR(k_subfeo_rc, "subfeo.") OP_RR(k_mullw, "mullw") OP_RR(k_mullwo_rc, "mullwo.")
OP_RR(k_mulhw, "mulhw") OP_RR(k_mulhw_rc, "mulhw.") OP_RR(k_mulhwu, "mulhwu")
OP_RR(k_mulhwu_rc, "mulhwu.") OP_RR(k_divw, "divw") OP_RR(k_divwo_rc, "divwo.")
OP_RR(k_divwu, "divwu") OP_RR(k_divwuo_rc, "divwuo.")
OP_RR(k_and, "and") OP_RR(k_and_rc, "and.") OP_RR(k_andc_rc, "andc.") OP_RR(k_or, "or")
OP_RR(k_or_rc, "or.") OP_RR(k_orc_rc, "orc.") OP_RR(k_nor_rc, "nor.") OP_RR(k_nand_rc, "nand.")
OP_RR(k_xor_rc, "xor.") OP_RR(k_eqv_rc, "eqv.") OP_RR(k_slw, "slw") OP_RR(k_slw_rc, "slw.")
OP_RR(k_srw, "srw") OP_RR(k_srw_rc, "srw.") OP_RR(k_sraw, "sraw") OP_RR(k_sraw_rc, "sraw.")


OP_RR_TEXT(k_rlwnm_a, "rlwnm %0,%4,%5,0,31") OP_RR_TEXT(k_rlwnm_b, "rlwnm. %0,%4,%5,16,23")

OP_R(k_neg, "neg") OP_R(k_nego_rc, "nego.") OP_R(k_addme, "addme") OP_R(k_addmeo_rc, "addmeo.")
OP_R(k_addze, "addze") OP_R(k_addzeo_rc, "addzeo.") OP_R(k_subfme, "subfme")
OP_R(k_subfmeo_rc, "subfmeo.") OP_R(k_subfze, "subfze") OP_R(k_subfzeo_rc, "subfzeo.")
OP_R(k_extsb_rc, "extsb.") OP_R(k_extsh_rc, "extsh.") OP_R(k_cntlzw, "cntlzw")
OP_R(k_cntlzw_rc, "cntlzw.")

OP_RI(k_addi_m1, "addi %0,%4,-1") OP_RI(k_addi_max, "addi %0,%4,0x7fff")
OP_RI(k_addis, "addis %0,%4,-0x8000") OP_RI(k_addic_m1, "addic %0,%4,-1")
OP_RI(k_addic_rc, "addic. %0,%4,1") OP_RI(k_subfic_0, "subfic %0,%4,0")
OP_RI(k_subfic_m1, "subfic %0,%4,-1") OP_RI(k_subfic_min, "subfic %0,%4,-0x8000")
OP_RI(k_mulli_m3, "mulli %0,%4,-3") OP_RI(k_mulli_max, "mulli %0,%4,0x7fff")
OP_RI(k_andi_rc, "andi. %0,%4,0xf0f0") OP_RI(k_andis_rc, "andis. %0,%4,0x8000")
OP_RI(k_ori, "ori %0,%4,0x1234") OP_RI(k_oris, "oris %0,%4,0x8001")
OP_RI(k_xori, "xori %0,%4,0xffff") OP_RI(k_xoris, "xoris %0,%4,0xffff")
OP_RI(k_srawi_0, "srawi %0,%4,0") OP_RI(k_srawi_1, "srawi. %0,%4,1")
OP_RI(k_srawi_31, "srawi %0,%4,31") OP_RI(k_rlwinm_a, "rlwinm %0,%4,0,0,31")
OP_RI(k_rlwinm_b, "rlwinm. %0,%4,1,0,31") OP_RI(k_rlwinm_c, "rlwinm %0,%4,31,0,31")
OP_RI(k_rlwinm_wrap, "rlwinm %0,%4,4,30,1") OP_RI(k_rlwinm_mid, "rlwinm. %0,%4,8,16,23")
OP_RI(k_rlwinm_low, "rlwinm %0,%4,16,24,7")

OP_INSERT(k_rlwimi_a, "rlwimi %0,%4,4,8,15") OP_INSERT(k_rlwimi_wrap, "rlwimi. %0,%4,0,30,1")

OP_CMP(k_cmpw, "cmpw 0,%3,%4", 0xF0000000u) OP_CMP(k_cmpw7, "cmpw 7,%3,%4", 0x0000000Fu)
OP_CMP(k_cmplw, "cmplw 3,%3,%4", 0x000F0000u) OP_CMP(k_cmpwi, "cmpwi 1,%3,-1", 0x0F000000u)
OP_CMP(k_cmpwi_max, "cmpwi 5,%3,0x7fff", 0x00000F00u)
OP_CMP(k_cmplwi, "cmplwi 7,%3,0xffff", 0x0000000Fu)

typedef u32* (*Kernel)(u32*, u32, u32, u32);

/* These 88 functions run on every operand pair without exclusions, so an instruction whose result
   is undefined for some pair does not belong here. Their position decides where their records
   land, as the output carries no labels; inserting an entry shifts all that follow. The
   one-operand and immediate kernels ignore b and so repeat each result for all 16 values of it,
   which keeps every entry at 512 cases, or 1536 words. */
static const Kernel kKernels[] = {
    k_add,        k_add_rc,     k_addo,      k_addo_rc,    k_addc,      k_addc_rc,   k_addco_rc,
    k_adde,       k_adde_rc,    k_addeo_rc,  k_subf,       k_subf_rc,   k_subfo_rc,  k_subfc,
    k_subfco_rc,  k_subfe,      k_subfeo_rc, k_mullw,      k_mullwo_rc, k_mulhw,     k_mulhw_rc,
    k_mulhwu,     k_mulhwu_rc,  k_and,       k_and_rc,     k_andc_rc,   k_or,        k_or_rc,
    k_orc_rc,     k_nor_rc,     k_nand_rc,   k_xor_rc,     k_eqv_rc,    k_slw,       k_slw_rc,
    k_srw,        k_srw_rc,     k_sraw,      k_sraw_rc,    k_rlwnm_a,   k_rlwnm_b,   k_neg,
    k_nego_rc,    k_addme,      k_addmeo_rc, k_addze,      k_addzeo_rc, k_subfme,    k_subfmeo_rc,
    k_subfze,     k_subfzeo_rc, k_extsb_rc,  k_extsh_rc,   k_cntlzw,    k_cntlzw_rc, k_addi_m1,
    k_addi_max,   k_addis,      k_addic_m1,  k_addic_rc,   k_subfic_0,  k_subfic_m1, k_subfic_min,
    k_mulli_m3,   k_mulli_max,  k_andi_rc,   k_andis_rc,   k_ori,       k_oris,      k_xori,
    k_xoris,      k_srawi_0,    k_srawi_1,   k_srawi_31,   k_rlwinm_a,  k_rlwinm_b,  k_rlwinm_c,
    k_rlwinm_wrap, k_rlwinm_mid, k_rlwinm_low, k_rlwimi_a, k_rlwimi_wrap, k_cmpw,    k_cmpw7,
    k_cmplw,      k_cmpwi,      k_cmpwi_max, k_cmplwi,
};

/* Division where the result is defined by the architecture: the processor and qemu differ on
 * a zero divisor and on 0x80000000 / -1. */
static const Kernel kDivisions[] = {k_divw, k_divwo_rc, k_divwu, k_divwuo_rc};

/* Fills out with the records of both tables and returns how many words were written. There is no
   bounds check, so the buffer must hold the full run: 88 * 1536 = 135168 words from kKernels and
   5748 from kDivisions, 140916 in all. Growing a table raises that need. */
u32 kernel_main(u32* out)
{
  /* Kept because out itself advances with each call; the length is worked out from the two at the
     end. */
  u32* const start = out;
  /* The start-up code leaves CR0 differently on the two sides; the non-recording forms keep it. */
  __asm__ volatile("mtcrf 0x80,%0" : : "r"(0) : "cr0");
  /* The XER input varies fastest, then b, then a, then the kernel, so a case starts at word 3 *
     (((k * 16 + i) * 16 + j) * 2 + x). A difference at word 1830 is thus k = 1, i = 3, j = 1, x =
     0: k_add_rc on 0x7FFFFFFF and 1 with XER clear. The formula holds for this first part only. */
  for (u32 k = 0; k < sizeof(kKernels) / sizeof(kKernels[0]); ++k)
    for (u32 i = 0; i < NUM_VALUES; ++i)
      for (u32 j = 0; j < NUM_VALUES; ++j)
        for (u32 x = 0; x < 2; ++x)
          out = kKernels[k](out, kValues[i], kValues[j], kXerIn[x]);
  /* The same nesting, but skipped pairs make the records uneven: each signed form writes 239 pairs
     (1434 words) and each unsigned form 240 (1440 words). */
  for (u32 k = 0; k < sizeof(kDivisions) / sizeof(kDivisions[0]); ++k)
    for (u32 i = 0; i < NUM_VALUES; ++i)
      for (u32 j = 0; j < NUM_VALUES; ++j)
        for (u32 x = 0; x < 2; ++x)
        {
          /* Read here rather than passed straight in, as the skip test needs both operands before
             the call. */
          const u32 a = kValues[i], b = kValues[j];
          /* k < 2 selects the signed forms, so k_divw and k_divwo_rc must stay first in
             kDivisions. The unsigned forms keep the second pair, since 0x80000000 / 0xFFFFFFFF is
             simply 0 there. A skipped case leaves no gap in the output, and because the choice
             rests on the operands alone, the layout is the same on every run. */
          if (b == 0 || (k < 2 && a == 0x80000000u && b == 0xFFFFFFFFu))
            continue;
          /* The returned pointer has to be stored back, or the next case would overwrite this one. */
          out = kDivisions[k](out, a, b, kXerIn[x]);
        }
  /* Pointer subtraction counts u32 words, not bytes, so a full run returns 140916. */
  return (u32)(out - start);
}
