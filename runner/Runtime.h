#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "runner/RuntimeOptions.h"

struct BootSessionData;
class Platform;

namespace Core
{
class System;
}

namespace corvane
{
struct AutomationCommand;
struct AutomationState;

struct RuntimeError
{
  int32_t code = 0;
  std::string message;
};

class Runtime;

struct RuntimeCreateResult
{
  std::unique_ptr<Runtime> runtime;
  std::optional<RuntimeError> error;
};

struct RuntimeRunResult
{
  // 0 the game ran and ended, 1 the run failed.
  int32_t status = 0;
  std::optional<RuntimeError> error;
};

NativeModuleSource MakeModuleSourceFromPath(std::filesystem::path path);

// One run of the game from one set of options. At most one exists per process.
class Runtime
{
public:
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime runs its game on the process's console, which outlives it.
  static RuntimeCreateResult Create(Core::System& system, RuntimeOptions options);
  static void SetPendingBootSessionData(std::unique_ptr<BootSessionData> data);
  static void SetSharedUICommon(bool shared);
  static std::string FormatWindowTitle(const std::string& title, double fps);

  // Boots and runs the game on the calling thread until it has ended and the core is down.
  RuntimeRunResult Run();
  // Ends the main loop; callable from any thread.
  void RequestStop();
  const RuntimeOptions& GetOptions() const;

  struct Impl;

private:
  explicit Runtime(std::unique_ptr<Impl> impl);

  void AutomationThread(std::stop_token stop);
  std::optional<RuntimeError> ExecuteAutomationCommand(AutomationState& state,
                                                       const AutomationCommand& command,
                                                       std::stop_token stop);
  void WriteAutomationStatus();
  std::optional<RuntimeError> DumpGuestMemory(const std::filesystem::path& path, uint32_t address,
                                              uint32_t size);
  void StopHelperThreads();

  std::unique_ptr<Impl> m_impl;
};

// The host callbacks the emulator core calls.
void OnHostMessage(int message);
bool HostWindowHasFocus();
void OnHostUpdateTitle(const std::string& title);
} // namespace corvane
