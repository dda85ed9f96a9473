// The demo's game folder booted as a disc: the emulated boot ROM runs the demo's apploader,
// which loads main.dol and the file table; the demo then runs on the interpreter, reads its data
// file through the drive and returns to the menu, with its results in RAM and its report caught
// by the report hooks. Its GX goes through the GPU FIFO to the null video backend.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/HookableEvent.h"
#include "Core/Boot/Boot.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/DSP/DSPEmulator.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/CPU.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/EXI/EXI_DeviceIPL.h"
#include "Core/HW/GCPad.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/SI/SI.h"
#include "Core/Movie.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/State.h"
#include "Core/System.h"
#include "DemoConsoleFixture.h"
#include "GuestMachine.h"
#include "TestSupport/DtmReference.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/Video/RecordingVertexManager.h"
#include "TestSupport/Video/ShaderCompileCheck.h"
#include "TestSupport/Video/SpirvGfx.h"
#include "TestSupport/Video/VertexCapture.h"
#include "TestSupport/Video/VertexReferenceCase.h"
#include "VideoCommon/Backend/Rectangle.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Fifo/CommandProcessor.h"
#include "VideoCommon/Fifo/FifoRecorder.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"
#include "VideoCommon/Presentation/Present.h"
#include "VideoCommon/Shaders/GeometryShaderGen.h"
#include "VideoCommon/Shaders/PixelShaderGen.h"
#include "VideoCommon/Shaders/ShaderCache.h"
#include "VideoCommon/Shaders/UberShaderPixel.h"
#include "VideoCommon/Shaders/UberShaderVertex.h"
#include "VideoCommon/Shaders/VertexShaderGen.h"
#include "VideoCommon/Textures/HiresTextures.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"
#include "efbaccess.h"
#include "results.h"
#include "runner/Automation/InputOverride.h"
#include "textures.h"

