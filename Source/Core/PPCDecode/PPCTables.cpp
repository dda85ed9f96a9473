/*
 * Maps a raw PowerPC instruction word to a description of its kind: name, type, cycle count, flags
 * and encoding. One hand-written table, kRows, is the source, and the compiler expands it into the
 * lookup arrays kIndex, kInfos and kEncodings, so decoding needs no start-up call. GetOpInfo goes
 * from the primary opcode to a row, or through one of five sub-tables keyed by the extended
 * opcode. A row's position is its index in every one of these arrays and in s_stats, the only data
 * here that changes at run time. Words that match no row end up at the unknown_instruction entry.
 */
#include "PPCDecode/PPCTables.h"

#include <array>

#include "Common/Assert.h"
#include "Common/MsgHandler.h"

namespace PPCTables
{
namespace
{
using Form = OpEncoding::Form;

// One line of the source table. BuildInfos copies the first four members into OpInfo and
// BuildEncodings copies the last three into OpEncoding, while BuildIndexTables uses the last three
// to decide which lookup slots lead to the row. The initialisers in kRows are positional, so
// reordering members here means reordering every row.
struct Row
{
  const char* name;
  // Steers the lookup as well as describing the instruction: Subtable tells GetOpInfo to go on to
  // the extended opcode, and Unknown makes IsValidInstruction answer false.
  OpType type;
  // Zero for the unknown row and the five sub-table rows, which stand for no real instruction; the
  // other rows have at least 1.
  u32 cycles;
  // Operand use and side effects as FL_ bits. FL_IN_A0 differs from FL_IN_A in how register 0 is
  // taken: for addi and lwz an RA field of 0 means the constant zero, whereas addic really reads
  // r0. Update forms such as lwzu carry both FL_IN_A and FL_OUT_A because the effective address is
  // written back to RA.
  u64 flags;
  // The top six bits of the word, 0-63. It directly indexes IndexTables::primary, and for the
  // other forms it picks the sub-table through SubtableOf.
  u32 primary;
  // Extended opcode, counted after the Rc bit has been shifted out. It has to fit its form: below
  // 32 for XO5, below 64 for XO6, below 1024 for XO10. A larger value equals no masked slot, so
  // the row would claim nothing and never be decoded. Primary rows put 0 here and the value is not
  // read when the index is built.
  u32 xo;
  // Tells how many low bits of the ten-bit extended field identify the instruction. In the shorter
  // forms the bits above them are operands, so one row has to answer for many slots.
  Form form;
};

// The order matters in the first six rows: the unknown entry comes first, then the five sub-table
// markers, and instructions start at kFirstInstruction. The number of rows and kNumOpInfos have to
// change together, since a surplus row does not compile and a missing one leaves a zero-filled row
// with a null name at the end. Integer instructions with an overflow form have two rows, because
// the OE bit is the top bit of the ten-bit extended opcode: addcx is 10 and addcox is 10 + 512 =
// 522.
constexpr std::array<Row, kNumOpInfos> kRows{{
    {"unknown_instruction", OpType::Unknown, 0, FL_ENDBLOCK, 0, 0, Form::Primary},
    {"RunTable4", OpType::Subtable, 0, 0, 4, 0, Form::Primary},
    {"RunTable19", OpType::Subtable, 0, 0, 19, 0, Form::Primary},
    {"RunTable31", OpType::Subtable, 0, 0, 31, 0, Form::Primary},
    {"RunTable59", OpType::Subtable, 0, 0, 59, 0, Form::Primary},
    {"RunTable63", OpType::Subtable, 0, 0, 63, 0, Form::Primary},
    {"twi", OpType::System, 1, FL_ENDBLOCK | FL_IN_A, 3, 0, Form::Primary},
    {"mulli", OpType::Integer, 3, FL_IN_A | FL_OUT_D, 7, 0, Form::Primary},
    {"subfic", OpType::Integer, 1, FL_SET_CA | FL_IN_A | FL_OUT_D, 8, 0, Form::Primary},
    {"cmpli", OpType::Integer, 1, FL_SET_CRn | FL_IN_A, 10, 0, Form::Primary},
    {"cmpi", OpType::Integer, 1, FL_SET_CRn | FL_IN_A, 11, 0, Form::Primary},
    {"addic", OpType::Integer, 1, FL_SET_CA | FL_IN_A | FL_OUT_D, 12, 0, Form::Primary},
    {"addic_rc", OpType::Integer, 1, FL_SET_CR0 | FL_SET_CA | FL_IN_A | FL_OUT_D, 13, 0,
     Form::Primary},
    {"addi", OpType::Integer, 1, FL_IN_A0 | FL_OUT_D, 14, 0, Form::Primary},
    {"addis", OpType::Integer, 1, FL_IN_A0 | FL_OUT_D, 15, 0, Form::Primary},
    {"bcx", OpType::Branch, 1, FL_ENDBLOCK | FL_READ_CR_BI, 16, 0, Form::Primary},
    {"sc", OpType::System, 2, FL_ENDBLOCK, 17, 0, Form::Primary},
    {"bx", OpType::Branch, 1, FL_ENDBLOCK, 18, 0, Form::Primary},
    {"rlwimix", OpType::Integer, 1, FL_RC_BIT | FL_IN_A | FL_IN_S | FL_OUT_A, 20, 0, Form::Primary},
    {"rlwinmx", OpType::Integer, 1, FL_RC_BIT | FL_IN_S | FL_OUT_A, 21, 0, Form::Primary},
    {"rlwnmx", OpType::Integer, 1, FL_RC_BIT | FL_IN_B | FL_IN_S | FL_OUT_A, 23, 0, Form::Primary},
    {"ori", OpType::Integer, 1, FL_IN_S | FL_OUT_A, 24, 0, Form::Primary},
    {"oris", OpType::Integer, 1, FL_IN_S | FL_OUT_A, 25, 0, Form::Primary},
    {"xori", OpType::Integer, 1, FL_IN_S | FL_OUT_A, 26, 0, Form::Primary},
    {"xoris", OpType::Integer, 1, FL_IN_S | FL_OUT_A, 27, 0, Form::Primary},
    {"andi_rc", OpType::Integer, 1, FL_SET_CR0 | FL_IN_S | FL_OUT_A, 28, 0, Form::Primary},
    {"andis_rc", OpType::Integer, 1, FL_SET_CR0 | FL_IN_S | FL_OUT_A, 29, 0, Form::Primary},
    {"lwz", OpType::Load, 1, FL_IN_A0 | FL_OUT_D | FL_LOADSTORE, 32, 0, Form::Primary},
    {"lwzu", OpType::Load, 1, FL_IN_A | FL_OUT_D | FL_OUT_A | FL_LOADSTORE, 33, 0, Form::Primary},
    {"lbz", OpType::Load, 1, FL_IN_A0 | FL_OUT_D | FL_LOADSTORE, 34, 0, Form::Primary},
    {"lbzu", OpType::Load, 1, FL_IN_A | FL_OUT_D | FL_OUT_A | FL_LOADSTORE, 35, 0, Form::Primary},
    {"stw", OpType::Store, 1, FL_IN_A0 | FL_IN_S | FL_LOADSTORE, 36, 0, Form::Primary},
    {"stwu", OpType::Store, 1, FL_IN_A | FL_IN_S | FL_OUT_A | FL_LOADSTORE, 37, 0, Form::Primary},
    {"stb", OpType::Store, 1, FL_IN_A0 | FL_IN_S | FL_LOADSTORE, 38, 0, Form::Primary},
    {"stbu", OpType::Store, 1, FL_IN_A | FL_IN_S | FL_OUT_A | FL_LOADSTORE, 39, 0, Form::Primary},
    {"lhz", OpType::Load, 1, FL_IN_A0 | FL_OUT_D | FL_LOADSTORE, 40, 0, Form::Primary},
    {"lhzu", OpType::Load, 1, FL_IN_A | FL_OUT_D | FL_OUT_A | FL_LOADSTORE, 41, 0, Form::Primary},
    {"lha", OpType::Load, 1, FL_IN_A0 | FL_OUT_D | FL_LOADSTORE, 42, 0, Form::Primary},
    {"lhau", OpType::Load, 1, FL_IN_A | FL_OUT_D | FL_OUT_A | FL_LOADSTORE, 43, 0, Form::Primary},
    {"sth", OpType::Store, 1, FL_IN_A0 | FL_IN_S | FL_LOADSTORE, 44, 0, Form::Primary},
    {"sthu", OpType::Store, 1, FL_IN_A | FL_IN_S | FL_OUT_A | FL_LOADSTORE, 45, 0, Form::Primary},
    {"lmw", OpType::System, 11, FL_IN_A0 | FL_LOADSTORE, 46, 0, Form::Primary},
    {"stmw", OpType::System, 11, FL_IN_A0 | FL_LOADSTORE, 47, 0, Form::Primary},
    {"lfs", OpType::LoadFP, 1, FL_IN_A | FL_USE_FPU | FL_LOADSTORE | FL_OUT_FLOAT_D, 48, 0,
     Form::Primary},
    {"lfsu", OpType::LoadFP, 1, FL_IN_A | FL_OUT_A | FL_USE_FPU | FL_LOADSTORE | FL_OUT_FLOAT_D, 49,
     0, Form::Primary},
    {"lfd", OpType::LoadFP, 1, FL_IN_A | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_D | FL_OUT_FLOAT_D,
     50, 0, Form::Primary},
    {"lfdu", OpType::LoadFP, 1,
     FL_IN_A | FL_OUT_A | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_D | FL_OUT_FLOAT_D, 51, 0,
     Form::Primary},
    {"stfs", OpType::StoreFP, 1, FL_IN_A0 | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_S, 52, 0,
     Form::Primary},
    {"stfsu", OpType::StoreFP, 1, FL_IN_A | FL_OUT_A | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_S,
     53, 0, Form::Primary},
    {"stfd", OpType::StoreFP, 1, FL_IN_A0 | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_S, 54, 0,
     Form::Primary},
    {"stfdu", OpType::StoreFP, 1, FL_IN_A | FL_OUT_A | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_S,
     55, 0, Form::Primary},
    {"psq_l", OpType::LoadPS, 1,
     FL_IN_A0 | FL_USE_FPU | FL_LOADSTORE | FL_OUT_FLOAT_D | FL_PROGRAMEXCEPTION, 56, 0,
     Form::Primary},
    {"psq_lu", OpType::LoadPS, 1,
     FL_IN_A | FL_OUT_A | FL_USE_FPU | FL_LOADSTORE | FL_OUT_FLOAT_D | FL_PROGRAMEXCEPTION, 57, 0,
     Form::Primary},
    {"psq_st", OpType::StorePS, 1,
     FL_IN_A0 | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_S | FL_PROGRAMEXCEPTION, 60, 0,
     Form::Primary},
    {"psq_stu", OpType::StorePS, 1,
     FL_IN_A | FL_OUT_A | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_S | FL_PROGRAMEXCEPTION, 61, 0,
     Form::Primary},
    {"ps_sum0", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C |
         FL_OUT_FLOAT_D | FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 10, Form::XO5},
    {"ps_sum1", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C |
         FL_OUT_FLOAT_D | FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 11, Form::XO5},
    {"ps_muls0", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_C | FL_OUT_FLOAT_D |
         FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 12, Form::XO5},
    {"ps_muls1", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_C | FL_OUT_FLOAT_D |
         FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 13, Form::XO5},
    {"ps_madds0", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C |
         FL_OUT_FLOAT_D | FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 14, Form::XO5},
    {"ps_madds1", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C |
         FL_OUT_FLOAT_D | FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 15, Form::XO5},
    {"ps_div", OpType::PS, 17,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_OUT_FLOAT_D |
         FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION | FL_FLOAT_DIV,
     4, 18, Form::XO5},
    {"ps_sub", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_OUT_FLOAT_D |
         FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 20, Form::XO5},
    {"ps_add", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_OUT_FLOAT_D |
         FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 21, Form::XO5},
    {"ps_sel", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C | FL_OUT_FLOAT_D |
         FL_IN_FLOAT_B_BITEXACT | FL_IN_FLOAT_C_BITEXACT | FL_PROGRAMEXCEPTION,
     4, 23, Form::XO5},
    {"ps_res", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_B | FL_OUT_FLOAT_D | FL_PROGRAMEXCEPTION |
         FL_FLOAT_EXCEPTION | FL_FLOAT_DIV,
     4, 24, Form::XO5},
    {"ps_mul", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_C | FL_OUT_FLOAT_D |
         FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 25, Form::XO5},
    {"ps_rsqrte", OpType::PS, 2,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_B | FL_OUT_FLOAT_D | FL_PROGRAMEXCEPTION |
         FL_FLOAT_EXCEPTION | FL_FLOAT_DIV,
     4, 26, Form::XO5},
    {"ps_msub", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C |
         FL_OUT_FLOAT_D | FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 28, Form::XO5},
    {"ps_madd", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C |
         FL_OUT_FLOAT_D | FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 29, Form::XO5},
    {"ps_nmsub", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C |
         FL_OUT_FLOAT_D | FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 30, Form::XO5},
    {"ps_nmadd", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C |
         FL_OUT_FLOAT_D | FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 31, Form::XO5},
    {"psq_lx", OpType::LoadPS, 1, FL_IN_A0 | FL_IN_B | FL_USE_FPU | FL_LOADSTORE | FL_OUT_FLOAT_D,
     4, 6, Form::XO6},
    {"psq_stx", OpType::StorePS, 1, FL_IN_A0 | FL_IN_B | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_S,
     4, 7, Form::XO6},
    {"psq_lux", OpType::LoadPS, 1,
     FL_IN_A | FL_IN_B | FL_OUT_A | FL_USE_FPU | FL_LOADSTORE | FL_OUT_FLOAT_D, 4, 38, Form::XO6},
    {"psq_stux", OpType::StorePS, 1,
     FL_IN_A | FL_IN_B | FL_OUT_A | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_S, 4, 39, Form::XO6},
    {"ps_cmpu0", OpType::PS, 1,
     FL_SET_CRn | FL_USE_FPU | FL_SET_FPRF | FL_READ_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B |
         FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 0, Form::XO10},
    {"ps_cmpo0", OpType::PS, 1,
     FL_SET_CRn | FL_USE_FPU | FL_SET_FPRF | FL_READ_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B |
         FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 32, Form::XO10},
    {"ps_neg", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_IN_FLOAT_B | FL_OUT_FLOAT_D | FL_IN_FLOAT_B_BITEXACT |
         FL_PROGRAMEXCEPTION,
     4, 40, Form::XO10},
    {"ps_cmpu1", OpType::PS, 1,
     FL_SET_CRn | FL_USE_FPU | FL_SET_FPRF | FL_READ_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B |
         FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 64, Form::XO10},
    {"ps_mr", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_IN_FLOAT_B | FL_OUT_FLOAT_D | FL_IN_FLOAT_B_BITEXACT |
         FL_PROGRAMEXCEPTION,
     4, 72, Form::XO10},
    {"ps_cmpo1", OpType::PS, 1,
     FL_SET_CRn | FL_USE_FPU | FL_SET_FPRF | FL_READ_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B |
         FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION,
     4, 96, Form::XO10},
    {"ps_nabs", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_IN_FLOAT_B | FL_OUT_FLOAT_D | FL_IN_FLOAT_B_BITEXACT |
         FL_PROGRAMEXCEPTION,
     4, 136, Form::XO10},
    {"ps_abs", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_IN_FLOAT_B | FL_OUT_FLOAT_D | FL_IN_FLOAT_B_BITEXACT |
         FL_PROGRAMEXCEPTION,
     4, 264, Form::XO10},
    {"ps_merge00", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_OUT_FLOAT_D |
         FL_IN_FLOAT_A_BITEXACT | FL_IN_FLOAT_B_BITEXACT | FL_PROGRAMEXCEPTION,
     4, 528, Form::XO10},
    {"ps_merge01", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_OUT_FLOAT_D |
         FL_IN_FLOAT_A_BITEXACT | FL_IN_FLOAT_B_BITEXACT | FL_PROGRAMEXCEPTION,
     4, 560, Form::XO10},
    {"ps_merge10", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_OUT_FLOAT_D |
         FL_IN_FLOAT_A_BITEXACT | FL_IN_FLOAT_B_BITEXACT | FL_PROGRAMEXCEPTION,
     4, 592, Form::XO10},
    {"ps_merge11", OpType::PS, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_OUT_FLOAT_D |
         FL_IN_FLOAT_A_BITEXACT | FL_IN_FLOAT_B_BITEXACT | FL_PROGRAMEXCEPTION,
     4, 624, Form::XO10},
    {"dcbz_l", OpType::System, 1, FL_IN_A0 | FL_IN_B | FL_LOADSTORE | FL_PROGRAMEXCEPTION, 4, 1014,
     Form::XO10},
    {"mcrf", OpType::System, 1, FL_SET_CRn | FL_READ_CRn, 19, 0, Form::XO10},
    {"bclrx", OpType::Branch, 1, FL_ENDBLOCK | FL_READ_CR_BI, 19, 16, Form::XO10},
    {"crnor", OpType::CR, 1, 0, 19, 33, Form::XO10},
    {"rfi", OpType::System, 2, FL_ENDBLOCK | FL_CHECKEXCEPTIONS | FL_PROGRAMEXCEPTION | FL_SET_MSR,
     19, 50, Form::XO10},
    {"crandc", OpType::CR, 1, 0, 19, 129, Form::XO10},
    {"isync", OpType::InstructionCache, 1, FL_EVIL, 19, 150, Form::XO10},
    {"crxor", OpType::CR, 1, 0, 19, 193, Form::XO10},
    {"crnand", OpType::CR, 1, 0, 19, 225, Form::XO10},
    {"crand", OpType::CR, 1, 0, 19, 257, Form::XO10},
    {"creqv", OpType::CR, 1, 0, 19, 289, Form::XO10},
    {"crorc", OpType::CR, 1, 0, 19, 417, Form::XO10},
    {"cror", OpType::CR, 1, 0, 19, 449, Form::XO10},
    {"bcctrx", OpType::Branch, 1, FL_ENDBLOCK | FL_READ_CR_BI, 19, 528, Form::XO10},
    {"cmp", OpType::Integer, 1, FL_SET_CRn | FL_IN_A | FL_IN_B, 31, 0, Form::XO10},
    {"tw", OpType::System, 2, FL_ENDBLOCK | FL_IN_A | FL_IN_B, 31, 4, Form::XO10},
    {"subfcx", OpType::Integer, 1, FL_SET_CA | FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D, 31, 8,
     Form::XO10},
    {"addcx", OpType::Integer, 1, FL_SET_CA | FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D, 31, 10,
     Form::XO10},
    {"mulhwux", OpType::Integer, 5, FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D, 31, 11, Form::XO10},
    {"mfcr", OpType::System, 1, FL_OUT_D | FL_READ_ALL_CR, 31, 19, Form::XO10},
    {"lwarx", OpType::Load, 1, FL_SET_CR0 | FL_IN_A0 | FL_IN_B | FL_OUT_D | FL_LOADSTORE, 31, 20,
     Form::XO10},
    {"lwzx", OpType::Load, 1, FL_IN_A0 | FL_IN_B | FL_OUT_D | FL_LOADSTORE, 31, 23, Form::XO10},
    {"slwx", OpType::Integer, 1, FL_RC_BIT | FL_IN_B | FL_IN_S | FL_OUT_A, 31, 24, Form::XO10},
    {"cntlzwx", OpType::Integer, 1, FL_RC_BIT | FL_IN_S | FL_OUT_A, 31, 26, Form::XO10},
    {"andx", OpType::Integer, 1, FL_RC_BIT | FL_IN_B | FL_IN_S | FL_OUT_A, 31, 28, Form::XO10},
    {"cmpl", OpType::Integer, 1, FL_SET_CRn | FL_IN_A | FL_IN_B, 31, 32, Form::XO10},
    {"subfx", OpType::Integer, 1, FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D, 31, 40, Form::XO10},
    {"dcbst", OpType::DataCache, 5, FL_IN_A0 | FL_IN_B | FL_LOADSTORE, 31, 54, Form::XO10},
    {"lwzux", OpType::Load, 1, FL_IN_A | FL_IN_B | FL_OUT_D | FL_OUT_A | FL_LOADSTORE, 31, 55,
     Form::XO10},
    {"andcx", OpType::Integer, 1, FL_RC_BIT | FL_IN_B | FL_IN_S | FL_OUT_A, 31, 60, Form::XO10},
    {"mulhwx", OpType::Integer, 5, FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D, 31, 75, Form::XO10},
    {"mfmsr", OpType::System, 1, FL_OUT_D | FL_PROGRAMEXCEPTION, 31, 83, Form::XO10},
    {"dcbf", OpType::DataCache, 5, FL_IN_A0 | FL_IN_B | FL_LOADSTORE, 31, 86, Form::XO10},
    {"lbzx", OpType::Load, 1, FL_IN_A0 | FL_IN_B | FL_OUT_D | FL_LOADSTORE, 31, 87, Form::XO10},
    {"negx", OpType::Integer, 1, FL_RC_BIT | FL_IN_A | FL_OUT_D, 31, 104, Form::XO10},
    {"lbzux", OpType::Load, 1, FL_IN_A | FL_IN_B | FL_OUT_D | FL_OUT_A | FL_LOADSTORE, 31, 119,
     Form::XO10},
    {"norx", OpType::Integer, 1, FL_RC_BIT | FL_IN_B | FL_IN_S | FL_OUT_A, 31, 124, Form::XO10},
    {"subfex", OpType::Integer, 1,
     FL_SET_CA | FL_READ_CA | FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D, 31, 136, Form::XO10},
    {"addex", OpType::Integer, 1, FL_SET_CA | FL_READ_CA | FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D,
     31, 138, Form::XO10},
    {"mtcrf", OpType::System, 1, FL_IN_S | FL_SET_ALL_CR | FL_READ_ALL_CR, 31, 144, Form::XO10},
    {"mtmsr", OpType::System, 1,
     FL_ENDBLOCK | FL_IN_S | FL_PROGRAMEXCEPTION | FL_FLOAT_EXCEPTION | FL_SET_MSR, 31, 146,
     Form::XO10},
    {"stwcxd", OpType::Store, 1, FL_SET_CR0 | FL_IN_A0 | FL_IN_B | FL_IN_S | FL_LOADSTORE, 31, 150,
     Form::XO10},
    {"stwx", OpType::Store, 1, FL_IN_A0 | FL_IN_B | FL_IN_S | FL_LOADSTORE, 31, 151, Form::XO10},
    {"stwux", OpType::Store, 1, FL_IN_A | FL_IN_B | FL_IN_S | FL_OUT_A | FL_LOADSTORE, 31, 183,
     Form::XO10},
    {"subfzex", OpType::Integer, 1, FL_SET_CA | FL_READ_CA | FL_RC_BIT | FL_IN_A | FL_OUT_D, 31,
     200, Form::XO10},
    {"addzex", OpType::Integer, 1, FL_SET_CA | FL_READ_CA | FL_RC_BIT | FL_IN_A | FL_OUT_D, 31, 202,
     Form::XO10},
    {"mtsr", OpType::System, 1, FL_IN_S | FL_PROGRAMEXCEPTION, 31, 210, Form::XO10},
    {"stbx", OpType::Store, 1, FL_IN_A0 | FL_IN_B | FL_IN_S | FL_LOADSTORE, 31, 215, Form::XO10},
    {"subfmex", OpType::Integer, 1, FL_SET_CA | FL_READ_CA | FL_RC_BIT | FL_IN_A | FL_OUT_D, 31,
     232, Form::XO10},
    {"addmex", OpType::Integer, 1, FL_SET_CA | FL_READ_CA | FL_RC_BIT | FL_IN_A | FL_OUT_D, 31, 234,
     Form::XO10},
    {"mullwx", OpType::Integer, 5, FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D, 31, 235, Form::XO10},
    {"mtsrin", OpType::System, 1, FL_IN_B | FL_IN_S | FL_PROGRAMEXCEPTION, 31, 242, Form::XO10},
    {"dcbtst", OpType::DataCache, 2, 0, 31, 246, Form::XO10},
    {"stbux", OpType::Store, 1, FL_IN_A | FL_IN_B | FL_IN_S | FL_OUT_A | FL_LOADSTORE, 31, 247,
     Form::XO10},
    {"addx", OpType::Integer, 1, FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D, 31, 266, Form::XO10},
    {"dcbt", OpType::DataCache, 2, 0, 31, 278, Form::XO10},
    {"lhzx", OpType::Load, 1, FL_IN_A0 | FL_IN_B | FL_OUT_D | FL_LOADSTORE, 31, 279, Form::XO10},
    {"eqvx", OpType::Integer, 1, FL_RC_BIT | FL_IN_B | FL_IN_S | FL_OUT_A, 31, 284, Form::XO10},
    {"tlbie", OpType::System, 1, FL_IN_B | FL_PROGRAMEXCEPTION, 31, 306, Form::XO10},
    {"eciwx", OpType::System, 1, FL_IN_A0 | FL_IN_B | FL_OUT_D | FL_LOADSTORE, 31, 310, Form::XO10},
    {"lhzux", OpType::Load, 1, FL_IN_A | FL_IN_B | FL_OUT_D | FL_OUT_A | FL_LOADSTORE, 31, 311,
     Form::XO10},
    {"xorx", OpType::Integer, 1, FL_RC_BIT | FL_IN_B | FL_IN_S | FL_OUT_A, 31, 316, Form::XO10},
    {"mfspr", OpType::SPR, 1, FL_OUT_D | FL_PROGRAMEXCEPTION, 31, 339, Form::XO10},
    {"lhax", OpType::Load, 1, FL_IN_A0 | FL_IN_B | FL_OUT_D | FL_LOADSTORE, 31, 343, Form::XO10},
    {"mftb", OpType::System, 1, FL_OUT_D | FL_TIMER | FL_PROGRAMEXCEPTION, 31, 371, Form::XO10},
    {"lhaux", OpType::Load, 1, FL_IN_A | FL_IN_B | FL_OUT_D | FL_OUT_A | FL_LOADSTORE, 31, 375,
     Form::XO10},
    {"sthx", OpType::Store, 1, FL_IN_A0 | FL_IN_B | FL_IN_S | FL_LOADSTORE, 31, 407, Form::XO10},
    {"orcx", OpType::Integer, 1, FL_RC_BIT | FL_IN_B | FL_IN_S | FL_OUT_A, 31, 412, Form::XO10},
    {"ecowx", OpType::System, 1, FL_IN_A0 | FL_IN_B | FL_IN_S | FL_LOADSTORE, 31, 438, Form::XO10},
    {"sthux", OpType::Store, 1, FL_IN_A | FL_IN_B | FL_IN_S | FL_OUT_A | FL_LOADSTORE, 31, 439,
     Form::XO10},
    {"orx", OpType::Integer, 1, FL_RC_BIT | FL_IN_B | FL_IN_S | FL_OUT_A, 31, 444, Form::XO10},
    {"divwux", OpType::Integer, 40, FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D, 31, 459, Form::XO10},
    {"mtspr", OpType::SPR, 2, FL_ENDBLOCK | FL_IN_S | FL_PROGRAMEXCEPTION, 31, 467, Form::XO10},
    {"dcbi", OpType::DataCache, 5, FL_IN_A0 | FL_IN_B | FL_LOADSTORE | FL_PROGRAMEXCEPTION, 31, 470,
     Form::XO10},
    {"nandx", OpType::Integer, 1, FL_RC_BIT | FL_IN_B | FL_IN_S | FL_OUT_A, 31, 476, Form::XO10},
    {"divwx", OpType::Integer, 40, FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D, 31, 491, Form::XO10},
    {"mcrxr", OpType::System, 1, FL_SET_CRn | FL_SET_CA | FL_READ_CA, 31, 512, Form::XO10},
    {"subfcox", OpType::Integer, 1,
     FL_SET_CA | FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D | FL_SET_OE, 31, 520, Form::XO10},
    {"addcox", OpType::Integer, 1, FL_SET_CA | FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D | FL_SET_OE,
     31, 522, Form::XO10},
    {"lswx", OpType::Load, 1, FL_IN_A0 | FL_IN_B | FL_OUT_D | FL_LOADSTORE, 31, 533, Form::XO10},
    {"lwbrx", OpType::Load, 1, FL_IN_A0 | FL_IN_B | FL_OUT_D | FL_LOADSTORE, 31, 534, Form::XO10},
    {"lfsx", OpType::LoadFP, 1, FL_IN_A0 | FL_IN_B | FL_USE_FPU | FL_LOADSTORE | FL_OUT_FLOAT_D, 31,
     535, Form::XO10},
    {"srwx", OpType::Integer, 1, FL_RC_BIT | FL_IN_B | FL_IN_S | FL_OUT_A, 31, 536, Form::XO10},
    {"subfox", OpType::Integer, 1, FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D | FL_SET_OE, 31, 552,
     Form::XO10},
    {"tlbsync", OpType::System, 1, FL_PROGRAMEXCEPTION, 31, 566, Form::XO10},
    {"lfsux", OpType::LoadFP, 1,
     FL_IN_A | FL_IN_B | FL_OUT_A | FL_USE_FPU | FL_LOADSTORE | FL_OUT_FLOAT_D, 31, 567,
     Form::XO10},
    {"mfsr", OpType::System, 3, FL_OUT_D | FL_PROGRAMEXCEPTION, 31, 595, Form::XO10},
    {"lswi", OpType::Load, 1, FL_IN_A0 | FL_OUT_D | FL_LOADSTORE, 31, 597, Form::XO10},
    {"sync", OpType::System, 3, 0, 31, 598, Form::XO10},
    {"lfdx", OpType::LoadFP, 1,
     FL_IN_A0 | FL_IN_B | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_D | FL_OUT_FLOAT_D, 31, 599,
     Form::XO10},
    {"negox", OpType::Integer, 1, FL_RC_BIT | FL_IN_A | FL_OUT_D | FL_SET_OE, 31, 616, Form::XO10},
    {"lfdux", OpType::LoadFP, 1,
     FL_IN_A | FL_IN_B | FL_OUT_A | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_D | FL_OUT_FLOAT_D, 31,
     631, Form::XO10},
    {"subfeox", OpType::Integer, 1,
     FL_SET_CA | FL_READ_CA | FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D | FL_SET_OE, 31, 648,
     Form::XO10},
    {"addeox", OpType::Integer, 1,
     FL_SET_CA | FL_READ_CA | FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D | FL_SET_OE, 31, 650,
     Form::XO10},
    {"mfsrin", OpType::System, 3, FL_IN_B | FL_OUT_D | FL_PROGRAMEXCEPTION, 31, 659, Form::XO10},
    {"stswx", OpType::Store, 1, FL_IN_A0 | FL_IN_B | FL_LOADSTORE, 31, 661, Form::XO10},
    {"stwbrx", OpType::Store, 1, FL_IN_A0 | FL_IN_B | FL_IN_S | FL_LOADSTORE, 31, 662, Form::XO10},
    {"stfsx", OpType::StoreFP, 1, FL_IN_A0 | FL_IN_B | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_S,
     31, 663, Form::XO10},
    {"stfsux", OpType::StoreFP, 1,
     FL_IN_A | FL_IN_B | FL_OUT_A | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_S, 31, 695, Form::XO10},
    {"subfzeox", OpType::Integer, 1,
     FL_SET_CA | FL_READ_CA | FL_RC_BIT | FL_IN_A | FL_OUT_D | FL_SET_OE, 31, 712, Form::XO10},
    {"addzeox", OpType::Integer, 1,
     FL_SET_CA | FL_READ_CA | FL_RC_BIT | FL_IN_A | FL_OUT_D | FL_SET_OE, 31, 714, Form::XO10},
    {"stswi", OpType::Store, 1, FL_IN_A0 | FL_LOADSTORE, 31, 725, Form::XO10},
    {"stfdx", OpType::StoreFP, 1, FL_IN_A0 | FL_IN_B | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_S,
     31, 727, Form::XO10},
    {"subfmeox", OpType::Integer, 1,
     FL_SET_CA | FL_READ_CA | FL_RC_BIT | FL_IN_A | FL_OUT_D | FL_SET_OE, 31, 744, Form::XO10},
    {"addmeox", OpType::Integer, 1,
     FL_SET_CA | FL_READ_CA | FL_RC_BIT | FL_IN_A | FL_OUT_D | FL_SET_OE, 31, 746, Form::XO10},
    {"mullwox", OpType::Integer, 5, FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D | FL_SET_OE, 31, 747,
     Form::XO10},
    {"dcba", OpType::DataCache, 5, 0, 31, 758, Form::XO10},
    {"stfdux", OpType::StoreFP, 1,
     FL_IN_A | FL_IN_B | FL_OUT_A | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_S, 31, 759, Form::XO10},
    {"addox", OpType::Integer, 1, FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D | FL_SET_OE, 31, 778,
     Form::XO10},
    {"lhbrx", OpType::Load, 1, FL_IN_A0 | FL_IN_B | FL_OUT_D | FL_LOADSTORE, 31, 790, Form::XO10},
    {"srawx", OpType::Integer, 1, FL_SET_CA | FL_RC_BIT | FL_IN_B | FL_IN_S | FL_OUT_A, 31, 792,
     Form::XO10},
    {"srawix", OpType::Integer, 1, FL_SET_CA | FL_RC_BIT | FL_IN_S | FL_OUT_A, 31, 824, Form::XO10},
    {"eieio", OpType::System, 1, 0, 31, 854, Form::XO10},
    {"sthbrx", OpType::Store, 1, FL_IN_A0 | FL_IN_B | FL_IN_S | FL_LOADSTORE, 31, 918, Form::XO10},
    {"extshx", OpType::Integer, 1, FL_RC_BIT | FL_IN_S | FL_OUT_A, 31, 922, Form::XO10},
    {"extsbx", OpType::Integer, 1, FL_RC_BIT | FL_IN_S | FL_OUT_A, 31, 954, Form::XO10},
    {"divwuox", OpType::Integer, 40, FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D | FL_SET_OE, 31, 971,
     Form::XO10},
    {"icbi", OpType::System, 4, FL_ENDBLOCK | FL_IN_A0 | FL_IN_B | FL_LOADSTORE, 31, 982,
     Form::XO10},
    {"stfiwx", OpType::StoreFP, 1, FL_IN_A0 | FL_IN_B | FL_USE_FPU | FL_LOADSTORE | FL_IN_FLOAT_S,
     31, 983, Form::XO10},
    {"divwox", OpType::Integer, 40, FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D | FL_SET_OE, 31, 1003,
     Form::XO10},
    {"dcbz", OpType::DataCache, 5, FL_IN_A0 | FL_IN_B | FL_LOADSTORE, 31, 1014, Form::XO10},
    {"fdivsx", OpType::SingleFP, 17,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_OUT_FLOAT_D |
         FL_FLOAT_EXCEPTION | FL_FLOAT_DIV,
     59, 18, Form::XO5},
    {"fsubsx", OpType::SingleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_OUT_FLOAT_D |
         FL_FLOAT_EXCEPTION,
     59, 20, Form::XO5},
    {"faddsx", OpType::SingleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_OUT_FLOAT_D |
         FL_FLOAT_EXCEPTION,
     59, 21, Form::XO5},
    {"fresx", OpType::SingleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_B | FL_OUT_FLOAT_D | FL_FLOAT_EXCEPTION |
         FL_FLOAT_DIV,
     59, 24, Form::XO5},
    {"fmulsx", OpType::SingleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_C | FL_OUT_FLOAT_D |
         FL_FLOAT_EXCEPTION,
     59, 25, Form::XO5},
    {"fmsubsx", OpType::SingleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C |
         FL_OUT_FLOAT_D | FL_FLOAT_EXCEPTION,
     59, 28, Form::XO5},
    {"fmaddsx", OpType::SingleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C |
         FL_OUT_FLOAT_D | FL_FLOAT_EXCEPTION,
     59, 29, Form::XO5},
    {"fnmsubsx", OpType::SingleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C |
         FL_OUT_FLOAT_D | FL_FLOAT_EXCEPTION,
     59, 30, Form::XO5},
    {"fnmaddsx", OpType::SingleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C |
         FL_OUT_FLOAT_D | FL_FLOAT_EXCEPTION,
     59, 31, Form::XO5},
    {"fdivx", OpType::DoubleFP, 31,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_D |
         FL_OUT_FLOAT_D | FL_FLOAT_EXCEPTION | FL_FLOAT_DIV,
     63, 18, Form::XO5},
    {"fsubx", OpType::DoubleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_D |
         FL_OUT_FLOAT_D | FL_FLOAT_EXCEPTION,
     63, 20, Form::XO5},
    {"faddx", OpType::DoubleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_D |
         FL_OUT_FLOAT_D | FL_FLOAT_EXCEPTION,
     63, 21, Form::XO5},
    {"fselx", OpType::DoubleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C | FL_IN_FLOAT_D |
         FL_OUT_FLOAT_D | FL_IN_FLOAT_B_BITEXACT | FL_IN_FLOAT_C_BITEXACT,
     63, 23, Form::XO5},
    {"fmulx", OpType::DoubleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_C | FL_IN_FLOAT_D |
         FL_OUT_FLOAT_D | FL_FLOAT_EXCEPTION,
     63, 25, Form::XO5},
    {"frsqrtex", OpType::DoubleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_B | FL_IN_FLOAT_D | FL_OUT_FLOAT_D |
         FL_FLOAT_EXCEPTION | FL_FLOAT_DIV,
     63, 26, Form::XO5},
    {"fmsubx", OpType::DoubleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C |
         FL_IN_FLOAT_D | FL_OUT_FLOAT_D | FL_FLOAT_EXCEPTION,
     63, 28, Form::XO5},
    {"fmaddx", OpType::DoubleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C |
         FL_IN_FLOAT_D | FL_OUT_FLOAT_D | FL_FLOAT_EXCEPTION,
     63, 29, Form::XO5},
    {"fnmsubx", OpType::DoubleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C |
         FL_IN_FLOAT_D | FL_OUT_FLOAT_D | FL_FLOAT_EXCEPTION,
     63, 30, Form::XO5},
    {"fnmaddx", OpType::DoubleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B | FL_IN_FLOAT_C |
         FL_IN_FLOAT_D | FL_OUT_FLOAT_D | FL_FLOAT_EXCEPTION,
     63, 31, Form::XO5},
    {"fcmpu", OpType::DoubleFP, 1,
     FL_SET_CRn | FL_USE_FPU | FL_SET_FPRF | FL_READ_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B |
         FL_FLOAT_EXCEPTION,
     63, 0, Form::XO10},
    {"frspx", OpType::DoubleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_IN_FLOAT_B | FL_OUT_FLOAT_D | FL_FLOAT_EXCEPTION,
     63, 12, Form::XO10},
    {"fctiwx", OpType::DoubleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_IN_FLOAT_B | FL_IN_FLOAT_D | FL_OUT_FLOAT_D | FL_FLOAT_EXCEPTION,
     63, 14, Form::XO10},
    {"fctiwzx", OpType::DoubleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_IN_FLOAT_B | FL_IN_FLOAT_D | FL_OUT_FLOAT_D | FL_FLOAT_EXCEPTION,
     63, 15, Form::XO10},
    {"fcmpo", OpType::DoubleFP, 1,
     FL_SET_CRn | FL_USE_FPU | FL_SET_FPRF | FL_READ_FPRF | FL_IN_FLOAT_A | FL_IN_FLOAT_B |
         FL_FLOAT_EXCEPTION,
     63, 32, Form::XO10},
    {"mtfsb1x", OpType::SystemFP, 3,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_READ_FPRF | FL_FLOAT_EXCEPTION, 63, 38,
     Form::XO10},
    {"fnegx", OpType::DoubleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_IN_FLOAT_B | FL_IN_FLOAT_D | FL_OUT_FLOAT_D |
         FL_IN_FLOAT_B_BITEXACT,
     63, 40, Form::XO10},
    {"mcrfs", OpType::SystemFP, 1, FL_SET_CRn | FL_USE_FPU | FL_READ_FPRF, 63, 64, Form::XO10},
    {"mtfsb0x", OpType::SystemFP, 3, FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_READ_FPRF, 63, 70,
     Form::XO10},
    {"fmrx", OpType::DoubleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_IN_FLOAT_B | FL_IN_FLOAT_D | FL_OUT_FLOAT_D |
         FL_IN_FLOAT_B_BITEXACT,
     63, 72, Form::XO10},
    {"mtfsfix", OpType::SystemFP, 3,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_READ_FPRF | FL_FLOAT_EXCEPTION, 63, 134,
     Form::XO10},
    {"fnabsx", OpType::DoubleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_IN_FLOAT_B | FL_IN_FLOAT_D | FL_OUT_FLOAT_D |
         FL_IN_FLOAT_B_BITEXACT,
     63, 136, Form::XO10},
    {"fabsx", OpType::DoubleFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_IN_FLOAT_B | FL_IN_FLOAT_D | FL_OUT_FLOAT_D |
         FL_IN_FLOAT_B_BITEXACT,
     63, 264, Form::XO10},
    {"mffsx", OpType::SystemFP, 1,
     FL_RC_BIT_F | FL_USE_FPU | FL_READ_FPRF | FL_IN_FLOAT_D | FL_OUT_FLOAT_D, 63, 583, Form::XO10},
    {"mtfsfx", OpType::SystemFP, 3,
     FL_RC_BIT_F | FL_USE_FPU | FL_SET_FPRF | FL_READ_FPRF | FL_IN_FLOAT_B | FL_FLOAT_EXCEPTION, 63,
     711, Form::XO10},
}};

// Index of twi, the first row that describes a real instruction. BuildIndexTables handles rows 1-5
// separately and leaves row 0 out, so this has to move if another marker row is added at the
// front.
constexpr u32 kFirstInstruction = 6;

// Which sub-table a primary opcode selects: 0-4 for 4, 19, 31, 59, 63; -1 for none.
constexpr int SubtableOf(u32 primary)
{
  // The numbers returned are positions in IndexTables::sub. The same five opcodes appear in rows
  // 1-5 of kRows, in the same order, and a sixth sub-table would need a new case here, a new
  // marker row and a longer sub array.
  switch (primary)
  {
  case 4:
    return 0;
  case 19:
    return 1;
  case 31:
    return 2;
  // GetOpInfo tests for this 3 by number to choose the five-bit slot of opcode 59, so renumbering
  // the cases affects that line too.
  case 59:
    return 3;
  case 63:
    return 4;
  default:
    return -1;
  }
}

// Two-stage lookup from opcode bits to row index. A slot holds an index rather than a pointer,
// which keeps it to 16 bits. Slots start at zero and zero has to equal kUnknownIndex:
// BuildIndexTables treats any other content as already claimed, so the overlap assertion below
// would fail if the constant had another value.
struct IndexTables
{
  // Indexed by primary opcode. For 4, 19, 31, 59 and 63 the entry is a marker row 1-5, and for an
  // opcode without a row it stays at the unknown index.
  std::array<u16, 64> primary{};
  // First index from SubtableOf, second the extended opcode bits. The five tables share one size
  // for simplicity of access, though opcode 59 fills and reads only its first 32 slots.
  std::array<std::array<u16, 1024>, 5> sub{};
  // Set when two kinds claim one slot; checked at compile time.
  bool overlap = false;
};

// Runs during compilation and turns kRows into the lookup arrays. Each row is written into every
// slot whose deciding bits match it, so that GetOpInfo can find the answer with plain array reads
// and never has to search or compare forms.
constexpr IndexTables BuildIndexTables()
{
  IndexTables t;
  // Marker rows go in first and without the claim check. An instruction row of Form::Primary that
  // used one of these five opcodes would then find the slot taken and set the overlap flag.
  for (u32 s = 1; s <= 5; ++s)
    t.primary[kRows[s].primary] = static_cast<u16>(s);
  // Records a row in a slot and notes whether somebody was there before. A clash still overwrites
  // the earlier index, so the result is usable only while overlap stays false, which the
  // static_assert after kIndex enforces.
  auto claim = [&t](u16& slot, u32 index)
  {
    if (slot != kUnknownIndex)
      t.overlap = true;
    slot = static_cast<u16>(index);
  };
  // Starts after the markers. Row 0 must not be claimed for opcode 0, as it is the fallback that
  // untouched slots already point to.
  for (u32 i = kFirstInstruction; i < kNumOpInfos; ++i)
  {
    const Row& row = kRows[i];
    // These instructions are identified by the primary opcode alone, so they take a single slot
    // and skip the sub-table work below.
    if (row.form == Form::Primary)
    {
      claim(t.primary[row.primary], i);
      continue;
    }
    // The primary opcode must be one of the five that SubtableOf knows. For another value the
    // subscript would be -1, which is out of bounds and not allowed in a constant expression, so
    // such a row stops the build instead of corrupting the table.
    auto& table = t.sub[SubtableOf(row.primary)];
    // Opcode 59 is looked up with five bits only, so 32 slots cover it. This limit and the slot
    // calculation in GetOpInfo have to agree: a wider lookup there would read slots that were
    // never filled.
    const u32 size = row.primary == 59 ? 32 : 1024;
    // Keeps the bits that identify the instruction and drops the operand bits above them. An XO5
    // row in a 1024-slot table matches 32 slots and an XO6 row 16, while an XO10 row matches one.
    // For psq_lx, with 6 as a six-bit code, the slots are 6, 70, 134 and so on up to 966.
    const u32 mask = row.form == Form::XO5 ? 0x1F : row.form == Form::XO6 ? 0x3F : 0x3FF;
    for (u32 slot = 0; slot < size; ++slot)
    {
      // For fmulx, a five-bit 25, slot 121 matches because 121 & 0x1F is 25. That is the slot
      // reached when the FC operand is 3, since 3 * 32 + 25 = 121. Without the copies, a five-bit
      // instruction would be found only when its FC field happened to be zero.
      if ((slot & mask) == row.xo)
        claim(table[slot], i);
    }
  }
  return t;
}

// Being constexpr forces the whole build to happen in the compiler, which is what allows the
// overlap flag to be tested in the next line.
constexpr IndexTables kIndex = BuildIndexTables();
// Guards additions to kRows. Two rows may clash without sharing a number: a five-bit code of 8 in
// table 63 would collide with fnegx, whose ten-bit code 40 has the same low five bits.
static_assert(!kIndex.overlap, "two instruction kinds decode to the same table slot");

// Counters, one entry per row and zero at start. They are kept apart from kInfos because that
// array is constant, and the entries there only point here. The array needs static storage, as its
// element addresses are used in a constant expression.
std::array<OpStats, kNumOpInfos> s_stats{};

// Joins the descriptive half of each row with the address of its counter. Only the address of the
// s_stats element is taken during compilation; its value is not read, which a constant expression
// would not permit.
constexpr std::array<OpInfo, kNumOpInfos> BuildInfos()
{
  std::array<OpInfo, kNumOpInfos> infos{};
  // The same i selects the row, the info and the counter. This shared numbering lets an index from
  // GetOpInfoIndex be used with GetEncodingByIndex as well.
  for (u32 i = 0; i < kNumOpInfos; ++i)
    infos[i] = {kRows[i].name, kRows[i].type, kRows[i].cycles, kRows[i].flags, &s_stats[i]};
  return infos;
}

// GetOpInfo hands out pointers into this array, and GetOpInfoIndex recovers an index by
// subtracting its start. The elements live for the whole run, so callers may keep those pointers.
constexpr std::array<OpInfo, kNumOpInfos> kInfos = BuildInfos();

// Copies the opcode half of each row under the same index, so that code holding an index can learn
// which bits select the instruction. For index 0 and the marker rows the result describes a
// placeholder, not an instruction that can be executed.
constexpr std::array<OpEncoding, kNumOpInfos> BuildEncodings()
{
  std::array<OpEncoding, kNumOpInfos> encodings{};
  for (u32 i = 0; i < kNumOpInfos; ++i)
    encodings[i] = {kRows[i].primary, kRows[i].xo, kRows[i].form};
  return encodings;
}

constexpr std::array<OpEncoding, kNumOpInfos> kEncodings = BuildEncodings();
} // namespace

// Lookup by row number for code that already has one, without decoding a word.
const OpInfo& GetOpInfoByIndex(u32 index)
{
  // An index past the end gives the unknown entry, so the returned reference is valid for any u32.
  // Indices 1-5 are in range and return the sub-table markers.
  return kInfos[index < kNumOpInfos ? index : kUnknownIndex];
}

// Counterpart of GetOpInfoByIndex with the same numbering and the same fallback for an index that
// is too large.
const OpEncoding& GetEncodingByIndex(u32 index)
{
  return kEncodings[index < kNumOpInfos ? index : kUnknownIndex];
}

// Decodes a word in one or two array reads. The result is never null and always points into
// kInfos; a word without a row gives the unknown entry, so callers have to look at its type. The
// address serves only for the assertion messages and has no influence on the result. For
// 0x7C642A14 the primary opcode is 31, the marker leads to sub-table 2, and slot 266 there is
// addx.
const OpInfo* GetOpInfo(u32 instruction, u32 address)
{
  // The shift leaves six bits of an unsigned value, 0-63, so the array read that follows cannot go
  // out of bounds.
  const u32 primary = instruction >> 26;
  const OpInfo& info = kInfos[kIndex.primary[primary]];
  if (info.type == OpType::Invalid)
  {
    ASSERT_MSG(POWERPC, false, "GetOpInfo - invalid op {:08x} @ {:08x}", instruction, address);
    return &kInfos[kUnknownIndex];
  }
  // Covers both instructions decided by the primary opcode and opcodes with no row at all. The
  // latter come out as the unknown entry here, without a message.
  if (info.type != OpType::Subtable)
    return &info;
  const int sub = SubtableOf(primary);
  if (sub < 0)
  {
    ASSERT_MSG(POWERPC, false, "GetOpInfo - invalid subtable op {:08x} @ {:08x}", instruction,
               address);
    return &kInfos[kUnknownIndex];
  }
  // The shift by one drops the Rc bit, so the plain and the record form of an instruction share a
  // row, and users of the row have to read Rc from the word. Opcode 59 keeps five bits because its
  // table was filled for 32 slots only. The others keep ten, which may include operand bits;
  // BuildIndexTables has already filled a slot for each of their values.
  const u32 slot = sub == 3 ? (instruction >> 1) & 0x1F : (instruction >> 1) & 0x3FF;
  // A slot that no row claimed still holds zero, so an undefined extended opcode yields the
  // unknown entry with no extra test.
  return &kInfos[kIndex.sub[sub][slot]];
}

// Gives the first stage of the lookup only. For 4, 19, 31, 59 and 63 the result is a marker index
// 1-5, so the caller has to continue with the extended opcode to find the instruction.
u32 GetPrimaryOpInfoIndex(u32 primary)
{
  // The mask keeps the subscript within the 64 entries, so bits above the low six are ignored: 64
  // is treated as 0.
  return kIndex.primary[primary & 0x3F];
}

// Returns the row number of a word, or the unknown index if it has no row. A marker index never
// comes out, because GetOpInfo resolves the sub-table first.
u32 GetOpInfoIndex(u32 instruction)
{
  // The subtraction is valid because every return path of GetOpInfo yields an element of kInfos; a
  // pointer to an entry elsewhere would make it undefined. The zero address matters only to the
  // text of an assertion message.
  return static_cast<u32>(GetOpInfo(instruction, 0) - kInfos.data());
}

// True when the opcode bits lead to a row. The operand fields and reserved bits are not examined,
// so a true result says that the instruction kind is known, not that this particular word is well
// formed.
bool IsValidInstruction(u32 instruction, u32 address)
{
  const OpInfo* info = GetOpInfo(instruction, address);
  // The marker rows need no test here, since GetOpInfo does not return them. A word of zero has
  // primary opcode 0, which has no row, so it is Unknown and the answer is false.
  return info->type != OpType::Invalid && info->type != OpType::Unknown;
}

// Keeps statistics per instruction kind, not per address or per word. The info must have a valid
// stats pointer, as the entries returned by GetOpInfo do.
void CountInstructionCompile(const OpInfo* info, u32 address)
{
  // The info is const but the counter it points to is not, so the update lands in s_stats. All
  // unrecognised words share the counter of row 0.
  info->stats->compile_count++;
  // Only the latest address is kept; each call for the same kind overwrites the one before.
  info->stats->last_use = address;
}
} // namespace PPCTables
