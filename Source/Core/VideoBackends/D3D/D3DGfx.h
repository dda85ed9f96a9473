/*
 * Declares the Direct3D 11 implementation of the abstract graphics interface. An instance owns the
 * swap chain and the state cache, and tracks the current pipeline and the outcome of the last
 * present; the device, context and state manager are shared globals instead. Callers get objects
 * from the Create methods, set state and draw, with BindBackbuffer preparing the window's target
 * and PresentBackbuffer showing it.
 */
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "VideoBackends/D3D/D3DState.h"
#include "VideoCommon/Backend/AbstractGfx.h"

namespace D3D
{
// A forward declaration is enough for the unique_ptr member because the constructor and destructor
// are defined in the source file, where the type must be complete.
class D3DSwapChain;

// Headless use keeps resource creation and drawing, while BindBackbuffer returns false and
// PresentBackbuffer returns without touching the present flags.
class D3DGfx final : public AbstractGfx
{
public:
  // Without a swap chain the Gfx is headless.
  D3DGfx(std::unique_ptr<D3DSwapChain> swap_chain, float backbuffer_scale);
  ~D3DGfx() override;

  StateCache& GetStateCache() { return m_state_cache; }
  // The pointer is borrowed and null when headless; it must not outlive this object.
  D3DSwapChain* GetSwapChain() const { return m_swap_chain.get(); }

  bool IsHeadless() const override;

  std::unique_ptr<AbstractTexture> CreateTexture(const TextureConfig& config,
                                                 std::string_view name) override;
  std::unique_ptr<AbstractStagingTexture>
  CreateStagingTexture(StagingTextureType type, const TextureConfig& config) override;
  std::unique_ptr<AbstractFramebuffer>
  CreateFramebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                    std::vector<AbstractTexture*> additional_color_attachments) override;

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

  void SetPipeline(const AbstractPipeline* pipeline) override;
  void SetFramebuffer(AbstractFramebuffer* framebuffer) override;
  void SetAndDiscardFramebuffer(AbstractFramebuffer* framebuffer) override;
  void SetAndClearFramebuffer(AbstractFramebuffer* framebuffer, const ClearColor& color_value,
                              float depth_value) override;
  void SetScissorRect(const Rectangle& rc) override;
  void SetTexture(u32 index, const AbstractTexture* texture) override;
  void SetSamplerState(u32 index, const SamplerState& state) override;
  void SetComputeImageTexture(u32 index, AbstractTexture* texture, bool read, bool write) override;
  void UnbindTexture(const AbstractTexture* texture) override;
  void SetViewport(float x, float y, float width, float height, float near_depth,
                   float far_depth) override;
  void SetFullscreen(bool enable_fullscreen) override;
  bool IsFullscreen() const override;
  void Draw(u32 base_vertex, u32 num_vertices) override;
  void DrawIndexed(u32 base_index, u32 num_indices, u32 base_vertex) override;
  void DispatchComputeShader(const AbstractShader* shader, u32 groupsize_x, u32 groupsize_y,
                             u32 groupsize_z, u32 groups_x, u32 groups_y, u32 groups_z) override;
  bool BindBackbuffer(const ClearColor& clear_color) override;
  void PresentBackbuffer() override;
  void Flush() override;
  void WaitForGPUIdle() override;
  void OnConfigChanged(u32 bits) override;
  SurfaceInfo GetSurfaceInfo() const override;

  // Whether the last present failed, or was left out on a removed device.
  bool LastPresentFailed() const { return m_present_failed; }
  // A removed device is reported once; from then on nothing is drawn, dispatched or presented.
  bool IsDeviceRemoved() const { return m_device_removed; }

private:
  // Used by CreatePipeline and SetSamplerState, and open to others through GetStateCache.
  StateCache m_state_cache;
  // Fixed at construction and only passed on in GetSurfaceInfo.
  float m_backbuffer_scale;
  std::unique_ptr<D3DSwapChain> m_swap_chain;
  // Not owned, and only compared by address. It starts null, so SetPipeline(nullptr) before any
  // other pipeline returns without touching the state manager.
  const AbstractPipeline* m_current_pipeline = nullptr;
  bool m_present_failed = false;
  // Set by PresentBackbuffer after a failed present and never reset.
  bool m_device_removed = false;
};
} // namespace D3D
