#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

#include "Common/CommonTypes.h"
#include "Core/DSP/DSPAnalyzer.h"
#include "Core/DSP/DSPCaptureLogger.h"

class PointerWrap;

namespace DSP
{
namespace Interpreter
{
class Interpreter;
}
namespace JIT
{
class DSPRecompiler;
}

constexpr std::size_t kIRAMWords = 0x1000;
constexpr std::size_t kIROMWords = 0x1000;
constexpr std::size_t kDRAMWords = 0x1000;
constexpr std::size_t kCOEFWords = 0x0800;
constexpr std::size_t kIRAMBytes = kIRAMWords * 2;
constexpr std::size_t kIROMBytes = kIROMWords * 2;
constexpr std::size_t kDRAMBytes = kDRAMWords * 2;
constexpr std::size_t kCOEFBytes = kCOEFWords * 2;
constexpr std::size_t kStackDepth = 32;

// Control-word bits the low-level DSP uses.
constexpr u16 CR_RESET = 0x0001;
constexpr u16 CR_EXTERNAL_INT = 0x0002;
constexpr u16 CR_HALT = 0x0004;
constexpr u16 CR_INIT_CODE = 0x0400;
constexpr u16 CR_INIT = 0x0800;

// Status-register bits.
constexpr u16 SR_CARRY = 0x0001;
constexpr u16 SR_OVERFLOW = 0x0002;
constexpr u16 SR_ARITH_ZERO = 0x0004;
constexpr u16 SR_SIGN = 0x0008;
constexpr u16 SR_OVER_S32 = 0x0010;
constexpr u16 SR_TOP2BITS = 0x0020;
constexpr u16 SR_LOGIC_ZERO = 0x0040;
constexpr u16 SR_OVERFLOW_STICKY = 0x0080;
constexpr u16 SR_100 = 0x0100;
constexpr u16 SR_INT_ENABLE = 0x0200;
constexpr u16 SR_EXT_INT_ENABLE = 0x0800;
constexpr u16 SR_MUL_MODIFY = 0x2000;
constexpr u16 SR_40_MODE_BIT = 0x4000;
constexpr u16 SR_MUL_UNSIGNED = 0x8000;

constexpr int kRawReadEndException = 3;
constexpr int kRawWriteEndException = 4;
constexpr int kSampleReadEndException = 5;
constexpr int kExternalInterruptException = 7;

enum StackRegister : int
{
  CALL = 0,
  DATA = 1,
  LOOP_ADDRESS = 2,
  LOOP_COUNTER = 3,
};

// The register file; its bytes are a savestate block.
struct DSPRegisters
{
  u16 ar[4];
  u16 ix[4];
  u16 wr[4];
  u16 st[4];
  u16 cr;
  u16 sr;
  u16 unused[2];
  // PROD.L, PROD.M1, PROD.H, PROD.M2.
  u16 prod[4];
  // L then H.
  std::array<u16, 2> ax[2];
  // One signed container each; bits 40-63 repeat bit 39.
  s64 ac[2];
};
static_assert(sizeof(DSPRegisters) == 72);
static_assert(offsetof(DSPRegisters, cr) == 32);
static_assert(offsetof(DSPRegisters, prod) == 40);
static_assert(offsetof(DSPRegisters, ax) == 48);
static_assert(offsetof(DSPRegisters, ac) == 56);

// A block of whole pages that can be write-protected.
class PageMemory
{
public:
  explicit PageMemory(std::size_t bytes);
  ~PageMemory();
  PageMemory(const PageMemory&) = delete;
  PageMemory& operator=(const PageMemory&) = delete;

  u16* Words() const { return m_words; }
  std::size_t Bytes() const { return m_bytes; }
  void Protect(bool protect);

private:
  u16* m_words;
  std::size_t m_bytes;
};

enum class CoreType
{
  Interpreter = 0,
  JIT = 1,
};

struct CoreInitOptions
{
  std::array<u16, kIROMWords> irom_contents{};
  std::array<u16, kCOEFWords> coef_contents{};
  CoreType core_type = CoreType::JIT;
  // Null: accesses are not recorded.
  std::unique_ptr<CaptureLogger> capture_logger;
};

class DSPCore;
class Host;
class LLEAccelerator;
struct OpcodeTemplate;

// Mailbox numbers.
constexpr int kCPUMailbox = 0;
constexpr int kDSPMailbox = 1;

struct DSPState
{
  explicit DSPState(DSPCore& owner);
  ~DSPState();
  DSPState(const DSPState&) = delete;
  DSPState& operator=(const DSPState&) = delete;

  bool Initialize(const CoreInitOptions& options);
  void FreeMemory();
  bool VerifyRoms() const;
  void DoState(PointerWrap& p);

  void PushStack(int stack, u16 value);
  u16 PopStack(int stack);

