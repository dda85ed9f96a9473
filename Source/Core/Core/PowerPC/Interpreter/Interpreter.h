/*
 * Declares an interpreter core: loops over slices and blocks, a single-step engine, and static
 * handlers for guest instructions. The handlers share one signature, so each can be held and
 * called as a plain function pointer. They report through shared state instead of a return value:
 * registers, npc, pending exceptions, and the flag EndBlock sets for the block loop. The private
 * part remembers recently fetched instruction cache lines with their decodings, under one context
 * of MSR, HID0 and two epochs.
 */
#pragma once

#include <array>

#include "Common/CommonTypes.h"
#include "Core/PowerPC/CPUCoreBase.h"
#include "Core/PowerPC/MMU.h"
#include "PPCDecode/Gekko.h"

// Only pointers to this type are held here, so the declaration is enough.
struct OpInfo;

namespace Core
{
class System;
}

namespace PowerPC
{
struct PowerPCState;
} // namespace PowerPC

// Executes guest instructions one at a time on the register state. Also the single-instruction
// engine that the other cores fall back to.
class Interpreter : public CPUCoreBase
{
public:
  using Instruction = void (*)(Interpreter& interpreter, UGeckoInstruction inst);

  // Keeps references to all three arguments, which must outlive the interpreter.
  Interpreter(Core::System& system, PowerPC::PowerPCState& ppc_state, PowerPC::MMU& mmu);
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;
  ~Interpreter() override;

  // Resets the block flag, the kept lines and their context; m_last_pc keeps its value.
  void Init() override;
  void Shutdown() override;
  void ClearCache() override;
  // Returns when the CPU is no longer running or when RunSlice reports a stop.
  void Run() override;
  void SingleStep() override;
  const char* GetName() const override;

  // Executes the instruction at pc and returns the cycles charged for it; the caller owns the
  // downcount.
  u32 SingleStepInner();
  // One instruction with the exceptions it left pending delivered, as SingleStep runs it, without
  // the scheduler: for a caller's loop that advances the scheduler once per slice.
  u32 StepInstruction();

  // Runs blocks until the downcount is used up; false when a breakpoint stopped execution.
  bool RunSlice(bool check_breakpoints);
  // Runs the block at pc: its instructions up to the one that ends it (a branch, an exception
  // delivered) or `limit` of them, their cycles taken off the downcount. Returns how many ran.
  u32 RunBlock(u32 limit);

  // These return the live objects, so a write through them is visible to the next instruction.
  Core::System& GetSystem() { return m_system; }
  PowerPC::PowerPCState& GetPPCState() { return m_ppc_state; }
  PowerPC::MMU& GetMMU() { return m_mmu; }
  // Takes effect after the current instruction. RunBlockUpTo clears the flag when a block starts,
  // so a call made between blocks is lost.
  void EndBlock() { m_end_block = true; }
  // While a handler runs, this is still the instruction executed before it, since m_last_pc moves
  // on after the handler returns.
  u32 GetLastPC() const { return m_last_pc; }

  static void RunInterpreterOp(Interpreter& interpreter, UGeckoInstruction inst);
  // SingleStepInner calls the result without a null test, so words that are no instruction need a
  // handler too.
  static Instruction GetInterpreterOp(UGeckoInstruction inst);

  // Logs the registers and panics. It leaves npc alone, so unless the CPU is paused, execution
  // goes on with the following instruction.
  static void unknown_instruction(Interpreter& interpreter, UGeckoInstruction inst);

  // Sub-table dispatchers.
  static void RunTable4(Interpreter& interpreter, UGeckoInstruction inst);
  // Opcode 19 is told apart by a ten-bit extended opcode: bclr is 16, bcctr 528.
  static void RunTable19(Interpreter& interpreter, UGeckoInstruction inst);
  // For arithmetic the overflow bit is the top bit of the ten-bit extended opcode, so add appears
  // at both 266 and 778 (266 + 512).
  static void RunTable31(Interpreter& interpreter, UGeckoInstruction inst);
  // The extended opcode has five bits here, because the five above it hold the frC operand: fmadds
  // is 29 whatever frC is.
  static void RunTable59(Interpreter& interpreter, UGeckoInstruction inst);
  // Opcode 63 mixes both widths: five bits for arithmetic such as fmadd (29), ten for moves such
  // as fmr (72).
  static void RunTable63(Interpreter& interpreter, UGeckoInstruction inst);

