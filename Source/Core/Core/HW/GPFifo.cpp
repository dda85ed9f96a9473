/*
 * Collects the CPU's stores in a small buffer and moves them to the command FIFO in guest memory
 * in full bursts. The pending count is not stored: it is the distance from the buffer's start to
 * gather_pipe_ptr in the processor state, so moving that pointer is what adds or drops bytes. Init
 * has to set the pointer before stores arrive. The Write functions go through WriteBytes, which
 * drains the buffer when a burst is complete, while AppendBytes leaves the burst pending.
 */
#include "Core/HW/GPFifo.h"

#include <algorithm>
#include <cstring>

#include "Common/ChunkFile.h"
#include "Common/Swap.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/PowerPC/JitCommon/JitBase.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PowerPC.h"
#include "VideoCommon/Fifo/CommandProcessor.h"

namespace GPFifo
{
GPFifoManager::GPFifoManager(PowerPC::PowerPCManager& power_pc, Memory::MemoryManager& memory,
                             ProcessorInterface::ProcessorInterfaceManager& processor_interface,
                             CommandProcessor::CommandProcessorManager& command_processor,
                             JitInterface& jit_interface)
    : m_power_pc(power_pc), m_memory(memory), m_processor_interface(processor_interface),
      m_command_processor(command_processor), m_jit_interface(jit_interface)
{
}

void GPFifoManager::Init()
{
  m_gather_pipe.fill(0);
  PowerPC::PowerPCState& ppc_state = m_power_pc.GetPPCState();
  ppc_state.gather_pipe_base_ptr = m_gather_pipe.data();
  ppc_state.gather_pipe_ptr = m_gather_pipe.data();
}

void GPFifoManager::DoState(PointerWrap& p)
{
  p.Do(m_gather_pipe);
  // Saved as a count because the pointer is a host address, which means nothing in another run. On
  // load it is capped at the buffer size, so the pointer stays within the buffer.
  u32 pending = GetGatherPipeCount();
  p.Do(pending);
  if (p.IsReadMode())
    SetGatherPipeCount(std::min(pending, GATHER_PIPE_BUFFER_SIZE));
}

u32 GPFifoManager::GetGatherPipeCount() const
{
  const PowerPC::PowerPCState& ppc_state = m_power_pc.GetPPCState();
  // The pointer is null until Init has run; that counts as an empty pipe.
  if (ppc_state.gather_pipe_ptr == nullptr)
    return 0;
  return static_cast<u32>(ppc_state.gather_pipe_ptr - m_gather_pipe.data());
}

void GPFifoManager::SetGatherPipeCount(u32 size)
{
  PowerPC::PowerPCState& ppc_state = m_power_pc.GetPPCState();
  ppc_state.gather_pipe_base_ptr = m_gather_pipe.data();
  ppc_state.gather_pipe_ptr = m_gather_pipe.data() + size;
}

void GPFifoManager::ResetGatherPipe()
{
  SetGatherPipeCount(0);
}

void GPFifoManager::CheckGatherPipe()
{
  const u32 count = GetGatherPipeCount();
  if (count < GATHER_PIPE_SIZE)
    return;

  ProcessorInterface::ProcessorInterfaceManager& pi = m_processor_interface;
  Memory::MemoryManager& memory = m_memory;
  CommandProcessor::CommandProcessorManager& command_processor = m_command_processor;
  u32 offset = 0;
  // With 70 bytes pending, bursts leave from offsets 0 and 32, and the 6 bytes from offset 64 move
  // to the front.
  for (; offset + GATHER_PIPE_SIZE <= count; offset += GATHER_PIPE_SIZE)
  {
    memory.CopyToEmu(pi.m_fifo_cpu_write_pointer, &m_gather_pipe[offset], GATHER_PIPE_SIZE);
    // The end address is that of the last burst, not one past it: a burst is still written there
    // before the pointer returns to the base. The test is for equality, so the pointer has to land
    // on the end exactly.
    if (pi.m_fifo_cpu_write_pointer == pi.m_fifo_cpu_end)
      pi.m_fifo_cpu_write_pointer = pi.m_fifo_cpu_base;
    else
      pi.m_fifo_cpu_write_pointer += GATHER_PIPE_SIZE;
    // Called once per burst, after the bytes are in memory and the pointer has moved on.
    command_processor.GatherPipeBursted();
  }

  const u32 remaining = count - offset;
  std::memmove(m_gather_pipe.data(), &m_gather_pipe[offset], remaining);
  SetGatherPipeCount(remaining);
}

void GPFifoManager::FastCheckGatherPipe()
{
  if (GetGatherPipeCount() >= GATHER_PIPE_SIZE)
    CheckGatherPipe();
}

void GPFifoManager::UpdateGatherPipe()
{
  CheckGatherPipe();
}

void GPFifoManager::WriteBytes(const u8* bytes, u32 count)
{
  u32 pending = GetGatherPipeCount();
  // Draining leaves at most 31 bytes. With 510 pending, a 4-byte store drains 15 bursts, keeps 30
  // bytes, and then completes another burst with 2 left over.
  if (pending + count > GATHER_PIPE_BUFFER_SIZE)
  {
    CheckGatherPipe();
    pending = GetGatherPipeCount();
  }
  std::memcpy(&m_gather_pipe[pending], bytes, count);
  SetGatherPipeCount(pending + count);
  if (pending + count >= GATHER_PIPE_SIZE)
  {
    CheckGatherPipe();
    // The store that completed a burst gets an interrupt check after it in the block that
    // holds it, which is compiled again with one.
    m_jit_interface.CompileExceptionCheck(ExceptionCheckKind::GatherPipe);
  }
}

void GPFifoManager::AppendBytes(const u8* bytes, u32 count)
{
  u32 pending = GetGatherPipeCount();
  if (pending + count > GATHER_PIPE_BUFFER_SIZE)
  {
    CheckGatherPipe();
    pending = GetGatherPipeCount();
  }
  // After a drain at least 481 bytes are free; a longer count is cut to the space left.
  count = std::min(count, GATHER_PIPE_BUFFER_SIZE - pending);
  std::memcpy(&m_gather_pipe[pending], bytes, count);
  SetGatherPipeCount(pending + count);
}

void GPFifoManager::Write8(u8 value)
{
  WriteBytes(&value, 1);
}

void GPFifoManager::Write16(u16 value)
{
  // The FIFO holds big-endian data, so on a little-endian host 0x1234 has to be stored as the
  // bytes 12 34.
  const u16 be = Common::swap16(value);
  WriteBytes(reinterpret_cast<const u8*>(&be), 2);
}

void GPFifoManager::Write32(u32 value)
{
  const u32 be = Common::swap32(value);
  WriteBytes(reinterpret_cast<const u8*>(&be), 4);
}
} // namespace GPFifo
