#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>
#include <imgui.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/Video/RecordingGfx.h"
#include "TestSupport/Video/RecordingVertexManager.h"
#include "VideoCommon/Backend/AbstractShader.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Presentation/ImGuiBridge.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"
#include "VideoCommon/Presentation/OnScreenUI.h"
#include "VideoCommon/Presentation/PerformanceMetrics.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Shaders/FramebufferShaderGen.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace
{
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A device whose backbuffer has a chosen format (Undefined: none).
class BackbufferGfx final : public RecordingGfx
{
public:
  explicit BackbufferGfx(AbstractTextureFormat format) : m_format(format) {}
  SurfaceInfo GetSurfaceInfo() const override { return {640, 480, 1.0f, m_format}; }
  std::unique_ptr<AbstractShader> CreateShaderFromSource(ShaderStage stage, std::string_view source,
                                                         std::string_view name) override
  {
    shader_sources[std::string(name)] = source;
    return RecordingGfx::CreateShaderFromSource(stage, source, name);
  }

  // The source of every shader created, by name.
  std::map<std::string, std::string> shader_sources;

private:
  AbstractTextureFormat m_format;
};

void ResetSettings()
{
  // Clearing the layer keeps cached values; the change announcement drops them.
  Config::ClearCurrentRunLayer();
  Config::OnConfigChanged();
}

// The UI over the recording device and a vertex manager on the base's buffers, with a Load
// folder of its own for the overlay font.
class OnScreenUITest : public testing::Test
{
protected:
  void SetUp() override
  {
    ResetSettings();
    OSD::ClearMessages();
    m_saved_load = File::GetUserPath(File::D_LOAD_IDX);
    File::SetUserPath(File::D_LOAD_IDX, m_folder / "Load/");
    ASSERT_TRUE(File::CreateFullPath(File::GetUserPath(File::D_LOAD_IDX)));
    m_saved_vertex_manager =
        std::exchange(g_vertex_manager, std::make_unique<RecordingVertexManager>());
    UseGfx(AbstractTextureFormat::RGBA8);
  }
  void TearDown() override
  {
    m_ui.reset();
    g_gfx = std::move(m_saved_gfx);
    g_vertex_manager = std::move(m_saved_vertex_manager);
    File::SetUserPath(File::D_LOAD_IDX, m_saved_load);
    ResetSettings();
  }

  void UseGfx(AbstractTextureFormat format)
  {
    auto gfx = std::make_unique<BackbufferGfx>(format);
    m_gfx = gfx.get();
    std::unique_ptr<AbstractGfx> previous = std::exchange(g_gfx, std::move(gfx));
    if (!m_saved_gfx)
      m_saved_gfx = std::move(previous);
  }

  void InstallFont(const std::string& source)
  {
    std::filesystem::copy_file(source, File::GetUserPath(File::D_LOAD_IDX) + "OSD_Font.ttf");
  }

  void Start(PerformanceMetrics* metrics = nullptr)
  {
    m_ui = std::make_unique<OnScreenUI>(metrics,
                                        [this]
                                        {
                                          // Inside the movie window: its text from here on.
                                          if (m_log_movie_window)
                                            ImGui::LogToClipboard();
                                          return m_movie;
                                        });
    ASSERT_TRUE(m_ui->Initialize(640, 480, 1.0f));
  }

  // Finalizes the frame, draws it and begins the next.
  void Present()
  {
    m_ui->Finalize();
    m_gfx->Clear();
    m_ui->DrawImGui();
    m_ui->BeginImGuiFrame(640, 480);
  }

  // The rectangle each window drew in the last rendered frame, by window name.
  struct Box
  {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  };
  static std::map<std::string, Box> DrawnWindows()
  {
    std::map<std::string, Box> boxes;
    const ImDrawData& data = *ImGui::GetDrawData();
    for (int i = 0; i < data.CmdListsCount; ++i)
    {
      const ImDrawList& list = *data.CmdLists[i];
      Box& box = boxes[list._OwnerName];
      for (const ImDrawVert& v : list.VtxBuffer)
      {
        box.x0 = std::min(box.x0, v.pos.x);
        box.y0 = std::min(box.y0, v.pos.y);
        box.x1 = std::max(box.x1, v.pos.x);
        box.y1 = std::max(box.y1, v.pos.y);
      }
    }
    return boxes;
  }

  TempFolder m_folder;
  BackbufferGfx* m_gfx = nullptr;
  // What the movie window is given.
  VideoCommon::MovieStatus m_movie{
      .frame = 1234, .lag = 5, .clock = "Date/Time: x", .rerecords = "Rerecords: N/A"};
  bool m_log_movie_window = false;
  std::unique_ptr<OnScreenUI> m_ui;

private:
  std::string m_saved_load;
  std::unique_ptr<AbstractGfx> m_saved_gfx;
  std::unique_ptr<VertexManagerBase> m_saved_vertex_manager;
};
} // namespace

