/*
 * Records register changes as bits, one mask per manager. Setters OR their bit in, a consumer
 * reads the mask through GetChanges, and ResetChanges clears it once the constants are rebuilt.
 * The pixel manager also stores TEV colour values and the bounding box state, which a reset leaves
 * alone.
 */
#pragma once

#include "Common/CommonTypes.h"

// The pixel and geometry shader constant managers as the register writes see them: every write
// that feeds a constant marks what changed; the constants are rebuilt from the register state
// before the next draw.
class PixelShaderManager
{
public:
  // Each change has a bit of its own, so several can be pending together: GenMode and TevOrder
  // give 1 | 16 = 17.
  enum Change : u32
  {
    GenMode = 1u << 0,
    IndMatrix = 1u << 1,
    IndTexScale = 1u << 2,
    TevIndirect = 1u << 3,
    TevOrder = 1u << 4,
    TexCoord = 1u << 5,
    ZModeControl = 1u << 6,
    BlendMode = 1u << 7,
    Alpha = 1u << 8,
    DestAlpha = 1u << 9,
    AlphaTest = 1u << 10,
    FogRangeAdjust = 1u << 11,
    FogParam = 1u << 12,
    FogColor = 1u << 13,
    ZTextureBias = 1u << 14,
    ZTextureType = 1u << 15,
    ZTextureOp = 1u << 16,
    TevKSel = 1u << 17,
    TevCombiner = 1u << 18,
    TevColor = 1u << 19,
    TevKonstColor = 1u << 20,
    Viewport = 1u << 21,
    EfbScale = 1u << 22,
    BoundingBoxActive = 1u << 23,
  };

  void SetGenModeChanged() { Mark(GenMode); }
  // The unnamed argument is dropped, here and in the setters like it: the mask tells that some
  // matrix changed, not which one.
  void SetIndMatrixChanged(int) { Mark(IndMatrix); }
  void SetIndTexScaleChanged(bool) { Mark(IndTexScale); }
  void SetTevIndirectChanged() { Mark(TevIndirect); }
  void SetTevOrder(int, u32) { Mark(TevOrder); }
  void SetTexCoordChanged(u8) { Mark(TexCoord); }
  void SetZModeControl() { Mark(ZModeControl); }
  void SetBlendModeChanged() { Mark(BlendMode); }
  void SetAlpha() { Mark(Alpha); }
  void SetDestAlphaChanged() { Mark(DestAlpha); }
  void SetAlphaTestChanged() { Mark(AlphaTest); }
  void SetFogRangeAdjustChanged() { Mark(FogRangeAdjust); }
  void SetFogParamChanged() { Mark(FogParam); }
  void SetFogColorChanged() { Mark(FogColor); }
  void SetZTextureBias() { Mark(ZTextureBias); }
  void SetZTextureTypeChanged() { Mark(ZTextureType); }
  void SetZTextureOpChanged() { Mark(ZTextureOp); }
  void SetTevKSel(int, u32) { Mark(TevKSel); }
  void SetTevCombiner(int, int, u32) { Mark(TevCombiner); }
  // Index and component must both be 0 to 3, as nothing checks them before the array write. The
  // bit is set even when the value is the same as before.
  void SetTevColor(int index, int component, s32 value)
  {
    Mark(TevColor);
    m_tev_colors[index][component] = value;
  }
  void SetTevKonstColor(int index, int component, s32 value)
  {
    Mark(TevKonstColor);
    m_tev_konst_colors[index][component] = value;
  }
  void SetViewportChanged() { Mark(Viewport); }
  void SetEfbScaleChanged() { Mark(EfbScale); }
  // The pixel shaders widen the bounding box only while it is active and emulated.
  void SetBoundingBoxActive(bool active);
  bool IsBoundingBoxActive() const { return m_bounding_box_active; }

  u32 GetChanges() const { return m_changes; }
  // Clears the whole mask, so every bit must have been handled by then.
  void ResetChanges() { m_changes = 0; }
  bool IsDirty() const { return m_changes != 0; }

  s32 m_tev_colors[4][4]{};
  s32 m_tev_konst_colors[4][4]{};

private:
  void Mark(u32 change) { m_changes |= change; }
  u32 m_changes = 0;
  bool m_bounding_box_active = false;
};

// Keeps a mask separate from the pixel manager's, with its own numbering: Viewport is bit 0 here
// but bit 21 there. A change that concerns both stages has to be reported to both managers, and
// each mask is reset on its own.
class GeometryShaderManager
{
public:
  enum Change : u32
  {
    Viewport = 1u << 0,
    Projection = 1u << 1,
    LinePtWidth = 1u << 2,
    TexCoord = 1u << 3,
  };

  void SetViewportChanged() { m_changes |= Viewport; }
  void SetProjectionChanged() { m_changes |= Projection; }
  void SetLinePtWidthChanged() { m_changes |= LinePtWidth; }
  void SetTexCoordChanged(u8) { m_changes |= TexCoord; }

  u32 GetChanges() const { return m_changes; }
  void ResetChanges() { m_changes = 0; }

private:
  u32 m_changes = 0;
};

extern PixelShaderManager g_pixel_shader_manager;
extern GeometryShaderManager g_geometry_shader_manager;
