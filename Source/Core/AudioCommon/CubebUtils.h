#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <cubeb/cubeb.h>

#include "Common/Thread/WorkQueueThread.h"

namespace CubebUtils
{
using Task = std::function<void()>;

// cubeb's entry points. The library and the sound systems it needs are opened with the first
// context rather than at process start, which most runs without sound output never need.
struct Functions
{
  decltype(&cubeb_init) init;
  decltype(&cubeb_destroy) destroy;
  decltype(&cubeb_get_backend_id) get_backend_id;
  decltype(&cubeb_set_log_callback) set_log_callback;
  decltype(&cubeb_enumerate_devices) enumerate_devices;
  decltype(&cubeb_device_collection_destroy) device_collection_destroy;
  decltype(&cubeb_get_min_latency) get_min_latency;
  decltype(&cubeb_stream_init) stream_init;
  decltype(&cubeb_stream_start) stream_start;
  decltype(&cubeb_stream_stop) stream_stop;
  decltype(&cubeb_stream_destroy) stream_destroy;
  decltype(&cubeb_stream_set_volume) stream_set_volume;
};
// Null when the library cannot be opened; never null while a context exists.
const Functions* Library();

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
