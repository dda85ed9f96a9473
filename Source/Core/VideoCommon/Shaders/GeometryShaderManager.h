#pragma once

#include "Common/CommonTypes.h"
#include "VideoCommon/Shaders/ConstantManager.h"

class PointerWrap;
enum class PrimitiveType : u32;

// Keeps the stereo and line/point expansion constants in step with the BP and XF registers.
// The backend uploads the record while `dirty` is set.
class GeometryShaderManager
{
public:
  void Init();
  void DoState(PointerWrap& p);
  void SetConstants(PrimitiveType prim);

  void SetViewportChanged() { m_viewport_changed = true; }
  void SetProjectionChanged() { m_projection_changed = true; }
  void SetLinePtWidthChanged();
  void SetTexCoordChanged(u8 texcoord);

  GeometryShaderConstants constants{};
  bool dirty = false;

private:
  bool m_projection_changed = true;
  bool m_viewport_changed = true;
};
