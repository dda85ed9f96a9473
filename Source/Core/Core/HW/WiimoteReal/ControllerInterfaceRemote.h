#pragma once

// The pool's side of the hand-over of real remotes to the controller interface.

namespace WiimoteReal
{
// Registers the controller interface's device for real remotes with the pool.
void RegisterControllerInterfaceHandOver();
} // namespace WiimoteReal