  // Branches.
  static void bx(Interpreter& interpreter, UGeckoInstruction inst);
  // BO selects the test: 20 branches always, 12 when the chosen CR bit is set, and 16 decrements
  // CTR and branches while it isn't 0.
  static void bcx(Interpreter& interpreter, UGeckoInstruction inst);
  static void bcctrx(Interpreter& interpreter, UGeckoInstruction inst);
  // With LK set, LR is both the target and the place for the return address, so the target has to
  // be read first.
  static void bclrx(Interpreter& interpreter, UGeckoInstruction inst);
  // The exception saves the address after the sc, so the guest's rfi doesn't repeat the call.
  static void sc(Interpreter& interpreter, UGeckoInstruction inst);
  // Takes MSR back from SRR1 and continues at SRR0. MSR is part of the kept-line context, so a
  // changed value makes the next fetch miss.
  static void rfi(Interpreter& interpreter, UGeckoInstruction inst);

  // Integer.
  static void mulli(Interpreter& interpreter, UGeckoInstruction inst);
  // Immediate minus register. CA means that no borrow occurred: 5 - 3 sets it, 3 - 5 clears it.
  static void subfic(Interpreter& interpreter, UGeckoInstruction inst);
  // Unsigned, with a zero-extended immediate: 0xFFFFFFFF is above 1 here, but below it for cmpi,
  // which sees -1.
  static void cmpli(Interpreter& interpreter, UGeckoInstruction inst);
  static void cmpi(Interpreter& interpreter, UGeckoInstruction inst);
  static void addic(Interpreter& interpreter, UGeckoInstruction inst);
  static void addic_rc(Interpreter& interpreter, UGeckoInstruction inst);
  // An rA field of 0 means the number 0 and not r0, which is how a constant is loaded.
  static void addi(Interpreter& interpreter, UGeckoInstruction inst);
  // A following addi sign-extends its half, so 0x80008000 is built as 0x8001 here and then
  // -0x8000.
  static void addis(Interpreter& interpreter, UGeckoInstruction inst);
  // Inserts under the mask, so rA is a source as well as the target: bits outside the mask keep
  // their value.
  static void rlwimix(Interpreter& interpreter, UGeckoInstruction inst);
  // Bit 0 is the highest. SH 2, MB 0, ME 29 shifts left by two; with MB above ME the mask wraps,
  // so MB 30, ME 1 gives 0xC0000003.
  static void rlwinmx(Interpreter& interpreter, UGeckoInstruction inst);
  static void rlwnmx(Interpreter& interpreter, UGeckoInstruction inst);
  // The immediate is zero-extended and r0 is an ordinary register here, both unlike addi.
  static void ori(Interpreter& interpreter, UGeckoInstruction inst);
  static void oris(Interpreter& interpreter, UGeckoInstruction inst);
  static void xori(Interpreter& interpreter, UGeckoInstruction inst);
  static void xoris(Interpreter& interpreter, UGeckoInstruction inst);
  static void andi_rc(Interpreter& interpreter, UGeckoInstruction inst);
  static void andis_rc(Interpreter& interpreter, UGeckoInstruction inst);
  static void cmp(Interpreter& interpreter, UGeckoInstruction inst);
  static void cmpl(Interpreter& interpreter, UGeckoInstruction inst);
  static void andx(Interpreter& interpreter, UGeckoInstruction inst);
  static void andcx(Interpreter& interpreter, UGeckoInstruction inst);
  static void orx(Interpreter& interpreter, UGeckoInstruction inst);
  static void orcx(Interpreter& interpreter, UGeckoInstruction inst);
  static void norx(Interpreter& interpreter, UGeckoInstruction inst);
  static void nandx(Interpreter& interpreter, UGeckoInstruction inst);
  static void xorx(Interpreter& interpreter, UGeckoInstruction inst);
  static void eqvx(Interpreter& interpreter, UGeckoInstruction inst);
  // An input of 0 gives 32, and 1 gives 31.
  static void cntlzwx(Interpreter& interpreter, UGeckoInstruction inst);
  static void extsbx(Interpreter& interpreter, UGeckoInstruction inst);
  static void extshx(Interpreter& interpreter, UGeckoInstruction inst);
  // Six bits of rB count: amounts from 32 to 63 give 0, whereas a 32-bit C++ shift by them is
  // undefined.
  static void slwx(Interpreter& interpreter, UGeckoInstruction inst);
  static void srwx(Interpreter& interpreter, UGeckoInstruction inst);
  // CA is set only if the source is negative and 1 bits were shifted out: -5 by 1 gives -3 with
  // CA, and adding CA gives -2, the quotient rounded towards zero.
  static void srawx(Interpreter& interpreter, UGeckoInstruction inst);
  static void srawix(Interpreter& interpreter, UGeckoInstruction inst);
  static void tw(Interpreter& interpreter, UGeckoInstruction inst);
  static void twi(Interpreter& interpreter, UGeckoInstruction inst);
  static void addx(Interpreter& interpreter, UGeckoInstruction inst);
  // CA is the carry out of the top bit: 0xFFFFFFFF + 1 gives 0 with CA set, ready for addex to add
  // into the next word.
  static void addcx(Interpreter& interpreter, UGeckoInstruction inst);
  static void addex(Interpreter& interpreter, UGeckoInstruction inst);
  // Adds CA and -1 to rA, so with CA set the value comes out unchanged.
  static void addmex(Interpreter& interpreter, UGeckoInstruction inst);
  static void addzex(Interpreter& interpreter, UGeckoInstruction inst);
  // A zero divisor and 0x80000000 / -1 have no defined quotient on PowerPC, and both are undefined
  // in C++ as well.
  static void divwx(Interpreter& interpreter, UGeckoInstruction inst);
  static void divwux(Interpreter& interpreter, UGeckoInstruction inst);
  // The upper half of the 64-bit product: 0x40000000 * 4 gives 1.
  static void mulhwx(Interpreter& interpreter, UGeckoInstruction inst);
  static void mulhwux(Interpreter& interpreter, UGeckoInstruction inst);
  static void mullwx(Interpreter& interpreter, UGeckoInstruction inst);
  // 0x80000000 has no positive counterpart and negates to itself.
  static void negx(Interpreter& interpreter, UGeckoInstruction inst);
  // Subtracts rA from rB, the reverse of the operand order: rA 3 and rB 10 give 7.
  static void subfx(Interpreter& interpreter, UGeckoInstruction inst);
  static void subfcx(Interpreter& interpreter, UGeckoInstruction inst);
  // Computes ~rA + rB + CA, so the CA of a preceding subfcx carries the borrow into the next word.
  static void subfex(Interpreter& interpreter, UGeckoInstruction inst);
  static void subfmex(Interpreter& interpreter, UGeckoInstruction inst);
  static void subfzex(Interpreter& interpreter, UGeckoInstruction inst);

