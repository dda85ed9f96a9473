#pragma once

/* Building blocks of the spin-loop kernels: whole iterations of one hot guest loop, charged per
   iteration, until the loop ends (pc = exit) or the dispatch's budget is used up (pc = head).
   A generated kernel ppc_loop_HHHHHHHH calls one of these with its loop's constants. */

#include "module/StaticRecompMemory.h"

#define PPC_LOOP_BUDGET_END (-4096)

/* Condition field 0 of a signed or unsigned compare, with XER.SO copied in. */
static inline void ppc_loop_set_cr0(struct CPUState* ctx, uint32_t code)
{
  ctx->cr = (ctx->cr & 0x0FFFFFFFu) | (code << 28) | ((ctx->xer >> 31) << 28);
}

static inline uint32_t ppc_loop_compare_signed(int32_t a, int32_t b)
{
  return a < b ? 8u : (a > b ? 4u : 2u);
}

static inline uint32_t ppc_loop_compare_unsigned(uint32_t a, uint32_t b)
{
  return a < b ? 8u : (a > b ? 4u : 2u);
}

/* Count-up loop from head: rA = rA + 1; cmpw rA, rB; blt head. Registers stay in host registers
   and are stored once on return. */
static inline void ppc_loop_count_up(struct CPUState* ctx, uint32_t ra, uint32_t rb, uint32_t head,
                                     uint32_t exit, int64_t charge)
{
  uint32_t value = ctx->gpr[ra];
  const int32_t limit = (int32_t)ctx->gpr[rb];
  int64_t counter = ctx->cycle_counter;
  uint32_t code;
  for (;;)
  {
    counter -= charge;
    value += 1;
    code = ppc_loop_compare_signed((int32_t)value, limit);
    if (code != 8u)
    {
      ctx->pc = exit;
      break;
    }
    if (counter <= PPC_LOOP_BUDGET_END)
    {
      ctx->pc = head;
      break;
    }
  }
  ctx->gpr[ra] = value;
  ctx->cycle_counter = counter;
  ppc_loop_set_cr0(ctx, code);
}

/* Halfword fill loop from head (seven instructions):
     rlwinm r3,r5,1,15,30; addi r5,r5,1; addi r0,r3,0x148; sthx r4,r26,r0;
     clrlwi r0,r5,16; cmplwi r0,50; blt head
   The store at store_pc goes through the guest memory path. */
static inline void ppc_loop_halfword_fill(struct CPUState* ctx, uint32_t head, uint32_t exit,
                                          uint32_t store_pc, int64_t charge)
{
  for (;;)
  {
    ctx->cycle_counter -= charge;
    ctx->gpr[3] = (ctx->gpr[5] & 0xFFFFu) << 1;
    ctx->gpr[5] += 1;
    ctx->gpr[0] = ctx->gpr[3] + 0x148u;
    ctx->pc = store_pc;
    ppc_store_u16(ctx, ctx->gpr[26] + ctx->gpr[0], ctx->gpr[4]);
    ctx->gpr[0] = ctx->gpr[5] & 0xFFFFu;
    const uint32_t code = ppc_loop_compare_unsigned(ctx->gpr[0], 50u);
    ppc_loop_set_cr0(ctx, code);
    if (code != 8u)
    {
      ctx->pc = exit;
      return;
    }
    if (ctx->cycle_counter <= PPC_LOOP_BUDGET_END)
    {
      ctx->pc = head;
      return;
    }
  }
}
