/*
 * Runs a resource's tasks in order as a resumable state machine: the task index outlives a pass,
 * so a task that returned No or Error is tried again on the next one.
 */
#include "VideoCommon/Resources/Resource.h"

#include <utility>

#include "Common/Logging/Log.h"

namespace VideoCommon
{
Resource::Resource(ResourceContext context) : m_resource_context(std::move(context)) {}

void Resource::OnAssetChanged()
{
  m_state = State::Initialized;
  m_task_index = 0;
  MarkAsPending();
}

Resource::TaskComplete Resource::Process()
{
  MarkAsActive();
  if (m_state == State::Complete)
    return TaskComplete::Yes;

  m_state = State::Processing;
  while (true)
  {
    TaskComplete result = TaskComplete::Yes;
    switch (m_task_index)
    {
    case 0:
      ResetData();
      break;
    case 1:
      result = CollectPrimaryData();
      // Only No asks for a load; after an Error, OnAssetChanged marks the asset pending again.
      if (result == TaskComplete::No)
        MarkAsPending();
      break;
    case 2:
      result = CollectDependencyData();
      break;
    case 3:
      result = ProcessData();
      break;
    default:
      ERROR_LOG_FMT(VIDEO, "Unknown task '{}' for resource '{}'", m_task_index, GetAssetId());
      return TaskComplete::Error;
    }
    if (result != TaskComplete::Yes)
      return result;
    if (m_task_index == 3)
    {
      // The index stays at 3; this state is what stops later passes repeating ProcessData.
      m_state = State::Complete;
      return TaskComplete::Yes;
    }
    ++m_task_index;
  }
}
} // namespace VideoCommon