TEST_F(OnScreenUITest, WithoutABackbufferNoPipelineIsBuilt)
{
  UseGfx(AbstractTextureFormat::Undefined);
  Start();
  EXPECT_TRUE(m_gfx->pipelines_created.empty());
  OSD::AddMessage("hello", 10000);
  Present();
  EXPECT_TRUE(m_gfx->indexed_draws.empty());
}

TEST_F(OnScreenUITest, AnHDRBackbufferGetsTheLinearOutputShader)
{
  for (const AbstractTextureFormat format :
       {AbstractTextureFormat::RGBA8, AbstractTextureFormat::RGBA16F})
  {
    UseGfx(format);
    Start();
    EXPECT_EQ(
        m_gfx->shader_sources.at("ImGui pixel shader"),
        FramebufferShaderGen::GenerateImGuiPixelShader(format == AbstractTextureFormat::RGBA16F));
    EXPECT_EQ(m_gfx->shader_sources.at("ImGui vertex shader"),
              FramebufferShaderGen::GenerateImGuiVertexShader());
    EXPECT_EQ(m_gfx->pipelines_created.size(), 1u);
    m_ui.reset();
  }
}

TEST_F(OnScreenUITest, ThePipelineBlendsOverTheBackbufferWithImGuiVertices)
{
  Start();
  ASSERT_EQ(m_gfx->vertex_formats_created.size(), 1u);
  const VertexDeclaration& vdecl = m_gfx->vertex_formats_created[0];
  EXPECT_EQ(vdecl.stride, 20);
  EXPECT_EQ(vdecl.position.offset, 0);
  EXPECT_EQ(vdecl.texcoords[0].offset, 8);
  EXPECT_EQ(vdecl.colors[0].offset, 16);
  EXPECT_EQ(vdecl.colors[0].type, ComponentFormat::UByte);

  ASSERT_EQ(m_gfx->pipelines_created.size(), 1u);
  const AbstractPipelineConfig& config = m_gfx->pipelines_created[0];
  EXPECT_TRUE(config.blending_state.blend_enable);
  EXPECT_EQ(config.blending_state.src_factor, static_cast<u32>(SrcBlendFactor::SrcAlpha));
  EXPECT_EQ(config.blending_state.dst_factor, static_cast<u32>(DstBlendFactor::InvSrcAlpha));
  EXPECT_EQ(config.blending_state.src_factor_alpha, static_cast<u32>(SrcBlendFactor::Zero));
  EXPECT_EQ(config.blending_state.dst_factor_alpha, static_cast<u32>(DstBlendFactor::One));
  EXPECT_EQ(config.usage, AbstractPipelineUsage::Utility);
}

TEST_F(OnScreenUITest, AListPastSixteenBitIndicesDrawsThroughVertexOffsets)
{
  Start();
  {
    auto lock = m_ui->GetImGuiLock();
    ImGui::SetNextWindowSize(ImVec2(400.0f, 400.0f));
    ImGui::Begin("Many");
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // 20000 rectangles of 4 vertices: 80000 vertices in one list.
    for (int i = 0; i < 20000; ++i)
    {
      const float x = static_cast<float>(i % 300);
      draw->AddRectFilled(ImVec2(x, 10.0f), ImVec2(x + 1.0f, 11.0f), IM_COL32_WHITE);
    }
    ImGui::End();
  }
  Present();

  u32 max_vertex = 0;
  u32 indices = 0;
  for (const RecordingGfx::IndexedDraw& d : m_gfx->indexed_draws)
  {
    max_vertex = std::max(max_vertex, d.base_vertex);
    indices += d.num_indices;
  }
  // The list was split: a command starts past what 16-bit indices reach.
  EXPECT_GT(max_vertex, 0xFFFFu - 4 * 20000u + 20000u);
  EXPECT_GE(max_vertex, 60000u);
  EXPECT_GE(indices, 6u * 20000u);
  // Every draw is of the UI's pipeline and textured.
  for (const RecordingGfx::IndexedDraw& d : m_gfx->indexed_draws)
    EXPECT_EQ(d.pipeline, m_gfx->current_pipeline);
  EXPECT_FALSE(m_gfx->textures_set.empty());
}

