#pragma once

#include <cstddef>
#include <vector>

namespace Core
{
class System;
}

// Patches re-applied to guest memory once per video field.
namespace PatchEngine
{
// The debugger's frame patches, by their index in the debug interface's patch list.
void RegisterDebuggerPatch(size_t index);
// Removes every occurrence of the index.
void UnregisterDebuggerPatch(size_t index);
std::vector<size_t> GetDebuggerPatches();

// On the CPU thread: applies the frame patches when guest translation is on and the guest stack
// looks sane; false when they could not be applied now.
bool ApplyFramePatches(Core::System& system);
// Forgets the game INI patches and cheat codes of the run that ends (none are read yet); the
// debugger's patches belong to the debug interface and stay.
void Shutdown();
} // namespace PatchEngine
