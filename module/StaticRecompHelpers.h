#pragma once

/* The module's runtime helpers that generated code calls: floating-point and paired-single
   arithmetic, compare, conversion and estimates, quantised paired-single loads and stores,
   exceptions and system instructions. Each takes the context first (ppc_sync and ppc_trap_test
   excepted); register operands are indices 0-31 into ps0/ps1. */

#include "Source/Core/GuestFloat/GuestFloat.h"
#include "module/StaticRecompContract.h"

#ifdef __cplusplus
extern "C"
{
#endif

/* FPSCR bits, under the names generated code uses. */
#define PPC_FPSCR_FX GUEST_FPSCR_FX
#define PPC_FPSCR_FEX GUEST_FPSCR_FEX
#define PPC_FPSCR_VX GUEST_FPSCR_VX
#define PPC_FPSCR_OX GUEST_FPSCR_OX
#define PPC_FPSCR_UX GUEST_FPSCR_UX
#define PPC_FPSCR_ZX GUEST_FPSCR_ZX
#define PPC_FPSCR_XX GUEST_FPSCR_XX
#define PPC_FPSCR_VXSNAN GUEST_FPSCR_VXSNAN
#define PPC_FPSCR_VXISI GUEST_FPSCR_VXISI
#define PPC_FPSCR_VXIDI GUEST_FPSCR_VXIDI
#define PPC_FPSCR_VXZDZ GUEST_FPSCR_VXZDZ
#define PPC_FPSCR_VXIMZ GUEST_FPSCR_VXIMZ
#define PPC_FPSCR_VXVC GUEST_FPSCR_VXVC
#define PPC_FPSCR_FR GUEST_FPSCR_FR
#define PPC_FPSCR_FI GUEST_FPSCR_FI
#define PPC_FPSCR_FPRF GUEST_FPSCR_FPRF
#define PPC_FPSCR_FPCC GUEST_FPSCR_FPCC
#define PPC_FPSCR_VXSOFT GUEST_FPSCR_VXSOFT
#define PPC_FPSCR_VXSQRT GUEST_FPSCR_VXSQRT
#define PPC_FPSCR_VXCVI GUEST_FPSCR_VXCVI
#define PPC_FPSCR_VE GUEST_FPSCR_VE
#define PPC_FPSCR_OE GUEST_FPSCR_OE
#define PPC_FPSCR_UE GUEST_FPSCR_UE
#define PPC_FPSCR_ZE GUEST_FPSCR_ZE
#define PPC_FPSCR_XE GUEST_FPSCR_XE
#define PPC_FPSCR_NI GUEST_FPSCR_NI
#define PPC_FPSCR_RN GUEST_FPSCR_RN
#define PPC_FPSCR_INVALID_BITS GUEST_FPSCR_INVALID_BITS

/* Program exception reasons (SRR1 bits). */
#define PPC_PROGRAM_ILLEGAL 0x80000u
#define PPC_PROGRAM_PRIVILEGED 0x40000u
#define PPC_PROGRAM_TRAP 0x20000u

  /* Floating-point arithmetic. d = a op b; d = a * c; single forms write ps0[d] and ps1[d]. */
  typedef struct PpcFdivResult
  {
    double value;
    uint32_t exception; /* the FPSCR exception bit raised, 0 if none */
  } PpcFdivResult;

  void ppc_fadd(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b);
  void ppc_fsub(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b);
  void ppc_fmul(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c);
  void ppc_fdiv(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b);
  void ppc_fdiv_core(PpcFdivResult* out, struct CPUState* ctx, double a, double b);
  void ppc_fadds(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b);
  void ppc_fsubs(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b);
  void ppc_fmuls(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c);
  void ppc_fdivs(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b);
  void ppc_frsp(struct CPUState* ctx, uint8_t d, uint8_t b);
  /* fmadd, fmsub (negate_b), fnmadd (negate_result), fnmsub (both); single or double. On true
     the caller stores *result in ps0[d] (and ps1[d] for the single forms). */
  bool ppc_fmadd_core(struct CPUState* ctx, double a, double c, double b, bool single,
                      bool negate_b, bool negate_result, double* result);

  /* Paired-single arithmetic: each half, ps0 first; both halves always written. */
  void ppc_ps_add(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b);
  void ppc_ps_sub(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b);
  void ppc_ps_div(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b);
  void ppc_ps_mul(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c);
  void ppc_ps_muls0(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c);
  void ppc_ps_muls1(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c);
  void ppc_ps_madd(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c, uint8_t b, bool negate_b,
                   bool negate_result);
  void ppc_ps_madds0(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c, uint8_t b);
  void ppc_ps_madds1(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c, uint8_t b);
  void ppc_ps_sum0(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c, uint8_t b);
  void ppc_ps_sum1(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c, uint8_t b);
  void ppc_ps_res(struct CPUState* ctx, uint8_t d, uint8_t b);
  void ppc_ps_rsqrte(struct CPUState* ctx, uint8_t d, uint8_t b);

  /* Compare (fcmpu: ordered false, fcmpo and ps_cmpo: true) into CR field crf and FPCC. */
  void ppc_fcmp(struct CPUState* ctx, uint8_t crf, double a, double b, bool ordered);
  /* fctiw (truncate false), fctiwz (true); on true the caller stores *result in ps0[d]. */
  bool ppc_fctiw(struct CPUState* ctx, double x, bool truncate, uint64_t* result);
  /* fres (caller stores ps0[d] and ps1[d]) and frsqrte (ps0[d] only), on true. */
  bool ppc_fres(struct CPUState* ctx, double x, double* result);
  bool ppc_frsqrte(struct CPUState* ctx, double x, double* result);
  /* Recomputes FPSCR.VX and FPSCR.FEX; the record's update_fpscr_summary. */
  void ppc_update_fpscr_summary(struct CPUState* ctx);
  /* CR1 = FPSCR FX, FEX, VX, OX: the record forms (Rc = 1) of floating-point instructions. */
  void ppc_update_cr1(struct CPUState* ctx);

  /* Quantised paired-single loads and stores through GQR i. False: the illegal-instruction
     exception was raised (HID2 quantised accesses disabled); the block then returns. */
  bool ppc_psq_load(struct CPUState* ctx, uint8_t d, uint32_t ea, bool w, uint8_t i,
                    bool hid2_checked, uint32_t pc);
  bool ppc_psq_store(struct CPUState* ctx, uint8_t s, uint32_t ea, bool w, uint8_t i,
                     bool hid2_checked, uint32_t pc);
  double ppc_dequantize_load(struct CPUState* ctx, uint32_t ea, uint32_t type, int32_t scale);
  void ppc_quantize_store(struct CPUState* ctx, uint32_t ea, uint32_t type, int32_t scale,
                          double value);
  /* GQR 0 with 32-bit floats, the common case; other GQR 0 types go to the general helpers. */
  void ppc_psq_load_gqr0(struct CPUState* ctx, uint8_t d, uint32_t ea, uint32_t pc);
  void ppc_psq_load_gqr0_w(struct CPUState* ctx, uint8_t d, uint32_t ea, uint32_t pc);
  void ppc_psq_store_gqr0(struct CPUState* ctx, uint8_t s, uint32_t ea, uint32_t pc);

  /* Exceptions and system instructions; pc is the guest instruction's address. */
  void ppc_raise_program_exception(struct CPUState* ctx, uint32_t reason, uint32_t pc);
  bool ppc_raise_fp_unavailable(struct CPUState* ctx, uint32_t pc); /* always false */
  bool ppc_trap_test(uint8_t to, int32_t a, int32_t b);
  void ppc_rfi(struct CPUState* ctx, uint32_t pc);
  void ppc_sync(void);
  uint32_t ppc_mftb(struct CPUState* ctx, uint16_t spr, uint32_t pc);
  /* kind: STATICRECOMP_CACHE_DCBST, _DCBF, _DCBI, _ICBI. */
  void ppc_cache_op(struct CPUState* ctx, uint8_t kind, uint32_t ea, uint32_t pc);
  /* An instruction the module does not translate: interpret_fn, else an illegal-instruction
     program exception. */
  void ppc_untranslated_instruction(struct CPUState* ctx, uint32_t word, uint32_t address);

#ifdef __cplusplus
}
#endif
