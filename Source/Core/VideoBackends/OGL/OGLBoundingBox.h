#pragma once

#include <span>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Registers/BoundingBox.h"

namespace OGL
{
// The four box values in a shader-storage buffer (binding 0) that the pixel shaders widen.
class OGLBoundingBox final : public BoundingBox
{
public:
  ~OGLBoundingBox() override;

  bool Initialize() override;

protected:
  std::vector<s32> Read(u32 index, u32 length) override;
  void Write(u32 index, std::span<const s32> values) override;

private:
  u32 m_buffer_id = 0;
};
} // namespace OGL
