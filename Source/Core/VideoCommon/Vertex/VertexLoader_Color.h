#pragma once

#include "Common/CommonTypes.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/VertexLoader.h"

// The colour readers: direct or indexed, each colour format, written as bytes R, G, B, A.
class VertexLoader_Color
{
public:
  // Null (after an alert for an invalid format) when there is no reader.
  static TPipelineFunction GetFunction(VertexComponentFormat type, ColorFormat format);
  // Moves on to the next colour slot without reading or writing.
  static TPipelineFunction GetDummyFunction();
  // Writes a zero colour and moves on: the slot of a present colour whose format is invalid.
  static TPipelineFunction GetZeroFunction();
};
