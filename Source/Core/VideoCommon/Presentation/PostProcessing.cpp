/*
 * Loads a post-processing shader with its options, wraps it in generated declarations and draws
 * the image with it in one or two passes. The pixel shader is compiled first, because loading it
 * yields the options that shape the uniform block of both stages; the vertex shader and the
 * pipelines follow. BlitFromTexture chooses the passes and has FillUniformBuffer write the block
 * in exactly the order in which GetUniformBufferHeader declares it. An empty shader name in the
 * configuration means throughout that there is no user shader.
 */
#include "VideoCommon/Presentation/PostProcessing.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/CommonPaths.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"
#include "VideoCommon/Assets/ShaderIncludeHandler.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AbstractPipeline.h"
#include "VideoCommon/Backend/AbstractShader.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/Present.h"
#include "VideoCommon/Shaders/ShaderCache.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace VideoCommon
{
namespace
{
// Stands in when no user shader is chosen or the chosen one cannot be used; Sample and SetOutput
// come from the shader library below.
constexpr std::string_view kDefaultShaderCode = "void main() { SetOutput(Sample()); }\n";
constexpr std::string_view kFixedPassShaderName = "default_pre_post_process";
// Four values of four bytes fill one 16-byte option slot.
constexpr u32 kMaxOptionValues = 4;

// Compared with the plain integer in the active configuration, so the numbers have to agree with
// that setting.
enum StereoMode : int
{
  kStereoAnaglyph = 3,
  kStereoQuadBuffer = 4,
  kStereoPassive = 5,
};

// The linear output of the fixed pass and of HDR backbuffers.
constexpr AbstractTextureFormat kLinearFormat = AbstractTextureFormat::RGBA16F;

std::optional<s32> ParseS32(std::string_view text)
{
  const std::string value(Common::StripWhitespace(text));
  if (value.empty())
    return std::nullopt;
  errno = 0;
  char* end = nullptr;
  // Base 0 accepts prefixes, so "0x10" is 16 and "010" is 8. Parsing into a wider type lets the
  // range check reject 3000000000 instead of wrapping it, and the end pointer rejects trailing
  // text such as "5 px".
  const long long parsed = std::strtoll(value.c_str(), &end, 0);
  if (errno != 0 || end != value.c_str() + value.size() ||
      parsed < std::numeric_limits<s32>::min() || parsed > std::numeric_limits<s32>::max())
  {
    return std::nullopt;
  }
  return static_cast<s32>(parsed);
}

std::optional<float> ParseFloat(std::string_view text)
{
  const std::string_view value = Common::StripWhitespace(text);
  float parsed = 0.0f;
  // from_chars ignores the locale, so the decimal point is always a dot. The whole text has to be
  // consumed: "1.5f" is refused.
  const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  if (value.empty() || ec != std::errc() || ptr != value.data() + value.size())
    return std::nullopt;
  return parsed;
}

template <typename T> std::optional<T> ParseValue(std::string_view text)
{
  if constexpr (std::is_same_v<T, float>)
    return ParseFloat(text);
  else
    return ParseS32(text);
}

// A comma-separated list; false at the first element that does not parse, keeping the ones
// before it.
template <typename T> bool TryParseVector(std::string_view text, std::vector<T>* output)
{
  output->clear();
  for (const std::string& element : Common::SplitString(text, ','))
  {
    const std::optional<T> value = ParseValue<T>(element);
    if (!value)
      return false;
    output->push_back(*value);
  }
  return true;
}

std::string UserShadersFolder()
{
  return File::GetUserPath(File::D_SHADERS_IDX);
}

std::string SysShadersFolder()
{
  return File::GetSysDirectory() + SHADERS_DIR "/";
}

// The shader from the user's folder, else from the Sys folder; empty when neither has it.
bool LoadShaderFromFile(std::string_view shader, std::string_view sub_dir, std::string* out_code)
{
  // The parts are joined without separators, so sub_dir is either empty or ends in a slash, as
  // "Anaglyph/" does.
  std::string path = fmt::format("{}{}{}.glsl", UserShadersFolder(), sub_dir, shader);
  if (!File::Exists(path))
    path = fmt::format("{}{}{}.glsl", SysShadersFolder(), sub_dir, shader);
  if (!File::ReadFileToString(path, *out_code))
  {
    out_code->clear();
    ERROR_LOG_FMT(VIDEO, "Post-processing shader not found: {}", path);
    return false;
  }
  return true;
}

PostProcessingConfiguration::OptionType OptionTypeOf(std::string_view section)
{
  if (section == "OptionRangeFloat")
    return PostProcessingConfiguration::OptionType::Float;
  if (section == "OptionRangeInteger")
    return PostProcessingConfiguration::OptionType::Integer;
  // Every other section name counts as a boolean option.
  return PostProcessingConfiguration::OptionType::Bool;
}

// The members of PSBlock before the options, in block order.
constexpr std::string_view kFixedBlockMembers[] = {
    "float4 resolution",
    "float4 target_resolution",
    "float4 window_resolution",
    "int2 stereo_views",
    "float4 src_rect",
    "int src_layer",
    "uint time",
    "int graphics_api",
    "int intermediary_buffer",
    "int resampling_method",
    "int correct_color_space",
    "int game_color_space",
    "int correct_gamma",
    "float game_gamma",
    "int sdr_display_gamma_sRGB",
    "float sdr_display_custom_gamma",
    "int linear_space_output",
    "int hdr_output",
    "float hdr_paper_white_nits",
    "float hdr_sdr_white_nits",
};

// The fixed 140 bytes as the std140 block lays them out.
struct FixedUniforms
{
  std::array<float, 4> resolution;
  std::array<float, 4> target_resolution;
  std::array<float, 4> window_resolution;
  // The block declares two ints here, but the float4 after them has to start at a multiple of 16
  // bytes, so four are kept to cover the padding.
  std::array<s32, 4> stereo_views;
  std::array<float, 4> src_rect;
  s32 src_layer;
  u32 time;
  s32 graphics_api;
  s32 intermediary_buffer;
  s32 resampling_method;
  s32 correct_color_space;
  s32 game_color_space;
  s32 correct_gamma;
  float game_gamma;
  s32 sdr_display_gamma_sRGB;
  float sdr_display_custom_gamma;
  s32 linear_space_output;
  s32 hdr_output;
  float hdr_paper_white_nits;
  float hdr_sdr_white_nits;
};
// Five 16-byte members and fifteen 4-byte ones make 80 + 60 = 140 bytes. A new member has to go
// into this struct and into the list of block members at the same place, or the shader reads
// shifted values.
static_assert(sizeof(FixedUniforms) == PostProcessing::kFixedUniformBytes);
static_assert(offsetof(FixedUniforms, src_rect) == 64 && offsetof(FixedUniforms, src_layer) == 80);

// At most four values into an option's slot; an option without values leaves it zero.
template <typename T>
void CopyValues(const std::vector<T>& values,
                std::array<u8, PostProcessing::kOptionSlotBytes>* slot)
{
  // Values beyond the fourth are ignored, so a long list cannot write past the slot.
  const std::size_t count = std::min<std::size_t>(values.size(), kMaxOptionValues);
  if (count != 0)
    std::memcpy(slot->data(), values.data(), count * sizeof(T));
}

std::array<float, 4> SizeAndReciprocal(float width, float height)
{
  // The shader library returns the first pair as the resolution and the second as its inverse: 640
  // by 480 gives 640, 480, 0.0015625 and about 0.00208. Both sizes have to be nonzero.
  return {width, height, 1.0f / width, 1.0f / height};
}

// Appended after the uniform block, samplers, input and output, all of which it names. The
// textures are arrays, so the third coordinate is the layer. GetOption can expand to the bare name
// because options are members of a block without an instance name.
constexpr std::string_view kShaderLibrary = R"(
float4 Sample() { return texture(samp0, v_tex0); }
float4 SampleLocation(float2 location) { return texture(samp0, float3(location, v_tex0.z)); }
float4 SampleLayer(int layer) { return texture(samp0, float3(v_tex0.xy, float(layer))); }
#define SampleOffset(offset) textureOffset(samp0, v_tex0, offset)

float2 GetTargetResolution() { return target_resolution.xy; }
float2 GetInvTargetResolution() { return target_resolution.zw; }
float2 GetWindowResolution() { return window_resolution.xy; }
float2 GetInvWindowResolution() { return window_resolution.zw; }
float2 GetResolution() { return resolution.xy; }
float2 GetInvResolution() { return resolution.zw; }
float2 GetCoordinates() { return v_tex0.xy; }
float GetLayer() { return v_tex0.z; }
uint GetTime() { return time; }

void SetOutput(float4 color) { ocol0 = color; }

#define GetOption(x) (x)
#define OptionEnabled(x) ((x) != 0)
#define OptionDisabled(x) ((x) == 0)

)";
} // namespace

