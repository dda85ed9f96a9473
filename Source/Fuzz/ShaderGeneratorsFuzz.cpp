// Every shader generator over arbitrary identity bytes and host words, as identities come back
// from the disk caches. The text may be anything; generation must not crash or read outside its
// tables (the sanitizers watch), and every generator must write something.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "FuzzSupport.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Shaders/GeometryShaderGen.h"
#include "VideoCommon/Shaders/PixelShaderGen.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"
#include "VideoCommon/Shaders/UberShaderPixel.h"
#include "VideoCommon/Shaders/UberShaderVertex.h"
#include "VideoCommon/Shaders/VertexShaderGen.h"

namespace
{
// Input layout: the API (byte 0, modulo the five APIs), the host word (bytes 1-4, little-endian),
// then the identity bytes, which every generator reads from the start, each as much as its
// record holds (zero past the end of the input).
constexpr std::size_t kHeader = 5;
constexpr std::size_t kLargestIdentity =
    std::max({sizeof(pixel_shader_uid_data), sizeof(vertex_shader_uid_data),
              sizeof(geometry_shader_uid_data), sizeof(UberShader::pixel_ubershader_uid_data),
              sizeof(UberShader::vertex_ubershader_uid_data)});

template <typename Uid> Uid FromBytes(const std::array<u8, kLargestIdentity>& bytes)
{
  Uid uid;
  std::memcpy(uid.GetUidData(), bytes.data(), Uid::GetUidDataSize());
  return uid;
}

using Generator =
    std::function<ShaderCode(APIType, ShaderHostConfig, const std::array<u8, kLargestIdentity>&)>;

// One row a generator.
const Generator kGenerators[] = {
    [](APIType api, ShaderHostConfig host, const auto& bytes) {
      return GeneratePixelShaderCode(api, host, FromBytes<PixelShaderUid>(bytes).GetUidData(), {});
    },
    [](APIType api, ShaderHostConfig host, const auto& bytes) {
      return GenerateVertexShaderCode(api, host, FromBytes<VertexShaderUid>(bytes).GetUidData(),
                                      {});
    },
    [](APIType api, ShaderHostConfig host, const auto& bytes) {
      return GenerateGeometryShaderCode(api, host,
                                        FromBytes<GeometryShaderUid>(bytes).GetUidData());
    },
    [](APIType api, ShaderHostConfig host, const auto& bytes)
    {
      return UberShader::GenPixelShader(api, host,
                                        FromBytes<UberShader::PixelShaderUid>(bytes).GetUidData());
    },
    [](APIType api, ShaderHostConfig host, const auto& bytes)
    {
      return UberShader::GenVertexShader(
          api, host, FromBytes<UberShader::VertexShaderUid>(bytes).GetUidData());
    },
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const auto api = static_cast<APIType>(size > 0 ? data[0] % 5 : 0);
  ShaderHostConfig host;
  for (std::size_t i = 1; i < kHeader && i < size; ++i)
    host.bits |= u32{data[i]} << (8 * (i - 1));
  std::array<u8, kLargestIdentity> identity{};
  if (size > kHeader)
    std::memcpy(identity.data(), data + kHeader, std::min(size - kHeader, identity.size()));

  for (const Generator& generate : kGenerators)
    VELMORA_FUZZ_CHECK(!generate(api, host, identity).GetBuffer().empty());
  return 0;
}

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  std::vector<Bytes> seeds;
  // Each API with no host feature, with every feature, and with an identity of all ones.
  for (u8 api = 0; api < 5; ++api)
  {
    seeds.push_back({api, 0, 0, 0, 0});
    seeds.push_back({api, 0xff, 0xff, 0xff, 0x3f});
    Bytes ones(kHeader + kLargestIdentity, 0xff);
    ones[0] = api;
    seeds.push_back(std::move(ones));
  }
  // The identities the shader cache builds ahead of time, for Vulkan on a typical host.
  const auto add = [&seeds](const auto& uid)
  {
    Bytes seed(kHeader + uid.GetUidDataSize());
    seed[0] = static_cast<u8>(APIType::Vulkan);
    Fuzz::PutLE32(seed, 1, 0x0bff0f00);
    std::memcpy(seed.data() + kHeader, uid.GetUidData(), uid.GetUidDataSize());
    seeds.push_back(std::move(seed));
  };
  EnumerateGeometryShaderUids(add);
  UberShader::EnumeratePixelShaderUids(add);
  UberShader::EnumerateVertexShaderUids(add);
  return seeds;
}
