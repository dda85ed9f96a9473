#pragma once

#include <span>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Registers/BoundingBox.h"

namespace Software
{
// The bounding box over one process-wide array of left, right, top, bottom, widened by the TEV
// for every drawn pixel while bounding boxes are active.
class SWBoundingBox : public BoundingBox
{
public:
  bool Initialize() override { return true; }

  static void Update(u16 left, u16 right, u16 top, u16 bottom);

protected:
  std::vector<s32> Read(u32 index, u32 length) override;
  void Write(u32 index, std::span<const s32> values) override;
};
} // namespace Software