PostProcessingConfiguration::PostProcessingConfiguration() = default;
PostProcessingConfiguration::~PostProcessingConfiguration() = default;

void PostProcessingConfiguration::LoadShader(std::string shader)
{
  m_current_shader = std::move(shader);
  if (m_current_shader.empty())
  {
    LoadDefaultShader();
    return;
  }

  std::string sub_dir;
  // These two modes take their shaders from their own folders, so the same name may mean another
  // shader after a change of stereo mode, and the shader has to be loaded again.
  if (g_active_config.stereo_mode == kStereoAnaglyph)
    sub_dir = "Anaglyph/";
  else if (g_active_config.stereo_mode == kStereoPassive)
    sub_dir = "Passive/";

  std::string code;
  if (!LoadShaderFromFile(m_current_shader, sub_dir, &code))
  {
    LoadDefaultShader();
    return;
  }

  // The shader's own defaults come first and the stored user values are then laid over them; in
  // the other order there would be no options to look up. The code is moved only after both are
  // done.
  LoadOptions(code);
  LoadOptionsConfiguration();
  m_current_shader_code = std::move(code);
  m_include_handler = std::make_unique<ShaderIncludeHandler>(
      std::vector<std::string>{UserShadersFolder() + sub_dir, SysShadersFolder() + sub_dir});
}

