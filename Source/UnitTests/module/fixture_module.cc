// A module library for the loader tests, built by the tests with g++: a well-formed record, or
// one broken in the single way that FAULT selects (the numbers of ModuleFixtures::Fault).

#include "module/StaticRecompContract.h"

#define GOOD 0
#define NULL_RECORD 1
#define NO_EXPORT 2
#define ABI 3
#define CPU_ABI 4
#define STATE_SIZE 5
#define NO_EXECUTE 6
#define NO_CODE_RANGES 7
#define GAME_ID_FULL 8
#define CODE_OVERLAP 9
#define SMC_BAD 10
#define NO_HASHES 11
#define TILING_GAP 12
#define REL_BAD 13
#define ENTRY 14
#define OTHER_GAME 15
#define REL_END_OUTSIDE 16

#ifndef FAULT
#define FAULT GOOD
#endif

namespace
{
bool Execute(CPUState*, uint32_t)
{
  return false;
}

// Two touching code ranges cut into three chunks.
StaticRecompRange code_ranges[] = {{0x80003100, 0x80005620}, {0x80005620, 0x80006000}};
// Touching ranges belong to the well-formed record: the second begins at 0x80003204, exactly where
// the first ends.
StaticRecompRange smc_ranges[] = {{0x80003200, 0x80003204}, {0x80003204, 0x8000320C}};
StaticRecompRange chunk_ranges[] = {
    {0x80003100, 0x80004000}, {0x80004000, 0x80005620}, {0x80005620, 0x80006000}};
uint64_t chunk_hashes[] = {0x1111, 0x2222, 0x3333};
// The section covers [0x80005600, 0x80005640), so it crosses the join of the two code ranges at
// 0x80005620 but stays below the end of the code at 0x80006000.
StaticRecompRelSection rel_sections[] = {{7, 1, 0x80005600, 0x40}};
StaticRecompRelModule rel_modules[] = {{7, 1, 2, 0x40, 0x40, 0, rel_sections, 1, 0}};

// Fills in a well-formed record, then spoils one part of it. Some cases edit the file-level arrays
// the record points to, so those arrays cannot be const.
StaticRecompModuleDescriptor MakeRecord()
{
  StaticRecompModuleDescriptor r{};
  r.abi_version = STATICRECOMP_ABI_VERSION;
  r.cpu_abi_version = STATICRECOMP_CPU_ABI_VERSION;
  r.cpu_state_size = STATICRECOMP_CPU_STATE_SIZE;
  const char id[8] = {'D', 'K', 'V', 'N', '3', '5', 0, 0};
  for (int i = 0; i < 8; ++i)
    r.game_id[i] = id[i];
  r.entry = 0x80003140;
  r.execute = Execute;
  r.code_ranges = code_ranges;
  r.code_range_count = 2;
  r.smc_ranges = smc_ranges;
  r.smc_range_count = 2;
  r.chunk_ranges = chunk_ranges;
  r.chunk_count = 3;
  r.chunk_hashes = chunk_hashes;
  r.rel_modules = rel_modules;
  r.rel_module_count = 1;

  // GOOD, NULL_RECORD and NO_EXPORT reach the default: the last two take effect at
  // staticrecomp_get_module and leave the record whole.
  switch (FAULT)
  {
  case ABI:
    r.abi_version = 2;
    break;
  case CPU_ABI:
    r.cpu_abi_version = 6;
    break;
  case STATE_SIZE:
    r.cpu_state_size = 3000;
    break;
  case NO_EXECUTE:
    r.execute = nullptr;
    break;
  case NO_CODE_RANGES:
    r.code_range_count = 0;
    break;
  case GAME_ID_FULL:
    for (int i = 0; i < 8; ++i)
      r.game_id[i] = 'X';
    break;
  case CODE_OVERLAP:
    // 0x20 bytes below the first range's end at 0x80005620.
    code_ranges[1].begin = 0x80005600;
    break;
  case SMC_BAD:
    smc_ranges[1].begin = 0x80003202;
    break;
  case NO_HASHES:
    r.chunk_hashes = nullptr;
    break;
  case TILING_GAP:
    // Leaves the four bytes from 0x80004000 inside a code range but in no chunk.
    chunk_ranges[1].begin = 0x80004004;
    break;
  case REL_BAD:
    r.rel_module_count = 0;
    break;
  case ENTRY:
    // Range ends are exclusive, so this is the first address past the last code range.
    r.entry = 0x80006000;
    break;
  case OTHER_GAME:
    r.game_id[0] = 'G';
    r.game_id[1] = 'X';
    r.game_id[2] = 'X';
    r.game_id[3] = 'E';
    r.game_id[4] = '0';
    r.game_id[5] = '1';
    break;
  case REL_END_OUTSIDE:
    // The start stays inside, but 0x80005600 + 0x1000 = 0x80006600 lies past the end of the code
    // at 0x80006000.
    rel_sections[0].size = 0x1000;
    break;
  default:
    break;
  }
  return r;
}
} // namespace

#if FAULT != NO_EXPORT
extern "C" __attribute__((visibility("default"))) const StaticRecompModuleDescriptor*
staticrecomp_get_module()
{
  // Built on the first call only, so MakeRecord edits the arrays once and later calls return the
  // same pointer.
  static const StaticRecompModuleDescriptor record = MakeRecord();
  return FAULT == NULL_RECORD ? nullptr : &record;
}
#endif
