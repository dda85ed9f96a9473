#pragma once

#include "Common/Matrix.h"

// One effect of a loaded graphics mod, run at the point of the draw its target names.
class GraphicsModAction
{
public:
  virtual ~GraphicsModAction() = default;

  // May change the projection matrix of the draw in place.
  virtual void OnProjection(Common::Matrix44* matrix) { (void)matrix; }
};
