#include "TestSupport/Machine/ConsoleFixture.h"

#include <memory>
#include <string>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/NandPaths.h"
#include "Core/Core.h"

namespace
{
// The folder of the last scratch NAND: a path cannot be unset, so one left behind by an earlier
// test counts as none chosen.
std::string s_scratch_folder;

bool IsUnchosen(const std::string& path)
{
  return path.empty() || (!s_scratch_folder.empty() && path.starts_with(s_scratch_folder));
}
} // namespace

void ConsoleFixture::SetUp()
{
  Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
  Core::DeclareAsCPUThread();
}

void ConsoleFixture::TearDown()
{
  m_machine.reset();
  m_scratch.reset();
  Config::RemoveLayer(Config::LayerType::CurrentRun);
  // Back to the settings' values, which the test's layer may have changed.
  m_system.Initialize();
  Core::UndeclareAsCPUThread();
}

void ConsoleFixture::StartMachine(const GuestMachine::MachineOptions& options)
{
  m_machine.reset();
  if (options.console == GuestMachine::Console::Wii && !m_scratch &&
      IsUnchosen(Common::GetRunWiiRoot()))
  {
    m_scratch.emplace();
    s_scratch_folder = m_scratch->Path().string();
    File::SetUserPath(File::D_WIIROOT_IDX, *m_scratch / "wii/");
    if (IsUnchosen(File::GetUserPath(File::D_CONFIG_IDX)))
      File::SetUserPath(File::D_CONFIG_IDX, *m_scratch / "Config/");
  }
  m_machine.emplace(m_system, options);
}
