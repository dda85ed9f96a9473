#pragma once

#include "Common/CommonTypes.h"

namespace Core
{
class System;
}

namespace CommandProcessor
{
// The GPU's command processor as the CPU side sees it. This form receives the gather pipe's
// bursts; the register file and the FIFO interrupts join with the video command processing.
class CommandProcessorManager
{
public:
  explicit CommandProcessorManager(Core::System& system);
  CommandProcessorManager(const CommandProcessorManager&) = delete;
  CommandProcessorManager& operator=(const CommandProcessorManager&) = delete;

  // Re-initialises the control state.
  void Init();
  // One 32-byte burst has reached the FIFO in guest RAM.
  void GatherPipeBursted();

  u64 GetBurstCount() const { return m_burst_count; }

private:
  u64 m_burst_count = 0;
  Core::System& m_system;
};
} // namespace CommandProcessor
