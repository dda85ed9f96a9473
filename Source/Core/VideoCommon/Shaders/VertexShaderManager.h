#pragma once

#include <array>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Math/Matrix.h"
#include "VideoCommon/Shaders/ConstantManager.h"

class PointerWrap;
class XFStateManager;

// Turns the XF changes the state manager recorded into updates of the vertex shader constants
// before each draw, and keeps the projection matrix those constants and CPU culling use. The
// backend uploads the record while `dirty` is set.
class VertexShaderManager
{
public:
  void Init();
  void DoState(PointerWrap& p);

  // `textures` are the names of the textures bound for the draw (graphics mods act on them).
  void SetConstants(const std::vector<std::string>& textures, XFStateManager& xf_state_manager);
  // Rebuilds the projection alone, without graphics-mod actions, for CPU culling.
  void UpdateProjectionOnly(XFStateManager& xf_state_manager);

  // Position -> clip space through position matrix `matrix_index` and the projection, without
  // the free-look view or graphics-mod actions.
  void TransformToClipSpace(const float* position, float* out, u32 matrix_index) const;

  const std::array<float, 16>& GetProjectionMatrix() const { return m_projection_matrix; }

  VertexShaderConstants constants{};
  bool dirty = false;

private:
  // Builds m_projection_matrix from the XF projection and returns the matrix for `cproj`.
  Common::Matrix44 LoadProjectionMatrix();
  void SetProjectionConstants(const Common::Matrix44& projection);

  std::array<float, 16> m_projection_matrix{};
  bool m_projection_had_mod_actions = false;
};

// Whether depth-range handling happens in the vertex shader.
bool UseVertexDepthRange();