namespace
{
constexpr u64 kTickBudget = 400'000'000;

u32 Fnv1a(const std::vector<u8>& data)
{
  u32 hash = 0x811C9DC5u;
  for (u8 byte : data)
    hash = (hash ^ byte) * 0x01000193u;
  return hash;
}

class DemoBoot : public DemoConsoleFixture
{
};

TEST_F(DemoBoot, BootsFromItsFolderReadsItsFileAndReturnsToTheMenu)
{
  LogCapture& log = CaptureLog({"BOOT", "OSREPORT_HLE"});
  ASSERT_NO_FATAL_FAILURE(Boot());

  GuestMachine::RunFree(*m_machine, kTickBudget);
  // The menu-return hook stopped the CPU on the jump there; the next instruction would be the
  // one after it.
  EXPECT_EQ(m_system.GetPPCState().pc, static_cast<u32>(DEMO_MENU_RETURN + 4));
  EXPECT_TRUE(m_system.GetCPU().IsStepping());
  EXPECT_EQ(Result(R_STATE), static_cast<u32>(STATE_DONE));
  EXPECT_EQ(Result(R_FIELDS), static_cast<u32>(DEMO_FIELDS));
  EXPECT_EQ(Result(R_FAULT_VECTOR), 0u);
  // The apploader left the file table; the demo read its data file through the drive.
  std::ifstream file(VELMORA_DEMO_SOURCE_DIR "/files/tide.txt", std::ios::binary);
  const std::vector<u8> data{std::istreambuf_iterator<char>(file),
                             std::istreambuf_iterator<char>()};
  EXPECT_EQ(Result(R_DVD_STATUS), static_cast<u32>(DVD_OK));
  EXPECT_EQ(Result(R_DVD_HASH), Fnv1a(data));
  EXPECT_EQ(Result(R_DVD_SIZE), data.size());

  // Its GX reached the GPU: the command processor read the FIFO up to the pipe's last burst,
  // and every field's token and draw-done came back.
  const CommandProcessor::CPFifo& fifo = m_system.GetCommandProcessor().GetFifo();
  EXPECT_NE(fifo.CPReadPointer.load(), fifo.CPBase.load());
  EXPECT_EQ(fifo.CPReadPointer.load(), fifo.CPWritePointer.load());
  EXPECT_EQ(fifo.CPReadWriteDistance.load(), 0u);
  EXPECT_EQ(Result(R_GX_TOKENS), static_cast<u32>(DEMO_FIELDS));
  EXPECT_EQ(Result(R_GX_DRAW_DONE), static_cast<u32>(DEMO_FIELDS));

  // The report hooks caught the apploader's report and the demo's OSReport, by its name in the
  // map, with their arguments formatted.
  const std::string text = log.Take();
  EXPECT_NE(text.find("| apploader: DKVN35 demo"), std::string::npos) << text;
  EXPECT_NE(text.find("| demo: DKVN35 demo starting"), std::string::npos) << text;
  EXPECT_NE(text.find("| aram: 4096 bytes to ARAM and back: same"), std::string::npos) << text;
  EXPECT_NE(text.find(fmt::format("| demo: results checksum {:08x}", Result(R_CHECKSUM))),
            std::string::npos)
      << text;
}

// A movie of the demo, begun before its first instruction as netplay's game start begins one
// (`BeginRecordingInput` with the CPU held), the pad driven by the automation's input overrides; a
// savestate taken half-way carries the movie so far. Loaded read-only, the state plays the second
// half back whatever the pad does now: the demo ends with the recorded run's pad words, pad hash
// and results checksum, and its clock read the movie's start.
TEST_F(DemoBoot, ARecordedRunPlaysBackFromItsSavestate)
{
  LogCapture& log = CaptureLog({"OSREPORT_HLE"});
  ASSERT_EQ(m_system.GetSerialInterface().GetDeviceType(0),
            SerialInterface::SIDEVICE_GC_CONTROLLER);
  Pad::Initialize();
  // The runner's automation drives port 1 (controls 0 A, 1 B, 14 the stick's x).
  corvane::InstallPadInputOverride(0);
  const auto set_pad = [](bool a, bool b, double x)
  {
    corvane::SetInputOverrideValue(0, 0, a ? 1.0 : 0.0);
    corvane::SetInputOverrideValue(0, 1, b ? 1.0 : 0.0);
    corvane::SetInputOverrideValue(0, 14, x);
  };
  set_pad(true, false, 0.5);

  ASSERT_NO_FATAL_FAILURE(Boot());
  Movie::MovieManager& movie = m_system.GetMovie();
  {
    Core::CPUThreadGuard guard(m_system);
    movie.SetReadOnly(false);
    ASSERT_TRUE(
        movie.BeginRecordingInput({Movie::ControllerType::Pad, Movie::ControllerType::None,
                                   Movie::ControllerType::None, Movie::ControllerType::None},
                                  {}));
  }

  // Half-way through the fields.
  GuestMachine::RunFree(*m_machine, kTickBudget / 6);
  const u32 fields_at_save = Result(R_FIELDS);
  ASSERT_GT(fields_at_save, 1u);
  ASSERT_LT(fields_at_save, static_cast<u32>(DEMO_FIELDS) - 1);
  const std::string state = m_folder.Path() / "half.sav";
  State::SaveAs(m_system, state);
  // Saves are written by the state module's worker; its restart waits for them.
  State::Shutdown();
  State::Init(m_system);
  // The movie so far, as the reference reader sees it: one record a poll, A and the stick at
  // x = 0.5 in each after the first.
  const DtmReference::Dump half = DtmReference::DumpMovie(state + ".dtm", "P");
  ASSERT_TRUE(half.ok) << half.output;
  EXPECT_EQ(half.fields.at("game_id"), "DKVN35");
  EXPECT_EQ(half.fields.at("controllers"), "1");
  ASSERT_GE(half.records.size(), fields_at_save);
  EXPECT_EQ(half.fields.at("input_count"), std::to_string(half.records.size()));
  for (std::size_t i = 1; i < half.records.size(); ++i)
    EXPECT_EQ(half.records[i], half.records.back()) << i;
  // "P", then byte 0 (A is bit 1) and, as byte 4, the stick's x.
  ASSERT_EQ(half.records.back().size(), 18u) << half.records.back();
  EXPECT_NE(std::stoul(half.records.back().substr(2, 2), nullptr, 16) & 0x02, 0u)
      << half.records.back();
  EXPECT_GT(std::stoul(half.records.back().substr(10, 2), nullptr, 16), 0x80u)
      << half.records.back();
  set_pad(false, true, 1.0);

  GuestMachine::RunFree(*m_machine, kTickBudget);
  ASSERT_EQ(Result(R_STATE), static_cast<u32>(STATE_DONE));
  const std::vector<u32> recorded = {Result(R_PAD_HASH), Result(R_PAD_LAST_HI),
                                     Result(R_PAD_LAST_LO), Result(R_CHECKSUM)};
  const std::string recorded_log = log.Take();
  // B held, the stick right.
  EXPECT_EQ(recorded[1] & 0x0300FF00, 0x0200FF00u) << "the override reaches the demo's poll";

  // The clock the demo read is the movie's start, counted from 2000.
  const u32 start = static_cast<u32>(movie.GetRecordingStartSeconds()) -
                    ExpansionInterface::CEXIIPL::kGameCubeEpoch;
  EXPECT_NE(recorded_log.find(fmt::format("exi: clock reads {} seconds since 2000", start)),
            std::string::npos)
      << recorded_log;

  set_pad(true, false, -1.0);
  movie.SetReadOnly(true);
  State::LoadFromFile(m_system, state);
  ASSERT_TRUE(movie.IsPlayingInput());
  EXPECT_EQ(Result(R_FIELDS), fields_at_save);
  GuestMachine::RunFree(*m_machine, kTickBudget);
  ASSERT_EQ(Result(R_STATE), static_cast<u32>(STATE_DONE));
  EXPECT_EQ((std::vector<u32>{Result(R_PAD_HASH), Result(R_PAD_LAST_HI), Result(R_PAD_LAST_LO),
                              Result(R_CHECKSUM)}),
            recorded);

  movie.EndPlayInput(false);
  movie.Shutdown();
  Config::RemoveLayer(Config::LayerType::Movie);
  corvane::RemovePadInputOverride(0);
  Pad::Shutdown();
}

// On the low-level DSP, started from the project's free ROM set, the demo leaves every result
// word the HLE DSP leaves, its ARAM round trip and audio DMA included.
TEST_F(DemoBoot, TheLowLevelDSPLeavesTheResultsOfTheHLEDSP)
{
  const std::string gc = File::GetUserPath(File::D_GCUSER_IDX);
  File::CreateFullPath(gc);
  for (const char* file : {"dsp_rom.bin", "dsp_coef.bin"})
    ASSERT_TRUE(File::CopyRegularFile(VELMORA_DEMO_SOURCE_DIR "/../Sys/GC/" + std::string(file),
                                      gc + file));
  const auto run = [this](bool hle)
  {
    Config::SetCurrent(Config::MAIN_DSPHLE, hle);
    StartMachine(
        {.hardware = GuestMachine::Hardware::Full, .boot_translation = false, .video = true});
    EXPECT_EQ(m_system.GetDSP().GetDSPEmulator()->IsLLE(), !hle);
    std::vector<u32> results;
    Boot();
    GuestMachine::RunFree(*m_machine, kTickBudget);
    for (u32 i = 0; i < R_COUNT; ++i)
      results.push_back(Result(i));
    HLE::ClearHookMap();
    m_system.GetDVDInterface().SetDisc(nullptr, {});
    SConfig::GetInstance().ResetRunningGameMetadata();
    return results;
  };
  const std::vector<u32> hle = run(true);
  ASSERT_EQ(hle[R_STATE], static_cast<u32>(STATE_DONE));
  EXPECT_EQ(hle[R_AUDIO_OK], 1u);
  EXPECT_EQ(hle[R_ARAM_OK], 1u);
  EXPECT_EQ(run(false), hle);
}

// The title's start scans its texture packs: the game's folder and a shared one that names the
// game in a text file, without any change of the custom-texture settings during the run.
TEST_F(DemoBoot, ItsStartScansItsTexturePacks)
{
  const std::string packs = File::GetUserPath(File::D_HIRESTEXTURES_IDX);
  for (const std::string file :
       {"DKVN35/tex1_8x8_0123456789abcdef_1.png", "Shared/sub/tex1_4x4_00000000000000ff_3.dds",
        "Shared/sub/DKV.txt"})
  {
    File::CreateFullPath(packs + file);
    ASSERT_TRUE(File::WriteStringToFile(packs + file, "not read by the scan"));
  }
  const bool hires = g_active_config.bHiresTextures;
  g_active_config.bHiresTextures = true;
  OSD::ClearMessages();
  ASSERT_NO_FATAL_FAILURE(Boot());
  g_active_config.bHiresTextures = hires;
  const std::vector<std::string> messages = OSD::GetMessageTexts();
  HiresTexture::ClearAll();
  OSD::ClearMessages();
  std::string shown;
  for (const std::string& message : messages)
    shown += message + " | ";
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Found '2' custom textures"),
            messages.end())
      << shown;
}

