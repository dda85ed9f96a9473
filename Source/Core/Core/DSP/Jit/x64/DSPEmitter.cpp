/*
 * Translates DSP instruction words into x64 code, one block per start address, and runs it.
 * RunCycles enters the generated dispatcher, which jumps through m_block_entries by pc; an address
 * without a block leads to the compile stub, which compiles one and returns a charge of 0, so that
 * the dispatcher looks the address up again. A block leaves with its cycle charge in AX, or jumps
 * straight to another block's link entry while enough cycles remain. RunCycles wipes the code
 * space only after the generated code has returned, because a running block still needs its own
 * bytes.
 */
#include "Core/DSP/Jit/x64/DSPEmitter.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/x64/x64ABI.h"
#include "Core/Config/MainSettings.h"
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPIntTables.h"
#include "Core/DSP/DSPInterpreter.h"
#include "Core/DSP/DSPTables.h"

using namespace Common;

namespace DSP::JIT::x64
{
namespace
{
// Ties an instruction template to the method that emits it. kEmitterRows and kExtEmitterRows must
// equal a template's opcode and mask exactly; kFlowRows need only agree on the bits the row fixes.
struct EmitterRow
{
  u16 opcode;
  u16 mask;
  DSPEmitter::EmitterFunction emitter;
};

// Rows keyed like the instruction templates; a word whose template has no row here runs in
// the interpreter.
constexpr std::array kEmitterRows = {
    EmitterRow{0x0000, 0xFFFC, &DSPEmitter::nop},
    EmitterRow{0x0021, 0xFFFF, &DSPEmitter::halt},
    EmitterRow{0x0040, 0xFFE0, &DSPEmitter::loop},
    EmitterRow{0x1000, 0xFF00, &DSPEmitter::loopi},
    EmitterRow{0x0060, 0xFFE0, &DSPEmitter::bloop},
    EmitterRow{0x1100, 0xFF00, &DSPEmitter::bloopi},
    EmitterRow{0x0080, 0xFFE0, &DSPEmitter::lri},
    EmitterRow{0x4C00, 0xFE00, &DSPEmitter::add},
    EmitterRow{0x4800, 0xFC00, &DSPEmitter::addax},
    EmitterRow{0x7000, 0xFC00, &DSPEmitter::addaxl},
    EmitterRow{0x0200, 0xFEFF, &DSPEmitter::addi},
    EmitterRow{0x0400, 0xFE00, &DSPEmitter::addis},
    EmitterRow{0x4E00, 0xFE00, &DSPEmitter::addp},
    EmitterRow{0x4000, 0xF800, &DSPEmitter::addr},
    EmitterRow{0x7600, 0xFE00, &DSPEmitter::inc},
    EmitterRow{0x7400, 0xFE00, &DSPEmitter::incm},
    EmitterRow{0x5C00, 0xFE00, &DSPEmitter::sub},
    EmitterRow{0x5800, 0xFC00, &DSPEmitter::subax},
    EmitterRow{0x5E00, 0xFE00, &DSPEmitter::subp},
    EmitterRow{0x5000, 0xF800, &DSPEmitter::subr},
    EmitterRow{0x7A00, 0xFE00, &DSPEmitter::dec},
    EmitterRow{0x7800, 0xFE00, &DSPEmitter::decm},
    EmitterRow{0x7C00, 0xFE00, &DSPEmitter::neg},
    EmitterRow{0x8200, 0xFF00, &DSPEmitter::cmp},
    EmitterRow{0xC100, 0xE700, &DSPEmitter::cmpaxh},
    EmitterRow{0x0280, 0xFEFF, &DSPEmitter::cmpi},
    EmitterRow{0x0600, 0xFE00, &DSPEmitter::cmpis},
    EmitterRow{0xB100, 0xF700, &DSPEmitter::tst},
    EmitterRow{0x8600, 0xFE00, &DSPEmitter::tstaxh},
    EmitterRow{0x8500, 0xFF00, &DSPEmitter::tstprod},
    EmitterRow{0x8100, 0xF700, &DSPEmitter::clr},
    EmitterRow{0xFC00, 0xFE00, &DSPEmitter::clrl},
    EmitterRow{0x6C00, 0xFE00, &DSPEmitter::mov},
    EmitterRow{0x6800, 0xFC00, &DSPEmitter::movax},
    EmitterRow{0x6000, 0xF800, &DSPEmitter::movr},
    EmitterRow{0x6E00, 0xFE00, &DSPEmitter::movp},
    EmitterRow{0x7E00, 0xFE00, &DSPEmitter::movnp},
    EmitterRow{0xFE00, 0xFE00, &DSPEmitter::movpz},
    EmitterRow{0x3400, 0xFC80, &DSPEmitter::andr},
    EmitterRow{0x3800, 0xFC80, &DSPEmitter::orr},
    EmitterRow{0x3000, 0xFC80, &DSPEmitter::xorr},
    EmitterRow{0x3C00, 0xFE80, &DSPEmitter::andc},
    EmitterRow{0x3E00, 0xFE80, &DSPEmitter::orc},
    EmitterRow{0x3080, 0xFE80, &DSPEmitter::xorc},
    EmitterRow{0x3280, 0xFE80, &DSPEmitter::notc},
    EmitterRow{0x0240, 0xFEFF, &DSPEmitter::andi},
    EmitterRow{0x0260, 0xFEFF, &DSPEmitter::ori},
    EmitterRow{0x0220, 0xFEFF, &DSPEmitter::xori},
    EmitterRow{0x02A0, 0xFEFF, &DSPEmitter::andf},
    EmitterRow{0x02C0, 0xFEFF, &DSPEmitter::andcf},
    EmitterRow{0x1440, 0xFEC0, &DSPEmitter::lsr},
    EmitterRow{0x14C0, 0xFEC0, &DSPEmitter::asr},
    EmitterRow{0xF400, 0xFE00, &DSPEmitter::lsr16},
    EmitterRow{0x9100, 0xF700, &DSPEmitter::asr16},
    EmitterRow{0x1400, 0xFEC0, &DSPEmitter::lsl},
    EmitterRow{0x1480, 0xFEC0, &DSPEmitter::lsl},
    EmitterRow{0xF000, 0xFE00, &DSPEmitter::lsl16},
    EmitterRow{0x02CA, 0xFFFF, &DSPEmitter::lsrn},
    EmitterRow{0x02CB, 0xFFFF, &DSPEmitter::asrn},
    EmitterRow{0x3C80, 0xFE80, &DSPEmitter::lsrnr},
    EmitterRow{0x3E80, 0xFE80, &DSPEmitter::asrnr},
    EmitterRow{0x3480, 0xFC80, &DSPEmitter::lsrnrx},
    EmitterRow{0x3880, 0xFC80, &DSPEmitter::asrnrx},
    EmitterRow{0xA100, 0xF700, &DSPEmitter::abs},
    EmitterRow{0xF800, 0xFC00, &DSPEmitter::addpaxz},
    EmitterRow{0x9000, 0xF700, &DSPEmitter::mul},
    EmitterRow{0x9200, 0xF600, &DSPEmitter::mulac},
    EmitterRow{0x9400, 0xF600, &DSPEmitter::mulac},
    EmitterRow{0x9600, 0xF600, &DSPEmitter::mulac},
    EmitterRow{0xA000, 0xE700, &DSPEmitter::mulx},
    EmitterRow{0xA200, 0xE600, &DSPEmitter::mulxac},
    EmitterRow{0xA400, 0xE600, &DSPEmitter::mulxac},
    EmitterRow{0xA600, 0xE600, &DSPEmitter::mulxac},
    EmitterRow{0xC000, 0xE700, &DSPEmitter::mulc},
    EmitterRow{0xC200, 0xE600, &DSPEmitter::mulcac},
    EmitterRow{0xC400, 0xE600, &DSPEmitter::mulcac},
    EmitterRow{0xC600, 0xE600, &DSPEmitter::mulcac},
    EmitterRow{0x8300, 0xFF00, &DSPEmitter::mulaxh},
    EmitterRow{0xF200, 0xFE00, &DSPEmitter::madd},
    EmitterRow{0xF600, 0xFE00, &DSPEmitter::madd},
    EmitterRow{0xE800, 0xFC00, &DSPEmitter::maddc},
    EmitterRow{0xEC00, 0xFC00, &DSPEmitter::maddc},
    EmitterRow{0xE000, 0xFC00, &DSPEmitter::maddx},
    EmitterRow{0xE400, 0xFC00, &DSPEmitter::maddx},
    EmitterRow{0x8400, 0xFF00, &DSPEmitter::clrp},
    EmitterRow{0x8A00, 0xFF00, &DSPEmitter::srbith},
    EmitterRow{0x8B00, 0xFF00, &DSPEmitter::srbith},
    EmitterRow{0x8C00, 0xFF00, &DSPEmitter::srbith},
    EmitterRow{0x8D00, 0xFF00, &DSPEmitter::srbith},
    EmitterRow{0x8E00, 0xFF00, &DSPEmitter::srbith},
    EmitterRow{0x8F00, 0xFF00, &DSPEmitter::srbith},
    EmitterRow{0x8000, 0xF700, &DSPEmitter::nop},
    EmitterRow{0x0800, 0xF800, &DSPEmitter::lris},
    EmitterRow{0x1C00, 0xFC00, &DSPEmitter::mrr},
    EmitterRow{0x00C0, 0xFFE0, &DSPEmitter::lr},
    EmitterRow{0x00E0, 0xFFE0, &DSPEmitter::sr},
    EmitterRow{0x1600, 0xFF00, &DSPEmitter::si},
    EmitterRow{0x1800, 0xFF80, &DSPEmitter::lrr},
    EmitterRow{0x1880, 0xFF80, &DSPEmitter::lrr},
    EmitterRow{0x1900, 0xFF80, &DSPEmitter::lrr},
    EmitterRow{0x1980, 0xFF80, &DSPEmitter::lrr},
    EmitterRow{0x1A00, 0xFF80, &DSPEmitter::srr},
    EmitterRow{0x1A80, 0xFF80, &DSPEmitter::srr},
    EmitterRow{0x1B00, 0xFF80, &DSPEmitter::srr},
    EmitterRow{0x1B80, 0xFF80, &DSPEmitter::srr},
    EmitterRow{0x2000, 0xF800, &DSPEmitter::lrs},
    EmitterRow{0x2C00, 0xFC00, &DSPEmitter::srs},
    EmitterRow{0x2800, 0xFE00, &DSPEmitter::srsh},
    EmitterRow{0x0210, 0xFEFC, &DSPEmitter::ilrr},
    EmitterRow{0x0214, 0xFEFC, &DSPEmitter::ilrr},
    EmitterRow{0x0218, 0xFEFC, &DSPEmitter::ilrr},
    EmitterRow{0x021C, 0xFEFC, &DSPEmitter::ilrr},
    EmitterRow{0x0004, 0xFFFC, &DSPEmitter::dar},
    EmitterRow{0x0008, 0xFFFC, &DSPEmitter::iar},
    EmitterRow{0x000C, 0xFFFC, &DSPEmitter::subarn},
    EmitterRow{0x0010, 0xFFF0, &DSPEmitter::addarn},
    EmitterRow{0x1200, 0xFF00, &DSPEmitter::sbclr},
    EmitterRow{0x1300, 0xFF00, &DSPEmitter::sbset},
};

// The conditional families, one template for each condition code: a template belongs to the
// row whose fixed bits it has.
constexpr std::array kFlowRows = {
    EmitterRow{0x0290, 0xFFF0, &DSPEmitter::jcc},
    EmitterRow{0x02B0, 0xFFF0, &DSPEmitter::callcc},
    EmitterRow{0x1700, 0xFF10, &DSPEmitter::jmprcc},
    EmitterRow{0x1710, 0xFF10, &DSPEmitter::callrcc},
    EmitterRow{0x02D0, 0xFFF0, &DSPEmitter::retcc},
    EmitterRow{0x02F0, 0xFFF0, &DSPEmitter::rticc},
    EmitterRow{0x0270, 0xFFF0, &DSPEmitter::ifcc},
};

// Extended operations, keyed like their templates; every code has one.
constexpr std::array kExtEmitterRows = {
    EmitterRow{0x0000, 0x00FC, &DSPEmitter::nop},   EmitterRow{0x0004, 0x00FC, &DSPEmitter::dar},
    EmitterRow{0x0008, 0x00FC, &DSPEmitter::iar},   EmitterRow{0x000C, 0x00FC, &DSPEmitter::nr},
    EmitterRow{0x0010, 0x00F0, &DSPEmitter::mv},    EmitterRow{0x0020, 0x00E4, &DSPEmitter::ext_s},
    EmitterRow{0x0024, 0x00E4, &DSPEmitter::ext_s}, EmitterRow{0x0040, 0x00C4, &DSPEmitter::ext_l},
    EmitterRow{0x0044, 0x00C4, &DSPEmitter::ext_l}, EmitterRow{0x0080, 0x00CE, &DSPEmitter::ls},
    EmitterRow{0x0082, 0x00CE, &DSPEmitter::ls},    EmitterRow{0x0084, 0x00CE, &DSPEmitter::ls},
    EmitterRow{0x0086, 0x00CE, &DSPEmitter::ls},    EmitterRow{0x0088, 0x00CE, &DSPEmitter::ls},
    EmitterRow{0x008A, 0x00CE, &DSPEmitter::ls},    EmitterRow{0x008C, 0x00CE, &DSPEmitter::ls},
    EmitterRow{0x008E, 0x00CE, &DSPEmitter::ls},    EmitterRow{0x00C3, 0x00CF, &DSPEmitter::ldax},
    EmitterRow{0x00C7, 0x00CF, &DSPEmitter::ldax},  EmitterRow{0x00CB, 0x00CF, &DSPEmitter::ldax},
    EmitterRow{0x00CF, 0x00CF, &DSPEmitter::ldax},  EmitterRow{0x00C0, 0x00CC, &DSPEmitter::ld},
    EmitterRow{0x00C4, 0x00CC, &DSPEmitter::ld},    EmitterRow{0x00C8, 0x00CC, &DSPEmitter::ld},
    EmitterRow{0x00CC, 0x00CC, &DSPEmitter::ld},
};

// Indexed by the whole instruction word, so finding an emitter is a single load. Null means that
// the word runs in the interpreter. The tables are shared by the emitters of the process and
// written only under s_emitters_built.
std::array<DSPEmitter::EmitterFunction, 0x10000> s_emitters{};
std::array<DSPEmitter::EmitterFunction, 0x100> s_ext_emitters{};
std::once_flag s_emitters_built;

// Resolves each word to its template first and then the template to a row, so decoding stays the
// job of the instruction tables. BuildOpcodeLookupTables has to come first, as LookupOpcode
// returns null until then.
void BuildEmitterTable()
{
  std::call_once(s_emitters_built,
                 []
                 {
                   BuildOpcodeLookupTables();
                   for (std::size_t w = 0; w < s_emitters.size(); ++w)
                   {
                     const OpcodeTemplate* t = LookupOpcode(static_cast<u16>(w));
                     if (t == nullptr)
                       continue;
                     for (const EmitterRow& row : kEmitterRows)
                     {
                       if (row.opcode == t->opcode && row.mask == t->mask)
                       {
                         s_emitters[w] = row.emitter;
                         break;
                       }
                     }
                     // A template with opcode 0x0295 and mask 0xFFFF would match jcc: 0x0295 &
                     // 0xFFF0 is 0x0290, and the template fixes all the bits the row fixes. The
                     // mask test keeps out templates that leave one of those bits variable.
                     for (const EmitterRow& row : kFlowRows)
                     {
                       if (t->branch && (t->opcode & row.mask) == row.opcode &&
                           (t->mask & row.mask) == row.mask)
                       {
                         s_emitters[w] = row.emitter;
                         break;
                       }
                     }
                   }
                   for (std::size_t code = 0; code < s_ext_emitters.size(); ++code)
                   {
                     const OpcodeTemplate* t = LookupExtOpcode(static_cast<u8>(code));
                     if (t == nullptr)
                       continue;
                     for (const EmitterRow& row : kExtEmitterRows)
                     {
                       if (row.opcode == t->opcode && row.mask == t->mask)
                       {
                         s_ext_emitters[code] = row.emitter;
                         break;
                       }
                     }
                     // EmitInstruction calls through this table without a null check, so a
                     // template without a row has to show up here.
                     ASSERT_MSG(DSPLLE, s_ext_emitters[code] != nullptr,
                                "No extension emitter for {:02x}", code);
                   }
                 });
}

// The end of the memory an address lies in (IRAM, the unmapped range, IROM, the rest).
u32 MemoryEnd(u16 address)
{
  // Compile uses this as a bound, so a block does not run on from one memory into the next. The
  // result is 32 bits wide because 0x10000 does not fit in a u16.
  if (address < kIRAMWords)
    return kIRAMWords;
  if (address < 0x8000)
    return 0x8000;
  if (address < 0x8000 + kIROMWords)
    return 0x8000 + kIROMWords;
  return 0x10000;
}

DSPEmitter::EmitterFunction GetEmitter(u16 inst)
{
  return s_emitters[inst];
}

// The extension code: the low byte, or the low 7 bits where bit 7 belongs to the main opcode.
u8 ExtensionCode(u16 inst)
{
  // 0x3C85 gives 0x05, because bit 7 there separates main opcodes (0x3C00 is andc, 0x3C80 is
  // lsrnr), while 0x4C85 gives 0x85.
  return static_cast<u8>((inst >> 12) == 3 ? inst & 0x7F : inst & 0xFF);
}

// Calls out of generated code.
u8 TakeExceptionThunk(DSPCore* core)
{
  // A plain function with a one-byte result, which EmitExceptionCheck tests in AL: 1 makes the
  // block leave, 0 lets it go on.
  return core->CheckExceptions() ? 1 : 0;
}

void InterpretMainThunk(Interpreter::Interpreter* interpreter, u32 inst)
{
  Interpreter::GetOpHandler(static_cast<u16>(inst))(*interpreter, static_cast<u16>(inst));
}

// A branch that lands right after a loop end takes that loop's end, as in the interpreter.
void BranchLoopEndThunk(DSPCore* core)
{
  // Reads pc from the state, so the branch must have stored its target before this call.
  const DSPState& s = core->GetDSPState();
  if (core->GetAnalyzer().IsLoopEnd(static_cast<u16>(s.pc - 1)))
    core->GetInterpreter().HandleLoopEnd();
}

void CompileAtPCThunk(DSPEmitter* emitter)
{
  DSPEmitter::CompileAtPC(*emitter);
}
} // namespace

// The order matters: the tables before code is compiled, the code space before code is emitted,
// and the dispatcher before the stub, which jumps to m_dispatcher_return. The address tables have
// 0x10000 entries, so a 16-bit pc needs no range check. Generated code holds the addresses of this
// object's members and of the m_block_entries storage, so neither may move.
DSPEmitter::DSPEmitter(DSPCore& core, std::size_t code_size)
    : m_core(core), m_cache(*this), m_block_entries(0x10000, nullptr), m_block_length(0x10000, 0),
      m_link_entries(0x10000, nullptr), m_pending_links(0x10000)
{
  BuildEmitterTable();
  BuildConditionTable();
  // RunCycles resets and tries again when a block does not fit. A fresh region too small for the
  // dispatcher, the stub and one block would make it repeat without end, hence the minimum of two
  // block sizes.
  CreateCodeSpace(std::max(code_size, kMaxBlockBytes * 2));
  EmitDispatcher();
  EmitCompileStub();
  std::fill(m_block_entries.begin(), m_block_entries.end(), m_compile_stub);
}

DSPEmitter::~DSPEmitter() = default;

DSPState& DSPEmitter::State() const
{
  return m_core.GetDSPState();
}

// The distance in bytes from the start of DSPState, for addressing relative to R15, which the
// dispatcher loads with the state's address. The field must lie inside that state.
s32 DSPEmitter::StateOffset(const void* field) const
{
  return static_cast<s32>(static_cast<const u8*>(field) -
                          reinterpret_cast<const u8*>(&m_core.GetDSPState()));
}

// Emits a function without arguments: the entry sets up the stack and R15, loop_head picks the
// block for pc, and blocks come back to m_dispatcher_return with their charge in AX. Blocks are
// jumped to, not called, so they run on this one stack frame.
void DSPEmitter::EmitDispatcher()
{
  DSPState& s = State();
  AlignCode16();
  m_dispatcher_entry = GetCodePtr();
  // The setting is fixed at emission. CycleCharge reads the same copy, so blocks and dispatcher
  // agree until the next reset emits both again.
  m_dsp_thread_at_emission = Config::Get(Config::MAIN_DSP_THREAD);

  // Callee-saved registers of the host convention; the stack stays 16-byte aligned for calls.
  int pushed = 0;
  for (int r = 0; r < 16; ++r)
  {
    if ((ABI_ALL_CALLEE_SAVED & ABIGpr(static_cast<X64Reg>(r))) != 0)
    {
      PUSHReg(static_cast<X64Reg>(r));
      ++pushed;
    }
  }
  // The return address and the pushes; pad to 16, then the shadow space.
  const u32 adjust = static_cast<u32>(((pushed & 1) == 0 ? 8 : 0) + ABI_SHADOW_SPACE);
  // With six pushes, the 8-byte return address and 48 bytes make 56, so 8 more bring the stack to
  // a multiple of 16. With an odd number of pushes it is aligned already and only the shadow space
  // is added.
  if (adjust != 0)
    SUB(64, R(RSP), Imm32(adjust));
  MOV(64, R(R15), ImmPtr(&s));

  const u8* loop_head = GetCodePtr();
  X64JumpFixup interrupt_exit;
  const bool check_interrupt = m_dsp_thread_at_emission;
  if (check_interrupt)
  {
    // Only leaves the loop; the flag stays set, and the next RunCycles call clears it and handles
    // the interrupt.
    CMP(8, StateField(&s.external_interrupt_waiting), Imm8(0));
    interrupt_exit = J_CCForward(CC_NZ, Jump::Near);
  }
  TEST(16, StateField(&s.control_reg), Imm16(CR_HALT));
  const X64JumpFixup halt_exit = J_CCForward(CC_NZ, Jump::Near);
  MOVZX(64, 16, RAX, StateField(&s.pc));
  MOV(64, R(RCX), ImmPtr(m_block_entries.data()));
  JMPptr(MComplex(RCX, RAX, SCALE_8, 0));

  AlignCode16();
  m_dispatcher_return = GetCodePtr();
  MOV(64, R(RCX), ImmPtr(&m_cycles_remaining));
  // CC_A goes on only when the result is above zero without a borrow. With 10 cycles left, a
  // charge of 4 leaves 6 and loops; a charge of 12 stores 0xFFFE and exits, which is the wrapped
  // value RunCycles returns.
  SUB(16, MatR(RCX), R(RAX));
  J_CC(CC_A, loop_head);

  if (check_interrupt)
    SetJumpTarget(interrupt_exit);
  SetJumpTarget(halt_exit);
  if (adjust != 0)
    ADD(64, R(RSP), Imm32(adjust));
  // Runs downwards because pops must mirror the order of the pushes.
  for (int r = 15; r >= 0; --r)
  {
    if ((ABI_ALL_CALLEE_SAVED & ABIGpr(static_cast<X64Reg>(r))) != 0)
      POPReg(static_cast<X64Reg>(r));
  }
  RET();
}

// Stands in the table for addresses without a block. The call overwrites EAX, so the zero charge
// is set after it. Charging 0 leaves the count alone: with cycles left the dispatcher looks pc up
// again and finds the new block, and with none left it exits.
void DSPEmitter::EmitCompileStub()
{
  AlignCode16();
  m_compile_stub = GetCodePtr();
  ABI_CallFunctionP(CompileAtPCThunk, this);
  XOR(32, R(EAX), R(EAX));
  JMP(m_dispatcher_return, true);
}

// Must not run while generated code is on the stack, since it overwrites the dispatcher too.
// Wiping makes every stored code pointer stale, so entries, links, lengths and pending links are
// dropped together.
void DSPEmitter::ResetCodeSpace()
{
  WipeCodeSpace();
  EmitDispatcher();
  EmitCompileStub();
  std::fill(m_block_entries.begin(), m_block_entries.end(), m_compile_stub);
  std::fill(m_link_entries.begin(), m_link_entries.end(), nullptr);
  std::fill(m_block_length.begin(), m_block_length.end(), u16{0});
  for (std::vector<u16>& links : m_pending_links)
    links.clear();
  State().reset_dspjit_codespace = false;
  ++m_code_space_resets;
}

u16 DSPEmitter::RunCycles(u16 cycles)
{
  DSPState& s = State();
  // The exchange reads and clears the flag in one step, so an interrupt raised at the same moment
  // is seen either now or at a later call, not lost.
  if (s.external_interrupt_waiting.exchange(false))
  {
    m_core.CheckExternalInterrupt();
    m_core.CheckExceptions();
  }
  m_cycles_remaining = cycles;
  while (true)
  {
    reinterpret_cast<void (*)()>(const_cast<u8*>(m_dispatcher_entry))();
    // Has to come before the retry below, which needs the emptied region and the new dispatcher.
    if (s.reset_dspjit_codespace)
      ResetCodeSpace();
    if (!m_code_space_full)
      break;
    // The block that did not fit compiles into the fresh region.
    m_code_space_full = false;
    // CompileAtPC set the count to 0 to stop the run. If 500 cycles were left when the block for
    // pc did not fit, the retry goes on with those 500.
    m_cycles_remaining = m_cycles_before_full;
  }
  return m_cycles_remaining;
}

void DSPEmitter::ClearIRAM()
{
  // MemoryEnd keeps blocks inside the memory they start in, so dropping the ones that start below
  // kIRAMWords covers the code compiled from instruction RAM. The old bytes stay in place, because
  // the block that caused the change may still be running.
  for (std::size_t i = 0; i < kIRAMWords; ++i)
  {
    m_block_entries[i] = m_compile_stub;
    m_link_entries[i] = nullptr;
    m_block_length[i] = 0;
    m_pending_links[i].clear();
  }
  // Besides asking for the reset, this flag closes the direct jumps already emitted into the
  // dropped blocks: EmitBlockLink's code tests it before jumping.
  State().reset_dspjit_codespace = true;
}

void DSPEmitter::DoState(PointerWrap& p)
{
  // Compiled code is left out, as it holds host addresses that mean nothing in another process.
  p.Do(m_cycles_remaining);
}

bool DSPEmitter::RoomForBlock() const
{
  // Asks for the worst case before compiling, since the final size of a block is not known until
  // it has been emitted.
  return region_size - static_cast<std::size_t>(GetCodePtr() - region) >= kMaxBlockBytes;
}

// Evaluated while emitting, so the length is the number of instructions so far: an exit after the
// third instruction charges 3, whatever the block's final length. An idle loop charges
// kIdleSkipCharge instead, except that with the DSP thread on, exits emitted with block_exit false
// still charge the length.
u16 DSPEmitter::CycleCharge(bool block_exit) const
{
  const Analyzer& analyzer = m_core.GetAnalyzer();
  if (analyzer.IsIdleSkip(m_block_start) && (block_exit || !m_dsp_thread_at_emission))
    return kIdleSkipCharge;
  return m_block_length[m_block_start];
}

void DSPEmitter::EmitExitToDispatcher(bool block_exit)
{
  MOV(32, R(EAX), Imm32(CycleCharge(block_exit)));
  JMP(m_dispatcher_return, true);
}

// Emits the block that starts at the given address and publishes it. The caller checks for room
// first. Compiling an address again is normal: that is how a block gets its direct jumps once
// their destinations exist.
void DSPEmitter::Compile(u16 start)
{
  DSPState& s = State();
  const Analyzer& analyzer = m_core.GetAnalyzer();
  m_block_start = start;
  m_pending_links[start].clear();
  AlignCode16();
  const u8* entry = GetCodePtr();
  m_cache.ReloadRegs(true);
  // A block has two entries. The dispatcher comes in at entry and runs the register load; a
  // linking block jumps in behind it, so it must arrive with the registers as that load leaves
  // them, which EmitBlockLink's FlushRegs call prepares.
  m_current_link_entry = GetCodePtr();
  m_emit_pc = start;
  m_block_length[start] = 0;
  bool fix_up_pc = false;
  bool branch_loop_end = false;

  // A block ends after 250 instructions, at an unconditional branch or an idle loop, and at the
  // end of the memory it starts in.
  const u32 limit = std::min<u32>(u32{start} + kMaxBlockInstructions, MemoryEnd(start));
  u32 emit_pc = start;
  while (emit_pc < limit)
  {
    m_emit_pc = static_cast<u16>(emit_pc);
    // Comes before the instruction is counted, so an exit taken here charges only the instructions
    // that have already run.
    if (analyzer.IsCheckExceptions(m_emit_pc))
      EmitExceptionCheck(m_block_length[start]);
    const u16 inst = s.ReadInstructionMemory(m_emit_pc);
    const OpcodeTemplate* t = LookupOpcode(inst);
    if (t == nullptr)
      t = &GetFallbackOpcode();
    // The instruction counts in the charge of every exit it emits.
    ++m_block_length[start];
    EmitInstruction(inst);
    emit_pc += t->size;
    m_emit_pc = static_cast<u16>(emit_pc);
    // A link to an address this block has now reached itself is no longer waited for. Otherwise
    // the entry could keep the block from becoming linkable.
    std::erase(m_pending_links[start], m_emit_pc);
    fix_up_pc = true;

    // m_emit_pc is already past the instruction, so minus 1 is its last word, which is where a
    // loop end is marked. The mark only says that a loop may end here; the emitted tests find out
    // at run time whether one is active.
    if (analyzer.IsLoopEnd(static_cast<u16>(m_emit_pc - 1)))
    {
      MOVZX(32, 16, EAX, StateField(&s.r.st[LOOP_ADDRESS]));
      TEST(32, R(EAX), R(EAX));
      const X64JumpFixup no_loop = J_CCForward(CC_Z, Jump::Near);
      MOVZX(32, 16, EAX, StateField(&s.r.st[LOOP_COUNTER]));
      TEST(32, R(EAX), R(EAX));
      const X64JumpFixup no_count = J_CCForward(CC_Z, Jump::Near);
      // EmitLoopEnd writes pc only when the loop repeats, so the address to go on at after the
      // last pass must be in place before it. A branch has stored its own pc.
      if (!t->branch)
        MOV(16, StateField(&s.pc), Imm16(m_emit_pc));
      // The exit is emitted in the middle of the block. The copy records the register assignment
      // from before it, and FlushRegs(c) goes back to that, because the jumps to no_loop and
      // no_count skip the exit and must meet the same assignment.
      DSPJitRegCache c(m_cache);
      EmitLoopEnd(t->branch);
      m_cache.SaveRegs();
      EmitExitToDispatcher(false);
      m_cache.ReloadRegs(false);
      m_cache.FlushRegs(c, false);
      SetJumpTarget(no_loop);
      SetJumpTarget(no_count);
    }

    if (t->branch)
    {
      fix_up_pc = false;
      if (t->uncond_branch)
      {
        // The interpreter's handler does not apply the loop end its target may follow, so the
        // block's final exit does. Emitters see to this themselves, as halt does through
        // EmitBlockExit.
        branch_loop_end = GetEmitter(inst) == nullptr;
        break;
      }
      if (GetEmitter(inst) == nullptr)
      {
        // The interpreter ran it: leave when it moved pc.
        MOVZX(32, 16, EAX, StateField(&s.pc));
        CMP(32, R(EAX), Imm32(m_emit_pc));
        const X64JumpFixup not_taken = J_CCForward(CC_E, Jump::Near);
        DSPJitRegCache c(m_cache);
        m_cache.SaveRegs();
        EmitBranchLoopEnd();
        EmitExitToDispatcher(false);
        m_cache.ReloadRegs(false);
        m_cache.FlushRegs(c, false);
        SetJumpTarget(not_taken);
      }
    }
    // Ends the block before an idle loop, so that the loop starts a block of its own; CycleCharge
    // recognizes it only by the block's start address.
    if (analyzer.IsIdleSkip(m_emit_pc))
      break;
  }

  // Straight-line code does not keep pc up to date in the state, yet the dispatcher picks the next
  // block by it.
  if (fix_up_pc)
    MOV(16, StateField(&s.pc), Imm16(m_emit_pc));

  // A charge of 0 would let the dispatcher run the block over and over without using up cycles.
  if (m_block_length[start] == 0)
  {
    ERROR_LOG_FMT(DSPLLE, "Block at {:#06x} has zero size", start);
    m_block_length[start] = 1;
  }
  // The registers go back to the state first, since the loop-end call and the next block read them
  // there.
  m_cache.SaveRegs();
  if (branch_loop_end)
    EmitBranchLoopEnd();
  EmitExitToDispatcher(false);

  if (WriteFailed())
  {
    // Nothing of this block runs: it compiles again into the fresh region.
    m_block_entries[start] = m_compile_stub;
    m_link_entries[start] = nullptr;
    m_block_length[start] = 0;
    m_code_space_full = true;
    return;
  }
  // Published only now, after WriteFailed has ruled out a block that was cut short.
  m_block_entries[start] = entry;

  // A block that still waits for destinations will be compiled again, so others do not link to it
  // yet. Once it is final, the blocks waiting for it are dropped and compile anew with the direct
  // jump: if 0x0100 waits for 0x0200, finishing 0x0200 puts the stub back at 0x0100.
  if (m_pending_links[start].empty())
  {
    m_link_entries[start] = m_current_link_entry;
    for (std::size_t i = 0; i < 0xFFFF; ++i)
    {
      if (m_pending_links[i].empty())
        continue;
      if (std::erase(m_pending_links[i], start) != 0)
      {
        m_block_entries[i] = m_compile_stub;
        m_link_entries[i] = nullptr;
        m_block_length[i] = 0;
      }
    }
  }
}

// Compiles the block at pc and then the destinations that blocks wait for, so that links can be
// made early. It runs inside a call from generated code, so it may add code but must not wipe any.
void DSPEmitter::CompileAtPC(DSPEmitter& emitter)
{
  DSPState& s = emitter.State();
  const auto compile = [&emitter](u16 start)
  {
    if (!emitter.m_code_space_full && !emitter.RoomForBlock())
      emitter.m_code_space_full = true;
    // Once set, the flag refuses further blocks until RunCycles clears it.
    if (emitter.m_code_space_full)
      return false;
    emitter.Compile(start);
    return !emitter.m_code_space_full;
  };
  if (!compile(s.pc))
  {
    // Stop the run; RunCycles resets the region and goes on with the cycles left.
    s.reset_dspjit_codespace = true;
    // Saved before the count is zeroed; with 0 left and the stub's charge of 0, the dispatcher
    // exits.
    emitter.m_cycles_before_full = emitter.m_cycles_remaining;
    emitter.m_cycles_remaining = 0;
    return;
  }
  // Blocks that wait for each other never become linkable; after a few passes they keep
  // leaving through the dispatcher.
  for (int pass = 0; pass < kMaxLinkPasses; ++pass)
  {
    // One pass may not be enough. Say 0x0100 waits for 0x0200, which waits for 0x0300. The first
    // pass compiles 0x0200, not yet linkable, and then 0x0300, which drops 0x0200 again. The
    // second pass compiles 0x0200 with its link in place, and that releases 0x0100.
    bool retry = false;
    for (std::size_t i = 0; i < 0xFFFF; ++i)
    {
      if (emitter.m_pending_links[i].empty())
        continue;
      if (!compile(emitter.m_pending_links[i].front()))
        return;
      if (!emitter.m_pending_links[i].empty())
        retry = true;
    }
    if (!retry)
      break;
  }
}

void DSPEmitter::EmitInstruction(u16 inst)
{
  // A word without a template counts as not extended and has no emitter, so it goes to the
  // interpreter.
  const OpcodeTemplate* t = LookupOpcode(inst);
  const bool extended = t != nullptr && t->extended;
  // The parallel part first: its stores and address steps at once, its register results
  // staged until after the main part.
  if (extended)
    (this->*s_ext_emitters[ExtensionCode(inst)])(inst);
  const EmitterFunction emitter = GetEmitter(inst);
  if (emitter != nullptr)
  {
    (this->*emitter)(inst);
  }
  else
  {
    FallBackToInterpreter(inst);
    INFO_LOG_FMT(DSPLLE, "Instruction not JITed(main part): {:04x}", inst);
  }
  if (extended)
    CommitExtendedResult();
}

void DSPEmitter::FallBackToInterpreter(u16 inst)
{
  // Every handler runs with pc past its instruction word, as in the interpreter: immediates,
  // skips, loop starts and HALT all count from there.
  MOV(16, StateField(&State().pc), Imm16(static_cast<u16>(m_emit_pc + 1)));
  // The handler works on the DSP state itself, so the register cache has to step aside around the
  // call. For a two-word instruction at 0x0100, the pc stored above is 0x0101, the address of its
  // second word.
  m_cache.PushRegs();
  ASSERT_MSG(DSPLLE, Interpreter::GetOpHandler(inst) != nullptr, "No function for {:04x}", inst);
  ABI_CallFunctionPC(InterpretMainThunk, &m_core.GetInterpreter(), inst);
  m_cache.RestorePushedRegs();
}

// Emits a test for pending exceptions ahead of the instruction at m_emit_pc. The usual path is one
// test and a jump; pc and the registers are stored only when some bit is set.
void DSPEmitter::EmitExceptionCheck(u16 cycles)
{
  DSPState& s = State();
  TEST(8, StateField(&s.exceptions), Imm8(0xFF));
  const X64JumpFixup none = J_CCForward(CC_Z, Jump::Near);
  // The instruction here has not run yet, so pc names it as the place to resume after the
  // exception.
  MOV(16, StateField(&s.pc), Imm16(m_emit_pc));
  DSPJitRegCache c(m_cache);
  m_cache.SaveRegs();
  ABI_CallFunctionP(TakeExceptionThunk, &m_core);
  TEST(8, R(AL), R(AL));
  const X64JumpFixup not_taken = J_CCForward(CC_Z, Jump::Near);
  // Uses the count passed in rather than CycleCharge, so the idle charge does not apply to this
  // exit.
  MOV(32, R(EAX), Imm32(cycles));
  JMP(m_dispatcher_return, true);
  SetJumpTarget(not_taken);
  m_cache.ReloadRegs(true);
  m_cache.FlushRegs(c, true);
  SetJumpTarget(none);
}

void DSPEmitter::EmitBranchLoopEnd()
{
  ABI_CallFunctionP(BranchLoopEndThunk, &m_core);
}

// Emits an exit and then restores the cache's view from before it, so the caller can go on
// emitting a path that does not leave. pc must already hold the target, as both the loop-end check
// and the dispatcher read it.
void DSPEmitter::EmitBlockExit(bool loop_end_check)
{
  DSPJitRegCache c(m_cache);
  m_cache.SaveRegs();
  if (loop_end_check)
    EmitBranchLoopEnd();
  EmitExitToDispatcher(true);
  m_cache.ReloadRegs(false);
  m_cache.FlushRegs(c, false);
}

// Emits a direct jump to the destination if its block can be linked, or else notes the wait.
// Execution can fall out of the emitted code, so the caller must follow it with an ordinary exit.
void DSPEmitter::EmitBlockLink(u16 destination)
{
  // A jump back into this block's own range goes through the dispatcher, which tests for HALT on
  // every round.
  if (m_block_start <= destination && destination <= m_emit_pc)
    return;
  // The exit applies the loop end that the destination follows.
  if (m_core.GetAnalyzer().IsLoopEnd(static_cast<u16>(destination - 1)))
    return;
  if (m_link_entries[destination] != nullptr)
  {
    DSPJitRegCache c(m_cache);
    m_cache.FlushRegs();
    // Once instruction RAM has changed, a link may lead into stale code: leave through the
    // dispatcher, whose table knows it.
    CMP(8, StateField(&State().reset_dspjit_codespace), Imm8(0));
    const X64JumpFixup stale = J_CCForward(CC_NZ, Jump::Near);
    MOV(64, R(RAX), ImmPtr(&m_cycles_remaining));
    MOVZX(32, 16, ECX, MatR(RAX));
    // Jumps only if cycles remain after both blocks. With lengths 20 and 30, 51 cycles pass: 20
    // are taken off here and the destination charges its 30, leaving 1. With 50 the dispatcher
    // takes over. The 32-bit compare keeps the sum of two 16-bit lengths from wrapping.
    CMP(32, R(ECX), Imm32(u32{m_block_length[m_block_start]} + m_block_length[destination]));
    const X64JumpFixup no_room = J_CCForward(CC_BE, Jump::Near);
    SUB(32, R(ECX), Imm32(m_block_length[m_block_start]));
    MOV(16, MatR(RAX), R(ECX));
    JMP(m_link_entries[destination], true);
    SetJumpTarget(no_room);
    SetJumpTarget(stale);
    m_cache.FlushRegs(c, true);
  }
  else
  {
    // The same destination may be noted twice; std::erase later removes every copy.
    m_pending_links[m_block_start].push_back(destination);
  }
}

// Uses up one pass of the active loop. A count of 3 becomes 2 and pc goes back to the address on
// top of the call stack; a count of 1 becomes 0, the loop's three stack entries are popped and pc
// stays as the caller left it. The body therefore runs as many times as the count says.
void DSPEmitter::EmitLoopEnd(bool after_branch)
{
  DSPState& s = State();
  X64JumpFixup moved;
  if (after_branch)
  {
    // A branch taken at the loop end leaves the loop alone.
    CMP(16, StateField(&s.pc), Imm16(m_emit_pc));
    moved = J_CCForward(CC_NE, Jump::Near);
  }
  MOVZX(32, 16, EAX, StateField(&s.r.st[LOOP_ADDRESS]));
  MOVZX(32, 16, ECX, StateField(&s.r.st[LOOP_COUNTER]));
  TEST(32, R(ECX), R(ECX));
  const X64JumpFixup no_count = J_CCForward(CC_Z, Jump::Near);
  // The active loop may end elsewhere, since the analyzer's mark belongs to the address and not to
  // the loop now running.
  CMP(32, R(EAX), Imm32(static_cast<u16>(m_emit_pc - 1)));
  const X64JumpFixup not_here = J_CCForward(CC_NE, Jump::Near);
  SUB(16, StateField(&s.r.st[LOOP_COUNTER]), Imm16(1));
  // Tests the zero flag of the subtraction, so nothing that changes flags may come between the
  // two.
  const X64JumpFixup finished = J_CCForward(CC_Z, Jump::Near);
  MOVZX(32, 16, EAX, StateField(&s.r.st[DSP::CALL]));
  MOV(16, StateField(&s.pc), R(EAX));
  const X64JumpFixup looped = JForward(Jump::Near);
  SetJumpTarget(finished);
  // The popped values are not needed; EDX only receives them because EAX and ECX are scratch
  // inside EmitStackPop.
  EmitStackPop(DSP::CALL, EDX);
  EmitStackPop(LOOP_ADDRESS, EDX);
  EmitStackPop(LOOP_COUNTER, EDX);
  SetJumpTarget(looped);
  SetJumpTarget(not_here);
  SetJumpTarget(no_count);
  if (after_branch)
    SetJumpTarget(moved);
}

// The st register holds the top of the stack and the array the values below it. RAX and RCX are
// overwritten on the way, so the value may not be in either.
void DSPEmitter::EmitStackPush(int stack, X64Reg value)
{
  // ptr = (ptr + 1) & 31; stacks[stack][ptr] = st[stack]; st[stack] = value.
  DSPState& s = State();
  ASSERT(value != RCX && value != RAX);
  MOVZX(32, 8, ECX, StateField(&s.reg_stack_ptrs[stack]));
  ADD(32, R(ECX), Imm8(1));
  // The pointer wraps from 31 to 0, so nesting deeper than the array overwrites the oldest entry
  // without an error.
  AND(32, R(ECX), Imm8(kStackDepth - 1));
  MOV(8, StateField(&s.reg_stack_ptrs[stack]), R(ECX));
  MOVZX(32, 16, EAX, StateField(&s.r.st[stack]));
  MOV(16, MComplex(R15, RCX, SCALE_2, StateOffset(&s.reg_stacks[stack][0])), R(EAX));
  MOV(16, StateField(&s.r.st[stack]), R(value));
}

// Reads the top out first and then refills it from the array. The value is left in value_out; RAX
// and RCX are overwritten.
void DSPEmitter::EmitStackPop(int stack, X64Reg value_out)
{
  // value = st[stack]; st[stack] = stacks[stack][ptr]; ptr = (ptr - 1) & 31.
  DSPState& s = State();
  ASSERT(value_out != RCX && value_out != RAX);
  MOVZX(32, 16, value_out, StateField(&s.r.st[stack]));
  MOVZX(32, 8, ECX, StateField(&s.reg_stack_ptrs[stack]));
  MOVZX(32, 16, EAX, MComplex(R15, RCX, SCALE_2, StateOffset(&s.reg_stacks[stack][0])));
  MOV(16, StateField(&s.r.st[stack]), R(EAX));
  SUB(32, R(ECX), Imm8(1));
  // Popping at pointer 0 wraps to 31, the reverse of the push.
  AND(32, R(ECX), Imm8(kStackDepth - 1));
  MOV(8, StateField(&s.reg_stack_ptrs[stack]), R(ECX));
}

// Also serves words from 0x8000 whose work lies entirely in the extended part, and the extension
// codes that do nothing.
void DSPEmitter::nop(u16) {}

void DSPEmitter::halt(u16)
{
  DSPState& s = State();
  OR(16, StateField(&s.control_reg), Imm16(CR_HALT));
  // pc stays on the HALT itself, and the dispatcher stops at its CR_HALT test before running
  // another block. Since pc is m_emit_pc, the loop-end question concerns the word before the HALT.
  MOV(16, StateField(&s.pc), Imm16(m_emit_pc));
  EmitBlockExit(m_core.GetAnalyzer().IsLoopEnd(static_cast<u16>(m_emit_pc - 1)));
}

} // namespace DSP::JIT::x64
