#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Thread/Timer.h"
#include "VideoCommon/Backend/Rectangle.h"
#include "VideoCommon/Textures/TextureConfig.h"

class AbstractFramebuffer;
class AbstractPipeline;
class AbstractShader;
class AbstractTexture;

namespace VideoCommon
{
class ShaderIncludeHandler;

// A user post-processing shader: its code, the options its "[configuration]" block declares
// and their current values from the main settings file.
class PostProcessingConfiguration
{
public:
  enum class OptionType : u32
  {
    Bool = 0,
    Float = 1,
    Integer = 2,
  };

  struct ConfigurationOption
  {
    bool m_bool_value = false;

    std::vector<float> m_float_values;
    std::vector<s32> m_integer_values;

    std::vector<float> m_float_min_values;
    std::vector<s32> m_integer_min_values;

    std::vector<float> m_float_max_values;
    std::vector<s32> m_integer_max_values;

    std::vector<float> m_float_step_values;
    std::vector<s32> m_integer_step_values;

    OptionType m_type = OptionType::Bool;

    std::string m_gui_name;
    std::string m_option_name;
    std::string m_dependent_option;
    bool m_dirty = false;
  };

  // Byte-wise order of the names, which is also the order of the options in the uniforms.
  using ConfigMap = std::map<std::string, ConfigurationOption>;

  PostProcessingConfiguration();
  virtual ~PostProcessingConfiguration();

  void LoadShader(std::string shader);
  void LoadDefaultShader();
  void LoadOptions(std::string_view code);
  void LoadOptionsConfiguration();

  const std::string& GetShader() const { return m_current_shader; }
  const std::string& GetShaderCode() const { return m_current_shader_code; }
  bool IsDirty() const { return m_any_options_dirty; }
  void SetDirty(bool dirty) { m_any_options_dirty = dirty; }
  bool HasOptions() const { return !m_options.empty(); }
  const ConfigMap& GetOptions() const { return m_options; }
  ConfigMap& GetOptions() { return m_options; }
  ShaderIncludeHandler* GetShaderIncludeHandler() const { return m_include_handler.get(); }

private:
  bool m_any_options_dirty = false;
  std::unique_ptr<ShaderIncludeHandler> m_include_handler;
  std::string m_current_shader;
  std::string m_current_shader_code;
  ConfigMap m_options;
};

// Draws the XFB into the window: a fixed pass for resampling, colour correction and HDR, and
// the user's shader.
class PostProcessing
{
public:
  // The fixed part of the uniform block PSBlock; the options follow in 16-byte slots. The first
  // slot starts at the next 16-byte boundary, where std140 places a vector option: a slot at
  // 140 would put a float2 or float4 option at 144 and every later option off its slot.
  static constexpr u32 kFixedUniformBytes = 140;
  static constexpr u32 kOptionsOffset = 144;
  static constexpr u32 kOptionSlotBytes = 16;

  PostProcessing();
  virtual ~PostProcessing();
  PostProcessing(const PostProcessing&) = delete;
  PostProcessing& operator=(const PostProcessing&) = delete;

  bool Initialize(AbstractTextureFormat format);

  // Into the bound framebuffer; layer -1 draws every layer.
  void BlitFromTexture(const Rectangle& dst, const Rectangle& src, const AbstractTexture* src_tex,
                       int src_layer = -1);

  void RecompileShader();
  void RecompilePipeline();

  PostProcessingConfiguration* GetConfig() { return &m_config; }

  std::string GetUniformBufferHeader(bool user_post_process) const;
  std::string GetHeader(bool user_post_process) const;
  std::string GetVertexShaderBody() const;

  // The bytes of the block for one pass; exposed for the layout checks.
  void FillUniformBuffer(const Rectangle& src, const AbstractTexture* src_tex, int src_layer,
                         const Rectangle& dst, const Rectangle& wnd, u8* buffer,
                         bool user_post_process, bool intermediary_buffer);

  bool HasDefaultPipeline() const { return m_default_pipeline != nullptr; }
  bool HasUserPipeline() const { return m_pipeline != nullptr; }
  const AbstractTexture* GetIntermediaryTexture() const
  {
    return m_intermediary_color_texture.get();
  }
  std::size_t GetUserUniformBufferSize() const { return m_uniform_staging_buffer.size(); }
  std::size_t GetDefaultUniformBufferSize() const
  {
    return m_default_uniform_staging_buffer.size();
  }

private:
  bool CompileVertexShader();
  bool CompilePixelShader();
  bool CompilePipeline();

  std::size_t CalculateUniformsSize(bool user_post_process) const;

  Common::Timer m_timer;

  std::unique_ptr<AbstractShader> m_default_vertex_shader;
  std::unique_ptr<AbstractShader> m_default_pixel_shader;
  std::unique_ptr<AbstractPipeline> m_default_pipeline;
  std::unique_ptr<AbstractFramebuffer> m_intermediary_frame_buffer;
  std::unique_ptr<AbstractTexture> m_intermediary_color_texture;
  std::vector<u8> m_default_uniform_staging_buffer;

  PostProcessingConfiguration m_config;
  std::unique_ptr<AbstractShader> m_vertex_shader;
  std::unique_ptr<AbstractShader> m_pixel_shader;
  std::unique_ptr<AbstractPipeline> m_pipeline;
  std::vector<u8> m_uniform_staging_buffer;

  AbstractTextureFormat m_framebuffer_format = AbstractTextureFormat::Undefined;
};
} // namespace VideoCommon
