#pragma once

// A controller interface holding one test device, the default device of the bindings made
// here, and one controller's variable table: for tests of expressions and control groups.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/Expressions/Expression.h"
#include "TestSupport/Input/TestDevice.h"

class ControlReference;
namespace ControllerEmu
{
class ControlGroupContainer;
}

class BindingFixture
{
public:
  explicit BindingFixture(TestDevice::Options pad);
  ~BindingFixture();
  BindingFixture(const BindingFixture&) = delete;
  BindingFixture& operator=(const BindingFixture&) = delete;

  // Parsed and bound; an unparsable text gives its bare-name binding.
  std::unique_ptr<ciface::ExpressionParser::Expression> Bind(const std::string& text);
  void Bind(ControlReference& reference, const std::string& text);
  // The control of that name in the group of that name; throws when there is none.
  void Bind(ControllerEmu::ControlGroupContainer& controller, std::string_view group,
            std::string_view control, const std::string& text);
  ciface::ExpressionParser::ExpressionEnvironment Environment();

  TestDevice& Pad() { return *m_pad; }
  ControllerInterface& Devices() { return m_devices; }
  ciface::ExpressionParser::VariableTable& Variables() { return m_variables; }

private:
  ControllerInterface m_devices;
  std::shared_ptr<TestDevice> m_pad;
  ciface::ExpressionParser::VariableTable m_variables;
  ciface::Core::DeviceQualifier m_default_device;
};