void PostProcessingConfiguration::LoadDefaultShader()
{
  m_options.clear();
  m_any_options_dirty = false;
  // The cleared name is what tells CompilePipeline and BlitFromTexture that no user shader is
  // active.
  m_current_shader.clear();
  m_current_shader_code = kDefaultShaderCode;
}

void PostProcessingConfiguration::LoadOptions(std::string_view code)
{
  constexpr std::string_view config_start_delimiter = "[configuration]";
  constexpr std::string_view config_end_delimiter = "[/configuration]";
  const std::size_t configuration_start = code.find(config_start_delimiter);
  const std::size_t configuration_end = code.find(config_end_delimiter);

  m_options.clear();
  m_any_options_dirty = true;

  // A missing or reversed pair of delimiters is no error: the shader simply has no options.
  if (configuration_start == std::string_view::npos ||
      configuration_end == std::string_view::npos || configuration_end < configuration_start)
  {
    return;
  }

  const std::size_t body_start = configuration_start + config_start_delimiter.size();
  const std::string_view body = code.substr(body_start, configuration_end - body_start);

  struct Section
  {
    std::string name;
    std::vector<std::pair<std::string, std::string>> options;
  };
  std::vector<Section> sections;
  std::size_t line_start = 0;
  // The equality lets a last line without a newline through, and substr accepts a start equal to
  // the size. After that line line_start is size + 1, which ends the loop.
  while (line_start <= body.size())
  {
    std::size_t line_end = body.find('\n', line_start);
    if (line_end == std::string_view::npos)
      line_end = body.size();
    std::string_view line = body.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    // Files with CRLF line ends would otherwise keep the carriage return in the values.
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty())
      continue;

    if (line[0] == '[')
    {
      const std::size_t close = line.find(']');
      if (close != std::string_view::npos)
        sections.push_back({std::string(line.substr(1, close - 1)), {}});
      continue;
    }
    // Lines before the first section header belong to no option and are skipped.
    if (sections.empty())
      continue;

    std::string key;
    std::string value;
    Common::IniFile::ParseLine(line, &key, &value);
    if (!key.empty() || !value.empty())
      sections.back().options.emplace_back(std::move(key), std::move(value));
  }

  // Each section becomes one option. Sections that give the same option name share a map entry, so
  // the last one wins.
  for (const Section& section : sections)
  {
    ConfigurationOption option;
    option.m_type = OptionTypeOf(section.name);
    for (const auto& [key, value] : section.options)
    {
      if (key == "GUIName")
      {
        option.m_gui_name = value;
      }
      else if (key == "OptionName")
      {
        option.m_option_name = value;
      }
      else if (key == "DependentOption")
      {
        option.m_dependent_option = value;
      }
      else if (key == "MinValue" || key == "MaxValue" || key == "DefaultValue" ||
               key == "StepAmount")
      {
        // A boolean has a single value, which any of these four keys sets; the last one that
        // parses decides.
        if (option.m_type == OptionType::Bool)
        {
          Common::TryParseBool(value, &option.m_bool_value);
          continue;
        }
        const bool is_float = option.m_type == OptionType::Float;
        // The key picks the list to fill. The length of the DefaultValue list also sets the
        // declared type: "0.5, 0.5" makes the option a float2 in the uniform block.
        std::vector<float>* floats = key == "MinValue"       ? &option.m_float_min_values
                                     : key == "MaxValue"     ? &option.m_float_max_values
                                     : key == "DefaultValue" ? &option.m_float_values
                                                             : &option.m_float_step_values;
        std::vector<s32>* integers = key == "MinValue"       ? &option.m_integer_min_values
                                     : key == "MaxValue"     ? &option.m_integer_max_values
                                     : key == "DefaultValue" ? &option.m_integer_values
                                                             : &option.m_integer_step_values;
        if (is_float)
          TryParseVector(value, floats);
        else
          TryParseVector(value, integers);
      }
    }
    option.m_dirty = true;
    // The index expression uses the name before the move assignment empties the option, so the key
    // is still whole.
    m_options[option.m_option_name] = std::move(option);
  }
}

