#pragma once

#include <span>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Registers/BoundingBox.h"

namespace Null
{
// A GPU that never widens the box: every value reads 0.
class NullBoundingBox final : public BoundingBox
{
public:
  bool Initialize() override { return true; }

protected:
  std::vector<s32> Read(u32, u32 length) override { return std::vector<s32>(length); }
  void Write(u32, std::span<const s32>) override {}
};
} // namespace Null
