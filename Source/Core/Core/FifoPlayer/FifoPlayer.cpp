/*
 * Plays a recorded graphics FIFO log through the emulated GPU without running guest code. Open
 * loads a log, refuses it if a memory update does not fit, and has its frames split into parts.
 * The core from GetCPUCore then loads the machine state in Init and plays one frame per StepFrame
 * call while the CPU state is Running. WriteFrame feeds a frame's parts to the write-gather pipe,
 * with memory updates copied to guest RAM between the bytes. Since no instructions execute,
 * WriteFifo and WaitForGPUInactive advance emulated time themselves.
 */
#include "Core/FifoPlayer/FifoPlayer.h"

#include <algorithm>
#include <cstring>

#include "Common/Assert.h"
#include "Common/Config/Config.h"
#include "Common/MsgHandler.h"
#include "Core/Boot/Boot.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/CPU.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SystemTimers.h"
#include "Core/HW/VideoInterface.h"
#include "Core/PowerPC/CPUCoreBase.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "VideoCommon/Fifo/CommandProcessor.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/FifoLog/FifoDataFile.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Textures/TextureDecoder.h"

// Atomic, so that another thread can read it while the core's Init and Shutdown change it.
std::atomic<bool> FifoPlayer::s_old_efb_copies{false};

namespace
{
// The guest addresses of the register blocks the player programs, as the guest reaches them.
constexpr u32 kCPRegisters = 0xCC000000;
constexpr u32 kPIRegisters = 0xCC003000;
// Bursts into the pipe: at most this many bytes, the last one through the pipe's byte write.
constexpr u32 kMaxBurst = 256;

// Where a memory update's bytes go: the masked address in MEM2 (bit 28 set) or MEM1, or null
// when the bytes would not all fit inside that memory.
u8* GetUpdateTarget(const Memory::MemoryManager& memory, u32 address, u64 size)
{
  const bool mem2 = (address & 0x10000000) != 0;
  u8* const base = mem2 ? memory.GetEXRAM() : memory.GetRAM();
  // Masking drops the segment bits: with a mask of 0x01FFFFFF, 0x80001000 becomes offset 0x1000.
  const u32 offset = address & (mem2 ? memory.GetExRamMask() : memory.GetRamMask());
  const u32 limit = mem2 ? memory.GetExRamSizeReal() : memory.GetRamSizeReal();
  // Testing the offset first keeps limit - offset from wrapping. With a limit of 0x01800000 and an
  // offset of 0x017FFFF0, 16 bytes fit and 17 do not.
  if (base == nullptr || offset > limit || size > limit - offset)
    return nullptr;
  return base + offset;
}

// The BP registers the register load leaves alone: they trigger draw-done, tokens, the EFB
// copy, TMEM preloads, TLUT loads and the performance counters.
bool ShouldLoadBP(u8 address)
{
  // ClearEfb does need the copy trigger and calls LoadBPReg directly, past this filter.
  switch (address)
  {
  case BPMEM_SETDRAWDONE:
  case BPMEM_PE_TOKEN_ID:
  case BPMEM_PE_TOKEN_INT_ID:
  case BPMEM_TRIGGER_EFB_COPY:
  case BPMEM_PRELOAD_MODE:
  case BPMEM_LOADTLUT1:
  case BPMEM_PERF1:
    return false;
  default:
    return true;
  }
}

// The XF registers the register load writes; the others are unused or read-only.
bool ShouldLoadXF(u8 reg)
{
  // The argument counts from the first XF register. With registers starting at 0x1000, 0x07
  // becomes 0x1007, which lies between the first two ranges and is skipped.
  const u16 address = XFMEM_REGISTERS_START + reg;
  return (address >= 0x1000 && address <= 0x1006) || (address >= 0x1008 && address <= 0x1012) ||
         (address >= 0x1018 && address <= 0x1026) || (address >= 0x103F && address <= 0x1047) ||
         (address >= 0x1050 && address <= 0x1057);
}
} // namespace

// Stands in for the PowerPC core while a log plays: each pass of its loop plays a frame.
class FifoPlayerCPUCore final : public CPUCoreBase
{
public:
  explicit FifoPlayerCPUCore(FifoPlayer* parent) : m_parent(parent) {}

