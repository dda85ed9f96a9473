#pragma once

namespace Core
{
class System;
}

namespace PatchEngine
{
// Game INI patches and cheat codes. No patch source is read yet, so there is nothing to apply.
void ApplyFramePatches(Core::System& system);
// Forgets the patches and codes of the run that ends.
void Shutdown();
} // namespace PatchEngine
