#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

class AbstractPipeline;
class AbstractTexture;
class NativeVertexFormat;
class PerformanceMetrics;
struct ImGuiContext;
namespace VideoCommon
{
struct MovieStatus;
}

// The immediate-mode overlay of the running game: performance figures and graphs, on-screen
// messages, the statistics windows and the profiler text. The presenter drives it: at every
// present Finalize, DrawImGui into the bound backbuffer, present, then BeginImGuiFrame for the
// next frame. Between these any thread holding the UI lock may add windows.
class OnScreenUI
{
public:
  // Where the movie window's contents come from (the console's GetMovieStatus).
  using MovieStatusSource = std::function<VideoCommon::MovieStatus()>;

  // The metrics whose overlay is drawn: the console's (ConsoleServices::GetPerformanceMetrics);
  // without them no performance overlay is drawn, and without a movie source no movie window.
  explicit OnScreenUI(PerformanceMetrics* metrics = nullptr, MovieStatusSource movie = {});
  ~OnScreenUI();

  OnScreenUI(const OnScreenUI&) = delete;
  OnScreenUI& operator=(const OnScreenUI&) = delete;

  bool Initialize(u32 width, u32 height, float scale);
  void SetScale(float scale);

  void BeginImGuiFrame(u32 width, u32 height);
  void Finalize();
  // Draws what the last Finalize rendered (the backbuffer framebuffer bound).
  void DrawImGui();
  bool RecompileImGuiPipeline();

  // Held by any code that adds UI windows between frames.
  std::unique_lock<std::mutex> GetImGuiLock() { return std::unique_lock(m_imgui_mutex); }

  // The shader cache's progress window, "Compiling Shaders", centred on the display; drawn into
  // the current frame (takes the UI lock).
  void DrawShaderCompileProgress(std::size_t completed, std::size_t total);

  u32 GetBackbufferWidth() const { return m_backbuffer_width; }
  u32 GetBackbufferHeight() const { return m_backbuffer_height; }
  float GetBackbufferScale() const { return m_backbuffer_scale; }

private:
  void BeginImGuiFrameUnlocked(u32 width, u32 height);
  void SetScaleUnlocked(float scale);
  // Ends a begun frame and destroys the UI context (the lock held).
  void DestroyContext();
  void DrawDebugText();
  // The "Movie" window: the movie's frame, input and lag counts, clock and rerecords.
  void DrawMovieWindow();
  // Builds the font atlas at the current font size and uploads it as the font texture.
  bool RebuildFontTexture();

  PerformanceMetrics* m_metrics;
  MovieStatusSource m_movie;
  std::unique_ptr<NativeVertexFormat> m_imgui_vertex_format;
  std::vector<std::unique_ptr<AbstractTexture>> m_imgui_textures;
  std::unique_ptr<AbstractPipeline> m_imgui_pipeline;
  std::mutex m_imgui_mutex;
  u64 m_imgui_last_frame_time = 0;
  u32 m_backbuffer_width = 1;
  u32 m_backbuffer_height = 1;
  float m_backbuffer_scale = 1.0f;
  bool m_ready = false;

  ImGuiContext* m_context = nullptr;
  bool m_frame_begun = false;
  bool m_have_draw_data = false;
  // The overlay font file, empty for the built-in font, and the size the atlas holds.
  std::string m_font_path;
  int m_font_size = 0;
};