TEST_F(OnScreenUITest, TheOverlayFontIsLoadedAtTheConfiguredSize)
{
  InstallFont(kDejaVu);
  Config::SetCurrent(Config::MAIN_SETTINGS_OSD_FONT_SIZE, 20);
  Start();
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  ASSERT_EQ(atlas.ConfigData.Size, 1);
  EXPECT_EQ(static_cast<std::uintmax_t>(atlas.ConfigData[0].FontDataSize),
            std::filesystem::file_size(kDejaVu));
  EXPECT_EQ(atlas.Fonts[0]->FontSize, 20.0f);

  // A changed size takes effect with the next frame; 0 or less builds at 13.
  Config::SetCurrent(Config::MAIN_SETTINGS_OSD_FONT_SIZE, 0);
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0]->FontSize, 20.0f);
  Present();
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0]->FontSize, 13.0f);
}

TEST_F(OnScreenUITest, AFileThatIsNoFontLeavesTheBuiltInFont)
{
  const std::string path = File::GetUserPath(File::D_LOAD_IDX) + "OSD_Font.ttf";
  ASSERT_TRUE(File::WriteStringToFile(path, std::string(4096, 'x')));
  Start();
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  ASSERT_EQ(atlas.ConfigData.Size, 1);
  EXPECT_NE(std::string(atlas.ConfigData[0].Name).find("ProggyClean"), std::string::npos);
}

TEST_F(OnScreenUITest, TheStatisticsWindowsAreDrawnWhenSwitchedOn)
{
  Start();
  Config::SetCurrent(Config::GFX_OVERLAY_STATS, true);
  Config::SetCurrent(Config::GFX_OVERLAY_PROJ_STATS, true);
  // The UI measures a new window during its first frame without showing it.
  Present();
  m_ui->Finalize();
  std::set<std::string> windows;
  const ImDrawData& data = *ImGui::GetDrawData();
  for (int i = 0; i < data.CmdListsCount; ++i)
    windows.insert(data.CmdLists[i]->_OwnerName);
  EXPECT_TRUE(windows.contains("Statistics"));
  EXPECT_TRUE(windows.contains("Projection Statistics"));
  EXPECT_FALSE(windows.contains("Scissor Rectangles"));
  m_ui->BeginImGuiFrame(640, 480);
}

TEST_F(OnScreenUITest, TheStatisticsTableHasTheRowsOfTheBackend)
{
  Start();
  const BackendInfo saved = g_backend_info;
  g_stats.this_frame.num_draw_calls = 1234;
  g_stats.this_frame.num_token = 7;
  g_stats.this_frame.num_token_int = 3;
  // The text of the window as the UI's log writes it, one table row a line.
  const auto table_text = [&]
  {
    auto lock = m_ui->GetImGuiLock();
    ImGui::LogToClipboard();
    g_stats.Display();
    ImGui::LogFinish();
    return std::string(ImGui::GetClipboardText());
  };
  for (const APIType api : {APIType::Vulkan, APIType::Nothing})
  {
    g_backend_info.api_type = api;
    table_text();
    Present(); // the first frame of a window only measures it
    const std::string text = table_text();
    Present();
    // A hardware backend's table starts with the texture counts; the renderers without a host
    // device first show the rasteriser's counts.
    const std::size_t first =
        text.find(api == APIType::Vulkan ? "| Textures created |" : "| Objects |");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(first, text.find("| ")) << text;
    EXPECT_NE(text.find("| Draw calls | 1234 |"), std::string::npos) << text;
    EXPECT_NE(text.find("| Tokens: | 7/3 |"), std::string::npos) << text;
  }
  g_backend_info = saved;
  g_stats.this_frame = {};
}

