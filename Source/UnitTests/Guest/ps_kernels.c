/* Paired-single arithmetic and quantised loads and stores (run with HID2 PSE and LSQE set):
 * each case records both halves of the result as single-precision bit patterns (the scalar
 * multiply-adds and conversions are stored the same way). There is no
 * qemu-ppc peer for these instructions; the static core is checked against the interpreter. */
#include "diff_kernel.h"

static const float kPairs[][2] = {{1.0f, 2.0f},   {-3.5f, 0.25f}, {1e30f, -1e-30f}, {0.0f, -0.0f},
                                  {7.0f, 1.5f},   {-1.0f, 3.0f},  {65535.0f, -2.0f}, {0.1f, 100.0f}};
#define NUM_PAIRS (sizeof(kPairs) / sizeof(kPairs[0]))

/* Products of these are single denormals or zeros (whose doubles are normal). */
static const float kTiny[] = {1e-20f, -3e-19f, 2e-25f, 4e-21f, -1e-22f, 6e-20f, 5e-18f, 1e-30f};
static const unsigned kInfinity = 0x7F800000u;

static float s_scratch[2];
static double s_fpscr[2];
static unsigned char s_bytes[4];

#define PS_OP(name, text)                                                                          \
  static u32* name(u32* out, const float* a, const float* b)                                       \
  {                                                                                                \
    __asm__ volatile("psq_l 1,0(%1),0,0\n\tpsq_l 2,0(%2),0,0\n\tpsq_l 3,0(%2),0,0\n\t" text      \
                     "\n\tpsq_st 4,0(%0),0,0"                                                      \
                     :                                                                             \
                     : "b"(s_scratch), "b"(a), "b"(b)                                              \
                     : "fr1", "fr2", "fr3", "fr4", "memory");                                       \
    out[0] = ((const u32*)s_scratch)[0];                                                           \
    out[1] = ((const u32*)s_scratch)[1];                                                           \
    return out + 2;                                                                                \
  }

PS_OP(ps_add_case, "ps_add 4,1,2")
PS_OP(ps_sub_case, "ps_sub 4,1,2")
PS_OP(ps_mul_case, "ps_mul 4,1,2")
PS_OP(ps_madd_case, "ps_madd 4,1,2,3")
PS_OP(ps_nmsub_case, "ps_nmsub 4,1,2,3")
PS_OP(ps_muls0_case, "ps_muls0 4,1,2")
PS_OP(ps_sum0_case, "ps_sum0 4,1,2,3")
PS_OP(ps_merge_case, "ps_merge10 4,1,2")
PS_OP(ps_neg_case, "ps_neg 4,1")
PS_OP(ps_sel_case, "ps_sel 4,1,2,3")
PS_OP(ps_div_case, "ps_div 4,1,2")
PS_OP(ps_msub_case, "ps_msub 4,1,2,3")
PS_OP(ps_nmadd_case, "ps_nmadd 4,1,2,3")
PS_OP(ps_muls1_case, "ps_muls1 4,1,2")
PS_OP(ps_madds0_case, "ps_madds0 4,1,2,3")
PS_OP(ps_madds1_case, "ps_madds1 4,1,2,3")
PS_OP(ps_sum1_case, "ps_sum1 4,1,2,3")
/* Scalar forms on the same registers: the pair store writes ps0 and ps1 of the result. */
PS_OP(fmadd_case, "fmadd 4,1,2,3")
PS_OP(fmsubs_case, "fmsubs 4,1,2,3")
PS_OP(fnmsub_case, "fnmsub 4,1,2,3")
PS_OP(fnmadds_case, "fnmadds 4,1,2,3")
PS_OP(fctiw_case, "fctiw 4,1")

/* FPSCR after single results that are denormal or zero singles: after a compare that
   follows one (FPCC replaced, the class's C bit kept), and after one that follows a sum. */