void PostProcessingConfiguration::LoadOptionsConfiguration()
{
  Common::IniFile ini;
  ini.Load(File::GetUserPath(File::F_MAINCONFIG_IDX));
  // Each shader has a section of its own, named after it, so equal option names in two shaders do
  // not clash.
  const Common::IniFile::Section* section = ini.GetOrCreateSection(m_current_shader + "-options");

  for (auto& [name, option] : m_options)
  {
    switch (option.m_type)
    {
    case OptionType::Bool:
    {
      std::string text;
      if (section->Get(name, &text))
        Common::TryParseBool(text, &option.m_bool_value);
      break;
    }
    case OptionType::Integer:
    case OptionType::Float:
    {
      std::string text;
      section->Get(name, &text, "");
      if (text.empty())
        break;
      // A value that does not parse keeps the previous values.
      if (option.m_type == OptionType::Integer)
      {
        // Parsed into a separate list because TryParseVector leaves the leading elements behind on
        // failure: "1, x" must not replace the defaults with a lone 1.
        std::vector<s32> values;
        if (TryParseVector(text, &values))
          option.m_integer_values = std::move(values);
      }
      else
      {
        std::vector<float> values;
        if (TryParseVector(text, &values))
          option.m_float_values = std::move(values);
      }
      break;
    }
    }
  }
}

PostProcessing::PostProcessing()
{
  m_timer.Start();
}

PostProcessing::~PostProcessing() = default;

bool PostProcessing::Initialize(AbstractTextureFormat format)
{
  m_framebuffer_format = format;
  // The order is binding: the pixel shader step loads the options that the vertex shader's block
  // declares, and the pipelines need both shaders. The first failure ends the chain.
  return CompilePixelShader() && CompileVertexShader() && CompilePipeline();
}

void PostProcessing::RecompileShader()
{
  // Pipelines are released before the shaders they were built from. When a compile step below
  // fails they stay null, and BlitFromTexture then returns without drawing.
  m_pipeline.reset();
  m_default_pipeline.reset();
  m_pixel_shader.reset();
  m_default_pixel_shader.reset();
  m_vertex_shader.reset();
  m_default_vertex_shader.reset();
  if (!CompilePixelShader())
    return;
  if (!CompileVertexShader())
    return;
  CompilePipeline();
}

// Enough when just the framebuffer format changed, as the shaders do not depend on it.
void PostProcessing::RecompilePipeline()
{
  m_pipeline.reset();
  m_default_pipeline.reset();
  CompilePipeline();
}

std::size_t PostProcessing::CalculateUniformsSize(bool user_post_process) const
{
  // Without options the buffer ends right after the fixed members. Otherwise each option adds one
  // whole slot whatever its type, so three options add 48 bytes to the options offset.
  if (!user_post_process || !m_config.HasOptions())
    return kFixedUniformBytes;
  return kOptionsOffset + m_config.GetOptions().size() * kOptionSlotBytes;
}

std::string PostProcessing::GetUniformBufferHeader(bool user_post_process) const
{
  std::string ss = "UBO_BINDING(std140, 1) uniform PSBlock {\n";
  for (std::string_view member : kFixedBlockMembers)
    ss += fmt::format("  {};\n", member);

  if (user_post_process && m_config.HasOptions())
  {
    // Takes the block from 140 to 144 bytes, a multiple of 16, so that the first option starts on
    // a slot boundary.
    ss += "  int ubo_align_0_;\n\n";
    u32 unused_counter = 1;
    for (const auto& [name, option] : m_config.GetOptions())
    {
      std::string_view type;
      std::size_t count = 1;
      switch (option.m_type)
      {
      case PostProcessingConfiguration::OptionType::Bool:
        type = "int";
        break;
      case PostProcessingConfiguration::OptionType::Integer:
        type = "int";
        count = option.m_integer_values.size();
        break;
      case PostProcessingConfiguration::OptionType::Float:
        type = "float";
        count = option.m_float_values.size();
        break;
      }
      // Every option has a 16-byte slot; more than four values do not fit and one value is
      // declared as a scalar.
      count = std::clamp<std::size_t>(count, 1, kMaxOptionValues);
      if (count == 1)
        ss += fmt::format("  {} {};\n", type, name);
      else
        ss += fmt::format("  {}{} {};\n", type, count, name);
      // Fills the slot with scalars so that the next option starts 16 bytes further on: a float2
      // is followed by two floats, a single int by three ints. The counter runs across all options
      // because every member name in the block has to be unique.
      for (std::size_t i = count; i < kMaxOptionValues; ++i)
        ss += fmt::format("  {} ubo_align_{}_;\n", type, unused_counter++);
    }
  }
  ss += "};\n\n";
  return ss;
}

