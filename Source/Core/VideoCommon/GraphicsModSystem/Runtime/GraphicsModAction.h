#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Math/Matrix.h"

struct CustomPixelShader;
namespace VideoCommon
{
class MaterialResource;
}

// What the hooks of an action receive; the pointers lead to the caller's own state, which the
// action may change.
namespace GraphicsModActionData
{
struct DrawStarted
{
  // The texture units of the draw's names, in the order the names were first seen.
  const std::vector<u32>* texture_units;
  bool* skip;
  std::optional<CustomPixelShader>* custom_pixel_shader;
  std::span<const u8>* material_uniform_buffer;
};
struct EFB
{
  u32 texture_width;
  u32 texture_height;
  bool* skip;
  u32* scaled_width;
  u32* scaled_height;
};
struct TextureLoad
{
  std::string_view texture_name;
};
struct TextureCreate
{
  std::string_view texture_name;
  u32 texture_width;
  u32 texture_height;
};
} // namespace GraphicsModActionData

// One effect of a loaded graphics mod, run at the point of the draw its target names.
class GraphicsModAction
{
public:
  virtual ~GraphicsModAction() = default;

  virtual void OnDrawStarted(GraphicsModActionData::DrawStarted* data) { (void)data; }
  // An EFB copy to a texture: may skip it or change its scaled size.
  virtual void OnEFB(GraphicsModActionData::EFB* data) { (void)data; }
  // The texture made by an EFB copy: may put a material into the slot, which draws the texture
  // through it. The slot keeps what an earlier action put there.
  virtual void OnEFBMaterial(VideoCommon::MaterialResource** material) { (void)material; }
  virtual void OnXFB() {}
  // May change the projection matrix of the draw in place.
  virtual void OnProjection(Common::Matrix44* matrix) { (void)matrix; }
  virtual void OnTextureLoad(GraphicsModActionData::TextureLoad* data) { (void)data; }
  virtual void OnTextureCreate(GraphicsModActionData::TextureCreate* data) { (void)data; }
};
