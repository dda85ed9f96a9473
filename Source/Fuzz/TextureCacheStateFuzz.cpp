// The texture cache's savestate section: entries with their texture records, links, the address
// and hash lists and the texture-unit bindings. Whatever loads saves again, and that save
// loads and saves to the same bytes.
#include <cstring>
#include <memory>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/MsgHandler.h"
#include "Core/System.h"
#include "FuzzSupport.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/NullGfx.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Textures/TextureConfig.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace
{
bool Continue(const char*, const char*, bool, Common::MsgType)
{
  return true;
}

TextureCacheBase& Cache()
{
  static TextureCacheBase& cache = []() -> TextureCacheBase&
  {
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
    Common::RegisterMsgAlertHandler(&Continue);
    // Textures of a state are bounded by the device; a small bound keeps each run small.
    g_backend_info.MaxTextureSize = 256;
    g_gfx = std::make_unique<Null::NullGfx>();
    g_texture_cache =
        std::make_unique<TextureCacheBase>(Core::System::GetInstance().GetVideoConsole());
    return *g_texture_cache;
  }();
  return cache;
}

Fuzz::Bytes Save(TextureCacheBase& cache)
{
  u8 base = 0;
  u8* measure_ptr = &base;
  PointerWrap measure(&measure_ptr, &base, PointerWrap::Mode::Measure);
  cache.DoState(measure);
  Fuzz::Bytes bytes(static_cast<std::size_t>(measure_ptr - &base));
  u8* ptr = bytes.data();
  PointerWrap p(&ptr, bytes.size(), PointerWrap::Mode::Write);
  cache.DoState(p);
  VELMORA_FUZZ_CHECK(p.GetMode() == PointerWrap::Mode::Write);
  VELMORA_FUZZ_CHECK(ptr == bytes.data() + bytes.size());
  return bytes;
}

bool Load(TextureCacheBase& cache, const u8* data, std::size_t size)
{
  // One spare byte, so that even an empty state has a buffer to stand on.
  Fuzz::Bytes bytes(size + 1);
  if (size != 0)
    std::memcpy(bytes.data(), data, size);
  u8* ptr = bytes.data();
  PointerWrap p(&ptr, size, PointerWrap::Mode::Read);
  cache.DoState(p);
  return p.GetMode() == PointerWrap::Mode::Read;
}

// A state of one 4x4 RGBA8 EFB copy at 0x1000, linked to nothing, bound to unit `unit`.
Fuzz::Bytes OneCopyState(u32 unit)
{
  Fuzz::Bytes bytes(4096);
  u8* ptr = bytes.data();
  PointerWrap p(&ptr, bytes.size(), PointerWrap::Mode::Write);
  u64 serial = 7;
  p.Do(serial);
  u32 count = 1;
  p.Do(count);
  std::array<u32, 8> config{4,
                            4,
                            1,
                            1,
                            1,
                            static_cast<u32>(AbstractTextureFormat::RGBA8),
                            AbstractTextureFlag_RenderTarget,
                            0};
  p.Do(config);
  u32 size = 64;
  p.Do(size);
  std::array<u8, 64> texels{};
  texels.fill(0x5A);
  p.Do(texels);
  TCacheEntry entry;
  entry.address = 0x1000;
  entry.texture_format = static_cast<u32>(TextureFormat::RGBA8);
  entry.guest_width = entry.guest_height = 4;
  entry.guest_levels = 1;
  entry.efb_copy = true;
  entry.memory_stride = 64;
  entry.size_in_memory = 64;
  entry.DoState(p);
  p.DoMarker("TextureCacheEntries", 66);
  const auto list = [&p](u32 n, u32 key, u32 id)
  {
    p.Do(n);
    for (u32 i = 0; i < n; ++i)
    {
      p.Do(key);
      p.Do(id);
    }
  };
  list(0, 0, 0);
  list(1, 0x1000, 0);
  u32 no_hashes = 0;
  p.Do(no_hashes);
  list(1, unit, 0);
  bytes.resize(static_cast<std::size_t>(ptr - bytes.data()));
  return bytes;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  return {OneCopyState(0), OneCopyState(8), Save(Cache())};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TextureCacheBase& cache = Cache();
  if (Load(cache, data, size))
  {
    const Fuzz::Bytes first = Save(cache);
    VELMORA_FUZZ_CHECK(Load(cache, first.data(), first.size()));
    VELMORA_FUZZ_CHECK(Save(cache) == first);
  }
  cache.InvalidateAll();
  return 0;
}