  void Init() override
  {
    FifoPlayer::s_old_efb_copies.store(m_parent->m_file->HasOldEFBCopies());
    m_parent->m_system.GetCPU().SetStepping(false);
    // Has to precede LoadMachineState, because SetupFifo takes the FIFO bounds from the current
    // frame.
    m_parent->m_current_frame = m_parent->m_frame_range_start;
    m_parent->LoadMachineState();
  }

  // The flag is static and outlives this core, so it is cleared here rather than left set for
  // whatever runs next.
  void Shutdown() override { FifoPlayer::s_old_efb_copies.store(false); }

  void ClearCache() override {}

  void Run() override
  {
    CPU::CPUManager& cpu = m_parent->m_system.GetCPU();
    while (cpu.GetState() == CPU::State::Running)
    {
      switch (m_parent->StepFrame())
      {
      case CPU::State::Stepping:
        cpu.Break();
        break;
      case CPU::State::PowerDown:
        // Breaking first ends the loop. Otherwise StepFrame would find the frame still past the
        // range and the stop message would be sent again and again.
        cpu.Break();
        Core::SendHostMessage(Core::HostMessageID::WMUserStop);
        break;
      case CPU::State::Running:
        break;
      }
    }
  }

  void SingleStep() override
  {
    PanicAlertFmtT(VIDEO, "Cannot SingleStep the FIFO. Use Frame Advance instead.");
  }

  const char* GetName() const override { return "FifoPlayer"; }

private:
  // Not owned: the player must outlive the core.
  FifoPlayer* m_parent;
};

FifoPlayer::FifoPlayer(Core::System& system) : m_system(system)
{
  // The callback reports later changes, so the current settings are read once here.
  RefreshConfig();
  m_config_changed_callback_id = Config::AddConfigChangedCallback([this] { RefreshConfig(); });
}

FifoPlayer::~FifoPlayer()
{
  // The callback captures this, so it must be gone before the object is.
  Config::RemoveConfigChangedCallback(m_config_changed_callback_id);
}

void FifoPlayer::RefreshConfig()
{
  m_loop = Config::Get(Config::MAIN_FIFOPLAYER_LOOP_REPLAY);
  m_early_memory_updates = Config::Get(Config::MAIN_FIFOPLAYER_EARLY_MEMORY_UPDATES);
}

bool FifoPlayer::Open(const std::string& filename)
{
  // The old log goes first, so a failed load leaves nothing to play.
  Close();
  m_file = FifoDataFile::Load(filename, false);

  // An update that would run past the end of its memory would be written out of bounds when
  // it plays: such a log is refused.
  if (m_file)
  {
    const Memory::MemoryManager& memory = m_system.GetMemory();
    for (u32 i = 0; m_file && i < m_file->GetFrameCount(); ++i)
    {
      for (const MemoryUpdate& update : m_file->GetFrame(i).memory_updates)
      {
        if (GetUpdateTarget(memory, update.address, update.data.size()) == nullptr)
        {
          CriticalAlertFmt("The VXF's frame {0} updates {1:#x} bytes at {2:08x}, outside the "
                           "emulated memory",
                           i, update.data.size(), update.address);
          // The alert above still reads the update, which belongs to the file, so the reset comes
          // after it. The break must follow at once, since the vector being iterated dies with the
          // file; the outer loop then stops on the null m_file.
          m_file.reset();
          break;
        }
      }
    }
  }

  if (m_file)
  {
    FifoPlaybackAnalyzer::AnalyzeFrames(m_system.GetVideoConsole(), *m_file, m_frame_info);
    // The range end is inclusive: a log of 60 frames gives 59.
    m_frame_range_end = m_file->GetFrameCount() - 1;
  }
  // Also runs after a failed load, when GetFile returns null.
  if (m_file_loaded_cb)
    m_file_loaded_cb();
  return m_file != nullptr;
}

void FifoPlayer::Close()
{
  // No core may be playing at this point, as StepFrame uses m_file without testing it.
  m_file.reset();
  m_frame_info.clear();
  m_frame_range_start = 0;
  m_frame_range_end = 0;
}

bool FifoPlayer::IsPlaying() const
{
  // True as soon as a log is loaded, even before a core exists to play it.
  return m_file != nullptr && m_file->GetFrameCount() > 0;
}

