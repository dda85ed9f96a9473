#pragma once

#include "Common/CommonTypes.h"

#include "Core/DSP/DSPInterpreter.h"

namespace DSP::Interpreter
{
// The dispatch tables, filled by Interpreter::BuildDispatchTables.
Interpreter::Handler GetOpHandler(u16 opc);
Interpreter::Handler GetExtOpHandler(u8 code);
} // namespace DSP::Interpreter

// Instruction handlers; each takes the instruction word with pc already past it.
namespace DSP::Interpreter::Ops
{
// Loads, stores and address registers.
void Lri(Interpreter& i, u16 opc);
void Lris(Interpreter& i, u16 opc);
void Mrr(Interpreter& i, u16 opc);
void Lr(Interpreter& i, u16 opc);
void Sr(Interpreter& i, u16 opc);
void Si(Interpreter& i, u16 opc);
// The LRR, SRR and ILRR families differ only in how they move the address register after the
// access: not at all, down, up, or by its index register.
enum class Modify
{
  None,
  Down,
  Up,
  Index,
};
template <Modify modify> void LoadThroughAR(Interpreter& i, u16 opc);
template <Modify modify> void StoreThroughAR(Interpreter& i, u16 opc);
template <Modify modify> void LoadInstructionWord(Interpreter& i, u16 opc);
void Lrs(Interpreter& i, u16 opc);
void Srs(Interpreter& i, u16 opc);
void Srsh(Interpreter& i, u16 opc);
void Dar(Interpreter& i, u16 opc);
void Iar(Interpreter& i, u16 opc);
void Subarn(Interpreter& i, u16 opc);
void Addarn(Interpreter& i, u16 opc);
void Sbset(Interpreter& i, u16 opc);
void Sbclr(Interpreter& i, u16 opc);
void Nop(Interpreter& i, u16 opc);
void Nx(Interpreter& i, u16 opc);

// Arithmetic, logic, shifts and accumulator moves.
void Add(Interpreter& i, u16 opc);
void Addax(Interpreter& i, u16 opc);
void Addaxl(Interpreter& i, u16 opc);
void Addi(Interpreter& i, u16 opc);
void Addis(Interpreter& i, u16 opc);
void Addp(Interpreter& i, u16 opc);
void Addr(Interpreter& i, u16 opc);
void Inc(Interpreter& i, u16 opc);
void Incm(Interpreter& i, u16 opc);
void Sub(Interpreter& i, u16 opc);
void Subax(Interpreter& i, u16 opc);
void Subp(Interpreter& i, u16 opc);
void Subr(Interpreter& i, u16 opc);
void Dec(Interpreter& i, u16 opc);
void Decm(Interpreter& i, u16 opc);
void Neg(Interpreter& i, u16 opc);
void Addpaxz(Interpreter& i, u16 opc);
void Cmp(Interpreter& i, u16 opc);
void Cmpaxh(Interpreter& i, u16 opc);
void Cmpi(Interpreter& i, u16 opc);
void Cmpis(Interpreter& i, u16 opc);
void Tst(Interpreter& i, u16 opc);
void Tstaxh(Interpreter& i, u16 opc);
void Tstprod(Interpreter& i, u16 opc);
void Clr(Interpreter& i, u16 opc);
void Clrl(Interpreter& i, u16 opc);
void Abs(Interpreter& i, u16 opc);
void Mov(Interpreter& i, u16 opc);
void Movax(Interpreter& i, u16 opc);
void Movr(Interpreter& i, u16 opc);
void Movp(Interpreter& i, u16 opc);
void Movnp(Interpreter& i, u16 opc);
void Movpz(Interpreter& i, u16 opc);
void Andr(Interpreter& i, u16 opc);
void Orr(Interpreter& i, u16 opc);
void Xorr(Interpreter& i, u16 opc);
void Andc(Interpreter& i, u16 opc);
void Orc(Interpreter& i, u16 opc);
void Xorc(Interpreter& i, u16 opc);
void Not(Interpreter& i, u16 opc);
void Andi(Interpreter& i, u16 opc);
void Ori(Interpreter& i, u16 opc);
void Xori(Interpreter& i, u16 opc);
void Andf(Interpreter& i, u16 opc);
void Andcf(Interpreter& i, u16 opc);
void Lsl(Interpreter& i, u16 opc);
void Lsr(Interpreter& i, u16 opc);
void Asr(Interpreter& i, u16 opc);
void Lsl16(Interpreter& i, u16 opc);
void Lsr16(Interpreter& i, u16 opc);
void Asr16(Interpreter& i, u16 opc);
void Lsrn(Interpreter& i, u16 opc);
void Asrn(Interpreter& i, u16 opc);
void Lsrnr(Interpreter& i, u16 opc);
void Asrnr(Interpreter& i, u16 opc);
void Lsrnrx(Interpreter& i, u16 opc);
void Asrnrx(Interpreter& i, u16 opc);

// Multiplies; the accumulating forms of a family share one handler (the opcode picks add,
// move or move rounded), as do MADD/MSUB and the mode instructions.
void Mul(Interpreter& i, u16 opc);
void MulAccumulate(Interpreter& i, u16 opc);
void Mulx(Interpreter& i, u16 opc);
void MulxAccumulate(Interpreter& i, u16 opc);
void Mulc(Interpreter& i, u16 opc);
void MulcAccumulate(Interpreter& i, u16 opc);
void Mulaxh(Interpreter& i, u16 opc);
void Madd(Interpreter& i, u16 opc);
void Maddc(Interpreter& i, u16 opc);
void Maddx(Interpreter& i, u16 opc);
void Clrp(Interpreter& i, u16 opc);
void SetMode(Interpreter& i, u16 opc);

// Flow.
void Jcc(Interpreter& i, u16 opc);
void Jmprcc(Interpreter& i, u16 opc);
void Call(Interpreter& i, u16 opc);
void Callr(Interpreter& i, u16 opc);
void Ret(Interpreter& i, u16 opc);
void Rti(Interpreter& i, u16 opc);
void Ifcc(Interpreter& i, u16 opc);
void Halt(Interpreter& i, u16 opc);
void Loop(Interpreter& i, u16 opc);
void Loopi(Interpreter& i, u16 opc);
void Bloop(Interpreter& i, u16 opc);
void Bloopi(Interpreter& i, u16 opc);

// Extension operations: sources now, register results through the write-back log.
void ExtNone(Interpreter& i, u16 opc);
void ExtDr(Interpreter& i, u16 opc);
void ExtIr(Interpreter& i, u16 opc);
void ExtNr(Interpreter& i, u16 opc);
void ExtMv(Interpreter& i, u16 opc);
// S and SN; L and LN; the LS/SL family; LD and LDAX, each with its address-update variants.
void ExtStore(Interpreter& i, u16 opc);
void ExtLoad(Interpreter& i, u16 opc);
void ExtLoadStore(Interpreter& i, u16 opc);
void ExtLoadDual(Interpreter& i, u16 opc);
void ExtLoadAX(Interpreter& i, u16 opc);
} // namespace DSP::Interpreter::Ops