static u32* fprf_case(u32* out, const float* a, const float* b)
{
  __asm__ volatile("lfs 1,0(%1)\n\tlfs 2,0(%2)\n\tfmuls 4,1,2\n\tfcmpu 1,4,1\n\tmffs "
                   "5\n\tstfd 5,0(%0)\n\tfadds 6,1,2\n\tfmuls 4,2,1\n\tmffs "
                   "5\n\tstfd 5,8(%0)"
                   :
                   : "b"(s_fpscr), "b"(a), "b"(b)
                   : "fr1", "fr2", "fr4", "fr5", "fr6", "cr1", "memory");
  out[0] = (u32)(((const unsigned long long*)s_fpscr)[0]);
  out[1] = (u32)(((const unsigned long long*)s_fpscr)[1]);
  return out + 2;
}

/* With invalid-operation exceptions enabled inf - inf leaves its target and FPRF alone: FPRF
   stays that of the product before it. */
static u32* invalid_case(u32* out, const float* a, const float* b)
{
  __asm__ volatile("lfs 1,0(%1)\n\tlfs 2,0(%2)\n\tlfs 3,0(%3)\n\tfmuls 4,1,2\n\tfsub "
                   "4,3,3\n\tmffs 5\n\tstfd 5,0(%0)\n\tstfd 4,8(%0)"
                   :
                   : "b"(s_fpscr), "b"(a), "b"(b), "b"(&kInfinity)
                   : "fr1", "fr2", "fr3", "fr4", "fr5", "memory");
  out[0] = (u32)(((const unsigned long long*)s_fpscr)[0]);
  out[1] = (u32)(((const unsigned long long*)s_fpscr)[1]);
  return out + 2;
}

u32 kernel_main(u32* out)
{
  u32* start = out;
  /* HID2: paired singles and quantised loads and stores on; GQR1 reads and writes u8 scaled
     by 2^2. */
  __asm__ volatile("mfspr 3,920\n\toris 3,3,0xA000\n\tmtspr 920,3\n\tlis 3,0x0204\n\tori "
                   "3,3,0x0204\n\tmtspr 913,3\n\tli 3,0\n\tmtspr 912,3"
                   :
                   :
                   : "r3");
  for (u32 i = 0; i < NUM_PAIRS; ++i)
  {
    for (u32 j = 0; j < NUM_PAIRS; ++j)
    {
      const float* a = kPairs[i];
      const float* b = kPairs[j];
      out = ps_add_case(out, a, b);
      out = ps_sub_case(out, a, b);
      out = ps_mul_case(out, a, b);
      out = ps_madd_case(out, a, b);
      out = ps_nmsub_case(out, a, b);
      out = ps_muls0_case(out, a, b);
      out = ps_sum0_case(out, a, b);
      out = ps_merge_case(out, a, b);
      out = ps_neg_case(out, a, b);
      out = ps_sel_case(out, a, b);
      out = ps_div_case(out, a, b);
      out = ps_msub_case(out, a, b);
      out = ps_nmadd_case(out, a, b);
      out = ps_muls1_case(out, a, b);
      out = ps_madds0_case(out, a, b);
      out = ps_madds1_case(out, a, b);
      out = ps_sum1_case(out, a, b);
      out = fmadd_case(out, a, b);
      out = fmsubs_case(out, a, b);
      out = fnmsub_case(out, a, b);
      out = fnmadds_case(out, a, b);
      out = fctiw_case(out, a, b);
      out = fprf_case(out, &kTiny[i], &kTiny[j]);
    }
    /* Quantised: the pair stored as scaled unsigned bytes through GQR1, then loaded back. */
    __asm__ volatile("psq_l 1,0(%0),0,0\n\tpsq_st 1,0(%1),0,1\n\tpsq_l 2,0(%1),0,1\n\tpsq_st "
                     "2,0(%2),0,0"
                     :
                     : "b"(kPairs[i]), "b"(s_bytes), "b"(s_scratch)
                     : "fr1", "fr2", "memory");
    out[0] = s_bytes[0] | (s_bytes[1] << 8);
    out[1] = ((const u32*)s_scratch)[0];
    out[2] = ((const u32*)s_scratch)[1];
    out += 3;
  }
  __asm__ volatile("mtfsb1 24");
  for (u32 i = 0; i < NUM_PAIRS; ++i)
    out = invalid_case(out, &kTiny[i], &kTiny[(i + 3) % NUM_PAIRS]);
  __asm__ volatile("mtfsb0 24");
  return (u32)(out - start);
}