std::unique_ptr<CPUCoreBase> FifoPlayer::GetCPUCore()
{
  if (!IsPlaying())
    return nullptr;
  return std::make_unique<FifoPlayerCPUCore>(this);
}

CPU::State FifoPlayer::StepFrame()
{
  // With a range of 2 to 4, frames 2, 3 and 4 play, the counter reaches 5, and the next call
  // either goes back to 2 or powers down.
  if (m_current_frame > m_frame_range_end)
  {
    if (!m_loop)
      return CPU::State::PowerDown;
    m_current_frame = m_frame_range_start;
    // The frames just played have changed registers and texture memory, so both return to the
    // recording's start. WriteFrame left the GPU idle, so texture memory can be overwritten
    // directly.
    LoadRegisters();
    LoadTextureMemory();
    FlushWGP();
  }

  // Runs before the current frame's bytes are written, so it also fires ahead of the first frame.
  if (m_frame_written_cb)
    m_frame_written_cb();

  // Repeated on each pass of a loop, since later updates may have overwritten what the first
  // frames need.
  if (m_early_memory_updates && m_current_frame == m_frame_range_start)
    WriteAllMemoryUpdates();

  // The range may lie past the log's end when a host sets it so.
  if (m_current_frame < m_file->GetFrameCount())
    WriteFrame(m_file->GetFrame(m_current_frame), m_frame_info[m_current_frame]);

  // Advances even when the frame was skipped, so that a range past the log's end still runs out.
  ++m_current_frame;
  return CPU::State::Running;
}

void FifoPlayer::WriteFrame(const FifoFrameInfo& frame, const AnalyzedFrame& info)
{
  VideoInterface::VideoInterfaceManager& vi = m_system.GetVideoInterface();
  // The product needs 64 bits: 486,000,000 ticks a second at 60000/1001 Hz gives 486,000,000 *
  // 1001 / 60000 = 8,108,100 cycles. A zero numerator yields no cycles instead of a division by
  // zero.
  const u32 numerator = vi.GetTargetRefreshRateNumerator();
  // One field of emulated time.
  m_cycles_per_frame = numerator == 0 ? 0
                                      : u64{m_system.GetSystemTimers().GetTicksPerSecond()} *
                                            vi.GetTargetRefreshRateDenominator() / numerator;
  m_elapsed_cycles = 0;
  m_frame_fifo_size = static_cast<u32>(frame.fifo_data.size());

  // With early updates the index starts past the last update, so WriteFramePart finds none left to
  // apply.
  u32 next_mem_update = m_early_memory_updates ? static_cast<u32>(frame.memory_updates.size()) : 0;
  u32 object_num = 0;
  for (const FramePart& part : info.parts)
  {
    if (part.kind == FramePartKind::Primitives)
    {
      // Objects are numbered from 0 in each frame, and skipped ones count too: a range of 2 to 2
      // plays the third primitive part. Commands and EFB copies always play, which keeps the GPU
      // state right for the objects that do.
      const bool in_range = object_num >= m_object_range_start && object_num <= m_object_range_end;
      ++object_num;
      if (!in_range)
        continue;
    }
    WriteFramePart(part.start, part.end, next_mem_update, frame);
  }

  // Bytes short of a full burst must leave the pipe before the wait. Without the wait, the next
  // frame's memory updates could overwrite data the GPU has yet to read.
  FlushWGP();
  WaitForGPUInactive();
}

void FifoPlayer::WriteFramePart(u32 start, u32 end, u32& next_mem_update,
                                const FifoFrameInfo& frame)
{
  const u8* const data = frame.fifo_data.data();
  // Updates must be sorted by fifo_position, as just the next one is examined. For bytes 100 to
  // 200 and updates at 150 and 250, this writes 100 to 150, applies the first update, writes 150
  // to 200 and leaves the second for a later part.
  while (next_mem_update < frame.memory_updates.size() && start < end)
  {
    const MemoryUpdate& update = frame.memory_updates[next_mem_update];
    if (update.fifo_position < end)
    {
      // False when several updates share a position, or when the update belonged to a skipped
      // part; it is then applied without writing bytes first.
      if (start < update.fifo_position)
      {
        WriteFifo(data, start, update.fifo_position);
        start = update.fifo_position;
      }
      WriteMemory(update);
      ++next_mem_update;
    }
    else
    {
      WriteFifo(data, start, end);
      start = end;
    }
  }
  if (start < end)
    WriteFifo(data, start, end);
}