// Each field the video interface scans out reaches the presenter with the XFB the demo's last
// EFB copy of the frame made, whole, on the null backend, which presents without drawing.
TEST_F(DemoBoot, ItsFieldsReachThePresenterWithTheirXfb)
{
  ASSERT_NO_FATAL_FAILURE(Boot());
  std::vector<PresentInfo> presents;
  std::vector<Rectangle> xfb_rects;
  Common::EventHook hook = VideoEvents::AfterPresentEvent.Register(
      [&](const PresentInfo& info)
      {
        presents.push_back(info);
        xfb_rects.push_back(g_presenter->HasXFBEntry() ? g_presenter->GetXFBRectangle()
                                                       : Rectangle{});
      });
  GuestMachine::RunFree(*m_machine, kTickBudget);
  hook.reset();
  ASSERT_EQ(Result(R_GX_DRAW_DONE), static_cast<u32>(DEMO_FIELDS));

  // The demo returns to the menu before its last field is scanned out. A field before the
  // first copy would show nothing; every later one shows the 640 x 480 XFB.
  ASSERT_GE(presents.size(), static_cast<std::size_t>(DEMO_FIELDS) - 1);
  std::size_t shown = 0;
  for (std::size_t i = 0; i < presents.size(); ++i)
  {
    EXPECT_NE(presents[i].reason, PresentInfo::PresentReason::Immediate) << i;
    if (xfb_rects[i].GetWidth() == 0)
    {
      EXPECT_EQ(shown, 0u) << "field " << i << " lost its XFB";
      continue;
    }
    ++shown;
    EXPECT_EQ(xfb_rects[i], (Rectangle{0, 0, 640, 480})) << i;
  }
  EXPECT_GE(shown, static_cast<std::size_t>(DEMO_FIELDS) - 1);
  // Frames count up by one per new XFB; the present counter moves by two per swap.
  EXPECT_GT(presents.back().frame_count, presents.front().frame_count);
  EXPECT_EQ(g_presenter->GetPresentCount(), 2 * presents.size());
}

