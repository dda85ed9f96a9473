/*
 * Owns the overlay's ImGui context and carries it through a repeating cycle. Initialize builds the
 * context, font texture and pipeline and opens the first frame; windows are added while a frame is
 * open; Finalize adds the statistics and messages and closes it; DrawImGui replays the result
 * through the graphics backend; BeginImGuiFrame opens the next. The flags m_frame_begun and
 * m_have_draw_data record the stage reached, so calls out of turn return early. The Unlocked
 * methods expect the caller to hold m_imgui_mutex.
 */
#include "VideoCommon/Presentation/OnScreenUI.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "Common/Assert.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/MsgHandler.h"
#include "Common/Thread/Profiler.h"
#include "Common/Thread/Timer.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AbstractPipeline.h"
#include "VideoCommon/Backend/AbstractShader.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Presentation/ImGuiBridge.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"
#include "VideoCommon/Presentation/PerformanceMetrics.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Shaders/FramebufferShaderGen.h"
#include "VideoCommon/Textures/TextureConfig.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace
{
constexpr const char* kFontFileName = "OSD_Font.ttf";

// The overlay font: the user's Load folder first, then the system folder's Resources.
std::string FindOverlayFont()
{
  for (const std::string& path : {File::GetUserPath(File::D_LOAD_IDX) + kFontFileName,
                                  File::GetSysDirectory() + "Resources/" + kFontFileName})
  {
    if (File::Exists(path) && !File::IsDirectory(path))
      return path;
  }
  // An empty path makes BuildFontAtlas fall back to the built-in font.
  return {};
}

// The pipeline's format: the backbuffer's (undefined without one).
AbstractTextureFormat BackbufferFormat()
{
  return g_gfx ? g_gfx->GetSurfaceInfo().format : AbstractTextureFormat::Undefined;
}
} // namespace

// Both sources are optional: Finalize tests the metrics pointer and DrawMovieWindow tests the
// movie function before use.
OnScreenUI::OnScreenUI(PerformanceMetrics* metrics, MovieStatusSource movie)
    : m_metrics(metrics), m_movie(std::move(movie))
{
}

OnScreenUI::~OnScreenUI()
{
  // The context goes first because its font atlas refers to a texture owned by m_imgui_textures.
  // The pipeline goes before the vertex format it was configured with.
  std::lock_guard lock(m_imgui_mutex);
  DestroyContext();
  m_imgui_textures.clear();
  m_imgui_pipeline.reset();
  m_imgui_vertex_format.reset();
}

// The caller holds m_imgui_mutex. An open frame is ended without being rendered, and both stage
// flags are cleared so that Finalize and DrawImGui do nothing until a new context has a frame.
void OnScreenUI::DestroyContext()
{
  if (!m_context)
    return;
  ImGui::SetCurrentContext(m_context);
  if (m_frame_begun)
    ImGui::EndFrame();
  ImGui::DestroyContext(m_context);
  m_context = nullptr;
  m_frame_begun = false;
  m_have_draw_data = false;
}

// The steps depend on each other: the context must exist before scale and fonts are set, and the
// vertex format before the pipeline that refers to it. Any failure returns false before m_ready is
// set or a frame is opened.
bool OnScreenUI::Initialize(u32 width, u32 height, float scale)
{
  std::lock_guard lock(m_imgui_mutex);

  if (!ImGuiBridge::CheckVersion())
  {
    PanicAlertFmt("ImGui version check failed");
    return false;
  }
  // A second initialisation starts from a fresh context.
  DestroyContext();
  m_context = ImGui::CreateContext();
  if (!m_context)
  {
    PanicAlertFmt("Creating ImGui context failed");
    return false;
  }
  ImGui::SetCurrentContext(m_context);
  // A null file name stops ImGui from loading or saving window layout on disk.
  ImGui::GetIO().IniFilename = nullptr;
  SetScaleUnlocked(scale);

  // Describes ImDrawVert to the backend: two floats of position, two floats of texture coordinate
  // and four colour bytes, 20 bytes per vertex. It must match what DrawImGui uploads, which uses
  // the same sizeof.
  VertexDeclaration vdecl{};
  vdecl.position = {ComponentFormat::Float, 2, offsetof(ImDrawVert, pos), true, false, {}};
  vdecl.texcoords[0] = {ComponentFormat::Float, 2, offsetof(ImDrawVert, uv), true, false, {}};
  vdecl.colors[0] = {ComponentFormat::UByte, 4, offsetof(ImDrawVert, col), true, false, {}};
  vdecl.stride = sizeof(ImDrawVert);
  m_imgui_vertex_format = g_gfx->CreateNativeVertexFormat(vdecl);
  if (!m_imgui_vertex_format)
  {
    PanicAlertFmt("Failed to create ImGui vertex format");
    return false;
  }

  m_imgui_textures.clear();
  m_font_path = FindOverlayFont();
  m_font_size = Config::Get(Config::MAIN_SETTINGS_OSD_FONT_SIZE);
  // Tells ImGui that the renderer honours VtxOffset, so one draw list may exceed the 65536
  // vertices a 16-bit index can reach. DrawImGui keeps the promise by adding cmd.VtxOffset to the
  // base vertex.
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  if (!RebuildFontTexture())
    return false;

  if (!RecompileImGuiPipeline())
    return false;

  // Stamped just before the first frame so that its DeltaTime does not span the time before
  // initialisation.
  m_imgui_last_frame_time = Common::Timer::NowUs();
  m_ready = true;
  // The lock is already held, hence the Unlocked variant. With a frame open at once,
  // DrawShaderCompileProgress can be used straight after initialisation.
  BeginImGuiFrameUnlocked(width, height);
  return true;
}

