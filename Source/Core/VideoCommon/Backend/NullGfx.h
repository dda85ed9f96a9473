#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AbstractPipeline.h"
#include "VideoCommon/Backend/AbstractShader.h"

namespace Null
{
class NullShader final : public AbstractShader
{
public:
  explicit NullShader(ShaderStage stage) : AbstractShader(stage) {}
};

class NullPipeline final : public AbstractPipeline
{
};

// Accepts every call and draws nothing; what it creates holds only its description.
class NullGfx : public AbstractGfx
{
public:
  NullGfx();
  ~NullGfx() override;

  bool IsHeadless() const override { return true; }
  bool SupportsUtilityDrawing() const override { return false; }

  std::unique_ptr<AbstractTexture> CreateTexture(const TextureConfig& config,
                                                 std::string_view name) override;
  std::unique_ptr<AbstractStagingTexture>
  CreateStagingTexture(StagingTextureType type, const TextureConfig& config) override;
  std::unique_ptr<AbstractFramebuffer>
  CreateFramebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                    std::vector<AbstractTexture*> additional_color_attachments) override;

  std::unique_ptr<AbstractShader> CreateShaderFromSource(ShaderStage stage, std::string_view,
                                                         std::string_view) override;
  std::unique_ptr<AbstractShader> CreateShaderFromBinary(ShaderStage stage, const void*,
                                                         std::size_t, std::string_view) override;
  std::unique_ptr<NativeVertexFormat>
  CreateNativeVertexFormat(const VertexDeclaration& vtx_decl) override;
  std::unique_ptr<AbstractPipeline> CreatePipeline(const AbstractPipelineConfig&, const void*,
                                                   std::size_t) override;

  SurfaceInfo GetSurfaceInfo() const override { return {0, 0, 0.0f, AbstractTextureFormat::RGBA8}; }
};
} // namespace Null
