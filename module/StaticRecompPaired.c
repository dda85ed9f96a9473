/* Quantised paired-single loads and stores: each element converted through a GQR between a
   32-bit float or a scaled 8- or 16-bit integer in memory and a register half. */

#include <string.h>

#include "module/StaticRecompHelpers.h"
#include "module/StaticRecompMemory.h"

#define HID2_LSQE 0x80000000u

static inline uint64_t bits_of(double d)
{
  uint64_t u;
  memcpy(&u, &d, 8);
  return u;
}

static inline double double_of(uint64_t u)
{
  double d;
  memcpy(&d, &u, 8);
  return d;
}

static uint32_t element_size(uint32_t type)
{
  switch (type)
  {
  case 0:
    return 4;
  case 4:
  case 6:
    return 1;
  case 5:
  case 7:
    return 2;
  default:
    return 0;
  }
}

/* A 6-bit two's-complement scale. */
static int32_t scale_field(uint32_t bits)
{
  return (int32_t)((bits & 0x3Fu) ^ 0x20u) - 0x20;
}

/* 2^exponent as a single, exactly (|exponent| <= 32). */
static float power_of_two(int32_t exponent)
{
  float result = 1.0f;
  for (; exponent > 0; --exponent)
    result *= 2.0f;
  for (; exponent < 0; ++exponent)
    result *= 0.5f;
  return result;
}

/* Double to single bits by truncation; the whole single denormal range becomes a signed zero. */
static uint32_t double_to_single_flush(double value)
{
  const uint64_t b = bits_of(value);
  const uint64_t e = (b >> 52) & 0x7FF;
  if (e <= 896 && (b & 0x7FFFFFFFFFFFFFFFull) != 0)
    return (uint32_t)((b >> 32) & 0x80000000u);
  return (uint32_t)(((b >> 32) & 0xC0000000u) | ((b >> 29) & 0x3FFFFFFFu));
}

double ppc_dequantize_load(struct CPUState* ctx, uint32_t ea, uint32_t type, int32_t scale)
{
  const uint32_t size = element_size(type);
  if (size == 0)
    return 0.0;
  const uint32_t raw = (uint32_t)ppc_load(ctx, ea, size);
  if (type == 0)
    return double_of(ppc_single_to_double_bits(raw));
  float value;
  switch (type)
  {
  case 4:
    value = (float)(uint8_t)raw;
    break;
  case 5:
    value = (float)(uint16_t)raw;
    break;
  case 6:
    value = (float)(int8_t)raw;
    break;
  default:
    value = (float)(int16_t)raw;
    break;
  }
  return (double)(value * power_of_two(-scale));
}

void ppc_quantize_store(struct CPUState* ctx, uint32_t ea, uint32_t type, int32_t scale,
                        double value)
{
  const uint32_t size = element_size(type);
  if (size == 0)
    return;
  if (type == 0)
  {
    ppc_store(ctx, ea, double_to_single_flush(value), 4);
    return;
  }
  const float scaled = (float)value * power_of_two(scale);
  uint32_t stored;
  if (__builtin_isnan(scaled))
  {
    stored = 0;
  }
  else
  {
    float low;
    float high;
    switch (type)
    {
    case 4:
      low = 0.0f, high = 255.0f;
      break;
    case 5:
      low = 0.0f, high = 65535.0f;
      break;
    case 6:
      low = -128.0f, high = 127.0f;
      break;
    default:
      low = -32768.0f, high = 32767.0f;
      break;
    }
    const float clamped = scaled < low ? low : (scaled > high ? high : scaled);
    /* Truncated toward zero, never rounded. */
    stored = (type == 4 || type == 5) ? (uint32_t)clamped : (uint32_t)(int32_t)clamped;
  }
  ppc_store(ctx, ea, stored & ((1u << (8 * size)) - 1), size);
}

bool ppc_psq_load(struct CPUState* ctx, uint8_t d, uint32_t ea, bool w, uint8_t i,
                  bool hid2_checked, uint32_t pc)
{
  if (!hid2_checked && (ctx->hid2 & HID2_LSQE) == 0)
  {
    ppc_raise_program_exception(ctx, PPC_PROGRAM_ILLEGAL, pc);
    return false;
  }
  const uint32_t gqr = ctx->gqr[i & 7];
  const uint32_t type = (gqr >> 16) & 7;
  const uint32_t size = element_size(type);
  if (size == 0)
  {
    ctx->ps0[d & 31] = 0;
    ctx->ps1[d & 31] = 0;
    return true;
  }
  const int32_t scale = scale_field(gqr >> 24);
  ctx->pc = pc;
  const double first = ppc_dequantize_load(ctx, ea, type, scale);
  const double second = w ? 1.0 : ppc_dequantize_load(ctx, ea + size, type, scale);
  ctx->ps0[d & 31] = bits_of(first);
  ctx->ps1[d & 31] = bits_of(second);
  return true;
}

bool ppc_psq_store(struct CPUState* ctx, uint8_t s, uint32_t ea, bool w, uint8_t i,
                   bool hid2_checked, uint32_t pc)
{
  if (!hid2_checked && (ctx->hid2 & HID2_LSQE) == 0)
  {
    ppc_raise_program_exception(ctx, PPC_PROGRAM_ILLEGAL, pc);
    return false;
  }
  const uint32_t gqr = ctx->gqr[i & 7];
  const uint32_t type = gqr & 7;
  const uint32_t size = element_size(type);
  if (size == 0)
    return true;
  const int32_t scale = scale_field(gqr >> 8);
  ctx->pc = pc;
  ppc_quantize_store(ctx, ea, type, scale, double_of(ctx->ps0[s & 31]));
  if (!w)
    ppc_quantize_store(ctx, ea + size, type, scale, double_of(ctx->ps1[s & 31]));
  return true;
}

static void psq_load_gqr0(struct CPUState* ctx, uint8_t d, uint32_t ea, bool w, uint32_t pc)
{
  if (((ctx->gqr[0] >> 16) & 7) != 0 || (ctx->hid2 & HID2_LSQE) == 0)
  {
    ppc_psq_load(ctx, d, ea, w, 0, false, pc);
    return;
  }
  ctx->pc = pc;
  const uint64_t first = ppc_single_to_double_bits(ppc_load_u32(ctx, ea));
  const uint64_t second = w ? bits_of(1.0) : ppc_single_to_double_bits(ppc_load_u32(ctx, ea + 4));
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
  if ((ctx->gqr[0] & 7) != 0 || (ctx->hid2 & HID2_LSQE) == 0)
  {
    ppc_psq_store(ctx, s, ea, false, 0, false, pc);
    return;
  }
  ctx->pc = pc;
  ppc_store_u32(ctx, ea, double_to_single_flush(double_of(ctx->ps0[s & 31])));
  ppc_store_u32(ctx, ea + 4, double_to_single_flush(double_of(ctx->ps1[s & 31])));
}