bool OnScreenUI::RebuildFontTexture()
{
  // The result can be ignored: when the file is unusable, BuildFontAtlas has built the built-in
  // font instead. The pixels fetched below belong to the atlas and are not freed here.
  ImGuiBridge::BuildFontAtlas(m_font_path, static_cast<float>(m_font_size));
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

  const TextureConfig config(static_cast<u32>(width), static_cast<u32>(height), 1, 1, 1,
                             AbstractTextureFormat::RGBA8, 0, AbstractTextureType::Texture_2DArray);
  std::unique_ptr<AbstractTexture> texture = g_gfx->CreateTexture(config, "ImGui font texture");
  if (!texture)
  {
    PanicAlertFmt("Failed to create ImGui texture");
    return false;
  }
  texture->Load(0, config.width, config.height, config.width, pixels,
                std::size_t{config.width} * config.height * 4, 0);
  // The atlas keeps a raw pointer, which comes back as cmd.TextureId in DrawImGui;
  // m_imgui_textures holds the ownership.
  io.Fonts->SetTexID(texture.get());
  // The previous atlas texture is no longer referenced once the new frame begins.
  m_imgui_textures.clear();
  m_imgui_textures.push_back(std::move(texture));
  return true;
}

void OnScreenUI::SetScale(float scale)
{
  std::lock_guard lock(m_imgui_mutex);
  // Without a context there is nothing to scale; Initialize sets the scale it is given.
  if (!m_context)
    return;
  ImGui::SetCurrentContext(m_context);
  SetScaleUnlocked(scale);
}

void OnScreenUI::SetScaleUnlocked(float scale)
{
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(scale, scale);
  // ScaleAllSizes multiplies the sizes in place, so the style starts from its defaults each time.
  // Otherwise setting scale 2 twice would leave paddings four times as large. The rounding is set
  // before scaling and so becomes 14 at scale 2.
  ImGui::GetStyle() = ImGuiStyle();
  // Stretches the glyphs of the existing atlas, so a change of scale needs no new font texture.
  ImGui::GetIO().FontGlobalScale = scale;
  ImGui::GetStyle().WindowRounding = 7.0f;
  ImGui::GetStyle().ScaleAllSizes(scale);
  m_backbuffer_scale = scale;
}

