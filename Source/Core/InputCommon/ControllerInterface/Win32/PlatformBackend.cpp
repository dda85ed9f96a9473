#include "InputCommon/ControllerInterface/PlatformBackend.h"

#include "Common/Logging/Log.h"
#include "InputCommon/ControllerInterface/InputBackend.h"

namespace ciface
{
std::unique_ptr<InputBackend> CreatePlatformInputBackend(ControllerInterface*)
{
  NOTICE_LOG_FMT(CI, "The Win32 input back-end is not built: no keyboard or mouse devices");
  return nullptr;
}
} // namespace ciface
