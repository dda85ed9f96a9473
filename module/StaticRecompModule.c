/* The module's process-wide state and the journal export. */

#include "module/StaticRecompMemory.h"

/* Defines the single copy of the journal pointers that the inline store path reads, and wraps the
   inline checked load and store in real functions, so that code outside the module can call them. */
StaticRecompJournalFn mem_write_journal_fn = NULL;
void* mem_write_journal_user = NULL;
uint32_t cross_chunk_depth = 0;

__attribute__((visibility("default"))) void ppc_set_mem_write_journal(StaticRecompJournalFn fn,
                                                                      void* user)
{
  mem_write_journal_fn = fn;
  mem_write_journal_user = user;
}

uint64_t ppc_checked_load(struct CPUState* ctx, uint32_t ea, uint32_t n)
{
  return ppc_load(ctx, ea, n);
}

void ppc_checked_store(struct CPUState* ctx, uint32_t ea, uint64_t value, uint32_t n)
{
  ppc_store(ctx, ea, value, n);
}
