// The software renderer's geometry and pixel pipeline over arbitrary BP and XF register states
// and vertices: transform, setup, clipping, rasterisation, TEV and EFB writes. Nothing may crash
// or touch memory outside the EFB planes and the register files, whatever the guest's values
// (NaN and infinite floats, counts beyond the hardware's, scissors and viewports anywhere).
#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "Core/System.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"
#include "VideoBackends/Software/Clipper.h"
#include "VideoBackends/Software/Rasterizer.h"
#include "VideoBackends/Software/SetupUnit.h"
#include "VideoBackends/Software/TransformUnit.h"
#include "VideoBackends/Software/VertexRecords.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/BPStructs.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Textures/TMEM.h"

namespace
{
// Input layout: the primitive code; kBpWrites BP writes of 4 bytes (address, 24-bit value);
// kXfWrites XF writes of 6 bytes (16-bit address taken modulo the XF size, 32-bit value); then
// vertices of kVertexBytes each (the loaded vertex record's bytes), at most kMaxVertices.
constexpr std::size_t kBpWrites = 24;
constexpr std::size_t kXfWrites = 24;
constexpr std::size_t kHeader = 1 + 4 * kBpWrites + 6 * kXfWrites;
constexpr std::size_t kVertexBytes = sizeof(Software::LoadedVertex);
// Each triangle can cover the whole EFB; this bounds an input's time.
constexpr std::size_t kMaxVertices = 12;

VideoCommon::ConsoleServices& Console()
{
  Fuzz::StartNullVideo(Fuzz::MachineMemory::Small);
  return Core::System::GetInstance().GetVideoConsole();
}

u32 TakeLE(const u8* p, std::size_t bytes)
{
  u32 value = 0;
  for (std::size_t i = 0; i < bytes; ++i)
    value |= u32{p[i]} << (8 * i);
  return value;
}

// A visible triangle setup: identity matrix, orthographic projection, the EFB-wide viewport and
// scissor, one colour channel and one TEV stage.
Fuzz::Bytes Seed(u8 primitive, std::initializer_list<std::pair<u8, u32>> bp,
                 std::initializer_list<std::pair<u16, u32>> xf, std::size_t vertices)
{
  Fuzz::Bytes bytes(kHeader);
  bytes[0] = primitive;
  std::size_t i = 0;
  for (const auto& [address, value] : bp)
  {
    bytes[1 + 4 * i] = address;
    Fuzz::PutLE32(bytes, 2 + 4 * i, value & 0xFFFFFF);
    ++i;
  }
  std::size_t j = 0;
  for (const auto& [address, value] : xf)
  {
    const std::size_t at = 1 + 4 * kBpWrites + 6 * j;
    bytes[at] = static_cast<u8>(address);
    bytes[at + 1] = static_cast<u8>(address >> 8);
    Fuzz::PutLE32(bytes, at + 2, value);
    ++j;
  }
  for (std::size_t v = 0; v < vertices; ++v)
  {
    Software::LoadedVertex vertex{};
    vertex.position = {v == 1 ? 0.5f : -0.5f, v == 2 ? 0.5f : -0.5f, -0.5f};
    vertex.color[0] = {0xFF, 0x80, 0x40, 0x20};
    vertex.texCoords[0] = {static_cast<float>(v), 1.0f};
    const u8* raw = reinterpret_cast<const u8*>(&vertex);
    bytes.insert(bytes.end(), raw, raw + kVertexBytes);
  }
  return bytes;
}

constexpr u32 FloatBits(float f)
{
  return std::bit_cast<u32>(f);
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  const std::initializer_list<std::pair<u8, u32>> bp = {
      {BPMEM_GENMODE, 1u << 4 | 1},
      {BPMEM_SCISSORTL, 342u << 12 | 342},
      {BPMEM_SCISSORBR, 981u << 12 | 869},
      {BPMEM_SCISSOROFFSET, 171 | 171u << 10},
      {BPMEM_ZMODE, 0x17},
      {BPMEM_BLENDMODE, 0x18},
      {BPMEM_TEV_COLOR_ENV, 10 | 15u << 4 | 15u << 8 | 15u << 12},
      {BPMEM_ALPHACOMPARE, 7u << 16 | 7u << 19},
      {BPMEM_LINEPTWIDTH, 12 | 12u << 8 | 3u << 16},
      {BPMEM_TREF, 1u << 6},
  };
  const std::initializer_list<std::pair<u16, u32>> xf = {
      {0, FloatBits(1.0f)},
      {5, FloatBits(1.0f)},
      {10, FloatBits(1.0f)},
      {XFMEM_SETPROJECTION, FloatBits(1.0f)},
      {XFMEM_SETPROJECTION + 2, FloatBits(1.0f)},
      {XFMEM_SETPROJECTION + 4, FloatBits(1.0f)},
      {XFMEM_SETPROJECTIONTYPE, 1},
      {XFMEM_SETVIEWPORT, FloatBits(320.0f)},
      {XFMEM_SETVIEWPORT + 1, FloatBits(-264.0f)},
      {XFMEM_SETVIEWPORT + 2, FloatBits(16777215.0f)},
      {XFMEM_SETVIEWPORT + 3, FloatBits(662.0f)},
      {XFMEM_SETVIEWPORT + 4, FloatBits(606.0f)},
      {XFMEM_SETVIEWPORT + 5, FloatBits(16777215.0f)},
      {XFMEM_SETCHAN0_COLOR, 1},
      {XFMEM_SETNUMTEXGENS, 1},
      {XFMEM_SETTEXMTXINFO, 5u << 7},
  };
  return {Seed(2, bp, xf, 3), Seed(5, bp, xf, 4), Seed(7, bp, xf, 2), Seed(3, bp, xf, 6)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  VideoCommon::ConsoleServices& console = Console();
  if (size < kHeader)
    return 0;
  // Every input starts from the register state of a fresh start.
  BPInit();
  xfmem.fill(0);
  TMEM::Init();
  Software::Clipper::Init();
  Software::Rasterizer::Init(console);

  for (std::size_t i = 0; i < kBpWrites; ++i)
    bpmem[data[1 + 4 * i]] = TakeLE(data + 2 + 4 * i, 3);
  for (std::size_t i = 0; i < kXfWrites; ++i)
  {
    const u8* p = data + 1 + 4 * kBpWrites + 6 * i;
    xfmem[TakeLE(p, 2) % XFMEM_SIZE] = TakeLE(p + 2, 4);
  }
  Software::Rasterizer::RebuildScissorList();

  static Software::SetupUnit setup;
  setup.Init(data[0] & 7);
  Software::Rasterizer::RefreshTevKonst();
  const std::size_t vertices = std::min((size - kHeader) / kVertexBytes, kMaxVertices);
  for (std::size_t v = 0; v < vertices; ++v)
  {
    Software::LoadedVertex vertex;
    std::memcpy(static_cast<void*>(&vertex), data + kHeader + v * kVertexBytes, kVertexBytes);
    Software::TransformedVertex* out = setup.NextVertex();
    Software::TransformUnit::TransformPosition(&vertex, out);
    Software::TransformUnit::TransformNormal(&vertex, out);
    Software::TransformUnit::TransformColor(&vertex, out);
    Software::TransformUnit::TransformTexCoord(&vertex, out);
    setup.PushVertex();
  }
  return 0;
}
