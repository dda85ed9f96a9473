/* Quantised paired-single loads and stores: each element converted through a GQR between a
   32-bit float or a scaled 8- or 16-bit integer in memory and a register half. */

#include "Source/Core/PPCDecode/GekkoBits.h"
#include "module/StaticRecompHelpers.h"
#include "module/StaticRecompMemory.h"

/* Moves paired-single elements through the checked memory path. The general load and store take
   type and scale from the selected GQR, its upper half for loads and its lower half for stores,
   and convert one element at a time with the two helpers. The GQR0 forms go straight to 32-bit
   floats when that register's type is 0 and the LSQE bit is set, and otherwise fall back to the
   general forms. */
double ppc_dequantize_load(struct CPUState* ctx, uint32_t ea, uint32_t type, int32_t scale)
{
  const uint32_t size = guest_quantized_size(type);
  if (size == 0)
    return 0.0;
  const uint32_t raw = (uint32_t)ppc_load(ctx, ea, size);
  if (type == GUEST_QUANTIZE_FLOAT)
    return guest_fp_f64(ppc_single_to_double_bits(raw));
  return (double)guest_dequantize(type, raw, (uint32_t)scale);
}

void ppc_quantize_store(struct CPUState* ctx, uint32_t ea, uint32_t type, int32_t scale,
                        double value)
{
  const uint32_t size = guest_quantized_size(type);
  if (size == 0)
    return;
  if (type == GUEST_QUANTIZE_FLOAT)
    ppc_store(ctx, ea, guest_quantize_float(value), 4);
  else
    ppc_store(ctx, ea, guest_quantize(type, (float)value, (uint32_t)scale), size);
}

/* False means that a program exception has been entered and ctx->pc already holds its vector.
   hid2_checked skips the LSQE test for a caller that has already made it. */
bool ppc_psq_load(struct CPUState* ctx, uint8_t d, uint32_t ea, bool w, uint8_t i,
                  bool hid2_checked, uint32_t pc)
{
  if (!hid2_checked && (ctx->hid2 & GEKKO_HID2_LSQE) == 0)
  {
    ppc_raise_program_exception(ctx, PPC_PROGRAM_ILLEGAL, pc);
    return false;
  }
  const uint32_t gqr = ctx->gqr[i & 7];
  const uint32_t type = (gqr >> 16) & 7;
  const uint32_t size = guest_quantized_size(type);
  /* A type without a size touches no memory: both halves become 0, even with w set, and the load
     still counts as done. */
  if (size == 0)
  {
    ctx->ps0[d & 31] = 0;
    ctx->ps1[d & 31] = 0;
    return true;
  }
  const int32_t scale = guest_quantize_scale(gqr >> 24);
  ctx->pc = pc;
  /* Both elements are read before either half is written. With 2-byte elements at 0x80001000 the
     second comes from 0x80001002; with w there is no second access and the second half is 1.0. */
  const double first = ppc_dequantize_load(ctx, ea, type, scale);
  const double second = w ? 1.0 : ppc_dequantize_load(ctx, ea + size, type, scale);
  ctx->ps0[d & 31] = guest_fp_bits(first);
  ctx->ps1[d & 31] = guest_fp_bits(second);
  return true;
}

bool ppc_psq_store(struct CPUState* ctx, uint8_t s, uint32_t ea, bool w, uint8_t i,
                   bool hid2_checked, uint32_t pc)
{
  if (!hid2_checked && (ctx->hid2 & GEKKO_HID2_LSQE) == 0)
  {
    ppc_raise_program_exception(ctx, PPC_PROGRAM_ILLEGAL, pc);
    return false;
  }
  const uint32_t gqr = ctx->gqr[i & 7];
  const uint32_t type = gqr & 7;
  const uint32_t size = guest_quantized_size(type);
  if (size == 0)
    return true;
  const int32_t scale = guest_quantize_scale(gqr >> 8);
  ctx->pc = pc;
  ppc_quantize_store(ctx, ea, type, scale, guest_fp_f64(ctx->ps0[s & 31]));
  if (!w)
    ppc_quantize_store(ctx, ea + size, type, scale, guest_fp_f64(ctx->ps1[s & 31]));
  return true;
}

static void psq_load_gqr0(struct CPUState* ctx, uint8_t d, uint32_t ea, bool w, uint32_t pc)
{
  /* Passing false for hid2_checked makes the general load repeat the LSQE test, and so raise the
     exception when that bit was the reason for coming here. */
  if (((ctx->gqr[0] >> 16) & 7) != 0 || (ctx->hid2 & GEKKO_HID2_LSQE) == 0)
  {
    ppc_psq_load(ctx, d, ea, w, 0, false, pc);
    return;
  }
  ctx->pc = pc;
  const uint64_t first = ppc_single_to_double_bits(ppc_load_u32(ctx, ea));
  const uint64_t second =
      w ? guest_fp_bits(1.0) : ppc_single_to_double_bits(ppc_load_u32(ctx, ea + 4));
  ctx->ps0[d & 31] = first;
  ctx->ps1[d & 31] = second;
}

void ppc_psq_load_gqr0(struct CPUState* ctx, uint8_t d, uint32_t ea, uint32_t pc)
{
  psq_load_gqr0(ctx, d, ea, false, pc);
}

void ppc_psq_load_gqr0_w(struct CPUState* ctx, uint8_t d, uint32_t ea, uint32_t pc)
{
  psq_load_gqr0(ctx, d, ea, true, pc);
}

void ppc_psq_store_gqr0(struct CPUState* ctx, uint8_t s, uint32_t ea, uint32_t pc)
{
  if ((ctx->gqr[0] & 7) != 0 || (ctx->hid2 & GEKKO_HID2_LSQE) == 0)
  {
    ppc_psq_store(ctx, s, ea, false, 0, false, pc);
    return;
  }
  ctx->pc = pc;
  ppc_store_u32(ctx, ea, guest_quantize_float(guest_fp_f64(ctx->ps0[s & 31])));
  ppc_store_u32(ctx, ea + 4, guest_quantize_float(guest_fp_f64(ctx->ps1[s & 31])));
}
