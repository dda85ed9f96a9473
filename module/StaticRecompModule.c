/* The module's process-wide state and the journal export. */

#include "module/StaticRecompMemory.h"

StaticRecompJournalFn mem_write_journal_fn = NULL;
void* mem_write_journal_user = NULL;
uint32_t cross_chunk_depth = 0;

__attribute__((visibility("default"))) void ppc_set_mem_write_journal(StaticRecompJournalFn fn,
                                                                      void* user)
{
  mem_write_journal_fn = fn;
  mem_write_journal_user = user;
}
