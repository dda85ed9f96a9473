#pragma once

#include "Common/CommonTypes.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/VertexLoader.h"

// The normal readers: direct or indexed, each component format, the normal alone or with its
// tangent and binormal, the latter indexed through one shared index or three.
class VertexLoader_Normal
{
public:
  static TPipelineFunction GetFunction(VertexComponentFormat type, ComponentFormat format,
                                       NormalComponentCount elements, bool index3);
};
