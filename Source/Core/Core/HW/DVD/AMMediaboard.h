#pragma once

namespace AMMediaboard
{
// The Triforce game type of the running game, which decides the baseboard's devices and the
// card formats: 5 (the default controls) for an ID the table does not know.
int GetGameType();
} // namespace AMMediaboard