  // Loads and stores.
  static void lbz(Interpreter& interpreter, UGeckoInstruction inst);
  // Update forms write the effective address back to rA. After a DSI the instruction runs again,
  // so rA must still hold its old value then.
  static void lbzu(Interpreter& interpreter, UGeckoInstruction inst);
  static void lbzx(Interpreter& interpreter, UGeckoInstruction inst);
  static void lbzux(Interpreter& interpreter, UGeckoInstruction inst);
  static void lhz(Interpreter& interpreter, UGeckoInstruction inst);
  static void lhzu(Interpreter& interpreter, UGeckoInstruction inst);
  static void lhzx(Interpreter& interpreter, UGeckoInstruction inst);
  static void lhzux(Interpreter& interpreter, UGeckoInstruction inst);
  // Sign-extends, unlike lhz: 0x8000 becomes 0xFFFF8000.
  static void lha(Interpreter& interpreter, UGeckoInstruction inst);
  static void lhau(Interpreter& interpreter, UGeckoInstruction inst);
  static void lhax(Interpreter& interpreter, UGeckoInstruction inst);
  static void lhaux(Interpreter& interpreter, UGeckoInstruction inst);
  static void lwz(Interpreter& interpreter, UGeckoInstruction inst);
  static void lwzu(Interpreter& interpreter, UGeckoInstruction inst);
  static void lwzx(Interpreter& interpreter, UGeckoInstruction inst);
  static void lwzux(Interpreter& interpreter, UGeckoInstruction inst);
  // Bytes 12 34 in memory give 0x3412.
  static void lhbrx(Interpreter& interpreter, UGeckoInstruction inst);
  static void lwbrx(Interpreter& interpreter, UGeckoInstruction inst);
  static void stb(Interpreter& interpreter, UGeckoInstruction inst);
  static void stbu(Interpreter& interpreter, UGeckoInstruction inst);
  static void stbx(Interpreter& interpreter, UGeckoInstruction inst);
  static void stbux(Interpreter& interpreter, UGeckoInstruction inst);
  static void sth(Interpreter& interpreter, UGeckoInstruction inst);
  static void sthu(Interpreter& interpreter, UGeckoInstruction inst);
  static void sthx(Interpreter& interpreter, UGeckoInstruction inst);
  static void sthux(Interpreter& interpreter, UGeckoInstruction inst);
  static void stw(Interpreter& interpreter, UGeckoInstruction inst);
  // With the same register as source and base, the old value is stored: stwu r1,-16(r1) leaves the
  // previous stack pointer at the new one.
  static void stwu(Interpreter& interpreter, UGeckoInstruction inst);
  static void stwx(Interpreter& interpreter, UGeckoInstruction inst);
  static void stwux(Interpreter& interpreter, UGeckoInstruction inst);
  static void sthbrx(Interpreter& interpreter, UGeckoInstruction inst);
  static void stwbrx(Interpreter& interpreter, UGeckoInstruction inst);
  // Loads rD up to r31, one word each: rD 29 moves three words.
  static void lmw(Interpreter& interpreter, UGeckoInstruction inst);
  static void stmw(Interpreter& interpreter, UGeckoInstruction inst);
  // A byte count of 0 means 32. Registers fill from their high byte, and r31 is followed by r0.
  static void lswi(Interpreter& interpreter, UGeckoInstruction inst);
  // The byte count comes from XER, and here 0 moves nothing.
  static void lswx(Interpreter& interpreter, UGeckoInstruction inst);
  static void stswi(Interpreter& interpreter, UGeckoInstruction inst);
  static void stswx(Interpreter& interpreter, UGeckoInstruction inst);
  static void lwarx(Interpreter& interpreter, UGeckoInstruction inst);
  // Stores only while the reservation made by lwarx stands and reports success in the EQ bit of
  // CR0; the reservation is gone either way.
  static void stwcxd(Interpreter& interpreter, UGeckoInstruction inst);
  // Widens the single to double format: 0x3F800000 becomes 0x3FF0000000000000.
  static void lfs(Interpreter& interpreter, UGeckoInstruction inst);
  static void lfsu(Interpreter& interpreter, UGeckoInstruction inst);
  static void lfsx(Interpreter& interpreter, UGeckoInstruction inst);
  static void lfsux(Interpreter& interpreter, UGeckoInstruction inst);
  // Moves all 64 bits without conversion.
  static void lfd(Interpreter& interpreter, UGeckoInstruction inst);
  static void lfdu(Interpreter& interpreter, UGeckoInstruction inst);
  static void lfdx(Interpreter& interpreter, UGeckoInstruction inst);
  static void lfdux(Interpreter& interpreter, UGeckoInstruction inst);
  static void stfs(Interpreter& interpreter, UGeckoInstruction inst);
  static void stfsu(Interpreter& interpreter, UGeckoInstruction inst);
  static void stfsx(Interpreter& interpreter, UGeckoInstruction inst);
  static void stfsux(Interpreter& interpreter, UGeckoInstruction inst);
  static void stfd(Interpreter& interpreter, UGeckoInstruction inst);
  static void stfdu(Interpreter& interpreter, UGeckoInstruction inst);
  static void stfdx(Interpreter& interpreter, UGeckoInstruction inst);
  static void stfdux(Interpreter& interpreter, UGeckoInstruction inst);
  // Stores the low word of the register as it is, which is where fctiwx leaves its integer.
  static void stfiwx(Interpreter& interpreter, UGeckoInstruction inst);
  static void eciwx(Interpreter& interpreter, UGeckoInstruction inst);
  static void ecowx(Interpreter& interpreter, UGeckoInstruction inst);
  static void dcba(Interpreter& interpreter, UGeckoInstruction inst);
  static void dcbf(Interpreter& interpreter, UGeckoInstruction inst);
  // Discards the line, so modified data in it is lost, whereas dcbf writes it back first.
  // Privileged for that reason.
  static void dcbi(Interpreter& interpreter, UGeckoInstruction inst);
  static void dcbst(Interpreter& interpreter, UGeckoInstruction inst);
  static void dcbt(Interpreter& interpreter, UGeckoInstruction inst);
  static void dcbtst(Interpreter& interpreter, UGeckoInstruction inst);
  // Works on the whole 32-byte line around the address: 0x80001234 clears 0x80001220 to
  // 0x8000123F.
  static void dcbz(Interpreter& interpreter, UGeckoInstruction inst);
  static void dcbz_l(Interpreter& interpreter, UGeckoInstruction inst);
  // dcbz (and, locked, dcbz_l) on an effective address; compiled code calls it too.
  static void ZeroDataCacheLine(Interpreter& interpreter, u32 ea, bool locked);
  // Kept lines notice an invalidation only through the instruction cache epoch.
  static void icbi(Interpreter& interpreter, UGeckoInstruction inst);