bool OnScreenUI::RecompileImGuiPipeline()
{
  const AbstractTextureFormat format = BackbufferFormat();
  // No surface format means no pipeline to build, which counts as success. While m_imgui_pipeline
  // is null, DrawImGui returns without drawing.
  if (format == AbstractTextureFormat::Undefined)
    return true;

  const std::unique_ptr<AbstractShader> vertex_shader = g_gfx->CreateShaderFromSource(
      ShaderStage::Vertex, FramebufferShaderGen::GenerateImGuiVertexShader(),
      "ImGui vertex shader");
  const std::unique_ptr<AbstractShader> pixel_shader = g_gfx->CreateShaderFromSource(
      ShaderStage::Pixel,
      FramebufferShaderGen::GenerateImGuiPixelShader(format == AbstractTextureFormat::RGBA16F),
      "ImGui pixel shader");
  if (!vertex_shader || !pixel_shader)
  {
    PanicAlertFmt("Failed to compile ImGui shaders");
    return false;
  }

  // Stays null unless the backend asks for a geometry stage, and the null pointer is then what the
  // pipeline config receives.
  std::unique_ptr<AbstractShader> geometry_shader;
  if (g_gfx->NeedsGeometryShaderForUI())
  {
    geometry_shader = g_gfx->CreateShaderFromSource(
        ShaderStage::Geometry, FramebufferShaderGen::GeneratePassthroughGeometryShader(1, 1),
        "ImGui passthrough geometry shader");
    if (!geometry_shader)
    {
      PanicAlertFmt("Failed to compile ImGui geometry shader");
      return false;
    }
  }

  AbstractPipelineConfig config;
  config.vertex_format = m_imgui_vertex_format.get();
  config.vertex_shader = vertex_shader.get();
  config.geometry_shader = geometry_shader.get();
  config.pixel_shader = pixel_shader.get();
  config.rasterization_state = RenderState::GetNoCullRasterizationState(PrimitiveType::Triangles);
  config.depth_state = RenderState::GetNoDepthTestingDepthState();
  // Colour over the backbuffer by the source's alpha; the backbuffer keeps its alpha.
  config.blending_state = RenderState::GetNoBlendingBlendState();
  // With a source alpha of 0.25, the colour becomes 0.25 of the source plus 0.75 of the
  // backbuffer. The alpha factors Zero and One leave the destination alpha untouched.
  config.blending_state.blend_enable = true;
  config.blending_state.src_factor = static_cast<u32>(SrcBlendFactor::SrcAlpha);
  config.blending_state.dst_factor = static_cast<u32>(DstBlendFactor::InvSrcAlpha);
  config.blending_state.src_factor_alpha = static_cast<u32>(SrcBlendFactor::Zero);
  config.blending_state.dst_factor_alpha = static_cast<u32>(DstBlendFactor::One);
  config.framebuffer_state = RenderState::GetColorFramebufferState(format);
  config.usage = AbstractPipelineUsage::Utility;
  // Assigned before the test, so a failed creation leaves the member null and DrawImGui draws
  // nothing.
  m_imgui_pipeline = g_gfx->CreatePipeline(config);
  if (!m_imgui_pipeline)
  {
    PanicAlertFmt("Failed to create imgui pipeline");
    return false;
  }
  return true;
}

void OnScreenUI::BeginImGuiFrame(u32 width, u32 height)
{
  std::lock_guard lock(m_imgui_mutex);
  BeginImGuiFrameUnlocked(width, height);
}

// The previous frame must have been closed by Finalize, because ImGui does not accept NewFrame
// while another frame is open. The size stored here is also the viewport and uniform size
// DrawImGui uses.
void OnScreenUI::BeginImGuiFrameUnlocked(u32 width, u32 height)
{
  if (!m_context)
    return;
  ImGui::SetCurrentContext(m_context);
  m_backbuffer_width = width;
  m_backbuffer_height = height;

  // A changed font size builds a new atlas before the frame that first uses it.
  const int font_size = Config::Get(Config::MAIN_SETTINGS_OSD_FONT_SIZE);
  if (font_size != m_font_size)
  {
    // Stored before the rebuild, so a rebuild that fails is not repeated on each following frame.
    m_font_size = font_size;
    RebuildFontTexture();
  }

  // Both stamps are in microseconds: 16667 between frames becomes a DeltaTime of 0.016667 seconds.
  const u64 now = Common::Timer::NowUs();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
  // The UI refuses a frame without time passing.
  io.DeltaTime = std::max(static_cast<float>(now - m_imgui_last_frame_time) / 1000000.0f, 1e-6f);
  m_imgui_last_frame_time = now;
  ImGui::NewFrame();
  m_frame_begun = true;
}

