#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/RenderState.h"

class AbstractPipeline;
class AbstractTexture;

namespace VideoCommon
{
// A graphics-mod material: the pipeline it draws a copy through, its uniform bytes and the
// textures it samples, and the material applied after it. The mod's loader fills it; a resource
// without data applies nothing.
class MaterialResource
{
public:
  struct TextureBinding
  {
    SamplerState sampler_state;
    u32 sampler_index = 0;
    const AbstractTexture* texture = nullptr;
  };
  struct Data
  {
    const AbstractPipeline* pipeline = nullptr;
    std::vector<u8> uniforms;
    std::vector<TextureBinding> textures;
    MaterialResource* next = nullptr;
  };

  const Data* GetData() const { return m_data ? &*m_data : nullptr; }
  void SetData(Data data) { m_data = std::move(data); }
  void ClearData() { m_data.reset(); }

private:
  std::optional<Data> m_data;
};
} // namespace VideoCommon
