#include "TestSupport/Machine/ConsoleFixture.h"

#include <memory>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Core.h"

void ConsoleFixture::SetUp()
{
  Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
  Core::DeclareAsCPUThread();
}

void ConsoleFixture::TearDown()
{
  m_machine.reset();
  Config::RemoveLayer(Config::LayerType::CurrentRun);
  // Back to the settings' values, which the test's layer may have changed.
  m_system.Initialize();
  Core::UndeclareAsCPUThread();
}

void ConsoleFixture::StartMachine(const GuestMachine::MachineOptions& options)
{
  m_machine.reset();
  m_machine.emplace(m_system, options);
}
