/*
 * Counts the gather pipe's bursts since the last Init; the count is the only state kept.
 */
#include "VideoCommon/CommandProcessor.h"

namespace CommandProcessor
{
CommandProcessorManager::CommandProcessorManager(Core::System& system) : m_system(system) {}

void CommandProcessorManager::Init()
{
  m_burst_count = 0;
}

void CommandProcessorManager::GatherPipeBursted()
{
  m_burst_count++;
}
} // namespace CommandProcessor