// The demo's fields as the decoder ran them: each run the batching took in holds the host
// vertices, declaration and indices that the Python reference decoder gives for the same CP
// state, array memory and vertex bytes.
TEST_F(DemoBoot, ItsFramesAtTheDecoderMatchThePythonReferenceDecoder)
{
  ASSERT_NO_FATAL_FAILURE(Boot());
  // The null backend's batching on a vertex manager that lets the capture read its batch.
  g_vertex_manager = std::make_unique<RecordingVertexManager>();
  ASSERT_TRUE(g_vertex_manager->Initialize(m_system.GetVideoConsole()));
  VertexCapture capture(static_cast<RecordingVertexManager&>(*g_vertex_manager));
  FifoRecorder& recorder = m_system.GetFifoRecorder();
  recorder.StartRecording();
  GuestMachine::RunFree(*m_machine, kTickBudget);
  recorder.StopRecording();
  capture.Stop();
  ASSERT_EQ(Result(R_GX_DRAW_DONE), static_cast<u32>(DEMO_FIELDS));

  // Every kind of primitive the scene draws was captured.
  using OpcodeDecoder::Primitive;
  std::set<Primitive> kinds;
  for (const VertexCapture::Run& run : capture.Runs())
    kinds.insert(run.primitive);
  EXPECT_EQ(kinds, (std::set<Primitive>{Primitive::GX_DRAW_QUADS, Primitive::GX_DRAW_TRIANGLES,
                                        Primitive::GX_DRAW_TRIANGLE_STRIP,
                                        Primitive::GX_DRAW_TRIANGLE_FAN, Primitive::GX_DRAW_LINES,
                                        Primitive::GX_DRAW_LINE_STRIP, Primitive::GX_DRAW_POINTS}));
  // So were the effects' vertices: a position matrix index, normal, tangent and binormal, two
  // colours.
  EXPECT_TRUE(std::any_of(capture.Runs().begin(), capture.Runs().end(),
                          [](const VertexCapture::Run& run)
                          {
                            const VertexDeclaration& d = run.declaration;
                            return d.posmtx.enable && d.normals[0].enable && d.normals[1].enable &&
                                   d.normals[2].enable && d.colors[1].enable;
                          }));

  const VertexCapture::Cases cases = capture.ToReferenceCases(recorder.GetCurrentFrameData());
  ASSERT_EQ(cases.error, "");
  const std::string file = m_folder / "demo-capture.json";
  std::ofstream(file, std::ios::binary) << cases.json;
  bool ok = false;
  const std::string report = CheckWithReferenceDecoder(file, &ok);
  EXPECT_TRUE(ok) << report;
}

