#pragma once

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "Common/CommonTypes.h"

class PixelShaderManager;
class PointerWrap;

// The four bounding-box values (left, right, top, bottom) as the pixel shaders widen them on the
// GPU, with a host copy so that reads and writes reach the GPU only when they must. Without GPU
// emulation the values live in the fallback store.
class BoundingBox
{
public:
  static constexpr u32 NUM_BBOX_VALUES = 4;

  BoundingBox() = default;
  virtual ~BoundingBox() = default;

  BoundingBox(const BoundingBox&) = delete;
  BoundingBox& operator=(const BoundingBox&) = delete;

  virtual bool Initialize() = 0;

  void Enable(PixelShaderManager& pixel_shader_manager);
  void Disable(PixelShaderManager& pixel_shader_manager);
  bool IsEnabled() const { return m_is_active; }

  u16 Get(u32 index);
  void Set(u32 index, u16 value);
  // Writes the changed values to the GPU; the next Get reads it again.
  void Flush();

  void DoState(PointerWrap& p);

protected:
  virtual std::vector<s32> Read(u32 index, u32 length) = 0;
  virtual void Write(u32 index, std::span<const s32> values) = 0;

private:
  void Readback();

  bool m_is_active = false;
  std::array<s32, NUM_BBOX_VALUES> m_values{};
  std::array<bool, NUM_BBOX_VALUES> m_dirty{};
  bool m_is_valid = true;
  std::array<u16, NUM_BBOX_VALUES> m_bounding_box_fallback{};
};

extern std::unique_ptr<BoundingBox> g_bounding_box;