std::string PostProcessing::GetHeader(bool user_post_process) const
{
  std::string ss = GetUniformBufferHeader(user_post_process);
  ss += "SAMPLER_BINDING(0) uniform sampler2DArray samp0;\n";
  ss += "SAMPLER_BINDING(1) uniform sampler2DArray samp1;\n";
  // The input has to be declared in the same form as the vertex shader's output in
  // GetVertexShaderBody: an interface block with geometry shaders, a plain variable without.
  if (g_backend_info.bSupportsGeometryShaders)
    ss += "VARYING_LOCATION(0) in VertexData {\n  float3 v_tex0;\n};\n";
  else
    ss += "VARYING_LOCATION(0) in float3 v_tex0;\n";
  ss += "FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;\n";
  ss += kShaderLibrary;
  return ss;
}

std::string PostProcessing::GetVertexShaderBody() const
{
  std::string ss;
  if (g_backend_info.bSupportsGeometryShaders)
    ss += "VARYING_LOCATION(0) out VertexData {\n  float3 v_tex0;\n};\n";
  else
    ss += "VARYING_LOCATION(0) out float3 v_tex0;\n";
  ss += "#define id gl_VertexID\n";
  ss += "#define opos gl_Position\n";
  ss += "void main() {\n";
  // Makes one triangle from the vertex number alone, with no vertex buffer. Ids 0, 1 and 2 give
  // (0, 0), (2, 0) and (0, 2), which the next line turns into (-1, 1), (3, 1) and (-1, -3),
  // covering the whole viewport.
  ss += "  v_tex0 = float3(float((id << 1) & 2), float(id & 2), 0.0f);\n";
  ss += "  opos = float4(v_tex0.xy * float2(2.0f, -2.0f) + float2(-1.0f, 1.0f), 0.0f, 1.0f);\n";
  // Reuses the corner coordinates for the source rectangle, so it has to come after the position
  // is computed from them. At the visible far corner, where they are (1, 1), this gives the
  // rectangle's end.
  ss += "  v_tex0 = float3(src_rect.xy + (src_rect.zw * v_tex0.xy), float(src_layer));\n";
  // Vulkan's clip space has y pointing down, so every pass is flipped there. On OpenGL only the
  // pass into the intermediary texture is, which the uniform tells the shader.
  if (g_backend_info.api_type == APIType::Vulkan)
  {
    ss += "  opos.y = -opos.y;\n";
  }
  else if (g_backend_info.api_type == APIType::OpenGL)
  {
    ss += "  if (intermediary_buffer != 0)\n";
    ss += "    opos.y = -opos.y;\n";
  }
  ss += "}\n";
  return ss;
}

bool PostProcessing::CompileVertexShader()
{
  const std::string body = GetVertexShaderBody();
  // Both shaders share the body and differ in the uniform block, which has to match the pixel
  // shader and the staging buffer each is used with.
  m_default_vertex_shader =
      g_gfx->CreateShaderFromSource(ShaderStage::Vertex, GetUniformBufferHeader(false) + body,
                                    "Default post-processing vertex shader");
  m_vertex_shader = g_gfx->CreateShaderFromSource(
      ShaderStage::Vertex, GetUniformBufferHeader(true) + body, "Post-processing vertex shader");
  // Both are dropped when either fails, so a pipeline is never built from half a pair.
  if (!m_default_vertex_shader || !m_vertex_shader)
  {
    PanicAlertFmt("Failed to compile post-processing vertex shader");
    m_default_vertex_shader.reset();
    m_vertex_shader.reset();
    return false;
  }
  return true;
}

bool PostProcessing::CompilePixelShader()
{
  m_default_pixel_shader.reset();
  m_pixel_shader.reset();

  std::string default_code;
  // The fixed pass is optional: without its file or when it does not compile, its buffer stays
  // empty, no default pipeline is made and the user shader works on the source directly.
  if (LoadShaderFromFile(kFixedPassShaderName, "", &default_code))
  {
    m_default_pixel_shader =
        g_gfx->CreateShaderFromSource(ShaderStage::Pixel, GetHeader(false) + default_code,
                                      "Default post-processing pixel shader");
  }
  m_default_uniform_staging_buffer.assign(m_default_pixel_shader ? CalculateUniformsSize(false) : 0,
                                          0);

  // Has to run before GetHeader(true) is called, which declares the options loaded here.
  m_config.LoadShader(g_active_config.sPostProcessingShader);
  m_pixel_shader = g_gfx->CreateShaderFromSource(
      ShaderStage::Pixel, GetHeader(true) + m_config.GetShaderCode(),
      fmt::format("User post-processing pixel shader: {}", m_config.GetShader()));
  if (!m_pixel_shader)
  {
    PanicAlertFmt("Failed to compile user post-processing shader {}", m_config.GetShader());
    // This also drops the options, so the header is generated anew for the second attempt instead
    // of being reused.
    m_config.LoadDefaultShader();
    m_pixel_shader = g_gfx->CreateShaderFromSource(ShaderStage::Pixel,
                                                   GetHeader(true) + m_config.GetShaderCode(),
                                                   "Default user post-processing pixel shader");
    if (!m_pixel_shader)
    {
      m_uniform_staging_buffer.clear();
      return false;
    }
  }
  // Sized last, once it is settled which shader and options are in use; the fallback has fewer
  // uniforms than the shader it replaces may have had.
  m_uniform_staging_buffer.assign(CalculateUniformsSize(true), 0);
  return true;
}