// Every shader identity the demo's frames ask for yields, for the Vulkan backend on lavapipe,
// texts that compile to valid SPIR-V and link into their pipelines: the specialized ones and
// the uber ones.
TEST_F(DemoBoot, ItsFramesShaderIdentitiesCompileAndLink)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  ASSERT_NO_FATAL_FAILURE(Boot());
  auto manager = std::make_unique<RecordingVertexManager>();
  RecordingVertexManager& recording = *manager;
  g_vertex_manager = std::move(manager);
  ASSERT_TRUE(g_vertex_manager->Initialize(m_system.GetVideoConsole()));

  const ShaderHostConfig host = ShaderCompileCheck::LavapipeHost();
  std::set<std::tuple<VertexShaderUid, GeometryShaderUid, PixelShaderUid>> pipelines;
  std::set<std::pair<UberShader::VertexShaderUid, UberShader::PixelShaderUid>> uber_pipelines;
  recording.on_run = [&](OpcodeDecoder::Primitive primitive)
  {
    PixelShaderUid pixel = GetPixelShaderUid();
    AdjustPixelShaderUidForHost(APIType::Vulkan, host, &pixel);
    const PrimitiveType type = VertexManagerBase::GetPrimitiveClass(primitive, false);
    pipelines.emplace(GetVertexShaderUid(), GetGeometryShaderUid(type), pixel);
    UberShader::PixelShaderUid uber_pixel = UberShader::GetPixelShaderUid();
    UberShader::AdjustPixelShaderUidForHost(APIType::Vulkan, host, uber_pixel.GetUidData());
    uber_pipelines.emplace(UberShader::GetVertexShaderUid(), uber_pixel);
  };
  GuestMachine::RunFree(*m_machine, kTickBudget);
  recording.on_run = nullptr;
  ASSERT_EQ(Result(R_GX_DRAW_DONE), static_cast<u32>(DEMO_FIELDS));
  // The scene's two parts draw with many states.
  EXPECT_GE(pipelines.size(), 10u);

  // Each distinct text is compiled once, each pipeline linked once.
  std::set<std::pair<ShaderStage, std::string>> compiled;
  const auto compile = [&compiled](ShaderStage stage, const std::string& text)
  {
    if (text.empty() || !compiled.emplace(stage, text).second)
      return;
    const ShaderCompileCheck::Result result = ShaderCompileCheck::Compile(stage, text);
    EXPECT_TRUE(result.ok) << result.log;
  };
  for (const auto& [vertex_uid, geometry_uid, pixel_uid] : pipelines)
  {
    const std::string vertex =
        GenerateVertexShaderCode(APIType::Vulkan, host, vertex_uid.GetUidData(), {}).GetBuffer();
    const std::string geometry =
        IsGeometryPassthrough(geometry_uid)
            ? std::string()
            : GenerateGeometryShaderCode(APIType::Vulkan, host, geometry_uid.GetUidData())
                  .GetBuffer();
    const std::string pixel =
        GeneratePixelShaderCode(APIType::Vulkan, host, pixel_uid.GetUidData(), {}).GetBuffer();
    compile(ShaderStage::Vertex, vertex);
    compile(ShaderStage::Geometry, geometry);
    compile(ShaderStage::Pixel, pixel);
    const ShaderCompileCheck::Result linked = ShaderCompileCheck::Link(vertex, geometry, pixel);
    EXPECT_TRUE(linked.ok) << linked.log;
  }
  for (const auto& [vertex_uid, pixel_uid] : uber_pipelines)
  {
    const std::string vertex =
        UberShader::GenVertexShader(APIType::Vulkan, host, vertex_uid.GetUidData()).GetBuffer();
    const std::string pixel =
        UberShader::GenPixelShader(APIType::Vulkan, host, pixel_uid.GetUidData()).GetBuffer();
    compile(ShaderStage::Vertex, vertex);
    compile(ShaderStage::Pixel, pixel);
    const ShaderCompileCheck::Result linked = ShaderCompileCheck::Link(vertex, "", pixel);
    EXPECT_TRUE(linked.ok) << linked.log;
  }
}

