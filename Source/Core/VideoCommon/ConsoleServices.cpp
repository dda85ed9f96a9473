/*
 * Keeps one unowned services pointer, which must be installed before Console() is called and
 * outlive its use.
 */
#include "VideoCommon/ConsoleServices.h"

#include "Common/Assert.h"

namespace VideoCommon
{
namespace
{
ConsoleServices* s_services = nullptr;
}

void InstallConsoleServices(ConsoleServices* services)
{
  s_services = services;
}

ConsoleServices& Console()
{
  ASSERT(s_services != nullptr);
  return *s_services;
}
} // namespace VideoCommon