void OnScreenUI::DrawMovieWindow()
{
  if (!m_movie || !Config::Get(Config::MAIN_MOVIE_SHOW_MOVIE_WINDOW))
    return;
  const ImGuiIO& io = ImGui::GetIO();
  const float font = ImGui::GetFontSize() * m_backbuffer_scale;
  // The pivot (1, 0) places the window's top right corner: with a display width of 1920 and font
  // at 26, the right edge starts at 1894. FirstUseEver leaves the window where the user moves it
  // afterwards.
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x - font, 80.0f * m_backbuffer_scale),
                          ImGuiCond_FirstUseEver, ImVec2(1.0f, 0.0f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(5.0f * font, 2.1f * font), io.DisplaySize);
  if (ImGui::Begin("Movie", nullptr, ImGuiBridge::kMovieWindowFlags))
  {
    // Asked once per drawn window, so the lines below describe the same moment.
    const VideoCommon::MovieStatus movie = m_movie();
    // The %llu format needs exactly unsigned long long, while u64 may be another type of the same
    // width.
    const auto count = [](u64 value) { return static_cast<unsigned long long>(value); };
    // Playback shows both counters whatever the frame count option says. Otherwise that option
    // decides, and the input counter is added while recording.
    if (movie.playing)
    {
      ImGui::Text("Frame: %llu / %llu", count(movie.frame), count(movie.total_frames));
      ImGui::Text("Input: %llu / %llu", count(movie.input), count(movie.total_input));
    }
    else if (Config::Get(Config::MAIN_GENERAL_SHOW_FRAME_COUNT))
    {
      ImGui::Text("Frame: %llu", count(movie.frame));
      if (movie.recording)
        ImGui::Text("Input: %llu", count(movie.input));
    }
    if (Config::Get(Config::MAIN_GENERAL_SHOW_LAG))
      ImGui::Text("Lag: %llu\n", count(movie.lag));
    if (Config::Get(Config::MAIN_MOVIE_SHOW_INPUT_DISPLAY))
      ImGui::TextUnformatted(movie.input_display.c_str());
    if (Config::Get(Config::MAIN_MOVIE_SHOW_RTC))
      ImGui::TextUnformatted(movie.clock.c_str());
    if (Config::Get(Config::MAIN_MOVIE_SHOW_RERECORD))
      ImGui::TextUnformatted(movie.rerecords.c_str());
  }
  ImGui::End();
}

void OnScreenUI::DrawDebugText()
{
  DrawMovieWindow();
  if (Config::Get(Config::GFX_OVERLAY_STATS))
    g_stats.Display();
  if (Config::Get(Config::GFX_OVERLAY_PROJ_STATS))
    g_stats.DisplayProj();
  if (Config::Get(Config::GFX_OVERLAY_SCISSOR_STATS))
    g_stats.DisplayScissor();

  // Printed outside any Begin and End pair, so ImGui puts the text into its default debug window.
  const std::string profile = Common::ProfilerReport();
  if (!profile.empty())
    ImGui::TextUnformatted(profile.c_str());
}

void OnScreenUI::Finalize()
{
  std::lock_guard lock(m_imgui_mutex);
  // Covers a missing context as well as a second call, since m_frame_begun is set only after
  // NewFrame on a live context.
  if (!m_frame_begun)
    return;
  ImGui::SetCurrentContext(m_context);
  if (m_metrics)
    m_metrics->DrawImGuiStats(m_backbuffer_scale);
  DrawDebugText();
  // Takes the message lock while m_imgui_mutex is held. Code holding the message lock must
  // therefore not wait for the UI lock, or the two threads could block each other.
  OSD::DrawMessages();
  // Render ends the frame and builds the draw data that DrawImGui reads.
  ImGui::Render();
  m_frame_begun = false;
  m_have_draw_data = true;
}

// Adds the window to the frame already open; it reaches the screen after Finalize and DrawImGui
// have run.
void OnScreenUI::DrawShaderCompileProgress(std::size_t completed, std::size_t total)
{
  std::lock_guard lock(m_imgui_mutex);
  if (!m_frame_begun)
    return;
  ImGui::SetCurrentContext(m_context);
  const ImGuiIO& io = ImGui::GetIO();
  const float scale = io.DisplayFramebufferScale.x;
  ImGui::SetNextWindowSize(ImVec2(400.0f * scale, 50.0f * scale), ImGuiCond_Always);
  // The pivot (0.5, 0.5) centres the window on the given point, which is (960, 540) on a 1920 by
  // 1080 display.
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2.0f, io.DisplaySize.y / 2.0f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (ImGui::Begin(Common::TranslateString("Compiling Shaders").c_str(), nullptr,
                   ImGuiBridge::kProgressWindowFlags))
  {
    ImGui::Text("Compiling shaders: %zu/%zu", completed, total);
    // 30 of 120 shaders gives 0.25. The lower bound of 1 on the total turns 0 of 0 into an empty
    // bar instead of a division by zero.
    ImGui::ProgressBar(static_cast<float>(completed) /
                           static_cast<float>(std::max(total, std::size_t{1})),
                       ImVec2(-1.0f, 0.0f), "");
  }
  ImGui::End();
}

