/*
 * Sets up a controller interface with a single test device and binds expressions against it. The
 * Bind overloads parse a text, or hand it to a control reference, and then resolve its names in an
 * environment made of the fixture's variables, devices and default device. The overload for a
 * controller finds the reference by group and control name first.
 */
#include "TestSupport/Input/BindingFixture.h"

#include <stdexcept>
#include <utility>

#include "Common/Host/WindowSystemInfo.h"
#include "InputCommon/EmulatedControllers/ControlGroupContainer.h"
#include "InputCommon/Expressions/ControlReference.h"
#include "InputCommon/Expressions/ExpressionParser.h"

BindingFixture::BindingFixture(TestDevice::Options pad)
{
  m_devices.Initialize(WindowSystemInfo{});
  m_pad = std::make_shared<TestDevice>(std::move(pad));
  // Throwing from the constructor means that no fixture exists without its pad.
  if (!m_devices.AddDevice(m_pad))
    throw std::runtime_error("the test device was refused");
  // Taken after the device has been added, since adding it settles the id that the qualifier
  // includes.
  m_default_device.FromDevice(m_pad.get());
}

BindingFixture::~BindingFixture() = default;

ciface::ExpressionParser::ExpressionEnvironment BindingFixture::Environment()
{
  return ciface::ExpressionParser::ExpressionEnvironment(m_variables, m_devices, m_default_device);
}

std::unique_ptr<ciface::ExpressionParser::Expression> BindingFixture::Bind(const std::string& text)
{
  auto result = ciface::ExpressionParser::ParseExpression(text);
  // The parser can return no expression; the caller then gets null.
  if (result.expr)
  {
    auto env = Environment();
    result.expr->UpdateReferences(env);
  }
  return std::move(result.expr);
}

void BindingFixture::Bind(ControlReference& reference, const std::string& text)
{
  reference.SetExpression(text);
  auto env = Environment();
  reference.UpdateReference(env);
}

void BindingFixture::Bind(ControllerEmu::ControlGroupContainer& controller, std::string_view group,
                          std::string_view control, const std::string& text)
{
  for (const auto& candidate : controller.groups)
  {
    if (candidate->name != group)
      continue;
    for (const auto& input : candidate->controls)
    {
      if (input->name == control)
        return Bind(*input->control_ref, text);
    }
  }
  // A misspelt name ends the test here rather than leaving the control silently unbound.
  throw std::invalid_argument("no such control: " + std::string(group) + "/" +
                              std::string(control));
}
