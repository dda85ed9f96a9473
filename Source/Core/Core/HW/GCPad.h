#pragma once

struct GCPadStatus;
class InputConfig;

namespace Pad
{
// The GameCube controllers.
extern InputConfig g_pad_config;
InputConfig* GetConfig();
// Creates the four emulated controllers (once); Shutdown removes them.
void Initialize();
void Shutdown();
bool IsInitialized();
// The emulated controller on a port (0-3); centred and untouched when the controllers do not
// exist or nothing drives them.
GCPadStatus GetStatus(int pad_num);
} // namespace Pad