// Meant to run between Finalize and the next BeginImGuiFrame, with the target framebuffer already
// bound, since the scissor conversion asks for the current one.
void OnScreenUI::DrawImGui()
{
  if (!m_have_draw_data || !m_context || !m_imgui_pipeline)
    return;
  ImGui::SetCurrentContext(m_context);
  const ImDrawData* draw_data = ImGui::GetDrawData();
  // ImGui returns null here once a new frame has begun, even though m_have_draw_data is still
  // true.
  if (!draw_data)
    return;

  const float width = static_cast<float>(m_backbuffer_width);
  const float height = static_cast<float>(m_backbuffer_height);
  g_gfx->SetViewport(0.0f, 0.0f, width, height, 0.0f, 1.0f);
  g_gfx->SetPipeline(m_imgui_pipeline.get());
  g_gfx->SetSamplerState(0, RenderState::GetPointSamplerState());

  // Factors that take pixels to a range of 0 to 2: at width 1920, pixel 960 times 2/1920 is 1.0,
  // the middle. The padding fills the block to 16 bytes.
  struct
  {
    std::array<float, 2> u_rcp_viewport_size_mul2;
    std::array<float, 2> padding;
  } uniforms{{2.0f / width, 2.0f / height}, {}};
  g_vertex_manager->UploadUtilityUniforms(&uniforms, sizeof(uniforms));

  for (int i = 0; i < draw_data->CmdListsCount; ++i)
  {
    const ImDrawList* cmdlist = draw_data->CmdLists[i];
    if (cmdlist->VtxBuffer.empty() || cmdlist->IdxBuffer.empty())
      continue;
    // The upload reports where this list's vertices and indices landed in the shared buffers; the
    // draws below are relative to those positions.
    u32 base_vertex = 0;
    u32 base_index = 0;
    g_vertex_manager->UploadUtilityVertices(
        cmdlist->VtxBuffer.Data, sizeof(ImDrawVert), static_cast<u32>(cmdlist->VtxBuffer.Size),
        cmdlist->IdxBuffer.Data, static_cast<u32>(cmdlist->IdxBuffer.Size), &base_vertex,
        &base_index);

    for (const ImDrawCmd& cmd : cmdlist->CmdBuffer)
    {
      // A callback command draws no elements, so base_index is left alone.
      if (cmd.UserCallback)
      {
        cmd.UserCallback(cmdlist, &cmd);
        continue;
      }
      // ImGui gives the clip rectangle as left, top, right and bottom edges, not as a position and
      // size.
      const Rectangle clip{static_cast<int>(cmd.ClipRect.x), static_cast<int>(cmd.ClipRect.y),
                           static_cast<int>(cmd.ClipRect.z), static_cast<int>(cmd.ClipRect.w)};
      g_gfx->SetScissorRect(
          g_gfx->ConvertFramebufferRectangle(clip, g_gfx->GetCurrentFramebuffer()));
      ASSERT(cmd.TextureId != nullptr);
      // The id is the raw pointer given to SetTexID or, for message icons, to ImGui::Image in
      // OSD::DrawMessage. The texture's owner must keep it alive until this draw.
      g_gfx->SetTexture(0, static_cast<const AbstractTexture*>(cmd.TextureId));
      // Commands consume the index buffer in order: with a base of 100, commands of 6 and 12
      // elements start at 100 and 106. Skipping the advance would make later commands draw the
      // wrong triangles.
      g_gfx->DrawIndexed(base_index, cmd.ElemCount, base_vertex + cmd.VtxOffset);
      base_index += cmd.ElemCount;
    }
  }

  // Opens the scissor to the whole backbuffer again, so that the last command's clip rectangle
  // does not cut off what is drawn next.
  const Rectangle full{0, 0, static_cast<int>(m_backbuffer_width),
                       static_cast<int>(m_backbuffer_height)};
  g_gfx->SetScissorRect(g_gfx->ConvertFramebufferRectangle(full, g_gfx->GetCurrentFramebuffer()));
}
