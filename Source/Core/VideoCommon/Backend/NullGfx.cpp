#include "VideoCommon/Backend/NullGfx.h"

#include <utility>

#include "VideoCommon/Backend/NullTexture.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"

namespace Null
{
NullGfx::NullGfx()
{
  UpdateActiveConfig();
}

NullGfx::~NullGfx()
{
  UpdateActiveConfig();
}

std::unique_ptr<AbstractTexture> NullGfx::CreateTexture(const TextureConfig& config,
                                                        std::string_view)
{
  return std::make_unique<NullTexture>(config);
}

std::unique_ptr<AbstractStagingTexture> NullGfx::CreateStagingTexture(StagingTextureType type,
                                                                      const TextureConfig& config)
{
  return std::make_unique<NullStagingTexture>(type, config);
}

std::unique_ptr<AbstractFramebuffer>
NullGfx::CreateFramebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                           std::vector<AbstractTexture*> additional_color_attachments)
{
  return NullFramebuffer::Create(color_attachment, depth_attachment,
                                 std::move(additional_color_attachments));
}

std::unique_ptr<AbstractShader> NullGfx::CreateShaderFromSource(ShaderStage stage, std::string_view,
                                                                std::string_view)
{
  return std::make_unique<NullShader>(stage);
}

std::unique_ptr<AbstractShader> NullGfx::CreateShaderFromBinary(ShaderStage stage, const void*,
                                                                std::size_t, std::string_view)
{
  return std::make_unique<NullShader>(stage);
}

std::unique_ptr<NativeVertexFormat>
NullGfx::CreateNativeVertexFormat(const VertexDeclaration& vtx_decl)
{
  return std::make_unique<NativeVertexFormat>(vtx_decl);
}

std::unique_ptr<AbstractPipeline> NullGfx::CreatePipeline(const AbstractPipelineConfig&,
                                                          const void*, std::size_t)
{
  return std::make_unique<NullPipeline>();
}
} // namespace Null