TEST_F(OnScreenUITest, PerformanceWindowsStackDownOrLineUpUnderTheGraph)
{
  PerformanceMetrics metrics;
  Start(&metrics);
  Config::SetCurrent(Config::GFX_SHOW_SPEED, true);
  Config::SetCurrent(Config::GFX_SHOW_FPS, true);
  for (const bool graphs : {false, true})
  {
    SCOPED_TRACE(graphs);
    Config::SetCurrent(Config::GFX_SHOW_GRAPHS, graphs);
    for (int i = 0; i < 3; ++i)
      Present();
    m_ui->Finalize();
    const std::map<std::string, Box> boxes = DrawnWindows();
    m_ui->BeginImGuiFrame(640, 480);
    ASSERT_TRUE(boxes.contains("SpeedStats") && boxes.contains("FPSStats"));
    const Box& speed = boxes.at("SpeedStats");
    const Box& fps = boxes.at("FPSStats");
    // The first text window keeps the right margin of 8.
    EXPECT_NEAR(speed.x1, 632.0f, 1.0f);
    if (!graphs)
    {
      EXPECT_FALSE(boxes.contains("PerformanceGraphs"));
      EXPECT_NEAR(fps.x1, 632.0f, 1.0f);
      EXPECT_NEAR(fps.y0, speed.y1 + 8.0f, 1.5f);
    }
    else
    {
      ASSERT_TRUE(boxes.contains("PerformanceGraphs"));
      const Box& graph = boxes.at("PerformanceGraphs");
      EXPECT_NEAR(graph.x1, 632.0f, 1.0f);
      EXPECT_NEAR(graph.y0, 8.0f, 1.0f);
      EXPECT_NEAR(speed.y0, graph.y1 + 8.0f, 1.5f);
      EXPECT_NEAR(fps.y0, speed.y0, 1.0f);
      EXPECT_NEAR(fps.x1, speed.x0 - 8.0f, 1.5f);
    }
  }
}

TEST_F(OnScreenUITest, AMessageIconBecomesATextureOfItsSize)
{
  Start();
  const OSD::Icon icon{std::vector<u8>(12 * 10 * 4, 0xFF), 12, 10};
  // The UI measures a new window during its first frame without showing it.
  OSD::AddMessage("", 100000, OSD::Color::YELLOW, &icon);
  Present();
  Present();
  const auto icon_draws = std::count_if(m_gfx->textures_set.begin(), m_gfx->textures_set.end(),
                                        [](const auto& unit_texture) {
                                          return unit_texture.second->GetWidth() == 12 &&
                                                 unit_texture.second->GetHeight() == 10;
                                        });
  EXPECT_EQ(icon_draws, 1);
  OSD::ClearMessages();
}

TEST_F(OnScreenUITest, TheScissorWindowShowsTheRecordsOfTheFrame)
{
  Start();
  Statistics stats;
  for (const int right : {100, 200})
  {
    BPFunctions::ScissorResult record;
    record.scissor_tl = 342 | 342u << 12;
    record.scissor_br = (342 + 100) | (342u + right) << 12;
    record.viewport_right = static_cast<float>(right);
    record.viewport_bottom = 100.0f;
    stats.scissors.push_back(record);
  }
  stats.show_viewports = true;
  stats.scissor_expected_count = 4;

  const auto window_text = [&]
  {
    auto lock = m_ui->GetImGuiLock();
    ImGui::LogToClipboard();
    stats.DisplayScissor();
    ImGui::LogFinish();
    return std::string(ImGui::GetClipboardText());
  };
  struct Case
  {
    std::size_t current;
    const char* caption;
    // With all records shown, rows go up to the expected count, the missing ones empty; a
    // selection beyond the records (the list shrinks at each frame) says so.
    const char* detail;
  };
  for (const Case& c : {Case{0, "Displaying all 2 rectangle(s)", "| 4 |"},
                        Case{2, "Displaying rectangle 2 / 2", "| 2 | 0.0 | 0.0 | 200.0 | 100.0 |"},
                        Case{3, "Displaying rectangle 3 / 2 (OoB)", "Scissor 3: Does not exist"}})
  {
    stats.current_scissor = c.current;
    window_text();
    Present(); // the first frame of a window only measures it
    const std::string text = window_text();
    Present();
    EXPECT_NE(text.find(c.caption), std::string::npos) << text;
    EXPECT_NE(text.find(c.detail), std::string::npos) << text;
  }
}

