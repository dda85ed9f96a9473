#pragma once

#include "Common/CommonTypes.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/VertexLoader.h"

// The position readers: direct or indexed, each component format, two or three elements.
class VertexLoader_Position
{
public:
  // The reader of that combination; null when the position is not present.
  static TPipelineFunction GetFunction(VertexComponentFormat type, ComponentFormat format,
                                       CoordComponentCount elements);
  // Fills the position slot with zeros, for a descriptor without a position.
  static TPipelineFunction GetZeroFunction(CoordComponentCount elements);
};
