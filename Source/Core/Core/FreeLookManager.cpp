#include "Core/FreeLookManager.h"

#include "InputCommon/InputConfig.h"

namespace FreeLook
{
InputConfig g_freelook_config("FreeLookController", "FreeLook", "FreeLookController",
                              "FreeLookController");
} // namespace FreeLook
