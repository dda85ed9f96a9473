#pragma once

#include "Common/CommonTypes.h"
#include "Common/GL/GLUtil.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"

namespace OGL
{
// A vertex layout as a GL vertex array over the vertex manager's two stream buffers.
class GLVertexFormat final : public NativeVertexFormat
{
public:
  explicit GLVertexFormat(const VertexDeclaration& declaration);
  ~GLVertexFormat() override;

  GLuint GetVAO() const { return VAO; }

  // Locations of the declaration's attributes, the numbering of the shaders' inputs.
  static constexpr GLuint kPositionLocation = 0;
  static constexpr GLuint kPosMtxLocation = 1;
  static constexpr GLuint kNormalLocation = 2;
  static constexpr GLuint kColorLocation = 5;
  static constexpr GLuint kTexCoordLocation = 8;

  GLuint VAO = 0;
};
} // namespace OGL