bool PostProcessing::CompilePipeline()
{
  // Succeeds without pipelines while the format is unknown; BlitFromTexture builds them as soon as
  // the bound framebuffer reports one.
  if (m_framebuffer_format == AbstractTextureFormat::Undefined)
    return true;

  const bool has_user_shader = !m_config.GetShader().empty();

  const int stereo_mode = g_active_config.stereo_mode;
  const bool quad_buffer_in_layers =
      stereo_mode == kStereoQuadBuffer && !g_backend_info.bUsesExplicitQuadBuffering;
  // Both eyes are layers: the texture-coordinate pass-through geometry shader draws into each.
  const AbstractShader* const layers_shader =
      g_shader_cache ? g_shader_cache->GetTexcoordGeometryShader() : nullptr;

  AbstractPipelineConfig config;
  config.vertex_shader = m_default_vertex_shader.get();
  // In the anaglyph and passive modes the user shader combines the eyes itself, so the fixed pass
  // before it has to fill both layers of the intermediary texture. Without a user shader the fixed
  // pass is the final one and needs layers just for the quad buffer.
  config.geometry_shader =
      ((stereo_mode == kStereoAnaglyph || stereo_mode == kStereoPassive) && has_user_shader) ||
              quad_buffer_in_layers
          ? layers_shader
          : nullptr;
  config.pixel_shader = m_default_pixel_shader.get();
  config.rasterization_state = RenderState::GetNoCullRasterizationState(PrimitiveType::Triangles);
  config.depth_state = RenderState::GetNoDepthTestingDepthState();
  config.blending_state = RenderState::GetNoBlendingBlendState();
  // With a user shader the fixed pass draws into the linear intermediary texture, otherwise
  // straight into the framebuffer, and the pipeline format has to match the target.
  config.framebuffer_state =
      RenderState::GetColorFramebufferState(has_user_shader ? kLinearFormat : m_framebuffer_format);
  config.usage = AbstractPipelineUsage::Utility;
  if (m_default_pixel_shader)
    m_default_pipeline = g_gfx->CreatePipeline(config);

  config.vertex_shader = m_vertex_shader.get();
  config.geometry_shader = quad_buffer_in_layers ? layers_shader : nullptr;
  config.pixel_shader = m_pixel_shader.get();
  config.framebuffer_state = RenderState::GetColorFramebufferState(m_framebuffer_format);
  m_pipeline = g_gfx->CreatePipeline(config);
  // The fixed pass does not count towards the result, since drawing works without it.
  return m_pipeline != nullptr;
}

