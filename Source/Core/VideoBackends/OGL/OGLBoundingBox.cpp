/*
 * Keeps four s32 values in an OpenGL shader storage buffer and lets the CPU read and write ranges
 * of them. Initialize creates the buffer zeroed and has to run before Read or Write; all of them
 * need a current OpenGL context.
 */
#include "VideoBackends/OGL/OGLBoundingBox.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Common/GL/GLUtil.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoCommon/Backend/DriverDetails.h"

namespace OGL
{
namespace
{
constexpr u32 kValueCount = 4;
constexpr u32 kBufferSize = kValueCount * sizeof(s32);
} // namespace

OGLBoundingBox::~OGLBoundingBox()
{
  if (m_buffer_id != 0)
    glDeleteBuffers(1, &m_buffer_id);
}

bool OGLBoundingBox::Initialize()
{
  const std::array<s32, kValueCount> initial_values{};
  glGenBuffers(1, &m_buffer_id);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_buffer_id);
  glBufferData(GL_SHADER_STORAGE_BUFFER, kBufferSize, initial_values.data(), GL_DYNAMIC_DRAW);
  // The indexed binding 0 stays in place when Read and Write later unbind the general target.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, m_buffer_id);
  return true;
}

std::vector<s32> OGLBoundingBox::Read(u32 index, u32 length)
{
  std::vector<s32> values(length);
  // The buffer holds four values; a range past them reads as zeros.
  const u32 first = std::min(index, kValueCount);
  // For index 3 and length 4, first is 3 and count is 1. Index 9 is clamped to 4, so the
  // subtraction gives 0 and cannot wrap.
  const u32 count = std::min(length, kValueCount - first);
  if (count == 0)
    return values;

  glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_buffer_id);
  if (DriverDetails::HasBug(DriverDetails::BUG_STORAGE_BUFFERS) || g_ogl_config.bIsES)
  {
    // If mapping fails, the returned values stay zero.
    if (const void* data =
            glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, kBufferSize, GL_MAP_READ_BIT))
    {
      std::memcpy(values.data(), static_cast<const s32*>(data) + first, count * sizeof(s32));
      glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    }
  }
  else
  {
    // Makes earlier shader writes visible to the read that follows.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, first * sizeof(s32), count * sizeof(s32),
                       values.data());
  }
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  return values;
}

void OGLBoundingBox::Write(u32 index, std::span<const s32> values)
{
  const u32 first = std::min(index, kValueCount);
  // Values that would land past the fourth are dropped.
  const u32 count = std::min(static_cast<u32>(values.size()), kValueCount - first);
  if (count == 0)
    return;
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_buffer_id);
  glBufferSubData(GL_SHADER_STORAGE_BUFFER, first * sizeof(s32), count * sizeof(s32),
                  values.data());
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}
} // namespace OGL
