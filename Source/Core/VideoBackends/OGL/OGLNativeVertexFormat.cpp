/*
 * Records a vertex declaration in a GL vertex array, so that binding this one object restores the
 * whole layout. The constructor points the enabled attributes into the vertex manager's buffers,
 * which means g_vertex_manager must already hold an OGLVertexManager. Building and deleting an
 * array both affect GL's current binding, so each step involves ProgramShaderCache.
 */
#include "VideoBackends/OGL/OGLNativeVertexFormat.h"

#include <cstdint>

#include "Common/MsgHandler.h"
#include "VideoBackends/OGL/OGLVertexManager.h"
#include "VideoBackends/OGL/ProgramShaderCache.h"

namespace OGL
{
namespace
{
// Indexed by ComponentFormat; the three unnamed float codes read as floats.
constexpr GLenum kComponentTypes[] = {GL_UNSIGNED_BYTE, GL_BYTE,  GL_UNSIGNED_SHORT, GL_SHORT,
                                      GL_FLOAT,         GL_FLOAT, GL_FLOAT,          GL_FLOAT};

void SetPointer(GLuint location, GLsizei stride, const VertexAttribute& attribute)
{
  if (!attribute.enable)
    return;
  // The mask keeps the index within the table's eight entries.
  const GLenum type = kComponentTypes[static_cast<u32>(attribute.type) & 7];
  const auto* offset = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(attribute.offset));
  glEnableVertexAttribArray(location);
  // Integer attributes reach the shader unconverted; other integer-typed data is normalised, so an
  // unsigned byte of 255 reads as 1.0.
  if (attribute.integer)
    glVertexAttribIPointer(location, attribute.components, type, stride, offset);
  else
    glVertexAttribPointer(location, attribute.components, type, GL_TRUE, stride, offset);
}
} // namespace

GLVertexFormat::GLVertexFormat(const VertexDeclaration& declaration)
    : NativeVertexFormat(declaration)
{
  const GLsizei stride = m_decl.stride;
  if (stride % 4 != 0)
    PanicAlertFmt("Uneven vertex stride: {}", stride);

  const auto* vertex_manager = static_cast<const OGLVertexManager*>(g_vertex_manager.get());
  glGenVertexArrays(1, &VAO);
  glBindVertexArray(VAO);
  // The vertex array keeps the element buffer; the array buffer is read by the pointers below.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vertex_manager->GetIndexBufferName());
  glBindBuffer(GL_ARRAY_BUFFER, vertex_manager->GetVertexBufferName());

  SetPointer(kPositionLocation, stride, m_decl.position);
  for (GLuint i = 0; i < 3; ++i)
    SetPointer(kNormalLocation + i, stride, m_decl.normals[i]);
  for (GLuint i = 0; i < 2; ++i)
    SetPointer(kColorLocation + i, stride, m_decl.colors[i]);
  for (GLuint i = 0; i < 8; ++i)
    SetPointer(kTexCoordLocation + i, stride, m_decl.texcoords[i]);
  SetPointer(kPosMtxLocation, stride, m_decl.posmtx);

  ProgramShaderCache::ReBindVertexFormat();
}

GLVertexFormat::~GLVertexFormat()
{
  // GL may reuse a deleted name for a later array, so the cache is told while the name still means
  // this one.
  ProgramShaderCache::InvalidateVertexFormatIfBound(VAO);
  glDeleteVertexArrays(1, &VAO);
}
} // namespace OGL
