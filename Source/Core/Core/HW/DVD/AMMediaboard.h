#pragma once

namespace AMMediaboard
{
// The Triforce game type of the running game, which decides the baseboard's devices and the
// card formats: 5 (the default controls) for an ID the table does not know.
int GetGameType();
// Whether the media board loaded its boot image "segaboot.gcm", which holds the test menu.
bool IsTestMenuAvailable();
// Called by the media board when its boot image was loaded (or dropped).
void SetTestMenuAvailable(bool available);
} // namespace AMMediaboard
