/* The hand-over of an untranslated instruction. */

#include "module/StaticRecompBlocks.h"

/* pc is stored first, so the callback finds this instruction's address in the context. Without an
   interpret_fn, an illegal-instruction program exception is raised instead. */
__attribute__((visibility("hidden"))) void ppc_untranslated_instruction(struct CPUState* ctx,
                                                                        uint32_t word, uint32_t pc)
{
  ctx->pc = pc;
  if (ctx->interpret_fn != NULL)
  {
    ctx->interpret_fn(ctx, word, pc);
    return;
  }
  recomp_raise_program(ctx, RECOMP_PROGRAM_ILLEGAL, pc);
}