void PostProcessing::FillUniformBuffer(const Rectangle& src, const AbstractTexture* src_tex,
                                       int src_layer, const Rectangle& dst, const Rectangle& wnd,
                                       u8* buffer, bool user_post_process, bool intermediary_buffer)
{
  const float texture_width = static_cast<float>(src_tex->GetWidth());
  const float texture_height = static_cast<float>(src_tex->GetHeight());
  // Describes the final framebuffer in both passes, even while the target is the intermediary
  // texture.
  const bool linear_output = m_framebuffer_format == kLinearFormat;

  FixedUniforms uniforms{};
  uniforms.resolution = SizeAndReciprocal(texture_width, texture_height);
  uniforms.target_resolution =
      SizeAndReciprocal(static_cast<float>(dst.GetWidth()), static_cast<float>(dst.GetHeight()));
  uniforms.window_resolution =
      SizeAndReciprocal(static_cast<float>(wnd.GetWidth()), static_cast<float>(wnd.GetHeight()));
  // Offset and size as fractions of the texture: a source 320 wide at the left edge of a 640 wide
  // texture gives 0 and 0.5 horizontally.
  uniforms.src_rect = {static_cast<float>(src.left) / texture_width,
                       static_cast<float>(src.top) / texture_height,
                       static_cast<float>(src.GetWidth()) / texture_width,
                       static_cast<float>(src.GetHeight()) / texture_height};
  // A negative layer asks for all layers and has no index of its own, so the shader gets 0.
  uniforms.src_layer = std::max(src_layer, 0);
  // Milliseconds in 32 bits wrap to zero after about 49.7 days.
  uniforms.time = static_cast<u32>(m_timer.ElapsedMs());
  uniforms.graphics_api = static_cast<s32>(g_backend_info.api_type);
  uniforms.intermediary_buffer = intermediary_buffer ? 1 : 0;
  uniforms.resampling_method = g_active_config.iOutputResampling;
  uniforms.correct_color_space = g_active_config.bCorrectColorSpace ? 1 : 0;
  uniforms.game_color_space = g_active_config.iGameColorSpace;
  uniforms.correct_gamma = g_active_config.bCorrectGamma ? 1 : 0;
  uniforms.game_gamma = g_active_config.fGameGamma;
  uniforms.sdr_display_gamma_sRGB = g_active_config.bSDRDisplayGammaSRGB ? 1 : 0;
  uniforms.sdr_display_custom_gamma = g_active_config.fSDRDisplayCustomGamma;
  uniforms.linear_space_output = linear_output ? 1 : 0;
  uniforms.hdr_output = linear_output ? 1 : 0;
  uniforms.hdr_paper_white_nits = g_active_config.fHDRPaperWhiteNits;
  uniforms.hdr_sdr_white_nits = 80.0f;
  std::memcpy(buffer, &uniforms, sizeof(uniforms));

  if (!user_post_process)
    return;
  // A buffer without options ends at the fixed members, so nothing may be written beyond them.
  if (!m_config.HasOptions())
  {
    m_config.SetDirty(false);
    return;
  }

  std::memset(buffer + kFixedUniformBytes, 0, kOptionsOffset - kFixedUniformBytes);
  // The slots follow the iteration order of the options, the same order in which
  // GetUniformBufferHeader declares them; the two loops have to stay in step.
  u8* slot = buffer + kOptionsOffset;
  for (auto& it : m_config.GetOptions())
  {
    PostProcessingConfiguration::ConfigurationOption& option = it.second;
    // Starts as zeros, so the padding after a short value is defined.
    std::array<u8, kOptionSlotBytes> value{};
    switch (option.m_type)
    {
    case PostProcessingConfiguration::OptionType::Bool:
    {
      // The shader declares a boolean as an int, so all four bytes are written.
      const s32 as_int = option.m_bool_value ? 1 : 0;
      std::memcpy(value.data(), &as_int, sizeof(as_int));
      break;
    }
    case PostProcessingConfiguration::OptionType::Integer:
      ASSERT(it.second.m_integer_values.size() <= 4);
      CopyValues(option.m_integer_values, &value);
      break;
    case PostProcessingConfiguration::OptionType::Float:
      ASSERT(it.second.m_float_values.size() <= 4);
      CopyValues(option.m_float_values, &value);
      break;
    }
    option.m_dirty = false;
    std::memcpy(slot, value.data(), value.size());
    slot += kOptionSlotBytes;
  }
  m_config.SetDirty(false);
}

