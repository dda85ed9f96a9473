/*
 * Loads cubeb on first use, shares one context among its users, finds devices by ID and runs tasks
 * on a worker thread. GetContext takes its entry points from Library and remembers the context
 * weakly, so the last holder to let go shuts cubeb down and a later call starts it again.
 * FindDevice borrows that context for one lookup. CoInitSyncWorker stands apart from these: it
 * hands a task to its thread and blocks the caller until the task is done.
 */
#include "AudioCommon/CubebUtils.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <array>

#include "Common/Host/DynamicLibrary.h"
#include "Common/Logging/Log.h"
#include "Common/Logging/LogManager.h"
#include "Common/Text/StringUtil.h"

namespace CubebUtils
{
namespace
{
std::weak_ptr<cubeb> s_weak_context;

void LogBridge(const char* format, ...)
{
  using Common::Log::LogLevel;
  using Common::Log::LogType;
  Common::Log::LogManager* manager = Common::Log::LogManager::GetInstance();
  if (manager == nullptr || !manager->IsEnabled(LogType::AUDIO, LogLevel::LINFO))
    return;
  // cubeb's formats start with its "%s:%d:" file-and-line prefix, whose arguments come first.
  if (std::strlen(format) < 6)
    return;

  std::va_list args;
  va_start(args, format);
  // Both arguments are taken off the list here, so that the rest line up with the format after its
  // prefix.
  const char* path = va_arg(args, const char*);
  const int line = va_arg(args, int);
  char text[1024];
  std::vsnprintf(text, sizeof(text), format + 6, args);
  va_end(args);

  const char* file = path ? path : "";
  // Keeps what follows the last slash of either kind: "src/cubeb.c" becomes "cubeb.c". A null path
  // gives an empty name.
  for (const char* p = file; *p != '\0'; ++p)
  {
    if (*p == '/' || *p == '\\')
      file = p + 1;
  }
  const std::string trimmed = std::string(Common::StripWhitespace(text));
  manager->LogWithFullPath(LogLevel::LINFO, LogType::AUDIO, file, line, trimmed.c_str());
}

const void* FindDevice(std::string_view id, cubeb_device_type type, const char* kind)
{
  // Returning before GetContext means that an empty ID does not start cubeb.
  if (id.empty())
    return nullptr;
  const std::shared_ptr<cubeb> context = GetContext();
  // Without a context an output lookup ends here quietly, while an input lookup goes on to the
  // error below.
  if (!context && type == CUBEB_DEVICE_TYPE_OUTPUT)
    return nullptr;

  cubeb_device_collection collection{};
  if (!context || Library()->enumerate_devices(context.get(), type, &collection) != CUBEB_OK)
  {
    ERROR_LOG_FMT(AUDIO, "Error enumerating cubeb {} devices", kind);
    return nullptr;
  }
  const void* found = nullptr;
  for (std::size_t i = 0; i < collection.count; ++i)
  {
    const cubeb_device_info& info = collection.device[i];
    // The null check comes first because a string_view cannot be built from a null pointer.
    if (info.device_id != nullptr && id == std::string_view(info.device_id))
    {
      // Copied out because the collection is freed before the return. A match with a null handle
      // is reported as not found.
      found = info.devid;
      break;
    }
  }
  if (found == nullptr)
  {
    WARN_LOG_FMT(AUDIO, "Failed to find selected {} device, defaulting to system preferences",
                 kind);
  }
  Library()->device_collection_destroy(context.get(), &collection);
  return found;
}
} // namespace

const Functions* Library()
{
  static Functions functions{};
  // Kept open until the process ends: a stream may outlive every static destructor.
  static Common::DynamicLibrary& library = *new Common::DynamicLibrary();
  // Runs once, on the first call, and keeps its result, so a failed load is not tried again.
  // Callers then get null and not a partly filled table.
  static const bool loaded = []
  {
    using L = Common::DynamicLibrary;
    const std::array<L::EntryPoint, 12> entry_points = {{
        L::Entry("cubeb_init", functions.init),
        L::Entry("cubeb_destroy", functions.destroy),
        L::Entry("cubeb_get_backend_id", functions.get_backend_id),
        L::Entry("cubeb_set_log_callback", functions.set_log_callback),
        L::Entry("cubeb_enumerate_devices", functions.enumerate_devices),
        L::Entry("cubeb_device_collection_destroy", functions.device_collection_destroy),
        L::Entry("cubeb_get_min_latency", functions.get_min_latency),
        L::Entry("cubeb_stream_init", functions.stream_init),
        L::Entry("cubeb_stream_start", functions.stream_start),
        L::Entry("cubeb_stream_stop", functions.stream_stop),
        L::Entry("cubeb_stream_destroy", functions.stream_destroy),
        L::Entry("cubeb_stream_set_volume", functions.stream_set_volume),
    }};
    if (library.Open("libcubeb.so.0") && library.LoadEntryPoints(entry_points))
      return true;
    library.Close();
    ERROR_LOG_FMT(AUDIO, "Failed to load the cubeb library");
    return false;
  }();
  return loaded ? &functions : nullptr;
}

std::shared_ptr<cubeb> GetContext()
{
  if (std::shared_ptr<cubeb> context = s_weak_context.lock())
    return context;
  const Functions* lib = Library();
  if (lib == nullptr)
    return {};

  // Installed before init so that messages from cubeb's start-up reach the log. A failure here
  // costs those messages but not the context.
  if (lib->set_log_callback(CUBEB_LOG_NORMAL, &LogBridge) != CUBEB_OK)
    ERROR_LOG_FMT(AUDIO, "Error setting cubeb log callback");

  cubeb* raw = nullptr;
  if (lib->init(&raw, "Orvex Emulator", nullptr) != CUBEB_OK)
  {
    ERROR_LOG_FMT(AUDIO, "Error initializing cubeb library");
    return {};
  }
  INFO_LOG_FMT(AUDIO, "Cubeb initialized using {} backend", lib->get_backend_id(raw));

  std::shared_ptr<cubeb> context(raw,
                                 [lib](cubeb* ctx)
                                 {
                                   // The callback is removed after the destroy call, so messages
                                   // from the shutdown are still logged.
                                   lib->destroy(ctx);
                                   if (lib->set_log_callback(CUBEB_LOG_DISABLED, nullptr) !=
                                       CUBEB_OK)
                                   {
                                     ERROR_LOG_FMT(AUDIO, "Error removing cubeb log callback");
                                   }
                                 });
  s_weak_context = context;
  return context;
}

const void* GetOutputDeviceById(std::string_view id)
{
  return FindDevice(id, CUBEB_DEVICE_TYPE_OUTPUT, "output");
}

const void* GetInputDeviceById(std::string_view id)
{
  return FindDevice(id, CUBEB_DEVICE_TYPE_INPUT, "input");
}

ComInitResult InitializeComForThread()
{
  return {true, false};
}

void ReleaseComForThread() {}

CoInitSyncWorker::CoInitSyncWorker(std::string name)
{
  m_worker.Reset(std::move(name), [](Task task) { task(); });
  // Execute would refuse this task, as m_coinit_ok is still false. The wait ensures that both
  // flags are set before the constructor returns.
  RunAndWait(
      [this]
      {
        const ComInitResult result = InitializeComForThread();
        m_coinit_ok = result.ok;
        m_coinit_release = result.release;
      });
}

CoInitSyncWorker::~CoInitSyncWorker()
{
  // COM has to be released on the thread that initialised it, so this is a task that runs before
  // the worker shuts down.
  if (m_coinit_release)
  {
    RunAndWait(
        [this]
        {
          m_coinit_release = false;
          ReleaseComForThread();
        });
  }
  m_coinit_ok = false;
  m_worker.Shutdown();
}

// The wait is what allows tasks to capture the caller's locals by reference; returning early would
// leave them writing to a dead stack frame.
void CoInitSyncWorker::RunAndWait(Task task)
{
  m_worker.Push(std::move(task));
  m_worker.WaitForCompletion();
}

bool CoInitSyncWorker::Execute(Task task)
{
  if (!m_coinit_ok)
    return false;
  RunAndWait(std::move(task));
  return true;
}
} // namespace CubebUtils
