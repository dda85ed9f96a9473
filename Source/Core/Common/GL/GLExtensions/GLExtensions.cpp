/*
 * Fills the process-wide OpenGL function pointers and records what the current context supports.
 * Init first loads the three queries it needs, derives the version number, collects version tokens
 * and extension names into one set, then walks the entry-point table and loads the rows whose
 * requirement string that set satisfies. Supports and RequirementsMet read the same set, so a
 * plain name is unsupported until Init has run. A second Init replaces the version and the set for
 * the whole process, whichever context other threads are using.
 */
#include "Common/GL/GLExtensions/GLExtensions.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <unordered_set>

#include "Common/GL/GLContext.h"
#include "Common/GL/GLExtensions/GLEntryPointTable.h"
#include "Common/Logging/Log.h"

namespace GLExtensions
{
namespace
{
// Hashes through string_view, so a stored std::string and a looked-up view with the same text hash
// alike; is_transparent lets find take the view without building a temporary string.
struct StringHash
{
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const
  {
    return std::hash<std::string_view>{}(text);
  }
};

// Written only by Init; read by every thread that draws or compiles afterwards. A name that is
// absent is unsupported (lookups insert nothing, so concurrent readers never write).
std::unordered_set<std::string, StringHash, std::equal_to<>> s_extensions;
u32 s_version = 0;

// What each desktop version brings, newest first; a context gets its own list and every older
// one.
struct VersionList
{
  u32 version;
  std::initializer_list<const char*> names;
};
// The order matters: AddVersionTokens finds the context's entry and runs on to the end, so version
// 430 adds the lists from 430 down to 300 but not 440 or 450. A newer version belongs in front,
// with the array size raised.
const std::array<VersionList, 10> s_desktop_lists{{
    {450,
     {"GL_ARB_ES3_1_compatibility", "GL_ARB_clip_control", "GL_ARB_conditional_render_inverted",
      "GL_ARB_cull_distance", "GL_ARB_derivative_control", "GL_ARB_direct_state_access",
      "GL_ARB_get_texture_sub_image", "GL_ARB_robustness", "GL_ARB_shader_texture_image_samples",
      "GL_ARB_texture_barrier", "VERSION_4_5"}},
    {440,
     {"GL_ARB_buffer_storage", "GL_ARB_clear_texture", "GL_ARB_enhanced_layouts",
      "GL_ARB_multi_bind", "GL_ARB_query_buffer_object", "GL_ARB_texture_mirror_clamp_to_edge",
      "GL_ARB_texture_stencil8", "GL_ARB_vertex_type_10f_11f_11f_rev", "VERSION_4_4"}},
    {430,
     {"GL_ARB_ES3_compatibility",
      "GL_ARB_arrays_of_arrays",
      "GL_ARB_clear_buffer_object",
      "GL_ARB_compute_shader",
      "GL_ARB_copy_image",
      "GL_ARB_explicit_uniform_location",
      "GL_ARB_fragment_layer_viewport",
      "GL_ARB_framebuffer_no_attachments",
      "GL_ARB_internalformat_query2",
      "GL_ARB_invalidate_subdata",
      "GL_ARB_multi_draw_indirect",
      "GL_ARB_program_interface_query",
      "GL_ARB_shader_image_size",
      "GL_ARB_shader_storage_buffer_object",
      "GL_ARB_stencil_texturing",
      "GL_ARB_texture_buffer_range",
      "GL_ARB_texture_query_levels",
      "GL_ARB_texture_storage_multisample",
      "GL_ARB_texture_view",
      "GL_ARB_vertex_attrib_binding",
      "VERSION_4_3"}},
    {420,
     {"GL_ARB_base_instance", "GL_ARB_compressed_texture_pixel_storage",
      "GL_ARB_conservative_depth", "GL_ARB_internalformat_query", "GL_ARB_map_buffer_alignment",
      "GL_ARB_shader_atomic_counters", "GL_ARB_shader_image_load_store",
      "GL_ARB_shading_language_420pack", "GL_ARB_shading_language_packing",
      "GL_ARB_texture_compression_BPTC", "GL_ARB_texture_storage",
      "GL_ARB_transform_feedback_instanced", "VERSION_4_2"}},
    {410,
     {"GL_ARB_ES2_compatibility", "GL_ARB_get_program_binary", "GL_ARB_separate_shader_objects",
      "GL_ARB_shader_precision", "GL_ARB_vertex_attrib_64_bit", "GL_ARB_viewport_array",
      "VERSION_4_1"}},
    {400,
     {"GL_ARB_draw_indirect", "GL_ARB_gpu_shader5", "GL_ARB_gpu_shader_fp64",
      "GL_ARB_sample_shading", "GL_ARB_shader_subroutine", "GL_ARB_tessellation_shader",
      "GL_ARB_texture_buffer_object_rgb32", "GL_ARB_texture_cube_map_array",
      "GL_ARB_texture_gather", "GL_ARB_texture_query_lod", "GL_ARB_transform_feedback2",
      "GL_ARB_transform_feedback3", "VERSION_4_0"}},
    {330,
     {"GL_ARB_shader_bit_encoding", "GL_ARB_blend_func_extended", "GL_ARB_explicit_attrib_location",
      "GL_ARB_occlusion_query2", "GL_ARB_sampler_objects", "GL_ARB_texture_swizzle",
      "GL_ARB_timer_query", "GL_ARB_instanced_arrays", "GL_ARB_texture_rgb10_a2ui",
      "GL_ARB_vertex_type_2_10_10_10_rev", "VERSION_3_3"}},
    {320,
     {"GL_ARB_geometry_shader4", "GL_ARB_sync", "GL_ARB_vertex_array_bgra",
      "GL_ARB_draw_elements_base_vertex", "GL_ARB_seamless_cube_map", "GL_ARB_texture_multisample",
      "GL_ARB_fragment_coord_conventions", "GL_ARB_provoking_vertex", "GL_ARB_depth_clamp",
      "VERSION_3_2"}},
    {310,
     {"GL_ARB_draw_instanced", "GL_ARB_copy_buffer", "GL_ARB_texture_buffer_object",
      "GL_ARB_texture_rectangle", "GL_ARB_uniform_buffer_object", "VERSION_3_1"}},
    {300,
     {"GL_ARB_map_buffer_range", "GL_ARB_color_buffer_float", "GL_ARB_texture_float",
      "GL_ARB_half_float_pixel", "GL_ARB_framebuffer_object", "GL_ARB_vertex_array_object",
      "GL_ARB_depth_buffer_float", "VERSION_3_0"}},
}};

// Stores the result even when it is null, so a failed load overwrites an earlier address.
bool LoadFunction(GLContext& context, const char* name, void** address)
{
  *address = context.GetFuncAddress(name);
  if (!*address)
  {
    ERROR_LOG_FMT(VIDEO, "Couldn't load function {}", name);
    return false;
  }
  return true;
}

// Accepts a typed function pointer variable. The cast result is a temporary and cannot bind to
// Function*&, so the inner call picks the void** overload instead of recursing.
template <typename Function>
bool LoadFunction(GLContext& context, const char* name, Function*& variable)
{
  return LoadFunction(context, name, reinterpret_cast<void**>(&variable));
}

void AddVersionTokens(const GLContext& context)
{
  if (context.IsGLES())
  {
    if (s_version != 300 && s_version != 310)
      s_extensions.insert("VERSION_GLES_3_2");
    if (s_version != 300)
      s_extensions.insert("VERSION_GLES_3_1");
    s_extensions.insert("VERSION_GLES_3");
    s_extensions.insert("VERSION_GLES_2");
    return;
  }

  // 2.1 and older get no list; a version that names no list (4.6 among them) starts at the
  // newest one.
  static constexpr std::array<u32, 9> legacy{100, 110, 120, 121, 130, 140, 150, 200, 210};
  if (std::find(legacy.begin(), legacy.end(), s_version) == legacy.end())
  {
    const auto own =
        std::find_if(s_desktop_lists.begin(), s_desktop_lists.end(),
                     [](const VersionList& list) { return list.version == s_version; });
    // For 460 the search reaches the end and the walk begins at the 450 list; for 330 it begins at
    // its own entry and adds 330, 320, 310 and 300.
    for (auto list = own == s_desktop_lists.end() ? s_desktop_lists.begin() : own;
         list != s_desktop_lists.end(); ++list)
    {
      for (const char* name : list->names)
        s_extensions.insert(name);
    }
  }
  s_extensions.insert("VERSION_GL");
}

void InitExtensionList(const GLContext& context)
{
  s_extensions.clear();
  AddVersionTokens(context);

  // A core profile rejects glGetString(GL_EXTENSIONS), so from 3.0 on the names are fetched by
  // index. If the count query fails, count stays 0 and just the version tokens remain.
  if (s_version >= 300)
  {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
    {
      const GLubyte* name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
      if (name)
        s_extensions.insert(reinterpret_cast<const char*>(name));
    }
    return;
  }

  const GLubyte* list = glGetString(GL_EXTENSIONS);
  const std::string_view text = list ? reinterpret_cast<const char*>(list) : "";
  std::size_t start = 0;
  // Runs of separators give empty pieces, where stop equals start, and these are dropped; the last
  // name may have no separator after it, so the text's size ends it.
  while (start < text.size())
  {
    const std::size_t end = text.find_first_of(" \t\r\n", start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > start)
      s_extensions.emplace(text.substr(start, stop - start));
    start = stop + 1;
  }
}
} // namespace

bool Supports(std::string_view name)
{
  return s_extensions.find(name) != s_extensions.end();
}

u32 Version()
{
  return s_version;
}

// Evaluates strictly left to right with no precedence, combining each token with the result so
// far. "A |B C" is therefore (A or B) and C: with A absent and B and C present, the result goes
// true, false, true, true. An empty string gives true.
bool RequirementsMet(std::string_view requirements)
{
  bool result = true;
  std::size_t start = 0;
  while (start < requirements.size())
  {
    std::size_t end = requirements.find_first_of(" \t", start);
    if (end == std::string_view::npos)
      end = requirements.size();
    const std::string_view token = requirements.substr(start, end - start);
    start = end + 1;
    if (token.empty())
      continue;
    if (token[0] == '!')
      result = result && !Supports(token.substr(1));
    else if (token[0] == '|')
      result = result || Supports(token.substr(1));
    else
      result = result && Supports(token);
  }
  return result;
}

bool Init(GLContext& context)
{
  if (!LoadFunction(context, "glGetIntegerv", glGetIntegerv) ||
      !LoadFunction(context, "glGetString", glGetString) ||
      !LoadFunction(context, "glGetError", glGetError))
  {
    return false;
  }

  GLint major = 0;
  GLint minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Contexts older than 3.0 do not know the two version queries and raise an error, so they count
  // as 2.1. Otherwise major 4 and minor 5 give 450.
  if (glGetError() != GL_NO_ERROR)
    s_version = 210;
  else
    s_version = static_cast<u32>(100 * major + 10 * minor);

  // Must come before InitExtensionList, which calls glGetStringi for versions from 300 up.
  if (s_version > 210 && !LoadFunction(context, "glGetStringi", glGetStringi))
    return false;

  InitExtensionList(context);

  bool success = true;
  for (const EntryPointRow& row : EntryPointTable())
  {
    // A skipped row is no failure and its pointer is left as it was. The &= does not
    // short-circuit, so one missing function does not keep later rows from being loaded.
    if (RequirementsMet(row.requirements))
      success &= LoadFunction(context, row.name, row.address);
  }
  return success;
}
} // namespace GLExtensions