  // System registers and the condition register.
  static void mcrfs(Interpreter& interpreter, UGeckoInstruction inst);
  static void mffsx(Interpreter& interpreter, UGeckoInstruction inst);
  static void mtfsb0x(Interpreter& interpreter, UGeckoInstruction inst);
  static void mtfsb1x(Interpreter& interpreter, UGeckoInstruction inst);
  static void mtfsfix(Interpreter& interpreter, UGeckoInstruction inst);
  // Each FM bit selects one four-bit field of FPSCR; the lowest selects the field with the
  // rounding mode.
  static void mtfsfx(Interpreter& interpreter, UGeckoInstruction inst);
  // Moves the top four bits of XER into a CR field and clears them in XER.
  static void mcrxr(Interpreter& interpreter, UGeckoInstruction inst);
  static void mfcr(Interpreter& interpreter, UGeckoInstruction inst);
  static void mfmsr(Interpreter& interpreter, UGeckoInstruction inst);
  static void mfsr(Interpreter& interpreter, UGeckoInstruction inst);
  // The top four bits of rB select the segment register: 0x80000000 reads number 8.
  static void mfsrin(Interpreter& interpreter, UGeckoInstruction inst);
  // Can change translation and unmask an interrupt that is already pending; a new MSR value also
  // makes FindKeptLine miss.
  static void mtmsr(Interpreter& interpreter, UGeckoInstruction inst);
  static void mtsr(Interpreter& interpreter, UGeckoInstruction inst);
  static void mtsrin(Interpreter& interpreter, UGeckoInstruction inst);
  // The instruction holds the register number with its two five-bit halves exchanged: LR, number
  // 8, is encoded as 0x100.
  static void mfspr(Interpreter& interpreter, UGeckoInstruction inst);
  static void mtspr(Interpreter& interpreter, UGeckoInstruction inst);
  // Each CRM bit selects one CR field, the highest bit CR0: 0x80 replaces the bits under
  // 0xF0000000.
  static void mtcrf(Interpreter& interpreter, UGeckoInstruction inst);
  static void crand(Interpreter& interpreter, UGeckoInstruction inst);
  static void crandc(Interpreter& interpreter, UGeckoInstruction inst);
  static void creqv(Interpreter& interpreter, UGeckoInstruction inst);
  static void crnand(Interpreter& interpreter, UGeckoInstruction inst);
  static void crnor(Interpreter& interpreter, UGeckoInstruction inst);
  static void cror(Interpreter& interpreter, UGeckoInstruction inst);
  static void crorc(Interpreter& interpreter, UGeckoInstruction inst);
  // With the same bit as both sources the result is 0, the usual way to clear a CR bit; creqv sets
  // one likewise.
  static void crxor(Interpreter& interpreter, UGeckoInstruction inst);
  static void mcrf(Interpreter& interpreter, UGeckoInstruction inst);
  static void isync(Interpreter& interpreter, UGeckoInstruction inst);
  static void sync(Interpreter& interpreter, UGeckoInstruction inst);
  static void eieio(Interpreter& interpreter, UGeckoInstruction inst);
  static void tlbie(Interpreter& interpreter, UGeckoInstruction inst);
  static void tlbsync(Interpreter& interpreter, UGeckoInstruction inst);

