#pragma once

class InputConfig;

namespace FreeLook
{
// The free-look camera's controls.
extern InputConfig g_freelook_config;
} // namespace FreeLook
