/*
 * Maps instruction words and extension codes to the functions that execute them. Two lists of
 * opcode and mask rows describe the encodings, and BuildDispatchTables expands them once into flat
 * arrays with an entry for every possible word and every possible extension byte. The two getters
 * then need just an array index per instruction, with no search or decoding. The arrays are shared
 * by all interpreters in the process and must be built before either getter is used.
 */
#include "Core/DSP/DSPIntTables.h"

#include <array>
#include <mutex>

#include "Core/DSP/DSPInterpreter.h"
#include "Core/DSP/DSPTables.h"

namespace DSP::Interpreter
{
namespace
{
// One encoding: a word belongs to the row when the word ANDed with mask equals opcode. The opcode
// must have no bits set outside the mask, or the row can never match. For instance, 0x0295 &
// 0xFFF0 is 0x0290, which selects Jcc, and the handler then takes the remaining 5 as its
// condition.
struct InterpreterOpInfo
{
  u16 opcode;
  // Clear bits are operand fields that the handler decodes itself. The mask 0xE700 on Mulc leaves
  // bits 12 and 11 free for register selection and the low byte free for the extension operation.
  // A mask that is too loose would capture words of neighbouring instructions.
  u16 mask;
  Interpreter::Handler handler;
};

// The main rows; each condition-coded family is one row.
constexpr InterpreterOpInfo s_opcodes[] = {
    {0x0000, 0xFFFC, Ops::Nop},
    {0x0004, 0xFFFC, Ops::Dar},
    {0x0008, 0xFFFC, Ops::Iar},
    {0x000C, 0xFFFC, Ops::Subarn},
    {0x0010, 0xFFF0, Ops::Addarn},
    {0x0021, 0xFFFF, Ops::Halt},
    {0x02D0, 0xFFF0, Ops::Ret},
    {0x02F0, 0xFFF0, Ops::Rti},
    {0x02B0, 0xFFF0, Ops::Call},
    {0x0270, 0xFFF0, Ops::Ifcc},
    {0x0290, 0xFFF0, Ops::Jcc},
    {0x1700, 0xFF10, Ops::Jmprcc},
    {0x1710, 0xFF10, Ops::Callr},
    {0x1200, 0xFF00, Ops::Sbclr},
    {0x1300, 0xFF00, Ops::Sbset},
    {0x0080, 0xFFE0, Ops::Lri},
    {0x00C0, 0xFFE0, Ops::Lr},
    {0x00E0, 0xFFE0, Ops::Sr},
    {0x1C00, 0xFC00, Ops::Mrr},
    {0x1600, 0xFF00, Ops::Si},
    {0x0800, 0xF800, Ops::Lris},
    {0x0210, 0xFEFC, Ops::LoadInstructionWord<Ops::Modify::None>},
    {0x0214, 0xFEFC, Ops::LoadInstructionWord<Ops::Modify::Down>},
    {0x0218, 0xFEFC, Ops::LoadInstructionWord<Ops::Modify::Up>},
    {0x021C, 0xFEFC, Ops::LoadInstructionWord<Ops::Modify::Index>},
    {0x0040, 0xFFE0, Ops::Loop},
    {0x0060, 0xFFE0, Ops::Bloop},
    {0x1000, 0xFF00, Ops::Loopi},
    {0x1100, 0xFF00, Ops::Bloopi},
    {0x1800, 0xFF80, Ops::LoadThroughAR<Ops::Modify::None>},
    {0x1880, 0xFF80, Ops::LoadThroughAR<Ops::Modify::Down>},
    {0x1900, 0xFF80, Ops::LoadThroughAR<Ops::Modify::Up>},
    {0x1980, 0xFF80, Ops::LoadThroughAR<Ops::Modify::Index>},
    {0x1A00, 0xFF80, Ops::StoreThroughAR<Ops::Modify::None>},
    {0x1A80, 0xFF80, Ops::StoreThroughAR<Ops::Modify::Down>},
    {0x1B00, 0xFF80, Ops::StoreThroughAR<Ops::Modify::Up>},
    {0x1B80, 0xFF80, Ops::StoreThroughAR<Ops::Modify::Index>},
    {0x2000, 0xF800, Ops::Lrs},
    {0x2800, 0xFE00, Ops::Srsh},
    {0x2C00, 0xFC00, Ops::Srs},
    {0x8000, 0xF700, Ops::Nx},
    {0x9000, 0xF700, Ops::Mul},
    {0x9200, 0xF600, Ops::MulAccumulate},
    {0x9400, 0xF600, Ops::MulAccumulate},
    {0x9600, 0xF600, Ops::MulAccumulate},
    {0xA000, 0xE700, Ops::Mulx},
    {0xA200, 0xE600, Ops::MulxAccumulate},
    {0xA400, 0xE600, Ops::MulxAccumulate},
    {0xA600, 0xE600, Ops::MulxAccumulate},
    {0xC000, 0xE700, Ops::Mulc},
    {0xC200, 0xE600, Ops::MulcAccumulate},
    {0xC400, 0xE600, Ops::MulcAccumulate},
    {0xC600, 0xE600, Ops::MulcAccumulate},
    {0x8300, 0xFF00, Ops::Mulaxh},
    {0xF200, 0xFE00, Ops::Madd},
    {0xF600, 0xFE00, Ops::Madd},
    {0xE800, 0xFC00, Ops::Maddc},
    {0xEC00, 0xFC00, Ops::Maddc},
    {0xE000, 0xFC00, Ops::Maddx},
    {0xE400, 0xFC00, Ops::Maddx},
    {0x8400, 0xFF00, Ops::Clrp},
    {0x8A00, 0xFF00, Ops::SetMode},
    {0x8B00, 0xFF00, Ops::SetMode},
    {0x8C00, 0xFF00, Ops::SetMode},
    {0x8D00, 0xFF00, Ops::SetMode},
    {0x8E00, 0xFF00, Ops::SetMode},
    {0x8F00, 0xFF00, Ops::SetMode},
    {0x4C00, 0xFE00, Ops::Add},
    {0x4800, 0xFC00, Ops::Addax},
    {0x7000, 0xFC00, Ops::Addaxl},
    {0x0200, 0xFEFF, Ops::Addi},
    {0x0400, 0xFE00, Ops::Addis},
    {0x4E00, 0xFE00, Ops::Addp},
    {0x4000, 0xF800, Ops::Addr},
    {0x7600, 0xFE00, Ops::Inc},
    {0x7400, 0xFE00, Ops::Incm},
    {0x5C00, 0xFE00, Ops::Sub},
    {0x5800, 0xFC00, Ops::Subax},
    {0x5E00, 0xFE00, Ops::Subp},
    {0x5000, 0xF800, Ops::Subr},
    {0x7A00, 0xFE00, Ops::Dec},
    {0x7800, 0xFE00, Ops::Decm},
    {0x7C00, 0xFE00, Ops::Neg},
    {0xF800, 0xFC00, Ops::Addpaxz},
    {0x8200, 0xFF00, Ops::Cmp},
    {0xC100, 0xE700, Ops::Cmpaxh},
    {0x0280, 0xFEFF, Ops::Cmpi},
    {0x0600, 0xFE00, Ops::Cmpis},
    {0xB100, 0xF700, Ops::Tst},
    {0x8600, 0xFE00, Ops::Tstaxh},
    {0x8500, 0xFF00, Ops::Tstprod},
    {0x8100, 0xF700, Ops::Clr},
    {0xFC00, 0xFE00, Ops::Clrl},
    {0xA100, 0xF700, Ops::Abs},
    {0x6C00, 0xFE00, Ops::Mov},
    {0x6800, 0xFC00, Ops::Movax},
    {0x6000, 0xF800, Ops::Movr},
    {0x6E00, 0xFE00, Ops::Movp},
    {0x7E00, 0xFE00, Ops::Movnp},
    {0xFE00, 0xFE00, Ops::Movpz},
    {0x3400, 0xFC80, Ops::Andr},
    {0x3800, 0xFC80, Ops::Orr},
    {0x3000, 0xFC80, Ops::Xorr},
    {0x3C00, 0xFE80, Ops::Andc},
    {0x3E00, 0xFE80, Ops::Orc},
    {0x3080, 0xFE80, Ops::Xorc},
    {0x3280, 0xFE80, Ops::Not},
    {0x0240, 0xFEFF, Ops::Andi},
    {0x0260, 0xFEFF, Ops::Ori},
    {0x0220, 0xFEFF, Ops::Xori},
    {0x02A0, 0xFEFF, Ops::Andf},
    {0x02C0, 0xFEFF, Ops::Andcf},
    {0x1400, 0xFEC0, Ops::Lsl},
    {0x1480, 0xFEC0, Ops::Lsl},
    {0x1440, 0xFEC0, Ops::Lsr},
    {0x14C0, 0xFEC0, Ops::Asr},
    {0xF000, 0xFE00, Ops::Lsl16},
    {0xF400, 0xFE00, Ops::Lsr16},
    {0x9100, 0xF700, Ops::Asr16},
    {0x02CA, 0xFFFF, Ops::Lsrn},
    {0x02CB, 0xFFFF, Ops::Asrn},
    {0x3C80, 0xFE80, Ops::Lsrnr},
    {0x3E80, 0xFE80, Ops::Asrnr},
    {0x3480, 0xFC80, Ops::Lsrnrx},
    {0x3880, 0xFC80, Ops::Asrnrx},
};

// In the order of the extension templates, so that LDAX wins over LD.
constexpr InterpreterOpInfo s_opcodes_ext[] = {
    {0x0000, 0x00FC, Ops::ExtNone},      {0x0004, 0x00FC, Ops::ExtDr},
    {0x0008, 0x00FC, Ops::ExtIr},        {0x000C, 0x00FC, Ops::ExtNr},
    {0x0010, 0x00F0, Ops::ExtMv},        {0x0020, 0x00E4, Ops::ExtStore},
    {0x0024, 0x00E4, Ops::ExtStore},     {0x0040, 0x00C4, Ops::ExtLoad},
    {0x0044, 0x00C4, Ops::ExtLoad},      {0x0080, 0x00CE, Ops::ExtLoadStore},
    {0x0082, 0x00CE, Ops::ExtLoadStore}, {0x0084, 0x00CE, Ops::ExtLoadStore},
    {0x0086, 0x00CE, Ops::ExtLoadStore}, {0x0088, 0x00CE, Ops::ExtLoadStore},
    {0x008A, 0x00CE, Ops::ExtLoadStore}, {0x008C, 0x00CE, Ops::ExtLoadStore},
    {0x008E, 0x00CE, Ops::ExtLoadStore}, {0x00C3, 0x00CF, Ops::ExtLoadAX},
    {0x00C7, 0x00CF, Ops::ExtLoadAX},    {0x00CB, 0x00CF, Ops::ExtLoadAX},
    {0x00CF, 0x00CF, Ops::ExtLoadAX},    {0x00C0, 0x00CC, Ops::ExtLoadDual},
    {0x00C4, 0x00CC, Ops::ExtLoadDual},  {0x00C8, 0x00CC, Ops::ExtLoadDual},
    {0x00CC, 0x00CC, Ops::ExtLoadDual},
};

// Searches the rows in order and takes the first match, so where two rows overlap the more
// specific one must come earlier. Extension code 0xC3 matches both the 0x00CF row of ExtLoadAX and
// the 0x00CC row of ExtLoadDual, and gets ExtLoadAX because that row is listed first. The row
// count is deduced from the array, so adding a row needs no other change.
template <std::size_t N>
Interpreter::Handler FindHandler(const InterpreterOpInfo (&rows)[N], u16 value)
{
  for (const InterpreterOpInfo& row : rows)
  {
    if ((value & row.mask) == row.opcode)
      return row.handler;
  }
  // Null means that no row matched; BuildDispatchTables replaces it with a default handler, so
  // callers of a built table do not receive null.
  return nullptr;
}

// One entry for each 16-bit word. Having static storage, both arrays start out as null pointers,
// so a handler fetched before the build could not be called.
std::array<Interpreter::Handler, 0x10000> s_op_table;
std::array<Interpreter::Handler, 0x100> s_ext_op_table;
// Records that the build has run; it is shared, like the arrays it guards.
std::once_flag s_tables_built;
} // namespace

// May be called by every interpreter that is created. The first call fills both arrays, later
// calls return at once, and a call made on another thread during the build waits until it is
// complete. The linear search runs once per table entry here, so its cost is not paid again during
// execution.
void Interpreter::BuildDispatchTables()
{
  std::call_once(s_tables_built,
                 []
                 {
                   // The counter is wider than 16 bits on purpose: a u16 would wrap from 0xFFFF to
                   // 0 and the loop would never end.
                   for (std::size_t w = 0; w < s_op_table.size(); ++w)
                   {
                     const u16 word = static_cast<u16>(w);
                     const Handler handler = FindHandler(s_opcodes, word);
                     // Words with no instruction are the NOP handler's to report.
                     s_op_table[w] = handler != nullptr ? handler : Ops::Nop;
                   }
                   for (std::size_t b = 0; b < s_ext_op_table.size(); ++b)
                   {
                     // Only the low byte is looked up, which is why the extension rows have masks
                     // that fit in 0x00FF.
                     const Handler handler = FindHandler(s_opcodes_ext, static_cast<u16>(b));
                     s_ext_op_table[b] = handler != nullptr ? handler : Ops::ExtNone;
                   }
                 });
}

// Takes the complete instruction word, operand bits included. Every u16 value is a valid index
// into the 0x10000 entries, so no range check is needed.
Interpreter::Handler GetOpHandler(u16 opc)
{
  return s_op_table[opc];
}

// Takes only the extension code, whose u8 type keeps it within the 0x100 entries. The caller has
// to extract that code from the instruction word first.
Interpreter::Handler GetExtOpHandler(u8 code)
{
  return s_ext_op_table[code];
}
} // namespace DSP::Interpreter