  // Floating point.
  static void fdivsx(Interpreter& interpreter, UGeckoInstruction inst);
  static void fsubsx(Interpreter& interpreter, UGeckoInstruction inst);
  static void faddsx(Interpreter& interpreter, UGeckoInstruction inst);
  static void fresx(Interpreter& interpreter, UGeckoInstruction inst);
  // The factors are frA and frC; frB takes no part.
  static void fmulsx(Interpreter& interpreter, UGeckoInstruction inst);
  static void fmsubsx(Interpreter& interpreter, UGeckoInstruction inst);
  // Computes A * C + B with a single rounding; a separate multiply and add would round twice.
  static void fmaddsx(Interpreter& interpreter, UGeckoInstruction inst);
  static void fnmsubsx(Interpreter& interpreter, UGeckoInstruction inst);
  static void fnmaddsx(Interpreter& interpreter, UGeckoInstruction inst);
  static void fdivx(Interpreter& interpreter, UGeckoInstruction inst);
  static void fsubx(Interpreter& interpreter, UGeckoInstruction inst);
  static void faddx(Interpreter& interpreter, UGeckoInstruction inst);
  // Picks C when A is at least 0 and B otherwise. -0 counts as 0, and a NaN picks B.
  static void fselx(Interpreter& interpreter, UGeckoInstruction inst);
  static void fmulx(Interpreter& interpreter, UGeckoInstruction inst);
  static void frsqrtex(Interpreter& interpreter, UGeckoInstruction inst);
  static void fmsubx(Interpreter& interpreter, UGeckoInstruction inst);
  static void fmaddx(Interpreter& interpreter, UGeckoInstruction inst);
  static void fnmsubx(Interpreter& interpreter, UGeckoInstruction inst);
  static void fnmaddx(Interpreter& interpreter, UGeckoInstruction inst);
  static void fcmpu(Interpreter& interpreter, UGeckoInstruction inst);
  static void frspx(Interpreter& interpreter, UGeckoInstruction inst);
  // Rounds by the FPSCR mode, so 2.7 gives 3 in round-to-nearest, while fctiwzx gives 2. Values
  // out of range saturate.
  static void fctiwx(Interpreter& interpreter, UGeckoInstruction inst);
  static void fctiwzx(Interpreter& interpreter, UGeckoInstruction inst);
  // Orders like fcmpu, but a quiet NaN is also flagged as an invalid operation.
  static void fcmpo(Interpreter& interpreter, UGeckoInstruction inst);
  // Flips the sign bit only, even of a NaN.
  static void fnegx(Interpreter& interpreter, UGeckoInstruction inst);
  static void fmrx(Interpreter& interpreter, UGeckoInstruction inst);
  static void fnabsx(Interpreter& interpreter, UGeckoInstruction inst);
  static void fabsx(Interpreter& interpreter, UGeckoInstruction inst);