// The demo booted and drawn through the shader cache on the SPIR-V device in one compilation
// mode, with compiler workers; each field's end is noted by the number of draws so far.
class DemoShaderCache : public DemoBoot, public ::testing::WithParamInterface<int>
{
protected:
  struct Run
  {
    std::vector<RecordingGfx::IndexedDraw> draws;
    // Draws issued when each field ended.
    std::vector<std::size_t> draws_at_field_end;
    SpirvGfx::Counts at_start;
    SpirvGfx::Counts at_end;
    std::string log;
  };

  Run DrawDemo(int mode)
  {
    Run run;
    EXPECT_NO_FATAL_FAILURE(Boot());
    LogCapture& log = CaptureLog({"VIDEO"});
    auto gfx = std::make_unique<SpirvGfx>();
    SpirvGfx& device = *gfx;
    g_gfx = std::move(gfx);
    UseLavapipeBackendInfo();
    g_config.iShaderCompilationMode = mode;
    g_config.iShaderCompilerThreads = 2;
    g_config.bShaderCache = true;
    // Start-up precompilation finishes before the first field.
    g_config.bWaitForShadersBeforeStarting = true;
    UpdateActiveConfig();
    g_shader_cache = std::make_unique<VideoCommon::ShaderCache>();
    EXPECT_TRUE(g_shader_cache->Initialize(m_system.GetVideoConsole()));
    g_shader_cache->LoadAndPrecompile();
    run.at_start = device.GetCounts();
    g_vertex_manager = std::make_unique<RecordingVertexManager>();
    EXPECT_TRUE(g_vertex_manager->Initialize(m_system.GetVideoConsole()));

    // The compiler workers hand back what they compiled at field ends, however fast the machine
    // lets them go, and the fields run faster than a busy machine compiles: before the last
    // field the run waits for the workers, so that the last field draws with every pipeline its
    // mode gives.
    constexpr std::size_t kFieldsBeforeTheLast =
        EFB_ACCESS_FRAMES + TEXTURES_FRAMES + DEMO_FIELDS - 1;
    Common::EventHook field_end = VideoEvents::FrameEndEvent.Register(
        [&](VideoCommon::ConsoleServices&)
        {
          run.draws_at_field_end.push_back(device.indexed_draws.size());
          if (run.draws_at_field_end.size() == kFieldsBeforeTheLast)
            g_shader_cache->WaitForAsyncCompiler();
        });
    GuestMachine::RunFree(*m_machine, kTickBudget);
    field_end = {};
    EXPECT_EQ(Result(R_GX_DRAW_DONE), static_cast<u32>(DEMO_FIELDS));
    g_shader_cache->WaitForAsyncCompiler();
    run.at_end = device.GetCounts();
    run.draws = device.indexed_draws;
    run.log = log.Take();
    return run;
  }

  SpirvGfx& Device() const { return static_cast<SpirvGfx&>(*g_gfx); }
  static std::size_t CopyPipelinesMade(const Run& run)
  {
    return run.at_end.utility_pipelines - run.at_start.utility_pipelines;
  }
};

