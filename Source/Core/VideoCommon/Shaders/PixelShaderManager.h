#pragma once

#include <span>

#include "Common/CommonTypes.h"
#include "VideoCommon/Shaders/ConstantManager.h"

class PointerWrap;

// Keeps the pixel shader constants in step with the BP registers. Register writes copy or
// pre-digest values into the record; the values that depend on several registers are rebuilt
// before the next draw by SetConstants. The backend uploads the record while `dirty` is set.
class PixelShaderManager
{
public:
  void Init();
  void DoState(PointerWrap& p);
  void SetConstants();

  void SetTevColor(int index, int component, s32 value);
  void SetTevKonstColor(int index, int component, s32 value);
  void SetTevOrder(int index, u32 value);
  void SetTevKSel(int index, u32 value);
  void SetTevCombiner(int index, int is_alpha, u32 value);
  void SetAlpha();
  void SetAlphaTestChanged();
  void SetDestAlphaChanged() { m_dest_alpha_dirty = true; }
  void SetTexDims(int unit, u32 width, u32 height);
  void SetSamplerState(int unit, u32 word0, u32 word1);
  // The unit's rectangle {left, top, width, height} in the EFB copy atlas; zeros for none.
  void SetTexAtlasRect(int unit, const int4& rect);
  void SetZTextureBias();
  void SetViewportChanged();
  void SetEfbScaleChanged();
  void SetZSlope(float dfdx, float dfdy, float f0);
  void SetIndMatrixChanged(int matrix);
  void SetTevIndirectChanged() { m_indirect_dirty = true; }
  void SetZTextureTypeChanged();
  void SetZTextureOpChanged();
  void SetIndTexScaleChanged(bool high);
  void SetTexCoordChanged(u8 unit);
  void SetFogColorChanged();
  void SetFogParamChanged();
  void SetFogRangeAdjustChanged();
  void SetGenModeChanged();
  void SetZModeControl();
  void SetBlendModeChanged();
  void SetBoundingBoxActive(bool active);

  PixelShaderConstants constants{};
  bool dirty = false;

  // Graphics-mod uniforms of the current draw, borrowed from the mod that set them.
  std::span<const u8> custom_constants;
  bool custom_constants_dirty = false;

private:
  // Stores `value` into `field`, marking the record dirty only when it changed.
  template <typename T> void Store(T& field, T value)
  {
    if (field == value)
      return;
    field = value;
    dirty = true;
  }

  bool m_fog_range_adjusted_changed = false;
  bool m_viewport_changed = false;
  bool m_indirect_dirty = false;
  bool m_dest_alpha_dirty = false;
};