void PostProcessing::BlitFromTexture(const Rectangle& dst, const Rectangle& src,
                                     const AbstractTexture* src_tex, int src_layer)
{
  AbstractFramebuffer* const framebuffer = g_gfx->GetCurrentFramebuffer();
  // A pipeline is tied to the format it draws to, so a framebuffer with another one, such as after
  // a switch to HDR, needs new pipelines before anything is drawn. With no framebuffer bound the
  // known format stays.
  if (framebuffer && framebuffer->GetColorFormat() != m_framebuffer_format)
  {
    m_framebuffer_format = framebuffer->GetColorFormat();
    RecompilePipeline();
  }

  // Both samplers see the same texture, so a shader can choose filtered reads through samp0 or
  // exact texels through samp1.
  g_gfx->SetSamplerState(0, RenderState::GetLinearSamplerState());
  g_gfx->SetSamplerState(1, RenderState::GetPointSamplerState());
  g_gfx->SetTexture(0, src_tex);
  g_gfx->SetTexture(1, src_tex);

  // Resampling, colour and gamma correction and linear output are the work of the fixed pass; when
  // none is wanted, the user or default copy shader draws alone.
  const bool needs_fixed_pass =
      g_active_config.iOutputResampling > 0 || g_active_config.bCorrectColorSpace ||
      g_active_config.bCorrectGamma || m_framebuffer_format == kLinearFormat;
  const bool has_user_shader = !m_config.GetShader().empty();
  const Rectangle window_rc = g_presenter ? g_presenter->GetTargetRectangle() : dst;

  // These values describe the last draw. They start as a direct pass from the source through
  // m_pipeline, and the branches below replace what differs.
  Rectangle final_src = src;
  const AbstractTexture* final_tex = src_tex;
  int final_layer = src_layer;
  const AbstractPipeline* final_pipeline = m_pipeline.get();
  std::vector<u8>* final_buffer = &m_uniform_staging_buffer;
  bool final_uses_options = true;

  if (m_default_pipeline && needs_fixed_pass && has_user_shader)
  {
    // With resampling chosen the fixed pass already scales to the window, so the user shader sees
    // the final size; otherwise it sees the source at its own size.
    const Rectangle size_rc = g_active_config.iOutputResampling > 0 ? window_rc : src;
    const u32 width = static_cast<u32>(size_rc.GetWidth());
    const u32 height = static_cast<u32>(size_rc.GetHeight());
    // All layers are carried over when none is chosen; a single chosen one needs just one layer.
    const u32 layers = src_layer < 0 ? src_tex->GetLayers() : 1;
    if (!m_intermediary_color_texture || m_intermediary_color_texture->GetWidth() != width ||
        m_intermediary_color_texture->GetHeight() != height ||
        m_intermediary_color_texture->GetLayers() != layers)
    {
      // Released before the new texture replaces the old one it is attached to.
      m_intermediary_frame_buffer.reset();
      const TextureConfig intermediary_config(
          width, height, 1, layers, src_tex->GetConfig().samples, kLinearFormat,
          AbstractTextureFlag_RenderTarget, AbstractTextureType::Texture_2DArray);
      m_intermediary_color_texture =
          g_gfx->CreateTexture(intermediary_config, "Intermediary post process texture");
      if (m_intermediary_color_texture)
      {
        m_intermediary_frame_buffer =
            g_gfx->CreateFramebuffer(m_intermediary_color_texture.get(), nullptr, {});
      }
    }

    // If the texture or its framebuffer could not be made, the user shader still runs below, on
    // the uncorrected source.
    if (m_intermediary_frame_buffer)
    {
      const Rectangle intermediary_rc = m_intermediary_color_texture->GetConfig().GetRect();
      g_gfx->SetFramebuffer(m_intermediary_frame_buffer.get());
      FillUniformBuffer(src, src_tex, src_layer, intermediary_rc, window_rc,
                        m_default_uniform_staging_buffer.data(), false, true);
      if (g_vertex_manager)
      {
        g_vertex_manager->UploadUtilityUniforms(
            m_default_uniform_staging_buffer.data(),
            static_cast<u32>(m_default_uniform_staging_buffer.size()));
      }
      g_gfx->SetViewportAndScissor(
          g_gfx->ConvertFramebufferRectangle(intermediary_rc, m_intermediary_frame_buffer.get()));
      g_gfx->SetPipeline(m_default_pipeline.get());
      g_gfx->Draw(0, 3);
      // The caller's framebuffer is bound again before the final pass, which draws into it.
      g_gfx->SetFramebuffer(framebuffer);

      final_tex = m_intermediary_color_texture.get();
      final_src = final_tex->GetConfig().GetRect();
      // The intermediary numbers its layers from 0 whatever was asked for: source layer 1 alone
      // ends up in layer 0.
      final_layer = 0;
      // The samplers still point at the source and have to be moved to the new image.
      g_gfx->SetTexture(0, final_tex);
      g_gfx->SetTexture(1, final_tex);
    }
  }
  else
  {
    if (m_default_pipeline && needs_fixed_pass && !has_user_shader)
    {
      // Without a user shader the fixed pass is the whole job, so it draws straight to the target
      // with its own smaller buffer, which has no room for options.
      final_pipeline = m_default_pipeline.get();
      final_buffer = &m_default_uniform_staging_buffer;
      final_uses_options = false;
    }
    // A frame that does not take the two-pass route gives the texture's memory back.
    m_intermediary_frame_buffer.reset();
    m_intermediary_color_texture.reset();
  }

  // Covers shaders or pipelines that failed to build: the buffer is then empty or the pipeline
  // null, and filling the uniforms would write out of bounds.
  if (!final_pipeline || final_buffer->size() < kFixedUniformBytes)
    return;

  // The shader is told the size of the whole framebuffer, while the viewport below limits the
  // drawing to dst.
  const Rectangle target_rc = framebuffer ? framebuffer->GetRect() : dst;
  FillUniformBuffer(final_src, final_tex, final_layer, target_rc, window_rc, final_buffer->data(),
                    final_uses_options, false);
  if (g_vertex_manager)
    g_vertex_manager->UploadUtilityUniforms(final_buffer->data(),
                                            static_cast<u32>(final_buffer->size()));
  g_gfx->SetViewportAndScissor(g_gfx->ConvertFramebufferRectangle(dst, framebuffer));
  g_gfx->SetPipeline(final_pipeline);
  g_gfx->Draw(0, 3);
}
} // namespace VideoCommon
