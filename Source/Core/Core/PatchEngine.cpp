#include "Core/PatchEngine.h"

namespace PatchEngine
{
void ApplyFramePatches(Core::System&) {}

void Shutdown() {}
} // namespace PatchEngine
