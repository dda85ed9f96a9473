#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Common/WorkQueueThread.h"

struct cubeb;

namespace CubebUtils
{
using Task = std::function<void()>;

// The process-wide cubeb context: every caller gets the same one while any holds it; empty
// when cubeb cannot be initialised.
std::shared_ptr<cubeb> GetContext();
// Device handles (cubeb_devid) by their cubeb device ID; null for an empty, unknown or
// handle-less ID.
const void* GetOutputDeviceById(std::string_view id);
const void* GetInputDeviceById(std::string_view id);

// Result of initialising COM for a worker thread. COM has no form on this host: the set-up
// always succeeds and leaves nothing to release.
struct ComInitResult
{
  bool ok;
  bool release;
};
ComInitResult InitializeComForThread();
void ReleaseComForThread();

// A named worker thread that initialised COM first; Execute runs one task on it and waits.
class CoInitSyncWorker
{
public:
  explicit CoInitSyncWorker(std::string name);
  ~CoInitSyncWorker();
  CoInitSyncWorker(const CoInitSyncWorker&) = delete;
  CoInitSyncWorker& operator=(const CoInitSyncWorker&) = delete;

  // False, with the task dropped unrun, when COM could not be initialised on the worker.
  bool Execute(Task task);

private:
  void RunAndWait(Task task);

  Common::WorkQueueThread<Task> m_worker;
  bool m_coinit_ok = false;
  bool m_coinit_release = false;
};
} // namespace CubebUtils
