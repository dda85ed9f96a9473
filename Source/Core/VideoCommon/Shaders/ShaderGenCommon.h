#pragma once

#include <compare>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "Common/CommonTypes.h"

enum class APIType : u32;

// The pipeline stage a shader runs in.
enum class ShaderStage : u32
{
  Vertex = 0,
  Geometry = 1,
  Pixel = 2,
  Compute = 3,
};

// The texgen count fields of the identities are 4 bits wide, but the GPU has 8 texture
// coordinate generators: counts of 9 to 15 would name inputs that do not exist. Every generator
// clamps the stored count with this before it sizes or indexes anything by it.
constexpr u32 ClampTexGenCount(u32 count)
{
  return count > 8 ? 8 : count;
}

// The identity of one generated shader: a plain record whose every byte is set by its builder,
// unused bits and padding included, so that equal state gives equal bytes. Identities compare
// bytewise, as unsigned bytes in memory order.
template <typename T> class ShaderUid
{
public:
  static_assert(std::is_trivially_copyable_v<T>, "identity records are plain bytes");

  ShaderUid() { std::memset(static_cast<void*>(&m_data), 0, sizeof(m_data)); }

  bool operator==(const ShaderUid& other) const
  {
    return std::memcmp(&m_data, &other.m_data, sizeof(T)) == 0;
  }
  std::strong_ordering operator<=>(const ShaderUid& other) const
  {
    return std::memcmp(&m_data, &other.m_data, sizeof(T)) <=> 0;
  }

  T* GetUidData() { return &m_data; }
  const T* GetUidData() const { return &m_data; }
  static constexpr std::size_t GetUidDataSize() { return sizeof(T); }

private:
  T m_data;
};

// The text builder every generator writes into.
class ShaderCode
{
public:
  ShaderCode() { m_buffer.reserve(16384); }

  template <typename... Args> void Write(fmt::format_string<Args...> format, Args&&... args)
  {
    fmt::format_to(std::back_inserter(m_buffer), format, std::forward<Args>(args)...);
  }
  const std::string& GetBuffer() const { return m_buffer; }
  std::string& GetBuffer() { return m_buffer; }

private:
  std::string m_buffer;
};

// The host features and settings that change generated text, as one word. Any change of the
// word means generated shaders may differ.
union ShaderHostConfig
{
  u32 bits = 0;
  struct
  {
    u32 msaa : 1;
    u32 ssaa : 1;
    u32 stereo : 1;
    u32 wireframe : 1;
    u32 per_pixel_lighting : 1;
    u32 vertex_rounding : 1;
    u32 fast_depth_calc : 1;
    u32 bounding_box_enabled : 1;
    u32 backend_dual_source_blend : 1;
    u32 backend_geometry_shaders : 1;
    u32 backend_early_z : 1;
    u32 backend_bbox : 1;
    u32 backend_gs_instancing : 1;
    u32 backend_clip_control : 1;
    u32 backend_ssaa : 1;
    u32 backend_atomics : 1;
    u32 backend_depth_clamp : 1;
    u32 backend_reversed_depth_range : 1;
    u32 backend_bitfield : 1;
    u32 backend_dynamic_sampler_indexing : 1;
    u32 backend_shader_framebuffer_fetch : 1;
    u32 backend_logic_op : 1;
    u32 backend_palette_conversion : 1;
    u32 enable_validation_layer : 1;
    u32 manual_texture_sampling : 1;
    u32 manual_texture_sampling_custom_texture_sizes : 1;
    u32 backend_sampler_lod_bias : 1;
    u32 backend_dynamic_vertex_loader : 1;
    u32 backend_vs_point_line_expand : 1;
    u32 backend_gl_layer_in_fs : 1;
    u32 : 2;
  };

  // From the active video configuration and the backend's information.
  static ShaderHostConfig GetCurrent();

  bool operator==(const ShaderHostConfig& other) const { return bits == other.bits; }
};
static_assert(sizeof(ShaderHostConfig) == 4);

// "", "centroid", "sample", or their "in"/"out" forms inside GLSL interface blocks of backends
// without explicit binding layouts.
std::string_view GetInterpolationQualifier(bool msaa, bool ssaa, bool in_glsl_interface_block,
                                           bool in);

// The member declarations of the vertex-output record.
void GenerateVSOutputMembers(ShaderCode& code, APIType api, u32 texgens, ShaderHostConfig host,
                             std::string_view qualifier, ShaderStage stage);
// The values the vertex shader hands the pixel shader, declared on either side: the VertexData
// block when the host has geometry shaders, else one varying per line with locations from 0.
// `stage` is Vertex for the outputs, Pixel for the inputs.
void WriteStageInterface(ShaderCode& code, APIType api, u32 texgens, ShaderHostConfig host,
                         bool per_pixel_lighting, ShaderStage stage);
// Member-wise copies from output variable b into output variable a.
void AssignVSOutputMembers(ShaderCode& code, std::string_view a, std::string_view b, u32 texgens,
                           ShaderHostConfig host);
// The definition of orvex_isnan.
void WriteIsNanHeader(ShaderCode& code, APIType api);
// Replacement bitfieldExtract functions, unless the host has native ones.
void WriteBitfieldExtractHeader(ShaderCode& code, APIType api, ShaderHostConfig host);
// The screen-space offset of a wide line.
void WriteLineOffsetCalculation(ShaderCode& code, std::string_view indent0,
                                std::string_view indent1, std::string_view pos_a,
                                std::string_view pos_b, std::string_view sign);
// The line and point expansion tails of a vertex shader that expands primitives itself.
void WriteVSLineExpansion(ShaderCode& code, std::string_view indent, u32 texgens);
void WriteVSPointExpansion(ShaderCode& code, std::string_view indent, u32 texgens);
// The end of every vertex shader's main(), once o.pos and the other outputs hold their values:
// the near and far clip distances when the host clamps depth, the depth range and pixel centre,
// pixel snapping, the copies into the stage's outputs and gl_Position. Each line starts with
// `indent`; `nudge_unclamped_depth` pulls depth in by the clip distances' 1e-7 also when the host
// does not clamp (the specialised shaders do, the ubershaders do not).
void WriteVertexShaderEpilogue(ShaderCode& code, APIType api, u32 texgens, ShaderHostConfig host,
                               bool per_pixel_lighting, std::string_view indent,
                               bool nudge_unclamped_depth);
