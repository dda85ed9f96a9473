#pragma once

#include "Common/CommonTypes.h"

// What is known about each kind of instruction: name, kind, cost and the registers and flags
// it touches. Read by the interpreter, the code analyst and the translating cores.

enum class OpType : u32
{
  Invalid = 0,
  Subtable = 1,
  Integer = 2,
  CR = 3,
  SPR = 4,
  System = 5,
  SystemFP = 6,
  Load = 7,
  Store = 8,
  LoadFP = 9,
  StoreFP = 10,
  DoubleFP = 11,
  SingleFP = 12,
  LoadPS = 13,
  StorePS = 14,
  PS = 15,
  DataCache = 16,
  InstructionCache = 17,
  Branch = 18,
  Unknown = 19,
};

// Bits of OpInfo::flags.
enum : u64
{
  FL_SET_CR0 = 1ULL << 0,
  FL_SET_CR1 = 1ULL << 1,
  FL_SET_CRn = 1ULL << 2,
  FL_SET_CA = 1ULL << 3,
  FL_READ_CA = 1ULL << 4,
  FL_RC_BIT = 1ULL << 5,
  FL_RC_BIT_F = 1ULL << 6,
  FL_ENDBLOCK = 1ULL << 7,
  FL_IN_A = 1ULL << 8,
  FL_IN_A0 = 1ULL << 9,
  FL_IN_B = 1ULL << 10,
  FL_IN_C = 1ULL << 11,
  FL_IN_S = 1ULL << 12,
  FL_OUT_D = 1ULL << 13,
  FL_OUT_A = 1ULL << 14,
  FL_TIMER = 1ULL << 15,
  FL_CHECKEXCEPTIONS = 1ULL << 16,
  FL_EVIL = 1ULL << 17,
  FL_USE_FPU = 1ULL << 18,
  FL_LOADSTORE = 1ULL << 19,
  FL_SET_FPRF = 1ULL << 20,
  FL_READ_FPRF = 1ULL << 21,
  FL_SET_OE = 1ULL << 22,
  FL_IN_FLOAT_A = 1ULL << 23,
  FL_IN_FLOAT_B = 1ULL << 24,
  FL_IN_FLOAT_C = 1ULL << 25,
  FL_IN_FLOAT_S = 1ULL << 26,
  FL_IN_FLOAT_D = 1ULL << 27,
  FL_OUT_FLOAT_D = 1ULL << 28,
  FL_IN_FLOAT_A_BITEXACT = 1ULL << 29,
  FL_IN_FLOAT_B_BITEXACT = 1ULL << 30,
  FL_IN_FLOAT_C_BITEXACT = 1ULL << 31,
  FL_PROGRAMEXCEPTION = 1ULL << 32,
  FL_FLOAT_EXCEPTION = 1ULL << 33,
  FL_FLOAT_DIV = 1ULL << 34,
  FL_SET_ALL_CR = 1ULL << 35,
  FL_READ_CRn = 1ULL << 36,
  FL_READ_CR_BI = 1ULL << 37,
  FL_READ_ALL_CR = 1ULL << 38,
  FL_SET_MSR = 1ULL << 39,
};

struct OpStats
{
  u32 compile_count = 0;
  u32 last_use = 0;
};

struct OpInfo
{
  const char* opname;
  OpType type;
  u32 num_cycles;
  u64 flags;
  OpStats* stats;
};

// Where an instruction kind sits in the decoding tables.
struct OpEncoding
{
  enum class Form : u8
  {
    Primary, // a whole primary opcode
    XO10,    // sub-table entry XO (bits 1-10)
    XO5,     // every sub-table entry whose low five bits are XO
    XO6,     // every sub-table entry whose low six bits are XO
  };
  u32 primary;
  u32 xo;
  Form form;
};

namespace PPCTables
{
constexpr u32 kNumOpInfos = 243;
// Index of "unknown_instruction" and of the first sub-table entry in the OpInfo array.
constexpr u32 kUnknownIndex = 0;

// The OpInfo array, entry 0 being "unknown_instruction" and 1-5 the five sub-tables.
const OpInfo& GetOpInfoByIndex(u32 index);
// Where entry `index` is decoded; entries 0-5 have no encoding of their own.
const OpEncoding& GetEncodingByIndex(u32 index);
// The OpInfo index of a primary opcode's own entry (a sub-table entry for 4, 19, 31, 59, 63).
u32 GetPrimaryOpInfoIndex(u32 primary);
// The OpInfo index of an instruction word, following the sub-tables.
u32 GetOpInfoIndex(u32 instruction);

const OpInfo* GetOpInfo(u32 instruction, u32 address);
bool IsValidInstruction(u32 instruction, u32 address);
void CountInstructionCompile(const OpInfo* info, u32 address);
} // namespace PPCTables
