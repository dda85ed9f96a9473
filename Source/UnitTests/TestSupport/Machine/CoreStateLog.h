#pragma once

#include <mutex>
#include <vector>

#include "Common/HookableEvent.h"
#include "Core/Core.h"

// Records the core's state reports, in order, from whichever thread makes them.
class CoreStateLog
{
public:
  CoreStateLog()
      : m_hook(Core::AddOnStateChangedCallback(
            [this](Core::State state)
            {
              std::lock_guard lock(m_mutex);
              m_states.push_back(state);
            }))
  {
  }

  std::vector<Core::State> Get()
  {
    std::lock_guard lock(m_mutex);
    return m_states;
  }

private:
  std::mutex m_mutex;
  std::vector<Core::State> m_states;
  Common::EventHook m_hook;
};
