/*
 * Collects change marks for the transform unit and hands them to whoever rebuilds the shader
 * constants. Writers call the Set methods or InvalidateXFRange, and a reader asks with the Did and
 * Get methods, then clears each mark with its own Reset. Asking does not clear a mark, so a mark
 * that is not reset is reported again. Matrix memory and lights are tracked as word ranges,
 * registers as flags or bits.
 */
#pragma once

#include <array>

#include "Common/CommonTypes.h"

class PointerWrap;

// Which parts of the transform unit's memory and registers changed since the vertex shader
// constants were last rebuilt.
class XFStateManager
{
public:
  // A changed word range {first, end}, relative to its region; {-1, -1} when unchanged.
  struct Range
  {
    // Merge tests first against -1 to tell an empty range from one that starts at word 0.
    s32 first = -1;
    s32 end = -1;
    bool operator==(const Range&) const = default;
  };

  void Init();
  void DoState(PointerWrap& p);

  // Takes absolute word addresses with end exclusive. It looks at the addresses and the matrix
  // indices, not at the stored data, so it may be called before the words are copied.
  void InvalidateXFRange(u32 start, u32 end);
  void SetTexMatrixChangedA(u32 value);
  void SetTexMatrixChangedB(u32 value);
  void SetProjectionChanged() { m_projection_changed = true; }
  void SetViewportChanged() { m_viewport_changed = true; }
  // The argument is ignored: one flag covers all texture matrix info, which is why a caller can
  // pass -1.
  void SetTexMatrixInfoChanged(int) { m_tex_matrix_info_changed = true; }
  void SetLightingConfigChanged() { m_lighting_config_changed = true; }
  // One bit for each colour register: 0 and 1 are the ambient colours, 2 and 3 the material
  // colours. Index 3 sets the value 8.
  void SetMaterialColorChanged(int index) { m_materials_changed |= 1u << index; }

  void ResetTexMatrixAChange() { m_tex_matrices_changed[0] = false; }
  void ResetTexMatrixBChange() { m_tex_matrices_changed[1] = false; }
  void ResetPosNormalChange() { m_pos_normal_matrix_changed = false; }
  void ResetProjection() { m_projection_changed = false; }
  void ResetViewportChange() { m_viewport_changed = false; }
  void ResetTexMatrixInfoChange() { m_tex_matrix_info_changed = false; }
  void ResetLightingConfigChange() { m_lighting_config_changed = false; }
  void ResetMaterialChanges() { m_materials_changed = 0; }
  // Assigning {} restores {-1, -1}, the unchanged state, rather than {0, 0}.
  void ResetTransformMatrixChanges() { m_transform_matrices_changed = {}; }
  void ResetNormalMatrixChanges() { m_normal_matrices_changed = {}; }
  void ResetPostTransformMatrixChanges() { m_post_transform_matrices_changed = {}; }
  void ResetLightsChanged() { m_lights_changed = {}; }

  bool DidTexMatrixAChange() const { return m_tex_matrices_changed[0]; }
  bool DidTexMatrixBChange() const { return m_tex_matrices_changed[1]; }
  bool DidPosNormalChange() const { return m_pos_normal_matrix_changed; }
  bool DidProjectionChange() const { return m_projection_changed; }
  bool DidViewportChange() const { return m_viewport_changed; }
  bool DidTexMatrixInfoChange() const { return m_tex_matrix_info_changed; }
  bool DidLightingConfigChange() const { return m_lighting_config_changed; }
  u32 GetMaterialChanges() const { return m_materials_changed; }
  Range GetTransformMatrixChanges() const { return m_transform_matrices_changed; }
  Range GetNormalMatrixChanges() const { return m_normal_matrices_changed; }
  Range GetPostTransformMatrixChanges() const { return m_post_transform_matrices_changed; }
  Range GetLightsChanged() const { return m_lights_changed; }

private:
  // Entry 0 stands for the texture matrices chosen by matrix_index_a, entry 1 for those of
  // matrix_index_b.
  std::array<bool, 2> m_tex_matrices_changed{};
  bool m_pos_normal_matrix_changed = false;
  bool m_projection_changed = false;
  bool m_viewport_changed = false;
  bool m_tex_matrix_info_changed = false;
  bool m_lighting_config_changed = false;
  u32 m_materials_changed = 0;
  Range m_transform_matrices_changed;
  Range m_normal_matrices_changed;
  Range m_post_transform_matrices_changed;
  Range m_lights_changed;
};
