#pragma once

struct GCPadStatus;
class InputConfig;

namespace Pad
{
// The GameCube controllers.
extern InputConfig g_pad_config;
InputConfig* GetConfig();
// Creates the four emulated controllers (once), follows device changes and loads the
// configuration; Shutdown removes them.
void Initialize();
void Shutdown();
void LoadConfig();
bool IsInitialized();
// The emulated controller on a port (0-3); centred and untouched when the controllers do not
// exist.
GCPadStatus GetStatus(int pad_num);
// The rumble motor's strength, 0..1.
void Rumble(int pad_num, double strength);
void ResetRumble(int pad_num);
bool GetMicButton(int pad_num);
} // namespace Pad