  u32 PeekMailbox(int index) const;
  u16 ReadMailboxHigh(int index) const;
  u16 ReadMailboxLow(int index);
  void WriteMailboxHigh(int index, u16 value);
  void WriteMailboxLow(int index, u16 value);

  bool CheckExceptions();
  void CheckExternalInterrupt();

  // The memory map.
  u16 ReadInstructionMemory(u16 address) const;
  u16 PeekInstruction() const { return ReadInstructionMemory(pc); }
  u16 FetchInstruction() { return ReadInstructionMemory(pc++); }
  const OpcodeTemplate* SkipInstruction();
  u16 ReadDataMemory(u16 address);
  void WriteDataMemory(u16 address, u16 value);

  // The hardware registers behind data addresses 0xF000-0xFFFF, chosen by the low byte.
  u16 ReadHWRegister(u16 address);
  u16 ReadHWRegisterRaw(u16 address);
  void WriteHWRegister(u16 address, u16 value);
  void ResetHardwareRegisters();
  // The transfer the DMA registers describe, run when DSBL is written.
  void DoDMA();
  void SetException(int exception) { exceptions |= static_cast<u8>(1 << exception); }

  DSPRegisters r{};
  u16 pc = 0;
  u16 control_reg = 0;
  u64 control_reg_init_code_clear_time = 0;
  std::array<u8, 4> reg_stack_ptrs{};
  u8 exceptions = 0;
  std::atomic<bool> external_interrupt_waiting = false;
  bool reset_dspjit_codespace = false;
  std::array<std::array<u16, kStackDepth>, 4> reg_stacks{};
  std::unique_ptr<PageMemory> irom;
  std::unique_ptr<PageMemory> iram;
  std::unique_ptr<PageMemory> dram;
  std::unique_ptr<PageMemory> coef;
  u32 iram_crc = 0;
  u64 step_counter = 0;
  std::array<u16, 256> ifx_regs{};
  std::unique_ptr<LLEAccelerator> accelerator;
  std::array<std::atomic<u32>, 2> mbox{};
  DSPCore& core;
};

// Copies between DSP words (host order) and guest memory (big-endian); lengths in bytes. A
// guest range the memory manager refuses moves nothing.
void CopyToGuestSwapped(const Host& host, const u16* words, u32 guest_address, u32 length);
void CopyFromGuestSwapped(const Host& host, u16* words, u32 guest_address, u32 length);

enum class State
{
  Stopped,
  Running,
};

// The low-level DSP machine: its state record and the interpreter that runs on it.
class DSPCore
{
public:
  // A core made on its own runs without the console (a host without ports).
  DSPCore();
  explicit DSPCore(const Host& host);
  ~DSPCore();
  DSPCore(const DSPCore&) = delete;
  DSPCore& operator=(const DSPCore&) = delete;

  // Takes over the options' capture logger.
  bool Initialize(CoreInitOptions options);
  void Shutdown();
  void Reset();
  // Runs the recompiler (its 16-bit remainder) or the interpreter for up to this many cycles;
  // returns what is left.
  int RunCycles(int cycles);

  bool IsJITCreated() const { return m_jit != nullptr; }
  // Instruction RAM changed: the recompiler's blocks there compile again.
  void InvalidateJITCode();
  // Null unless the core was initialised with the JIT core type.
  JIT::DSPRecompiler* GetJIT() { return m_jit.get(); }

  void SetExternalInterrupt(bool value) { m_dsp.external_interrupt_waiting.store(value); }
  void CheckExternalInterrupt() { m_dsp.CheckExternalInterrupt(); }
  bool CheckExceptions() { return m_dsp.CheckExceptions(); }
  void DoState(PointerWrap& p);

  void LogRegisterRead(u16 address, u16 value)
  {
    m_capture_logger->LogRegisterRead(address, value);
  }
  void LogRegisterWrite(u16 address, u16 value)
  {
    m_capture_logger->LogRegisterWrite(address, value);
  }
  void LogDMA(u16 control, u32 guest_address, u16 dsp_address, u16 length, const u8* data)
  {
    m_capture_logger->LogDMA(control, guest_address, dsp_address, length, data);
  }

  Analyzer& GetAnalyzer() { return m_analyzer; }
  const Analyzer& GetAnalyzer() const { return m_analyzer; }
  State GetCoreState() const { return m_state; }
  DSPState& GetDSPState() { return m_dsp; }
  const DSPState& GetDSPState() const { return m_dsp; }
  Interpreter::Interpreter& GetInterpreter() { return *m_interpreter; }
  const Host& GetHost() const { return m_host; }

private:
  const Host& m_host;
  DSPState m_dsp;
  Analyzer m_analyzer;
  State m_state = State::Stopped;
  std::unique_ptr<Interpreter::Interpreter> m_interpreter;
  std::unique_ptr<JIT::DSPRecompiler> m_jit;
  std::unique_ptr<CaptureLogger> m_capture_logger = std::make_unique<NullCaptureLogger>();
};
} // namespace DSP