// The movie window appears only when switched on, even while a movie plays, at least
// five font sizes wide with its top right corner one font size in from the display's edge and 80
// down.
TEST_F(OnScreenUITest, TheMovieWindowIsShownOnlyWhenSwitchedOn)
{
  m_movie.playing = true;
  Start();
  Config::SetCurrent(Config::MAIN_GENERAL_SHOW_FRAME_COUNT, true);
  Config::SetCurrent(Config::MAIN_GENERAL_SHOW_LAG, true);
  Present();
  m_ui->Finalize();
  EXPECT_FALSE(DrawnWindows().contains("Movie"));
  m_ui->BeginImGuiFrame(640, 480);

  Config::SetCurrent(Config::MAIN_MOVIE_SHOW_MOVIE_WINDOW, true);
  // The UI measures a new window during its first frame without showing it.
  Present();
  m_ui->Finalize();
  const std::map<std::string, Box> windows = DrawnWindows();
  m_ui->BeginImGuiFrame(640, 480);
  ASSERT_TRUE(windows.contains("Movie"));
  const Box& box = windows.at("Movie");
  const float font = ImGuiBridge::kDefaultFontSize;
  EXPECT_GE(box.x1 - box.x0, 5.0f * font - 1.0f);
  EXPECT_NEAR(box.x1, 640.0f - font, 1.5f);
  EXPECT_NEAR(box.y0, 80.0f, 1.5f);
}

// The movie window's lines in their order, each only with its setting: the counts, the input
// display's line for each controller, the clock and the rerecords.
TEST_F(OnScreenUITest, TheMovieWindowShowsTheLinesSwitchedOn)
{
  m_movie.input_display = "P1: A ANA:RIGHT\nP2:\n";
  Start();
  Config::SetCurrent(Config::MAIN_MOVIE_SHOW_MOVIE_WINDOW, true);
  const auto window_text = [this]
  {
    m_log_movie_window = true;
    m_ui->Finalize();
    m_log_movie_window = false;
    std::string text;
    {
      auto lock = m_ui->GetImGuiLock();
      ImGui::LogFinish();
      text = ImGui::GetClipboardText();
    }
    m_ui->BeginImGuiFrame(640, 480);
    return text;
  };
  Present();
  EXPECT_EQ(window_text().find("P1:"), std::string::npos) << "input display off";

  for (const auto* setting :
       {&Config::MAIN_GENERAL_SHOW_FRAME_COUNT, &Config::MAIN_GENERAL_SHOW_LAG,
        &Config::MAIN_MOVIE_SHOW_INPUT_DISPLAY, &Config::MAIN_MOVIE_SHOW_RTC,
        &Config::MAIN_MOVIE_SHOW_RERECORD})
  {
    Config::SetCurrent(*setting, true);
  }
  const std::string text = window_text();
  std::size_t at = 0;
  for (const char* line :
       {"Frame: 1234", "Lag: 5", "P1: A ANA:RIGHT", "P2:", "Date/Time: x", "Rerecords: N/A"})
  {
    const std::size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " after " << at << " in:\n" << text;
    at = found + 1;
  }
}

// The shader cache's progress window, centred on the display at 400 units wide.
TEST_F(OnScreenUITest, TheShaderProgressWindowIsCentred)
{
  Start();
  m_ui->DrawShaderCompileProgress(3, 10);
  Present();
  m_ui->DrawShaderCompileProgress(3, 10);
  m_ui->Finalize();
  const std::map<std::string, Box> windows = DrawnWindows();
  m_ui->BeginImGuiFrame(640, 480);
  ASSERT_TRUE(windows.contains("Compiling Shaders"));
  const Box& box = windows.at("Compiling Shaders");
  // The anti-aliased edge adds a pixel on either side.
  EXPECT_NEAR(box.x1 - box.x0, 402.0f, 0.5f);
  EXPECT_NEAR((box.x0 + box.x1) / 2.0f, 320.0f, 1.5f);
  EXPECT_NEAR((box.y0 + box.y1) / 2.0f, 240.0f, 1.5f);
}