void FifoPlayer::WriteAllMemoryUpdates()
{
  ASSERT(m_file);
  for (u32 frame = 0; frame < m_file->GetFrameCount(); ++frame)
  {
    // Applied in log order, so where updates overlap the last one in the log wins.
    for (const MemoryUpdate& update : m_file->GetFrame(frame).memory_updates)
      WriteMemory(update);
  }
}

void FifoPlayer::WriteMemory(const MemoryUpdate& update)
{
  // Open refused any log whose updates do not fit.
  u8* target = GetUpdateTarget(m_system.GetMemory(), update.address, update.data.size());
  if (target != nullptr)
    std::memcpy(target, update.data.data(), update.data.size());
}

void FifoPlayer::WriteFifo(const u8* data, u32 start, u32 end)
{
  CPU::CPUManager& cpu = m_system.GetCPU();
  CoreTiming::CoreTimingManager& core_timing = m_system.GetCoreTiming();
  GPFifo::GPFifoManager& gpfifo = m_system.GetGPFifo();
  PowerPC::PowerPCState& ppc_state = m_system.GetPPCState();

  u32 written = start;
  while (written < end)
  {
    // While the CP reports overflow, time moves on so that the GPU can drain the FIFO. The wait is
    // abandoned once the CPU stops running, so that a pause or stop cannot hang here.
    while ((ReadCPStatus() & CommandProcessor::CP_STATUS_OVERFLOW) != 0)
    {
      if (cpu.GetState() != CPU::State::Running)
        break;
      core_timing.Idle();
      core_timing.Advance();
    }

    // Index of the burst's last byte. Bytes 0 to 600 go out as 0-255, 256-511 and 512-599.
    const u32 burst_end = std::min(written + kMaxBurst - 1, end - 1);
    gpfifo.AppendBytes(data + written, burst_end - written);
    gpfifo.Write8(data[burst_end]);
    written = burst_end + 1;

    // The frame's bytes spread over one field of emulated time.
    const u32 elapsed =
        m_frame_fifo_size == 0
            ? 0
            : static_cast<u32>(u64{written} * m_cycles_per_frame / m_frame_fifo_size);
    // Only the difference from the last total is charged, so rounding does not build up. For 1000
    // bytes and 8,000,000 cycles, the total is 2,048,000 after 256 bytes and 4,096,000 after 512.
    // Bytes of skipped parts are charged with the next burst, because the total follows the frame
    // offset.
    ppc_state.cycles_left -= static_cast<s32>(elapsed - m_elapsed_cycles);
    m_elapsed_cycles = elapsed;
    core_timing.Advance();
  }
}

void FifoPlayer::LoadMachineState()
{
  // Instruction and data translation on, through the BATs the console's boot sets.
  m_system.GetPPCState().msr = 0x30;
  CBoot::SetBootBATs(m_system, m_file->GetIsWii());
  m_system.GetPowerPC().MSRUpdated();

  // The order matters: the register writes need the translation set up above, and the loads need a
  // working FIFO. ClearEfb then waits for the GPU, so texture memory is replaced while nothing is
  // drawing.
  SetupFifo();
  LoadRegisters();
  ClearEfb();
  LoadTextureMemory();
  FlushWGP();
}

