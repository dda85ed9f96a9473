/*
 * Brings up one emulated console per process and, on request, the null video backend on top of it.
 * Both functions keep their result in a static whose initializer does the work, so StartNullVideo
 * can call StartMachine whether or not the machine is running. The memory choice counts only in
 * the call that first starts the machine.
 */
#include "FuzzMachine.h"

#include <memory>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/MsgHandler.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HW/HW.h"
#include "Core/HW/Sram.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "VideoCommon/Backend/AsyncRequests.h"
#include "VideoCommon/Backend/NullBackend.h"

namespace Fuzz
{
Core::System& StartMachine(MachineMemory memory)
{
  static Core::System& system = [memory]() -> Core::System&
  {
    // The layer comes first because the SetCurrent calls below store into it, and the settings
    // must stand before HW::Init sets up the hardware from them.
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
    if (memory == MachineMemory::Small)
    {
      Config::SetCurrent(Config::MAIN_CPU_CORE, PowerPC::CPUCore::Interpreter);
      Config::SetCurrent(Config::MAIN_MMU, true);
      Config::SetCurrent(Config::MAIN_RAM_OVERRIDE_ENABLE, true);
      Config::SetCurrent(Config::MAIN_MEM1_SIZE, 0x10000u);
    }
    Core::DeclareAsCPUThread();
    Common::SetAlertsEnabled(false);
    Core::System& s = Core::System::GetInstance();
    s.Initialize();
    SConfig::Init(s);
    const Sram sram = SRAM::MakeDefault();
    HW::Init(s, &sram);
    return s;
  }();
  return system;
}

Null::VideoBackend& StartNullVideo(MachineMemory memory)
{
  static Null::VideoBackend& backend = [memory]() -> Null::VideoBackend&
  {
    Core::System& s = StartMachine(memory);
    Fifo::AsyncRequests::GetInstance().SetPassthrough(true);
    static Null::VideoBackend null_backend;
    null_backend.Initialize(s.GetVideoConsole(), {});
    return null_backend;
  }();
  return backend;
}
} // namespace Fuzz
