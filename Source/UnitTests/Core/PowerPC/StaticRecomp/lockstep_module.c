/* A module library for the lockstep tests: the record of TestModule's layout with the write
   journal export, whose execute runs the test's body; the body stores through the module's
   memory path so that the journal sees its writes. */

#include <string.h>

#include "module/StaticRecompMemory.h"

typedef void (*LockstepBody)(struct CPUState* ctx);

static LockstepBody s_body = NULL;

static const struct StaticRecompRange s_code[] = {{0x80003100u, 0x80005100u}};
static const struct StaticRecompRange s_chunks[] = {{0x80003100u, 0x80004100u},
                                                    {0x80004100u, 0x80005100u}};
static const uint64_t s_hashes[] = {0, 0};

static bool execute(struct CPUState* ctx, uint32_t pc)
{
  ctx->pc = pc;
  if (s_body != NULL)
    s_body(ctx);
  return true;
}

static const struct StaticRecompModuleDescriptor s_record = {
    .abi_version = STATICRECOMP_ABI_VERSION,
    .cpu_abi_version = STATICRECOMP_CPU_ABI_VERSION,
    .cpu_state_size = STATICRECOMP_CPU_STATE_SIZE,
    .game_id = {'D', 'K', 'V', 'N', '3', '5', 0, 0},
    .entry = 0x80003100u,
    .execute = execute,
    .code_ranges = s_code,
    .code_range_count = 1,
    .chunk_ranges = s_chunks,
    .chunk_count = 2,
    .chunk_hashes = s_hashes,
};

__attribute__((visibility("default"))) const struct StaticRecompModuleDescriptor*
staticrecomp_get_module(void)
{
  return &s_record;
}

__attribute__((visibility("default"))) void lockstep_fixture_set_body(LockstepBody body)
{
  s_body = body;
}

__attribute__((visibility("default"))) void lockstep_fixture_store32(struct CPUState* ctx,
                                                                     uint32_t ea, uint32_t value)
{
  ppc_store_u32(ctx, ea, value);
}
