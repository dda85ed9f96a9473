#pragma once

#include "Common/CommonTypes.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/VertexLoader.h"

// The texture coordinate readers, and the texture matrix index stages that complete a host
// coordinate with its matrix index.
class VertexLoader_TexCoord
{
public:
  static TPipelineFunction GetFunction(VertexComponentFormat type, ComponentFormat format,
                                       TexComponentCount elements);
  // Moves on to the next texture coordinate slot without reading or writing.
  static TPipelineFunction GetDummyFunction();
  // Reads one texture matrix index of the vertex.
  static TPipelineFunction GetTexMtxReadFunction();
  // Writes the next texture matrix index as the coordinate's third value, after the zeros that
  // stand in for elements the coordinate lacks; `type` NotPresent means no coordinate at all.
  static TPipelineFunction GetTexMtxWriteFunction(VertexComponentFormat type,
                                                  TexComponentCount elements);
};
