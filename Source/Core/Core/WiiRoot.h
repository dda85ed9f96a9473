#pragma once

namespace Core
{
// Chooses the Wii file-system root of an emulation run and stores it as the session root
// user path: a temporary folder under the user folder, or the configured Wii root.
void InitializeWiiRoot(bool use_temporary);
} // namespace Core
