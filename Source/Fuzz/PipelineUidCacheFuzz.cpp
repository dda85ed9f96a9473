// The pipeline identity file (".uidcache") as the shader cache reads it at start-up: damaged
// framing makes a fresh file, records that no running code writes are skipped before they reach
// the generators or the backend (a null device here), and the file left behind is whole records
// that a second start reads to the same identities.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Common/FileSystem/FileUtil.h"
#include "Common/MsgHandler.h"
#include "Core/ConfigManager.h"
#include "Core/System.h"
#include "FuzzSupport.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/NullGfx.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Shaders/GXPipelineTypes.h"
#include "VideoCommon/Shaders/ShaderCache.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace
{
constexpr std::size_t kHeader = 8;
constexpr std::size_t kRecord = sizeof(SerializedGXPipelineUid);

VideoCommon::ConsoleServices& Video()
{
  static VideoCommon::ConsoleServices& console = []() -> VideoCommon::ConsoleServices&
  {
    Core::System& system = Core::System::GetInstance();
    // Assertion reports of the generators go to the log; nothing answers a dialog here.
    Common::SetAlertsEnabled(false);
    SConfig::Init(system);
    g_backend_info = BackendInfo{};
    g_backend_info.api_type = APIType::Vulkan;
    g_backend_info.bSupportsGeometryShaders = true;
    g_backend_info.bSupportsDualSourceBlend = true;
    g_config.bShaderCache = true;
    g_config.iShaderCompilationMode = 0;
    UpdateActiveConfig();
    g_gfx = std::make_unique<Null::NullGfx>();
    // Only for the EFB's framebuffer state that every GX pipeline carries: no EFB is created.
    g_framebuffer_manager = std::make_unique<FramebufferManager>(system.GetVideoConsole());
    return system.GetVideoConsole();
  }();
  return console;
}

std::size_t Start(std::unique_ptr<VideoCommon::ShaderCache>& cache)
{
  cache = std::make_unique<VideoCommon::ShaderCache>();
  VELMORA_FUZZ_CHECK(cache->Initialize(Video()));
  cache->LoadAndPrecompile();
  cache->WaitForAsyncCompiler();
  const std::size_t count = cache->GetPipelineCount();
  cache->Shutdown();
  cache.reset();
  return count;
}

Fuzz::Bytes Header()
{
  Fuzz::Bytes bytes;
  Fuzz::PutLE32(bytes, 0, 0x44495550);
  Fuzz::PutLE32(bytes, 4, 8);
  return bytes;
}

void AppendRecord(Fuzz::Bytes& bytes, const SerializedGXPipelineUid& uid)
{
  const u8* raw = reinterpret_cast<const u8*>(&uid);
  bytes.insert(bytes.end(), raw, raw + sizeof(uid));
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  SerializedGXPipelineUid uid;
  uid.vertex_decl.stride = 16;
  uid.vertex_decl.position = {ComponentFormat::Float, 3, 0, true, false, {}};
  uid.vertex_decl.colors[0] = {ComponentFormat::UByte, 4, 12, true, false, {}};
  uid.blending_state.color_update = true;
  Bytes one = Header();
  AppendRecord(one, uid);
  Bytes two = one;
  uid.vertex_decl.colors[0].offset = 16;
  AppendRecord(two, uid);
  return {Header(), one, two};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Video();
  const std::filesystem::path folder = Fuzz::FreshScratchFolder();
  File::SetUserPath(File::D_USER_IDX, (folder / "user/").string());
  File::CreateFullPath(File::GetUserPath(File::D_CACHE_IDX));
  const std::string path =
      File::GetUserPath(File::D_CACHE_IDX) + SConfig::GetInstance().GetGameID() + ".uidcache";
  Fuzz::WriteFile(path, {data, size});

  std::unique_ptr<VideoCommon::ShaderCache> cache;
  const std::size_t first = Start(cache);
  VELMORA_FUZZ_CHECK(first <= (size >= kHeader ? (size - kHeader) / kRecord : 0));

  const u64 left = File::GetSizeByPath(path);
  VELMORA_FUZZ_CHECK(left >= kHeader && (left - kHeader) % kRecord == 0);
  VELMORA_FUZZ_CHECK(Start(cache) == first);

  VertexLoaderManager::Clear();
  return 0;
}