void FifoPlayer::SetupFifo()
{
  const FifoFrameInfo& frame = m_file->GetFrame(m_current_frame);
  const u32 start = frame.fifo_start;
  const u32 end = frame.fifo_end;

  // Stops the CP from reading while its pointers change.
  WriteCP(CommandProcessor::CTRL_REGISTER, 0);
  WriteCP(CommandProcessor::CLEAR_REGISTER, 7);
  WriteCP32(CommandProcessor::FIFO_BASE_LO, start);
  WriteCP32(CommandProcessor::FIFO_END_LO, end);
  // Three quarters of the FIFO, as the guest's library programs it.
  WriteCP32(CommandProcessor::FIFO_HI_WATERMARK_LO, ((end * 3) - (start * 3)) >> 2);
  WriteCP32(CommandProcessor::FIFO_LO_WATERMARK_LO, 0);
  WriteCP32(CommandProcessor::FIFO_RW_DISTANCE_LO, 0);
  WriteCP32(CommandProcessor::FIFO_WRITE_POINTER_LO, start);
  WriteCP32(CommandProcessor::FIFO_READ_POINTER_LO, start);

  // The PI writes the ring and the CP reads it, so both get the same bounds.
  WritePI(ProcessorInterface::PI_FIFO_BASE, start);
  WritePI(ProcessorInterface::PI_FIFO_END, end);
  WritePI(ProcessorInterface::PI_FIFO_WPTR, start);
  FlushWGP();
  // The flush may have moved the write pointer along with stale bytes, so it is set back to the
  // start.
  WritePI(ProcessorInterface::PI_FIFO_WPTR, start);

  // GP FIFO reads and the GP link on.
  WriteCP(CommandProcessor::CTRL_REGISTER, 0x11);
}

void FifoPlayer::LoadRegisters()
{
  // The registers travel as commands through the pipe, so the GPU applies them in order, ahead of
  // the first frame's bytes.
  const u32* const bp = m_file->GetBPMem();
  for (u32 i = 0; i < FifoDataFile::BP_MEM_SIZE; ++i)
  {
    if (ShouldLoadBP(static_cast<u8>(i)))
      LoadBPReg(static_cast<u8>(i), bp[i]);
  }

  const u32* const cp = m_file->GetCPMem();
  for (const u8 reg : {0x30, 0x40, 0x50, 0x60})
    LoadCPReg(reg, cp[reg]);
  for (u8 j = 0; j < CP_NUM_VAT_REG; ++j)
  {
    // One register per vertex format in each bank: format 2 uses 0x72, 0x82 and 0x92.
    LoadCPReg(0x70 + j, cp[0x70 + j]);
    LoadCPReg(0x80 + j, cp[0x80 + j]);
    LoadCPReg(0x90 + j, cp[0x90 + j]);
  }
  for (u8 j = 0; j < NUM_VERTEX_COMPONENT_ARRAYS; ++j)
  {
    LoadCPReg(0xA0 + j, cp[0xA0 + j]);
    LoadCPReg(0xB0 + j, cp[0xB0 + j]);
  }

  const u32* const xf_mem = m_file->GetXFMem();
  // Each command carries 16 words, so XF_MEM_SIZE must be a multiple of 16 or the last read would
  // leave the array.
  for (u16 address = 0; address < FifoDataFile::XF_MEM_SIZE; address += 16)
    LoadXFMem16(address, &xf_mem[address]);

  const u32* const xf_regs = m_file->GetXFRegs();
  for (u8 i = 0; i < FifoDataFile::XF_REGS_SIZE; ++i)
  {
    if (ShouldLoadXF(i))
      LoadXFReg(i, xf_regs[i]);
  }
}

void FifoPlayer::LoadTextureMemory()
{
  static_assert(FifoDataFile::TEX_MEM_SIZE == TMEM_SIZE);
  // Bypasses the FIFO, so callers must make sure that no queued draw still needs the old contents.
  std::memcpy(s_tex_mem.data(), m_file->GetTexMem(), TMEM_SIZE);
}

void FifoPlayer::ClearEfb()
{
  // A copy of the whole EFB to texture memory in target format 6 with the clear bit set, with
  // the copy registers of the log put back afterwards.
  const auto keep_upper = [](u32 reg) { return bpmem[reg] & 0xF00000; };
  LoadBPReg(BPMEM_EFB_TL, keep_upper(BPMEM_EFB_TL));
  // Width and height are stored minus one, giving 640 by 528.
  LoadBPReg(BPMEM_EFB_WH, keep_upper(BPMEM_EFB_WH) | (527 << 10) | 639);
  LoadBPReg(BPMEM_EFB_STRIDE, 0x140);
  LoadBPReg(BPMEM_EFB_ADDR, 0);
  // Written last, since this register starts the copy with the values set above. The low 17 bits
  // are replaced: 0x800 is the clear bit and 0x060 the format.
  LoadBPReg(BPMEM_TRIGGER_EFB_COPY, (bpmem[BPMEM_TRIGGER_EFB_COPY] & 0xFE0000) | 0x860);

  const u32* const bp = m_file->GetBPMem();
  for (const u8 reg : {BPMEM_EFB_TL, BPMEM_EFB_WH, BPMEM_EFB_STRIDE, BPMEM_EFB_ADDR})
    LoadBPReg(reg, bp[reg]);

  FlushWGP();
  WaitForGPUInactive();
}