  // Paired singles.
  static void ps_sum0(Interpreter& interpreter, UGeckoInstruction inst);
  // The sum A0 + B1 goes to the second half and C0 to the first; ps_sum0 puts the sum first and C1
  // second.
  static void ps_sum1(Interpreter& interpreter, UGeckoInstruction inst);
  // Multiplies both halves of A by the first half of C; ps_muls1 takes the second.
  static void ps_muls0(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_muls1(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_madds0(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_madds1(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_div(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_sub(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_add(Interpreter& interpreter, UGeckoInstruction inst);
  // Chooses for each half separately, so the result may mix B and C.
  static void ps_sel(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_res(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_mul(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_rsqrte(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_msub(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_madd(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_nmsub(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_nmadd(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_cmpu0(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_cmpo0(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_neg(Interpreter& interpreter, UGeckoInstruction inst);
  // Compares the second halves, where ps_cmpu0 compares the first.
  static void ps_cmpu1(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_mr(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_cmpo1(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_nabs(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_abs(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_merge00(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_merge01(Interpreter& interpreter, UGeckoInstruction inst);
  // Takes A1 and B0, so naming one register three times swaps its halves. Both inputs must be read
  // before the target is written.
  static void ps_merge10(Interpreter& interpreter, UGeckoInstruction inst);
  static void ps_merge11(Interpreter& interpreter, UGeckoInstruction inst);

  // Quantised loads and stores.
  static void psq_l(Interpreter& interpreter, UGeckoInstruction inst);
  // The selected GQR gives type and scale: an unsigned byte 128 with scale 8 loads as 0.5. With W
  // set, one value is loaded and the second half becomes 1.0.
  static void psq_lu(Interpreter& interpreter, UGeckoInstruction inst);
  // Scales and then clamps to the type: 300 stored as an unsigned byte with scale 0 becomes 255.
  static void psq_st(Interpreter& interpreter, UGeckoInstruction inst);
  static void psq_stu(Interpreter& interpreter, UGeckoInstruction inst);
  static void psq_lx(Interpreter& interpreter, UGeckoInstruction inst);
  static void psq_stx(Interpreter& interpreter, UGeckoInstruction inst);
  static void psq_lux(Interpreter& interpreter, UGeckoInstruction inst);
  static void psq_stux(Interpreter& interpreter, UGeckoInstruction inst);

private:
  // Instruction-cache lines fetches hit, kept by the bits of their address above the line, with
  // their words decoded so far (null: not yet). All hold for one MSR, HID0, instruction cache
  // epoch and instruction BAT epoch; any change of these drops them all.
  struct KeptLine
  {
    // 1 marks an empty entry; otherwise this is the value an aligned pc has with bits 0x1C
    // cleared.
    u32 address = 1;
    // Borrowed storage in guest byte order, read only after FindKeptLine has matched the context.
    const u8* data = nullptr;
    std::array<const OpInfo*, 8> info{};
    // Meaningful only where info at the same index is set.
    std::array<Instruction, 8> op{};
  };
  // RunBlock's loop; with breakpoints checked before each instruction, `limit` stays unused and
  // a hit returns false before the instruction runs.
  template <bool check_breakpoints> bool RunBlockUpTo(u32 limit, u32& ran);
  // In problem state: records a privileged-instruction program exception and returns true.
  bool IsPrivilegedFault();
  // The kept line a fetch at pc may read, or null.
  KeptLine* FindKeptLine(u32 pc);
  // A fetch that found no kept line: through the MMU, keeping the line when it may.
  KeptLine* FetchAndKeep(u32 pc);
  void DropKeptLines();

  Core::System& m_system;
  PowerPC::PowerPCState& m_ppc_state;
  PowerPC::MMU& m_mmu;

  // The word being executed; 0 also stands for a failed fetch.
  UGeckoInstruction m_prev_inst{};
  // With 32 bytes to a line the table spans 1 KiB, and addresses 0x400 apart compete for one
  // entry.
  static constexpr u32 kKeptLines = 32;
  std::array<KeptLine, kKeptLines> m_kept_lines{};
  // Only msr, hid0 and the two epochs are compared; address and data are left over from the fetch
  // that set it.
  PowerPC::FetchLine m_kept_context;
  u32 m_last_pc = 0;
  bool m_end_block = false;
};
