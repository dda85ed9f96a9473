#pragma once

namespace Core
{
// Chooses the Wii file-system root of an emulation run and stores it as the session root
// user path: a temporary folder under the user folder, or the configured Wii root.
void InitializeWiiRoot(bool use_temporary);
// Ends the run's Wii root when the game ends: the user's Bluetooth device list, kept aside while
// the emulated one was in use, goes back into the root's SYSCONF. A temporary root is deleted, and
// the session root is forgotten: until the next run chooses its root again, the configured one
// is used.
void ShutdownWiiRoot();
} // namespace Core