void FifoPlayer::FlushWGP()
{
  GPFifo::GPFifoManager& gpfifo = m_system.GetGPFifo();
  // 31 bytes: every complete burst moves, whatever was pending.
  for (int i = 0; i < 7; ++i)
    gpfifo.Write32(0);
  gpfifo.Write16(0);
  gpfifo.Write8(0);
  // With 5 bytes pending, the 31 zeros make 36: one 32-byte burst moves and 4 zeros remain. What
  // remains is always padding, so it can be dropped and the next command starts on an empty pipe.
  gpfifo.ResetGatherPipe();
}

void FifoPlayer::WaitForGPUInactive()
{
  CoreTiming::CoreTimingManager& core_timing = m_system.GetCoreTiming();
  CPU::CPUManager& cpu = m_system.GetCPU();
  // Unlike the overflow wait in WriteFifo, this goes on when the CPU is merely paused and gives up
  // just on power-down.
  while ((ReadCPStatus() & CommandProcessor::CP_STATUS_COMMAND_IDLE) == 0 &&
         cpu.GetState() != CPU::State::PowerDown)
  {
    core_timing.Idle();
    core_timing.Advance();
  }
}

void FifoPlayer::LoadBPReg(u8 reg, u32 value)
{
  GPFifo::GPFifoManager& gpfifo = m_system.GetGPFifo();
  gpfifo.Write8(static_cast<u8>(OpcodeDecoder::Opcode::GX_LOAD_BP_REG));
  // The register number fills the top byte and the value the low 24 bits: register 0x4A with
  // 0x12345678 sends 0x4A345678.
  gpfifo.Write32((u32{reg} << 24) | (value & 0xFFFFFF));
}

void FifoPlayer::LoadCPReg(u8 reg, u32 value)
{
  GPFifo::GPFifoManager& gpfifo = m_system.GetGPFifo();
  gpfifo.Write8(static_cast<u8>(OpcodeDecoder::Opcode::GX_LOAD_CP_REG));
  gpfifo.Write8(reg);
  gpfifo.Write32(value);
}

void FifoPlayer::LoadXFReg(u16 reg, u32 value)
{
  GPFifo::GPFifoManager& gpfifo = m_system.GetGPFifo();
  gpfifo.Write8(static_cast<u8>(OpcodeDecoder::Opcode::GX_LOAD_XF_REG));
  // The upper half holds the word count minus one, so leaving it zero sends a single word.
  gpfifo.Write32(XFMEM_REGISTERS_START | reg);
  gpfifo.Write32(value);
}

void FifoPlayer::LoadXFMem16(u16 address, const u32* data)
{
  GPFifo::GPFifoManager& gpfifo = m_system.GetGPFifo();
  gpfifo.Write8(static_cast<u8>(OpcodeDecoder::Opcode::GX_LOAD_XF_REG));
  // Sixteen words from the address.
  gpfifo.Write32(0x000F0000 | address);
  for (int i = 0; i < 16; ++i)
    gpfifo.Write32(data[i]);
}

void FifoPlayer::WriteCP(u32 offset, u16 value)
{
  // Goes through the MMU like a guest store, so the register's write handler runs.
  m_system.GetMMU().Write_U16(value, kCPRegisters | offset);
}

void FifoPlayer::WriteCP32(u32 offset, u32 value)
{
  // The low half goes first, at the lower address: 0x00123460 becomes 0x3460 at offset and 0x0012
  // at offset + 2.
  WriteCP(offset, static_cast<u16>(value));
  WriteCP(offset + 2, static_cast<u16>(value >> 16));
}

void FifoPlayer::WritePI(u32 offset, u32 value)
{
  m_system.GetMMU().Write_U32(value, kPIRegisters | offset);
}

u16 FifoPlayer::ReadCPStatus()
{
  return m_system.GetMMU().Read_U16(kCPRegisters | CommandProcessor::STATUS_REGISTER);
}