// Mode 0 compiles each pipeline when first drawn, mode 1 draws uber pipelines only, mode 2
// draws an uber pipeline until the specialized one comes back, mode 3 skips those draws.
TEST_P(DemoShaderCache, ItsFramesDrawInTheCompilationMode)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  const int mode = GetParam();
  const Run run = DrawDemo(mode);
  ASSERT_FALSE(run.draws.empty());
  EXPECT_EQ(run.at_end.failed, 0u);
  // The EFB access part's frame and the texture part's come before the fields.
  constexpr std::size_t kFramesBefore = EFB_ACCESS_FRAMES + TEXTURES_FRAMES;
  constexpr std::size_t kDrawsBefore = EFB_ACCESS_DRAWS + TEXTURES_DRAWS;
  ASSERT_EQ(run.draws_at_field_end.size(), kFramesBefore + DEMO_FIELDS);
  std::size_t specialized = 0;
  std::size_t uber = 0;
  for (const RecordingGfx::IndexedDraw& draw : run.draws)
  {
    ASSERT_NE(draw.pipeline, nullptr);
    const AbstractPipelineUsage usage = Device().UsageOf(draw.pipeline);
    specialized += usage == AbstractPipelineUsage::GX;
    uber += usage == AbstractPipelineUsage::GXUber;
  }
  EXPECT_EQ(specialized + uber, run.draws.size());
  // Every field draws the same scene; the last one has every pipeline in each mode.
  const std::size_t per_field = run.draws_at_field_end.back() - run.draws_at_field_end.end()[-2];
  ASSERT_GT(per_field, 0u);
  const std::size_t before_fields = run.draws_at_field_end[kFramesBefore - 1];
  switch (mode)
  {
  case 0:
    EXPECT_EQ(uber, 0u);
    EXPECT_EQ(before_fields, kDrawsBefore);
    EXPECT_EQ(run.draws.size(), before_fields + per_field * DEMO_FIELDS);
    break;
  case 1:
    EXPECT_EQ(specialized, 0u);
    EXPECT_EQ(before_fields, kDrawsBefore);
    EXPECT_EQ(run.draws.size(), before_fields + per_field * DEMO_FIELDS);
    // Every uber shader was precompiled at start: drawing compiled none. The EFB copies'
    // pipelines are made when a copy first needs them, each with a pixel shader of its own.
    EXPECT_GT(run.at_start.compiled, 9u) << "at least the nine vertex uber shaders";
    EXPECT_EQ(run.at_end.compiled, run.at_start.compiled + CopyPipelinesMade(run));
    break;
  case 2:
    EXPECT_EQ(before_fields, kDrawsBefore);
    EXPECT_EQ(run.draws.size(), before_fields + per_field * DEMO_FIELDS) << "no draw is skipped";
    EXPECT_EQ(Device().UsageOf(run.draws.front().pipeline), AbstractPipelineUsage::GXUber);
    EXPECT_EQ(Device().UsageOf(run.draws.back().pipeline), AbstractPipelineUsage::GX);
    break;
  case 3:
    EXPECT_EQ(uber, 0u);
    EXPECT_EQ(run.draws_at_field_end.front(), 0u) << "nothing is handed back before a field ends";
    EXPECT_LT(run.draws.size(), per_field * DEMO_FIELDS);
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, DemoShaderCache, ::testing::Values(0, 1, 2, 3));

// A second start finds the first one's disk caches: its shaders load from their binaries, no
// GX shader is compiled, and the pipelines named in the identity file are built before the first
// field, so drawing creates none.
TEST_F(DemoShaderCache, ASecondRunLoadsItsShadersAndPrecompilesItsPipelines)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  const Run first = DrawDemo(0);
  ASSERT_GT(first.at_end.compiled, 0u);
  TearDown();
  SetUp();
  const Run second = DrawDemo(0);
  EXPECT_EQ(second.draws.size(), first.draws.size());
  // The shared shaders and any EFB copy pipelines, made when a copy first needs them (a texture
  // cache that draws its copies), each with a pixel shader of its own.
  EXPECT_EQ(CopyPipelinesMade(second), CopyPipelinesMade(first));
  EXPECT_EQ(second.at_end.compiled, first.at_start.compiled + CopyPipelinesMade(second))
      << "the shared shaders only";
  EXPECT_GT(second.at_start.from_binary, 0u);
  EXPECT_EQ(second.at_end.pipelines, second.at_start.pipelines + CopyPipelinesMade(second));
  EXPECT_EQ(second.at_start.pipelines + CopyPipelinesMade(first), first.at_end.pipelines);
  // "Loaded {} cached shaders from {}" for the specialized stages, with what the first run
  // compiled of them.
  for (const char* type : {"specialized-vs", "specialized-ps"})
  {
    const std::string path =
        VideoCommon::GetDiskShaderCacheFileName(APIType::Vulkan, type, true, true, true, "DKVN35");
    const std::size_t at = second.log.find(" cached shaders from " + path);
    ASSERT_NE(at, std::string::npos) << second.log;
    const std::size_t number = second.log.rfind("Loaded ", at) + 7;
    EXPECT_GT(std::stoul(second.log.substr(number, at - number)), 0u) << type;
  }
  EXPECT_NE(second.log.find("Read "), std::string::npos) << second.log;
}

} // namespace
