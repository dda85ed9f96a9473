/*
 * Builds, runs, resets and saves the low-level DSP machine. DSPCore owns the state record, the
 * interpreter and an optional recompiler, and RunCycles hands execution to the recompiler when
 * there is one. Initialize must succeed first, because it allocates and fills the memories; Reset
 * then sets the program counter and analyses the code. The mailboxes and the external-interrupt
 * flag are atomic, while registers, stacks and pending exceptions are plain data.
 */
#include "Core/DSP/DSPCore.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "Common/ChunkFile.h"
#include "Common/Host/MemoryUtil.h"
#include "Common/Logging/Log.h"
#include "Common/Math/Hash.h"
#include "Common/MsgHandler.h"
#include "Common/Swap.h"
#include "Core/DSP/DSPAccelerator.h"
#include "Core/DSP/DSPHost.h"
#include "Core/DSP/DSPInterpreter.h"
#include "Core/DSP/Jit/DSPEmitterBase.h"

namespace DSP
{
namespace
{
constexpr u16 kHaltWord = 0x0021;
constexpr u16 kResetVector = 0x8000;
constexpr u32 kMailPresent = 0x80000000;

const Host& ConsolelessHost()
{
  // Lives until the program ends, which matters because DSPCore keeps only a reference to its
  // host.
  static const Host host;
  return host;
}

struct RomHashes
{
  u32 irom;
  u32 coef;
};

// Accepted ROM pairs: the project's own free set in Sys/GC (built from Data/Sys/GC). There is no
// known pair of a console dump, so a user's own dump meets the question below and is taken on
// "No"; there are no earlier free sets.
constexpr std::array<RomHashes, 1> s_accepted_roms{{{0x3f6a611c, 0xccc61860}}};
constexpr std::array<RomHashes, 0> s_old_free_roms{};

bool Contains(std::span<const RomHashes> list, u32 irom, u32 coef)
{
  // Both hashes must match within the same entry.
  return std::any_of(list.begin(), list.end(),
                     [&](const RomHashes& h) { return h.irom == irom && h.coef == coef; });
}
} // namespace

// A failed allocation leaves m_words null. Initialize checks for that before using the pages, and
// the destructor skips it.
PageMemory::PageMemory(std::size_t bytes)
    : m_words(static_cast<u16*>(Common::AllocateMemoryPages(bytes))), m_bytes(bytes)
{
}

PageMemory::~PageMemory()
{
  if (m_words != nullptr)
    Common::FreeMemoryPages(m_words, m_bytes);
}

void PageMemory::Protect(bool protect)
{
  if (protect)
    Common::WriteProtectMemory(m_words, m_bytes);
  else
    Common::UnWriteProtectMemory(m_words, m_bytes);
}

DSPState::DSPState(DSPCore& owner) : core(owner) {}

DSPState::~DSPState() = default;

// On failure the memories are freed again, which leaves the null pointers that DoState tests for.
bool DSPState::Initialize(const CoreInitOptions& options)
{
  step_counter = 0;
  accelerator = std::make_unique<LLEAccelerator>(*this);
  irom = std::make_unique<PageMemory>(kIROMBytes);
  iram = std::make_unique<PageMemory>(kIRAMBytes);
  dram = std::make_unique<PageMemory>(kDRAMBytes);
  coef = std::make_unique<PageMemory>(kCOEFBytes);
  // The allocator has already alerted.
  if (irom->Words() == nullptr || iram->Words() == nullptr || dram->Words() == nullptr ||
      coef->Words() == nullptr)
  {
    FreeMemory();
    return false;
  }
  // VerifyRoms hashes these pages, so both copies must come first.
  std::copy(options.irom_contents.begin(), options.irom_contents.end(), irom->Words());
  std::copy(options.coef_contents.begin(), options.coef_contents.end(), coef->Words());
  if (!VerifyRoms())
  {
    FreeMemory();
    return false;
  }

  r = {};
  reg_stack_ptrs = {};
  for (auto& stack : reg_stacks)
    stack.fill(0);
  std::fill_n(iram->Words(), kIRAMWords, kHaltWord);
  std::fill_n(dram->Words(), kDRAMWords, u16{0});
  std::fill(std::begin(r.wr), std::end(r.wr), u16{0xFFFF});
  control_reg = CR_INIT | CR_HALT;
  r.sr |= SR_INT_ENABLE | SR_EXT_INT_ENABLE;
  ResetHardwareRegisters();
  // Protection comes last, since the halt-word fill above writes to these pages.
  iram->Protect(true);
  return true;
}

void DSPState::FreeMemory()
{
  irom.reset();
  iram.reset();
  dram.reset();
  coef.reset();
}

bool DSPState::VerifyRoms() const
{
  const u32 irom_hash =
      Common::HashAdler32(reinterpret_cast<const u8*>(irom->Words()), irom->Bytes());
  const u32 coef_hash =
      Common::HashAdler32(reinterpret_cast<const u8*>(coef->Words()), coef->Bytes());
  if (Contains(s_accepted_roms, irom_hash, coef_hash))
    return true;
  INFO_LOG_FMT(DSPLLE, "DSP ROM hashes {:08x} {:08x} are not a known set", irom_hash, coef_hash);
  if (Contains(s_old_free_roms, irom_hash, coef_hash))
  {
    return !GenericAlertFmt(
        true, Common::MsgType::Question, MASTER,
        "You are using an old free DSP ROM made by the Orvex Team.\nDue to emulation accuracy "
        "improvements, this ROM no longer works correctly.\n\nDelete the dsp_rom.bin and "
        "dsp_coef.bin files in the GC folder in the User folder to use the most recent free DSP "
        "ROM, or replace them with good dumps from a real GameCube/Wii.\n\nWould you like to "
        "stop now to fix the problem?\nIf you select \"No\", audio might be garbled.");
  }
  // The question is whether to stop, so the answer is inverted: "Yes" returns false and makes
  // Initialize fail, "No" carries on with the given ROMs.
  return !GenericAlertFmt(
      true, Common::MsgType::Question, MASTER,
      "Your DSP ROMs have incorrect hashes.\n\nDelete the dsp_rom.bin and dsp_coef.bin files in "
      "the GC folder in the User folder to use the free DSP ROM, or replace them with good dumps "
      "from a real GameCube/Wii.\n\nWould you like to stop now to fix the problem?\nIf you "
      "select \"No\", audio might be garbled.");
}

// The top of each stack lives in r.st, and the array holds what lies beneath. With A in st and the
// pointer at 0, pushing B stores A in slot 1 and puts B in st. The pointer wraps at 32, so deeper
// pushes overwrite the oldest entries without notice.
void DSPState::PushStack(int stack, u16 value)
{
  reg_stack_ptrs[stack] = (reg_stack_ptrs[stack] + 1) & (kStackDepth - 1);
  reg_stacks[stack][reg_stack_ptrs[stack]] = r.st[stack];
  r.st[stack] = value;
}

u16 DSPState::PopStack(int stack)
{
  const u16 value = r.st[stack];
  // The slot is read before the pointer steps back, the reverse of PushStack's order.
  r.st[stack] = reg_stacks[stack][reg_stack_ptrs[stack]];
  reg_stack_ptrs[stack] = (reg_stack_ptrs[stack] - 1) & (kStackDepth - 1);
  return value;
}

u32 DSPState::PeekMailbox(int index) const
{
  return mbox[index].load();
}

// The top bit of the result tells whether mail is present. A reader takes this half first, because
// reading the low half clears that bit.
u16 DSPState::ReadMailboxHigh(int index) const
{
  return static_cast<u16>(mbox[index].load() >> 16);
}

u16 DSPState::ReadMailboxLow(int index)
{
  // fetch_and returns the word as it was before the clear, in one atomic step, so a write cannot
  // slip in between.
  return static_cast<u16>(mbox[index].fetch_and(~kMailPresent));
}

// Clears the mail bit, so a half-written mail is not taken for a whole one. If the word changed
// meanwhile, the exchange fails, reloads old and tries again, which keeps the current low half.
void DSPState::WriteMailboxHigh(int index, u16 value)
{
  u32 old = mbox[index].load();
  while (!mbox[index].compare_exchange_weak(old,
                                            ((u32{value} << 16) & ~kMailPresent) | (old & 0xFFFF)))
  {
  }
}

// Completes the mail, so it must follow the high half: writing 0x1234 and then 0x5678 leaves
// 0x92345678.
void DSPState::WriteMailboxLow(int index, u16 value)
{
  u32 old = mbox[index].load();
  while (!mbox[index].compare_exchange_weak(old, (old & 0xFFFF0000) | value | kMailPresent))
  {
  }
}

// Enters at most one exception per call and returns true if it did. Numbers are tried from 7 down
// to 1, and those masked or not reached stay pending for a later call.
bool DSPState::CheckExceptions()
{
  if (exceptions == 0)
    return false;
  const u8 pending = exceptions;
  for (int n = 7; n > 0; --n)
  {
    // Exception 7 skips the enable test because CheckExternalInterrupt checks its separate enable
    // bit before raising it.
    if ((pending & (1 << n)) == 0 ||
        (n != kExternalInterruptException && (r.sr & SR_INT_ENABLE) == 0))
    {
      continue;
    }
    // The program counter and status register are saved before either changes. Exception 5 then
    // continues at address 0x000A.
    PushStack(CALL, pc);
    PushStack(DATA, r.sr);
    pc = static_cast<u16>(n * 2);
    exceptions &= static_cast<u8>(~(1 << n));
    // Only the enable bit for the kind taken is cleared, so an external interrupt can still break
    // into another exception's handler.
    r.sr &= n == kExternalInterruptException ? ~SR_EXT_INT_ENABLE : ~SR_INT_ENABLE;
    return true;
  }
  return false;
}

void DSPState::CheckExternalInterrupt()
{
  // While the interrupt is disabled its control bit stays set, so the request can be taken later.
  if ((r.sr & SR_EXT_INT_ENABLE) == 0)
    return;
  SetException(kExternalInterruptException);
  control_reg &= ~CR_EXTERNAL_INT;
}

void DSPState::DoState(PointerWrap& p)
{
  if (iram == nullptr || dram == nullptr)
  {
    ERROR_LOG_FMT(DSPLLE, "The DSP has no memories to save or load");
    p.SetMeasureMode();
    return;
  }
  p.DoBytes(&r, sizeof(r));
  p.Do(pc);
  p.Do(control_reg);
  p.Do(control_reg_init_code_clear_time);
  p.Do(reg_stack_ptrs);
  p.Do(exceptions);
  // Atomics pass through a plain local; when saving, the store just puts back the value read.
  bool waiting = external_interrupt_waiting.load();
  p.Do(waiting);
  external_interrupt_waiting.store(waiting);
  for (auto& stack : reg_stacks)
    p.Do(stack);
  p.Do(step_counter);
  p.Do(ifx_regs);
  accelerator->DoState(p);
  for (auto& mailbox : mbox)
  {
    u32 value = mailbox.load();
    p.Do(value);
    mailbox.store(value);
  }
  // A load writes into instruction memory, so the protection is lifted around it.
  iram->Protect(false);
  p.DoArray(iram->Words(), kIRAMWords);
  iram->Protect(true);
  p.DoArray(dram->Words(), kDRAMWords);
  if (p.IsReadMode())
  {
    // The loaded code is reported as a guest upload would deliver it.
    std::array<u8, kIRAMBytes> code;
    for (std::size_t i = 0; i < kIRAMWords; ++i)
    {
      // On a little-endian host the swap puts the high byte first: 0x0021 becomes the bytes 00 21.
      const u16 word = Common::swap16(iram->Words()[i]);
      std::memcpy(&code[2 * i], &word, sizeof(word));
    }
    core.GetHost().OnCodeLoaded(core, code.data(), code.size());
  }
}

DSPCore::DSPCore() : DSPCore(ConsolelessHost()) {}

DSPCore::DSPCore(const Host& host)
    : m_host(host), m_dsp(*this), m_interpreter(std::make_unique<Interpreter::Interpreter>(*this))
{
}

DSPCore::~DSPCore() = default;

bool DSPCore::Initialize(CoreInitOptions options)
{
  if (!m_dsp.Initialize(options))
    return false;
  if (options.capture_logger != nullptr)
    m_capture_logger = std::move(options.capture_logger);
  // An earlier recompiler is dropped whichever core type is now asked for. A null m_jit is what
  // makes RunCycles use the interpreter.
  m_jit.reset();
  if (options.core_type == CoreType::JIT)
    m_jit = JIT::CreateDSPRecompiler(*this);
  m_state = State::Running;
  return true;
}

void DSPCore::Shutdown()
{
  if (m_state == State::Stopped)
    return;
  m_state = State::Stopped;
  m_jit.reset();
  m_dsp.FreeMemory();
  // Closes the capture file.
  m_capture_logger = std::make_unique<NullCaptureLogger>();
}

void DSPCore::Reset()
{
  m_dsp.pc = kResetVector;
  std::fill(std::begin(m_dsp.r.wr), std::end(m_dsp.r.wr), u16{0xFFFF});
  // The analysis reads instruction memory as it stands, so the code must be in place before a
  // reset.
  m_analyzer.Analyze(m_dsp);
}

void DSPCore::InvalidateJITCode()
{
  if (m_jit != nullptr)
    m_jit->ClearIRAM();
}

int DSPCore::RunCycles(int cycles)
{
  if (m_jit != nullptr)
    return m_jit->RunCycles(static_cast<u16>(cycles));
  // Repeats until the budget is used up or the core stops; a zero or negative count comes straight
  // back.
  while (cycles >= 1 && m_state == State::Running)
    cycles = m_interpreter->RunCycles(cycles);
  return cycles;
}

void DSPCore::DoState(PointerWrap& p)
{
  // The machine comes first in the stream, followed by the recompiler's part if there is one.
  m_dsp.DoState(p);
  if (m_jit != nullptr)
    m_jit->DoState(p);
}
} // namespace DSP
