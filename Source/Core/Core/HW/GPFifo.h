#pragma once

#include <array>

#include "Common/CommonTypes.h"

class JitInterface;
class PointerWrap;

namespace CommandProcessor
{
class CommandProcessorManager;
}
namespace Memory
{
class MemoryManager;
}
namespace PowerPC
{
class PowerPCManager;
}
namespace ProcessorInterface
{
class ProcessorInterfaceManager;
}

namespace GPFifo
{
constexpr u32 GATHER_PIPE_SIZE = 32;
constexpr u32 GATHER_PIPE_BUFFER_SIZE = 512;

// The CPU's write-gather pipe: stores to the pipe address collect here and move to the GPU
// command FIFO in guest RAM in 32-byte bursts.
class GPFifoManager
{
public:
  // The pipe's pointer lives in the processor state; bursts go to the FIFO the processor
  // interface points at in guest memory, and the command processor reads them from there.
  GPFifoManager(PowerPC::PowerPCManager& power_pc, Memory::MemoryManager& memory,
                ProcessorInterface::ProcessorInterfaceManager& processor_interface,
                CommandProcessor::CommandProcessorManager& command_processor,
                JitInterface& jit_interface);
  GPFifoManager(const GPFifoManager&) = delete;
  GPFifoManager& operator=(const GPFifoManager&) = delete;

  void Init();
  void DoState(PointerWrap& p);
  // Drops the pending bytes.
  void ResetGatherPipe();
  // Moves every complete 32-byte burst to the FIFO.
  void CheckGatherPipe();
  // For generated code: the check after stores to the pipe, and an unconditional one.
  void FastCheckGatherPipe();
  void UpdateGatherPipe();

  // Copies bytes in behind the pending ones without moving bursts; the next write moves them.
  void AppendBytes(const u8* bytes, u32 count);

  void Write8(u8 value);
  void Write16(u16 value);
  void Write32(u32 value);

  u32 GetGatherPipeCount() const;

private:
  void SetGatherPipeCount(u32 size);
  void WriteBytes(const u8* bytes, u32 count);

  alignas(32) std::array<u8, GATHER_PIPE_BUFFER_SIZE> m_gather_pipe{};
  PowerPC::PowerPCManager& m_power_pc;
  Memory::MemoryManager& m_memory;
  ProcessorInterface::ProcessorInterfaceManager& m_processor_interface;
  CommandProcessor::CommandProcessorManager& m_command_processor;
  JitInterface& m_jit_interface;
};
} // namespace GPFifo
