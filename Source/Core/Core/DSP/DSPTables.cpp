/*
 * Describes the DSP instruction set as data and answers which row a word belongs to, what its
 * operands are, and what registers and hardware addresses are called. A row matches when the word,
 * masked with the row's mask, equals the row's opcode. BuildOpcodeLookupTables resolves all words
 * once into two pointer arrays and has to run before the Lookup functions are used, while the Find
 * functions scan the rows directly. For operands, ExtractParamField cuts out the raw field and
 * ResolveRegisterParam turns it into a register number that GetRegisterName can name.
 */
#include "Core/DSP/DSPTables.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include <fmt/format.h>

namespace DSP
{
namespace
{
// Flag bits for the last argument of Op. In the main table kExt stands on each row from 0x3000 up,
// on none below, and never together with another flag. The interpreter's Step runs a parallel
// operation only for rows marked as extended, so a row that lacked the flag would lose its
// parallel part.
constexpr int kExt = 1;
constexpr int kBr = 2;
// Used only together with kBr, on rows whose effect does not hang on a condition code, such as
// HALT, RET, JMP and the loop instructions.
constexpr int kUnc = 4;
// Carried by each two-word row of the main table and by some one-word rows, such as RETGE, IFGE,
// CALLRGE and LOOP.
constexpr int kRpc = 8;

// A field of the instruction word.
constexpr ParamTemplate F(u32 type, u16 mask, s8 shift)
{
  // Word index 0 selects the instruction word itself. The mask picks the bits and the shift brings
  // them down. For ADDARN the word 0x0016 gives 0x0016 & 0x0003 = 2 for the first operand and
  // (0x0016 & 0x000C) >> 2 = 1 for the second.
  return {type, 1, 0, shift, mask};
}

// The whole second word.
constexpr ParamTemplate W2(u32 type)
{
  // Word index 1 makes ExtractParamField read the second word, and the full mask with shift 0
  // passes it on unchanged. Rows using this need size 2; with size 1, SkipInstruction would stop
  // on the operand and treat it as an instruction.
  return {type, 2, 1, 0, 0xFFFF};
}

// Builds one row at compile time. Bits inside the mask must equal the opcode, and bits outside it
// are free for operands. JRNZ has opcode 0x1704 and mask 0xFF1F, so the word 0x1764 matches it and
// bits 5-7 give register 3. An opcode bit outside the mask would keep the row from ever matching.
constexpr OpcodeTemplate Op(const char* name, u16 opcode, u16 mask, u8 size,
                            std::initializer_list<ParamTemplate> params, int flags)
{
  OpcodeTemplate t{name,
                   opcode,
                   mask,
                   size,
                   static_cast<u8>(params.size()),
                   {},
                   (flags & kExt) != 0,
                   (flags & kBr) != 0,
                   (flags & kUnc) != 0,
                   (flags & kRpc) != 0};
  std::size_t i = 0;
  // Operands are stored from the front in the order the row lists them, with the count kept beside
  // them. Since the tables are constexpr, a row with more operands than the array holds fails to
  // compile instead of writing past its end.
  for (const ParamTemplate& p : params)
    t.params[i++] = p;
  return t;
}

// The condition-coded families (RET, RTI, CALL, IF, J, JR, CALLR) stand between HALT and SBCLR;
// member i of a family carries condition code i.
constexpr std::array<OpcodeTemplate, kMainOpcodeCount> s_opcodes = {{
    Op("NOP", 0x0000, 0xFFFC, 1, {}, 0),
    Op("DAR", 0x0004, 0xFFFC, 1, {F(0x8000, 0x0003, 0)}, 0),
    Op("IAR", 0x0008, 0xFFFC, 1, {F(0x8000, 0x0003, 0)}, 0),
    Op("SUBARN", 0x000C, 0xFFFC, 1, {F(0x8000, 0x0003, 0)}, 0),
    Op("ADDARN", 0x0010, 0xFFF0, 1, {F(0x8000, 0x0003, 0), F(0x8400, 0x000C, 2)}, 0),
    Op("HALT", 0x0021, 0xFFFF, 1, {}, kBr | kUnc),
    Op("RETGE", 0x02D0, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RETL", 0x02D1, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RETG", 0x02D2, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RETLE", 0x02D3, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RETNZ", 0x02D4, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RETZ", 0x02D5, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RETNC", 0x02D6, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RETC", 0x02D7, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RETX8", 0x02D8, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RETX9", 0x02D9, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RETXA", 0x02DA, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RETXB", 0x02DB, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RETLNZ", 0x02DC, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RETLZ", 0x02DD, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RETO", 0x02DE, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RET", 0x02DF, 0xFFFF, 1, {}, kBr | kUnc),
    Op("RTIGE", 0x02F0, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RTIL", 0x02F1, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RTIG", 0x02F2, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RTILE", 0x02F3, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RTINZ", 0x02F4, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RTIZ", 0x02F5, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RTINC", 0x02F6, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RTIC", 0x02F7, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RTIX8", 0x02F8, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RTIX9", 0x02F9, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RTIXA", 0x02FA, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RTIXB", 0x02FB, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RTILNZ", 0x02FC, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RTILZ", 0x02FD, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RTIO", 0x02FE, 0xFFFF, 1, {}, kBr | kRpc),
    Op("RTI", 0x02FF, 0xFFFF, 1, {}, kBr | kUnc),
    Op("CALLGE", 0x02B0, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("CALLL", 0x02B1, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("CALLG", 0x02B2, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("CALLLE", 0x02B3, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("CALLNZ", 0x02B4, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("CALLZ", 0x02B5, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("CALLNC", 0x02B6, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("CALLC", 0x02B7, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("CALLX8", 0x02B8, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("CALLX9", 0x02B9, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("CALLXA", 0x02BA, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("CALLXB", 0x02BB, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("CALLLNZ", 0x02BC, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("CALLLZ", 0x02BD, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("CALLO", 0x02BE, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("CALL", 0x02BF, 0xFFFF, 2, {W2(0x0005)}, kBr | kUnc | kRpc),
    Op("IFGE", 0x0270, 0xFFFF, 1, {}, kBr | kRpc),
    Op("IFL", 0x0271, 0xFFFF, 1, {}, kBr | kRpc),
    Op("IFG", 0x0272, 0xFFFF, 1, {}, kBr | kRpc),
    Op("IFLE", 0x0273, 0xFFFF, 1, {}, kBr | kRpc),
    Op("IFNZ", 0x0274, 0xFFFF, 1, {}, kBr | kRpc),
    Op("IFZ", 0x0275, 0xFFFF, 1, {}, kBr | kRpc),
    Op("IFNC", 0x0276, 0xFFFF, 1, {}, kBr | kRpc),
    Op("IFC", 0x0277, 0xFFFF, 1, {}, kBr | kRpc),
    Op("IFX8", 0x0278, 0xFFFF, 1, {}, kBr | kRpc),
    Op("IFX9", 0x0279, 0xFFFF, 1, {}, kBr | kRpc),
    Op("IFXA", 0x027A, 0xFFFF, 1, {}, kBr | kRpc),
    Op("IFXB", 0x027B, 0xFFFF, 1, {}, kBr | kRpc),
    Op("IFLNZ", 0x027C, 0xFFFF, 1, {}, kBr | kRpc),
    Op("IFLZ", 0x027D, 0xFFFF, 1, {}, kBr | kRpc),
    Op("IFO", 0x027E, 0xFFFF, 1, {}, kBr | kRpc),
    Op("IF", 0x027F, 0xFFFF, 1, {}, kBr | kUnc | kRpc),
    Op("JGE", 0x0290, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("JL", 0x0291, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("JG", 0x0292, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("JLE", 0x0293, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("JNZ", 0x0294, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("JZ", 0x0295, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("JNC", 0x0296, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("JC", 0x0297, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("JMPX8", 0x0298, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("JMPX9", 0x0299, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("JMPXA", 0x029A, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("JMPXB", 0x029B, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("JLNZ", 0x029C, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("JLZ", 0x029D, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("JO", 0x029E, 0xFFFF, 2, {W2(0x0005)}, kBr | kRpc),
    Op("JMP", 0x029F, 0xFFFF, 2, {W2(0x0005)}, kBr | kUnc | kRpc),
    Op("JRGE", 0x1700, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr),
    Op("JRL", 0x1701, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr),
    Op("JRG", 0x1702, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr),
    Op("JRLE", 0x1703, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr),
    Op("JRNZ", 0x1704, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr),
    Op("JRZ", 0x1705, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr),
    Op("JRNC", 0x1706, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr),
    Op("JRC", 0x1707, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr),
    Op("JMPRX8", 0x1708, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr),
    Op("JMPRX9", 0x1709, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr),
    Op("JMPRXA", 0x170A, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr),
    Op("JMPRXB", 0x170B, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr),
    Op("JRLNZ", 0x170C, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr),
    Op("JRLZ", 0x170D, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr),
    Op("JRO", 0x170E, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr),
    Op("JMPR", 0x170F, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kUnc),
    Op("CALLRGE", 0x1710, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kRpc),
    Op("CALLRL", 0x1711, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kRpc),
    Op("CALLRG", 0x1712, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kRpc),
    Op("CALLRLE", 0x1713, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kRpc),
    Op("CALLRNZ", 0x1714, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kRpc),
    Op("CALLRZ", 0x1715, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kRpc),
    Op("CALLRNC", 0x1716, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kRpc),
    Op("CALLRC", 0x1717, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kRpc),
    Op("CALLRX8", 0x1718, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kRpc),
    Op("CALLRX9", 0x1719, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kRpc),
    Op("CALLRXA", 0x171A, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kRpc),
    Op("CALLRXB", 0x171B, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kRpc),
    Op("CALLRLNZ", 0x171C, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kRpc),
    Op("CALLRLZ", 0x171D, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kRpc),
    Op("CALLRO", 0x171E, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kRpc),
    Op("CALLR", 0x171F, 0xFF1F, 1, {F(0x8000, 0x00E0, 5)}, kBr | kUnc | kRpc),
    Op("SBCLR", 0x1200, 0xFF00, 1, {F(0x0002, 0x0007, 0)}, 0),
    Op("SBSET", 0x1300, 0xFF00, 1, {F(0x0002, 0x0007, 0)}, 0),
    Op("LSL", 0x1400, 0xFEC0, 1, {F(0xA000, 0x0100, 8), F(0x0002, 0x003F, 0)}, 0),
    Op("LSR", 0x1440, 0xFEC0, 1, {F(0xA000, 0x0100, 8), F(0x0002, 0x003F, 0)}, 0),
    Op("ASL", 0x1480, 0xFEC0, 1, {F(0xA000, 0x0100, 8), F(0x0002, 0x003F, 0)}, 0),
    Op("ASR", 0x14C0, 0xFEC0, 1, {F(0xA000, 0x0100, 8), F(0x0002, 0x003F, 0)}, 0),
    Op("LSRN", 0x02CA, 0xFFFF, 1, {}, 0),
    Op("ASRN", 0x02CB, 0xFFFF, 1, {}, 0),
    Op("LRI", 0x0080, 0xFFE0, 2, {F(0x8000, 0x001F, 0), W2(0x0002)}, kRpc),
    Op("LR", 0x00C0, 0xFFE0, 2, {F(0x8000, 0x001F, 0), W2(0x0003)}, kRpc),
    Op("SR", 0x00E0, 0xFFE0, 2, {W2(0x0003), F(0x8000, 0x001F, 0)}, kRpc),
    Op("MRR", 0x1C00, 0xFC00, 1, {F(0x8000, 0x03E0, 5), F(0x8000, 0x001F, 0)}, 0),
    Op("SI", 0x1600, 0xFF00, 2, {F(0x0003, 0x00FF, 0), W2(0x0002)}, kRpc),
    Op("ADDIS", 0x0400, 0xFE00, 1, {F(0x9E00, 0x0100, 8), F(0x0002, 0x00FF, 0)}, 0),
    Op("CMPIS", 0x0600, 0xFE00, 1, {F(0x9E00, 0x0100, 8), F(0x0002, 0x00FF, 0)}, 0),
    Op("LRIS", 0x0800, 0xF800, 1, {F(0x9800, 0x0700, 8), F(0x0002, 0x00FF, 0)}, 0),
    Op("ADDI", 0x0200, 0xFEFF, 2, {F(0x9E00, 0x0100, 8), W2(0x0002)}, kRpc),
    Op("XORI", 0x0220, 0xFEFF, 2, {F(0x9E00, 0x0100, 8), W2(0x0002)}, kRpc),
    Op("ANDI", 0x0240, 0xFEFF, 2, {F(0x9E00, 0x0100, 8), W2(0x0002)}, kRpc),
    Op("ORI", 0x0260, 0xFEFF, 2, {F(0x9E00, 0x0100, 8), W2(0x0002)}, kRpc),
    Op("CMPI", 0x0280, 0xFEFF, 2, {F(0x9E00, 0x0100, 8), W2(0x0002)}, kRpc),
    Op("ANDF", 0x02A0, 0xFEFF, 2, {F(0x9E00, 0x0100, 8), W2(0x0002)}, kRpc),
    Op("ANDCF", 0x02C0, 0xFEFF, 2, {F(0x9E00, 0x0100, 8), W2(0x0002)}, kRpc),
    Op("ILRR", 0x0210, 0xFEFC, 1, {F(0x9E00, 0x0100, 8), F(0xC000, 0x0003, 0)}, 0),
    Op("ILRRD", 0x0214, 0xFEFC, 1, {F(0x9E00, 0x0100, 8), F(0xC000, 0x0003, 0)}, 0),
    Op("ILRRI", 0x0218, 0xFEFC, 1, {F(0x9E00, 0x0100, 8), F(0xC000, 0x0003, 0)}, 0),
    Op("ILRRN", 0x021C, 0xFEFC, 1, {F(0x9E00, 0x0100, 8), F(0xC000, 0x0003, 0)}, 0),
    Op("LOOP", 0x0040, 0xFFE0, 1, {F(0x8000, 0x001F, 0)}, kBr | kUnc | kRpc),
    Op("BLOOP", 0x0060, 0xFFE0, 2, {F(0x8000, 0x001F, 0), W2(0x0005)}, kBr | kUnc | kRpc),
    Op("LOOPI", 0x1000, 0xFF00, 1, {F(0x0002, 0x00FF, 0)}, kBr | kUnc | kRpc),
    Op("BLOOPI", 0x1100, 0xFF00, 2, {F(0x0002, 0x00FF, 0), W2(0x0005)}, kBr | kUnc | kRpc),
    Op("LRR", 0x1800, 0xFF80, 1, {F(0x8000, 0x001F, 0), F(0xC000, 0x0060, 5)}, 0),
    Op("LRRD", 0x1880, 0xFF80, 1, {F(0x8000, 0x001F, 0), F(0xC000, 0x0060, 5)}, 0),
    Op("LRRI", 0x1900, 0xFF80, 1, {F(0x8000, 0x001F, 0), F(0xC000, 0x0060, 5)}, 0),
    Op("LRRN", 0x1980, 0xFF80, 1, {F(0x8000, 0x001F, 0), F(0xC000, 0x0060, 5)}, 0),
    Op("SRR", 0x1A00, 0xFF80, 1, {F(0xC000, 0x0060, 5), F(0x8000, 0x001F, 0)}, 0),
    Op("SRRD", 0x1A80, 0xFF80, 1, {F(0xC000, 0x0060, 5), F(0x8000, 0x001F, 0)}, 0),
    Op("SRRI", 0x1B00, 0xFF80, 1, {F(0xC000, 0x0060, 5), F(0x8000, 0x001F, 0)}, 0),
    Op("SRRN", 0x1B80, 0xFF80, 1, {F(0xC000, 0x0060, 5), F(0x8000, 0x001F, 0)}, 0),
    Op("LRS", 0x2000, 0xF800, 1, {F(0x9800, 0x0700, 8), F(0x0003, 0x00FF, 0)}, 0),
    Op("SRSH", 0x2800, 0xFE00, 1, {F(0x0003, 0x00FF, 0), F(0x9000, 0x0100, 8)}, 0),
    Op("SRS", 0x2C00, 0xFC00, 1, {F(0x0003, 0x00FF, 0), F(0x9C10, 0x0300, 8)}, 0),
    Op("XORR", 0x3000, 0xFC80, 1, {F(0x9E00, 0x0100, 8), F(0x9A80, 0x0200, 9)}, kExt),
    Op("ANDR", 0x3400, 0xFC80, 1, {F(0x9E00, 0x0100, 8), F(0x9A80, 0x0200, 9)}, kExt),
    Op("ORR", 0x3800, 0xFC80, 1, {F(0x9E00, 0x0100, 8), F(0x9A80, 0x0200, 9)}, kExt),
    Op("ANDC", 0x3C00, 0xFE80, 1, {F(0x9E00, 0x0100, 8), F(0x9E80, 0x0100, 8)}, kExt),
    Op("ORC", 0x3E00, 0xFE80, 1, {F(0x9E00, 0x0100, 8), F(0x9E80, 0x0100, 8)}, kExt),
    Op("XORC", 0x3080, 0xFE80, 1, {F(0x9E00, 0x0100, 8), F(0x9E80, 0x0100, 8)}, kExt),
    Op("NOT", 0x3280, 0xFE80, 1, {F(0x9E00, 0x0100, 8)}, kExt),
    Op("LSRNRX", 0x3480, 0xFC80, 1, {F(0xA000, 0x0100, 8), F(0x9A80, 0x0200, 9)}, kExt),
    Op("ASRNRX", 0x3880, 0xFC80, 1, {F(0xA000, 0x0100, 8), F(0x9A80, 0x0200, 9)}, kExt),
    Op("LSRNR", 0x3C80, 0xFE80, 1, {F(0xA000, 0x0100, 8), F(0x9E80, 0x0100, 8)}, kExt),
    Op("ASRNR", 0x3E80, 0xFE80, 1, {F(0xA000, 0x0100, 8), F(0x9E80, 0x0100, 8)}, kExt),
    Op("ADDR", 0x4000, 0xF800, 1, {F(0xA000, 0x0100, 8), F(0x9800, 0x0600, 9)}, kExt),
    Op("ADDAX", 0x4800, 0xFC00, 1, {F(0xA000, 0x0100, 8), F(0xA200, 0x0200, 9)}, kExt),
    Op("ADD", 0x4C00, 0xFE00, 1, {F(0xA000, 0x0100, 8), F(0xA080, 0x0100, 8)}, kExt),
    Op("ADDP", 0x4E00, 0xFE00, 1, {F(0xA000, 0x0100, 8)}, kExt),
    Op("SUBR", 0x5000, 0xF800, 1, {F(0xA000, 0x0100, 8), F(0x9800, 0x0600, 9)}, kExt),
    Op("SUBAX", 0x5800, 0xFC00, 1, {F(0xA000, 0x0100, 8), F(0xA200, 0x0200, 9)}, kExt),
    Op("SUB", 0x5C00, 0xFE00, 1, {F(0xA000, 0x0100, 8), F(0xA080, 0x0100, 8)}, kExt),
    Op("SUBP", 0x5E00, 0xFE00, 1, {F(0xA000, 0x0100, 8)}, kExt),
    Op("MOVR", 0x6000, 0xF800, 1, {F(0xA000, 0x0100, 8), F(0x9800, 0x0600, 9)}, kExt),
    Op("MOVAX", 0x6800, 0xFC00, 1, {F(0xA000, 0x0100, 8), F(0xA200, 0x0200, 9)}, kExt),
    Op("MOV", 0x6C00, 0xFE00, 1, {F(0xA000, 0x0100, 8), F(0xA080, 0x0100, 8)}, kExt),
    Op("MOVP", 0x6E00, 0xFE00, 1, {F(0xA000, 0x0100, 8)}, kExt),
    Op("ADDAXL", 0x7000, 0xFC00, 1, {F(0xA000, 0x0100, 8), F(0x9800, 0x0200, 9)}, kExt),
    Op("INCM", 0x7400, 0xFE00, 1, {F(0x9E00, 0x0100, 8)}, kExt),
    Op("INC", 0x7600, 0xFE00, 1, {F(0xA000, 0x0100, 8)}, kExt),
    Op("DECM", 0x7800, 0xFE00, 1, {F(0x9E00, 0x0100, 8)}, kExt),
    Op("DEC", 0x7A00, 0xFE00, 1, {F(0xA000, 0x0100, 8)}, kExt),
    Op("NEG", 0x7C00, 0xFE00, 1, {F(0xA000, 0x0100, 8)}, kExt),
    Op("MOVNP", 0x7E00, 0xFE00, 1, {F(0xA000, 0x0100, 8)}, kExt),
    Op("NX", 0x8000, 0xF700, 1, {}, kExt),
    Op("CLR", 0x8100, 0xF700, 1, {F(0xA000, 0x0800, 11)}, kExt),
    Op("CMP", 0x8200, 0xFF00, 1, {}, kExt),
    Op("MULAXH", 0x8300, 0xFF00, 1, {}, kExt),
    Op("CLRP", 0x8400, 0xFF00, 1, {}, kExt),
    Op("TSTPROD", 0x8500, 0xFF00, 1, {}, kExt),
    Op("TSTAXH", 0x8600, 0xFE00, 1, {F(0x9A80, 0x0100, 8)}, kExt),
    Op("M2", 0x8A00, 0xFF00, 1, {}, kExt),
    Op("M0", 0x8B00, 0xFF00, 1, {}, kExt),
    Op("CLR15", 0x8C00, 0xFF00, 1, {}, kExt),
    Op("SET15", 0x8D00, 0xFF00, 1, {}, kExt),
    Op("SET16", 0x8E00, 0xFF00, 1, {}, kExt),
    Op("SET40", 0x8F00, 0xFF00, 1, {}, kExt),
    Op("MUL", 0x9000, 0xF700, 1, {F(0x9800, 0x0800, 11), F(0x9A80, 0x0800, 11)}, kExt),
    Op("ASR16", 0x9100, 0xF700, 1, {F(0xA000, 0x0800, 11)}, kExt),
    Op("MULMVZ", 0x9200, 0xF600, 1,
       {F(0x9800, 0x0800, 11), F(0x9A80, 0x0800, 11), F(0xA000, 0x0100, 8)}, kExt),
    Op("MULAC", 0x9400, 0xF600, 1,
       {F(0x9800, 0x0800, 11), F(0x9A80, 0x0800, 11), F(0xA000, 0x0100, 8)}, kExt),
    Op("MULMV", 0x9600, 0xF600, 1,
       {F(0x9800, 0x0800, 11), F(0x9A80, 0x0800, 11), F(0xA000, 0x0100, 8)}, kExt),
    Op("MULX", 0xA000, 0xE700, 1, {F(0x9810, 0x1000, 11), F(0x9910, 0x0800, 10)}, kExt),
    Op("ABS", 0xA100, 0xF700, 1, {F(0xA000, 0x0800, 11)}, kExt),
    Op("MULXMVZ", 0xA200, 0xE600, 1,
       {F(0x9810, 0x1000, 11), F(0x9910, 0x0800, 10), F(0xA000, 0x0100, 8)}, kExt),
    Op("MULXAC", 0xA400, 0xE600, 1,
       {F(0x9810, 0x1000, 11), F(0x9910, 0x0800, 10), F(0xA000, 0x0100, 8)}, kExt),
    Op("MULXMV", 0xA600, 0xE600, 1,
       {F(0x9810, 0x1000, 11), F(0x9910, 0x0800, 10), F(0xA000, 0x0100, 8)}, kExt),
    Op("TST", 0xB100, 0xF700, 1, {F(0xA000, 0x0800, 11)}, kExt),
    Op("MULC", 0xC000, 0xE700, 1, {F(0x9E00, 0x1000, 12), F(0x9A80, 0x0800, 11)}, kExt),
    Op("CMPAXH", 0xC100, 0xE700, 1, {F(0xA000, 0x0800, 11), F(0x9A80, 0x1000, 12)}, kExt),
    Op("MULCMVZ", 0xC200, 0xE600, 1,
       {F(0x9E00, 0x1000, 12), F(0x9A80, 0x0800, 11), F(0xA000, 0x0100, 8)}, kExt),
    Op("MULCAC", 0xC400, 0xE600, 1,
       {F(0x9E00, 0x1000, 12), F(0x9A80, 0x0800, 11), F(0xA000, 0x0100, 8)}, kExt),
    Op("MULCMV", 0xC600, 0xE600, 1,
       {F(0x9E00, 0x1000, 12), F(0x9A80, 0x0800, 11), F(0xA000, 0x0100, 8)}, kExt),
    Op("MADDX", 0xE000, 0xFC00, 1, {F(0x9810, 0x0200, 8), F(0x9910, 0x0100, 7)}, kExt),
    Op("MSUBX", 0xE400, 0xFC00, 1, {F(0x9810, 0x0200, 8), F(0x9910, 0x0100, 7)}, kExt),
    Op("MADDC", 0xE800, 0xFC00, 1, {F(0x9E00, 0x0200, 9), F(0x9900, 0x0100, 7)}, kExt),
    Op("MSUBC", 0xEC00, 0xFC00, 1, {F(0x9E00, 0x0200, 9), F(0x9900, 0x0100, 7)}, kExt),
    Op("LSL16", 0xF000, 0xFE00, 1, {F(0xA000, 0x0100, 8)}, kExt),
    Op("MADD", 0xF200, 0xFE00, 1, {F(0x9800, 0x0100, 8), F(0x9A80, 0x0100, 8)}, kExt),
    Op("LSR16", 0xF400, 0xFE00, 1, {F(0xA000, 0x0100, 8)}, kExt),
    Op("MSUB", 0xF600, 0xFE00, 1, {F(0x9800, 0x0100, 8), F(0x9A80, 0x0100, 8)}, kExt),
    Op("ADDPAXZ", 0xF800, 0xFC00, 1, {F(0xA000, 0x0200, 9), F(0xA200, 0x0100, 8)}, kExt),
    Op("CLRL", 0xFC00, 0xFE00, 1, {F(0x9C00, 0x0800, 11)}, kExt),
    Op("MOVPZ", 0xFE00, 0xFE00, 1, {F(0xA000, 0x0100, 8)}, kExt),
}};

// Extension operations, matched against an instruction's low byte; earlier rows win (LDAX*
// also matches the LD* words whose low two bits are set).
constexpr std::array<OpcodeTemplate, kExtOpcodeCount> s_opcodes_ext = {{
    Op("XXX", 0x0000, 0x00FC, 1, {F(0x0001, 0x00FF, 0)}, 0),
    Op("DR", 0x0004, 0x00FC, 1, {F(0x8000, 0x0003, 0)}, 0),
    Op("IR", 0x0008, 0x00FC, 1, {F(0x8000, 0x0003, 0)}, 0),
    Op("NR", 0x000C, 0x00FC, 1, {F(0x8000, 0x0003, 0)}, 0),
    Op("MV", 0x0010, 0x00F0, 1, {F(0x9800, 0x000C, 2), F(0x9C10, 0x0003, 0)}, 0),
    Op("S", 0x0020, 0x00E4, 1, {F(0xC000, 0x0003, 0), F(0x9C10, 0x0018, 3)}, 0),
    Op("SN", 0x0024, 0x00E4, 1, {F(0xC000, 0x0003, 0), F(0x9C10, 0x0018, 3)}, 0),
    Op("L", 0x0040, 0x00C4, 1, {F(0x9800, 0x0038, 3), F(0xC000, 0x0003, 0)}, 0),
    Op("LN", 0x0044, 0x00C4, 1, {F(0x9800, 0x0038, 3), F(0xC000, 0x0003, 0)}, 0),
    Op("LS", 0x0080, 0x00CE, 1, {F(0x9800, 0x0030, 4), F(0x9E00, 0x0001, 0)}, 0),
    Op("SL", 0x0082, 0x00CE, 1, {F(0x9E00, 0x0001, 0), F(0x9800, 0x0030, 4)}, 0),
    Op("LSN", 0x0084, 0x00CE, 1, {F(0x9800, 0x0030, 4), F(0x9E00, 0x0001, 0)}, 0),
    Op("SLN", 0x0086, 0x00CE, 1, {F(0x9E00, 0x0001, 0), F(0x9800, 0x0030, 4)}, 0),
    Op("LSM", 0x0088, 0x00CE, 1, {F(0x9800, 0x0030, 4), F(0x9E00, 0x0001, 0)}, 0),
    Op("SLM", 0x008A, 0x00CE, 1, {F(0x9E00, 0x0001, 0), F(0x9800, 0x0030, 4)}, 0),
    Op("LSNM", 0x008C, 0x00CE, 1, {F(0x9800, 0x0030, 4), F(0x9E00, 0x0001, 0)}, 0),
    Op("SLNM", 0x008E, 0x00CE, 1, {F(0x9E00, 0x0001, 0), F(0x9800, 0x0030, 4)}, 0),
    Op("LDAX", 0x00C3, 0x00CF, 1, {F(0xA200, 0x0010, 4), F(0xC000, 0x0020, 5)}, 0),
    Op("LDAXN", 0x00C7, 0x00CF, 1, {F(0xA200, 0x0010, 4), F(0xC000, 0x0020, 5)}, 0),
    Op("LDAXM", 0x00CB, 0x00CF, 1, {F(0xA200, 0x0010, 4), F(0xC000, 0x0020, 5)}, 0),
    Op("LDAXNM", 0x00CF, 0x00CF, 1, {F(0xA200, 0x0010, 4), F(0xC000, 0x0020, 5)}, 0),
    Op("LD", 0x00C0, 0x00CC, 1, {F(0x9810, 0x0020, 4), F(0x9910, 0x0010, 3), F(0xC000, 0x0003, 0)},
       0),
    Op("LDN", 0x00C4, 0x00CC, 1, {F(0x9810, 0x0020, 4), F(0x9910, 0x0010, 3), F(0xC000, 0x0003, 0)},
       0),
    Op("LDM", 0x00C8, 0x00CC, 1, {F(0x9810, 0x0020, 4), F(0x9910, 0x0010, 3), F(0xC000, 0x0003, 0)},
       0),
    Op("LDNM", 0x00CC, 0x00CC, 1,
       {F(0x9810, 0x0020, 4), F(0x9910, 0x0010, 3), F(0xC000, 0x0003, 0)}, 0),
}};

// Stands in for words that no row matches: one word long, not extended, with the whole word as its
// operand. Its mask and opcode are both 0, which would match any word, so it is kept out of the
// searched tables. The same would happen with a zero-filled row, so the row counts in the array
// types must agree with the rows listed.
constexpr OpcodeTemplate s_cw = Op("CW", 0, 0, 1, {{P_VAL, 2, 0, 0, 0xFFFF}}, 0);

struct RegisterName
{
  const char* name;
  const char* description;
};

// The index is the register number, so the order must not change. Entries 0-31 are the numbers
// that the interpreter's register access takes. Entries 32-35 name full accumulators and register
// pairs, which appear as operands but lie beyond that range.
constexpr std::array<RegisterName, kRegisterNameCount> s_register_names = {{
    {"AR0", "Addr Reg 00"},         {"AR1", "Addr Reg 01"},         {"AR2", "Addr Reg 02"},
    {"AR3", "Addr Reg 03"},         {"IX0", "Index Reg 0"},         {"IX1", "Index Reg 1"},
    {"IX2", "Index Reg 2"},         {"IX3", "Index Reg 3"},         {"WR0", "Wrapping Register 0"},
    {"WR1", "Wrapping Register 1"}, {"WR2", "Wrapping Register 2"}, {"WR3", "Wrapping Register 3"},
    {"ST0", "Call stack"},          {"ST1", "Data stack"},          {"ST2", "Loop addr stack"},
    {"ST3", "Loop counter stack"},  {"AC0.H", "Accu High 0"},       {"AC1.H", "Accu High 1"},
    {"CR", "Config Register"},      {"SR", "Special Register"},     {"PROD.L", "Prod L"},
    {"PROD.M1", "Prod M1"},         {"PROD.H", "Prod H"},           {"PROD.M2", "Prod M2"},
    {"AX0.L", "Extra Accu L 0"},    {"AX1.L", "Extra Accu L 1"},    {"AX0.H", "Extra Accu H 0"},
    {"AX1.H", "Extra Accu H 1"},    {"AC0.L", "Accu Low 0"},        {"AC1.L", "Accu Low 1"},
    {"AC0.M", "Accu Mid 0"},        {"AC1.M", "Accu Mid 1"},        {"ACC0", "Accu Full 0"},
    {"ACC1", "Accu Full 1"},        {"AX0", "Extra Accu 0"},        {"AX1", "Extra Accu 1"},
}};

// One named hardware address. FindLabel scans these rows by address and FindHardwareRegister by
// name, so their order matters only if an address or name occurs twice; the first row would then
// win.
struct HardwareRegisterLabel
{
  u16 address;
  const char* name;
  const char* description;
};

// The named rows of 0xFFA0-0xFFFF; every other address is labelled by its value.
constexpr HardwareRegisterLabel s_hw_labels[] = {
    {0xFFA0, "COEF_A1_0", "COEF_A1_0"},
    {0xFFA1, "COEF_A2_0", "COEF_A2_0"},
    {0xFFA2, "COEF_A1_1", "COEF_A1_1"},
    {0xFFA3, "COEF_A2_1", "COEF_A2_1"},
    {0xFFA4, "COEF_A1_2", "COEF_A1_2"},
    {0xFFA5, "COEF_A2_2", "COEF_A2_2"},
    {0xFFA6, "COEF_A1_3", "COEF_A1_3"},
    {0xFFA7, "COEF_A2_3", "COEF_A2_3"},
    {0xFFA8, "COEF_A1_4", "COEF_A1_4"},
    {0xFFA9, "COEF_A2_4", "COEF_A2_4"},
    {0xFFAA, "COEF_A1_5", "COEF_A1_5"},
    {0xFFAB, "COEF_A2_5", "COEF_A2_5"},
    {0xFFAC, "COEF_A1_6", "COEF_A1_6"},
    {0xFFAD, "COEF_A2_6", "COEF_A2_6"},
    {0xFFAE, "COEF_A1_7", "COEF_A1_7"},
    {0xFFAF, "COEF_A2_7", "COEF_A2_7"},
    {0xFFC9, "DSCR", "DSP DMA Control Reg"},
    {0xFFCB, "DSBL", "DSP DMA Block Length"},
    {0xFFCD, "DSPA", "DSP DMA DMEM Address"},
    {0xFFCE, "DSMAH", "DSP DMA Mem Address H"},
    {0xFFCF, "DSMAL", "DSP DMA Mem Address L"},
    {0xFFD1, "FORMAT", "Accelerator sample format"},
    {0xFFD3, "ACDRAW", "Accelerator raw read/write from ARAM"},
    {0xFFD4, "ACSAH", "Accelerator start address H"},
    {0xFFD5, "ACSAL", "Accelerator start address L"},
    {0xFFD6, "ACEAH", "Accelerator end address H"},
    {0xFFD7, "ACEAL", "Accelerator end address L"},
    {0xFFD8, "ACCAH", "Accelerator current address H"},
    {0xFFD9, "ACCAL", "Accelerator current address L"},
    {0xFFDA, "PRED_SCALE", "ADPCM predictor and scale"},
    {0xFFDB, "YN1", "ADPCM output history Y[N - 1]"},
    {0xFFDC, "YN2", "ADPCM output history Y[N - 2]"},
    {0xFFDD, "ACDSAMP", "Accelerator processed sample read from ARAM or ACIN"},
    {0xFFDE, "GAIN", "Gain"},
    {0xFFDF, "ACIN", "Accelerator MMIO PCM input value"},
    {0xFFEF, "AMDM", "ARAM DMA Request Mask"},
    {0xFFFB, "DIRQ", "DSP IRQ Request"},
    {0xFFFC, "DMBH", "DSP Mailbox H"},
    {0xFFFD, "DMBL", "DSP Mailbox L"},
    {0xFFFE, "CMBH", "CPU Mailbox H"},
    {0xFFFF, "CMBL", "CPU Mailbox L"},
};

// The range check matters because ResolveRegisterParam can return numbers up to 63, while the
// table ends at 35. Negative numbers are turned away too.
const RegisterName* FindRegister(int reg)
{
  return reg >= 0 && reg < kRegisterNameCount ? &s_register_names[reg] : nullptr;
}

// A plain scan over a few dozen rows. An address in the hardware range without a row, such as
// 0xFFB0, gives null, and the callers decide what to show for it.
const HardwareRegisterLabel* FindLabel(u16 address)
{
  for (const HardwareRegisterLabel& label : s_hw_labels)
  {
    if (label.address == address)
      return &label;
  }
  return nullptr;
}

// One entry per 16-bit word, so decoding an instruction is a single array read instead of a scan
// over the rows. The entries are null until BuildOpcodeLookupTables has run, and afterwards point
// into s_opcodes or at s_cw. Rows are not copied, so words of the same instruction share one
// pointer.
std::array<const OpcodeTemplate*, 0x10000> s_lookup{};
// Indexed by the byte that selects the parallel operation. For words 0x3000-0x3FFF the caller has
// to clear bit 7 first, as that bit belongs to the main opcode there.
std::array<const OpcodeTemplate*, 0x100> s_ext_lookup{};

// Returns the first row that matches, so a special case has to stand before a more general row.
// For example, 0x1F5E & 0xFC00 is 0x1C00, which selects MRR, and the free ten bits then hold its
// operands, registers 26 and 30. The result points into the table passed in, which must therefore
// outlive it; both tables used here are static.
template <std::size_t N>
const OpcodeTemplate* FindIn(const std::array<OpcodeTemplate, N>& table, u16 value)
{
  const auto it =
      std::find_if(table.begin(), table.end(),
                   [value](const OpcodeTemplate& t) { return (value & t.mask) == t.opcode; });
  // The end iterator must not be dereferenced, so a failed search becomes null here.
  return it == table.end() ? nullptr : &*it;
}
} // namespace

// The span refers to the static table and copies nothing, so it stays valid for the whole run.
// Rows come in table order, which groups families of instructions and is not sorted by opcode.
std::span<const OpcodeTemplate> GetMainOpcodes()
{
  return s_opcodes;
}

// Order carries meaning here, because overlapping rows are settled by position; code that walks
// the span and matches by itself has to stop at the first hit.
std::span<const OpcodeTemplate> GetExtOpcodes()
{
  return s_opcodes_ext;
}

// Returns the very object that the lookup arrays point to for unmatched words, so a caller can
// recognise such a word by comparing addresses.
const OpcodeTemplate& GetFallbackOpcode()
{
  return s_cw;
}

// Runs the first-match search once for each possible index, which fixes the precedence between
// overlapping rows in the arrays. Running it again writes the same pointers, so repeated calls
// change nothing once it has completed.
void BuildOpcodeLookupTables()
{
  // The rows cover all 256 byte values: the first four take 0x00-0x0F, MV 0x10-0x1F, S and SN up
  // to 0x3F, L and LN up to 0x7F, the LS and SL group up to 0xBF, and the LD group the rest. The
  // fallback below would only come into play if a row were removed or narrowed.
  for (std::size_t b = 0; b < s_ext_lookup.size(); ++b)
  {
    const OpcodeTemplate* t = FindIn(s_opcodes_ext, static_cast<u16>(b));
    s_ext_lookup[b] = t != nullptr ? t : &s_cw;
  }
  // The counter has to be wider than 16 bits: a u16 would wrap from 0xFFFF to 0 and never reach
  // the size 0x10000, so the loop would not end.
  for (std::size_t w = 0; w < s_lookup.size(); ++w)
  {
    const OpcodeTemplate* t = FindIn(s_opcodes, static_cast<u16>(w));
    // Many words have no row. 0x0020, for instance, lies between ADDARN and HALT and matches
    // neither, so its entry becomes s_cw.
    s_lookup[w] = t != nullptr ? t : &s_cw;
  }
}

// Gives a row for any word once the arrays are built, with s_cw for unknown ones, and null only
// before that. A null test therefore does not tell whether an instruction exists; compare with
// GetFallbackOpcode or use FindOpcode for that.
const OpcodeTemplate* LookupOpcode(u16 word)
{
  return s_lookup[word];
}

// Takes just the selecting byte. For a word such as 0x3480 the caller passes 0x00, not 0x80: the
// set bit is part of LSRNRX, and leaving it in would select LS.
const OpcodeTemplate* LookupExtOpcode(u8 byte)
{
  return s_ext_lookup[byte];
}

// Unlike LookupOpcode, this works without the prepared arrays and reports an unknown word as null:
// 0x0020 gives null here but the fallback there. It scans the rows on each call, so it costs more
// than the array read.
const OpcodeTemplate* FindOpcode(u16 word)
{
  return FindIn(s_opcodes, word);
}

// The masks of the extension rows cover only the low byte, so the upper half of the value has no
// influence and a whole instruction word may be passed. For words 0x3000-0x3FFF bit 7 must still
// be cleared beforehand.
const OpcodeTemplate* FindExtOpcode(u16 value)
{
  return FindIn(s_opcodes_ext, value);
}

// Gives the raw field, not yet a register number. For LRI with the words 0x0085 and 0x1234, the
// first operand gives 5 and the second 0x1234. op2 is looked at only for operands placed in the
// second word, so its value does not matter for one-word instructions.
u32 ExtractParamField(const ParamTemplate& param, u16 op1, u16 op2)
{
  const u32 value = (param.word == 1 ? op2 : op1) & param.mask;
  // A negative shift moves the field up instead. The shift may also be smaller than the position
  // of the mask bit: MULX masks 0x1000 and shifts by 11, so its field is 0 or 2, which steps from
  // the low to the high half of the register pair.
  return param.shift >= 0 ? value >> param.shift : value << -param.shift;
}

// Combines the base register in bits 8-13 of the type with the field. MUL uses bit 11 for both
// operands: the word 0x9800 gives field 1 twice, and the types 0x9800 and 0x9A80 turn it into 24 |
// 1 = 25 (AX1.L) and 26 | 1 = 27 (AX1.H). It is meant for register types; a type for a plain value
// has no base register to combine.
int ResolveRegisterParam(u32 type, u32 field)
{
  // The class tag does not affect which register is meant. With it removed, the type has the plain
  // form, and only the tag tested next can change the result.
  if ((type & 0xFF) == kRegTagClass)
    type &= 0xFF00;
  // The accumulator the field does not select.
  if (type == (P_REG | (DSP_REG_ACM0 << 8) | kRegTagOtherAccumulator) ||
      type == (P_REG | (DSP_REG_ACC0_FULL << 8) | kRegTagOtherAccumulator))
  {
    // Inverting the low bit of the field swaps the two accumulators. With the full accumulators as
    // base, field 0 gives 32 | 1 = 33 (ACC1) and field 1 gives 32 (ACC0). An instruction can thus
    // name its target and the opposite source with the same bit.
    return static_cast<int>((((~field) & 1) | (type >> 8)) & 0x3F);
  }
  // The OR acts as an addition only while the field and the base share no set bits. MULX shows a
  // pair that fits: base 24 with field 2 gives 26, which is AX0.H. A new row needs a base whose
  // low bits are clear wherever its field can be set.
  return static_cast<int>(field | ((type >> 8) & 0x3F));
}

// Reduces a type to what kind of operand it is, so that callers need not list each register group.
// Types that differ only in their base register come out equal.
u32 ParamKind(u32 type)
{
  if ((type & 0xFF) == kRegTagClass)
    type &= 0xFF00;
  // For registers the mask removes bits 7-13, that is the base register and the tag bit at 7. Both
  // 0x9E00 and 0xA000 become 0x8000, while 0xC000 keeps bit 14 and stays a kind of its own. Types
  // without the register bit pass through unchanged, apart from the class tag.
  return (type & P_REG) != 0 ? type & 0xC07F : type;
}

// Gives null for a number outside the table, so the result has to be checked before it is printed
// or put into a string. The text is a static literal and needs no freeing.
const char* GetRegisterName(int reg)
{
  const RegisterName* entry = FindRegister(reg);
  return entry != nullptr ? entry->name : nullptr;
}

const char* GetRegisterDescription(int reg)
{
  const RegisterName* entry = FindRegister(reg);
  return entry != nullptr ? entry->description : nullptr;
}

// Gives a text for any address: 0xFFC9 becomes DSCR, and the unnamed 0xFFB0 becomes 0xffb0. It
// returns a string by value because the second form is made on the spot and has no static storage
// to point to.
std::string GetHardwareRegisterLabel(u16 address)
{
  const HardwareRegisterLabel* label = FindLabel(address);
  return label != nullptr ? std::string(label->name) : fmt::format("0x{:04x}", address);
}

// Has no substitute text, unlike the label: an address without a row gives null, which callers
// must expect.
const char* GetHardwareRegisterDescription(u16 address)
{
  const HardwareRegisterLabel* label = FindLabel(address);
  return label != nullptr ? label->description : nullptr;
}

// The reverse of GetHardwareRegisterLabel for named addresses only. A numeric label such as 0xffb0
// is not parsed and counts as not found.
bool FindHardwareRegister(std::string_view name, u16* address)
{
  for (const HardwareRegisterLabel& label : s_hw_labels)
  {
    const std::string_view label_name = label.name;
    // Passing both end iterators makes names of different length unequal, so a prefix does not
    // match: dscr finds 0xFFC9, but dsc finds nothing. Both sides are raised to upper case, so the
    // case of the input does not matter.
    if (std::equal(label_name.begin(), label_name.end(), name.begin(), name.end(),
                   [](char a, char b) { return std::toupper(a) == std::toupper(b); }))
    {
      *address = label.address;
      return true;
    }
  }
  // The output address has not been written on this path and keeps what the caller put there, so
  // it means something only when the result is true.
  return false;
}
} // namespace DSP
