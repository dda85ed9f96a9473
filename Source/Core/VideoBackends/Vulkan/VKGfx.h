#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "VideoCommon/Backend/AbstractGfx.h"

namespace Vulkan
{
class VKFramebuffer;
class VKSwapChain;
class VKTexture;

// The device the video layer draws through: state goes to the state tracker, draws, dispatches
// and clears into the current command buffer, and each frame the swap chain's image is bound
// and presented. GPU thread only.
class VKGfx final : public AbstractGfx
{
public:
  VKGfx(std::unique_ptr<VKSwapChain> swap_chain, float backbuffer_scale);
  ~VKGfx() override;

  static VKGfx* GetInstance();

  bool IsHeadless() const override;

  void SetPipeline(const AbstractPipeline* pipeline) override;
  void SetScissorRect(const Rectangle& rc) override;
  void SetTexture(u32 index, const AbstractTexture* texture) override;
  void SetSamplerState(u32 index, const SamplerState& state) override;
  void SetComputeImageTexture(u32 index, AbstractTexture* texture, bool read, bool write) override;
  void UnbindTexture(const AbstractTexture* texture) override;
  void SetViewport(float x, float y, float width, float height, float near_depth,
                   float far_depth) override;
  void SetFullscreen(bool enable_fullscreen) override;
  bool IsFullscreen() const override;

  std::unique_ptr<AbstractTexture> CreateTexture(const TextureConfig& config,
                                                 std::string_view name) override;
  std::unique_ptr<AbstractStagingTexture>
  CreateStagingTexture(StagingTextureType type, const TextureConfig& config) override;
  std::unique_ptr<AbstractFramebuffer>
  CreateFramebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                    std::vector<AbstractTexture*> additional_color_attachments) override;

  void SetFramebuffer(AbstractFramebuffer* framebuffer) override;
  void SetAndDiscardFramebuffer(AbstractFramebuffer* framebuffer) override;
  void SetAndClearFramebuffer(AbstractFramebuffer* framebuffer, const ClearColor& color_value,
                              float depth_value) override;
  void ClearRegion(const Rectangle& target_rc, bool color_enable, bool alpha_enable, bool z_enable,
                   u32 color, u32 z) override;

  void Draw(u32 base_vertex, u32 num_vertices) override;
  void DrawIndexed(u32 base_index, u32 num_indices, u32 base_vertex) override;
  void DispatchComputeShader(const AbstractShader* shader, u32 groupsize_x, u32 groupsize_y,
                             u32 groupsize_z, u32 groups_x, u32 groups_y, u32 groups_z) override;

  bool BindBackbuffer(const ClearColor& clear_color) override;
  void PresentBackbuffer() override;

  std::unique_ptr<AbstractShader> CreateShaderFromSource(ShaderStage stage, std::string_view source,
                                                         std::string_view name) override;
  std::unique_ptr<AbstractShader> CreateShaderFromBinary(ShaderStage stage, const void* data,
                                                         std::size_t length,
                                                         std::string_view name) override;
  std::unique_ptr<NativeVertexFormat>
  CreateNativeVertexFormat(const VertexDeclaration& vtx_decl) override;
  std::unique_ptr<AbstractPipeline> CreatePipeline(const AbstractPipelineConfig& config,
                                                   const void* cache_data,
                                                   std::size_t cache_data_length) override;

  void Flush() override;
  void WaitForGPUIdle() override;

  void OnConfigChanged(u32 bits) override;

  SurfaceInfo GetSurfaceInfo() const override;

  VKSwapChain* GetSwapChain() const { return m_swap_chain.get(); }

  // Ends the render pass and submits the current command buffers, optionally waiting; the next
  // draw rebinds everything. Static: textures submit through it before a Gfx exists too.
  static void ExecuteCommandBuffer(bool submit_off_thread, bool wait_for_completion = false);

  // Binds the framebuffer last set, where binding it waited for a draw.
  void ApplyFramebuffer();
  // A framebuffer going away whose binding waits for a draw is no longer bound then.
  void ForgetFramebuffer(const VKFramebuffer* framebuffer);

private:
  void BindFramebuffer(VKFramebuffer* framebuffer);
  // Submits and waits, then rewrites the tracker's state: before the swap chain changes.
  void SubmitAndInvalidate();
  void ResetSamplerStates();

  std::unique_ptr<VKSwapChain> m_swap_chain;
  // SetFramebuffer left the binding to the next draw.
  bool m_framebuffer_bind_pending = false;
  float m_backbuffer_scale;
  std::array<SamplerState, 16> m_sampler_states;
};
} // namespace Vulkan
