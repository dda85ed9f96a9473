// The vertex loaders over arbitrary descriptors, attribute tables, array bases, ends and strides
// and vertex counts. Nothing may crash, read outside the vertex data or the array memory, write
// outside count * stride bytes of the destination, or report more vertices than it was given.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "Common/MsgHandler.h"
#include "FuzzSupport.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"
#include "VideoCommon/Vertex/VertexLoader.h"
#include "VideoCommon/Vertex/VertexLoaderBase.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"
#include "VideoCommon/Vertex/VertexLoaderTester.h"

namespace
{
// Input layout: VCD low, VCD high, VAT A, B, C (little-endian words); the loader choice (bits
// 0-1 the loader type, bit 2 a comparing loader of two generic ones); the vertex count; the
// array memory size (16 bits); per array its base offset (16 bits, beyond the memory: no host
// pointer) and stride; then the memory bytes and the vertex data.
constexpr std::size_t kHeader = 20 + 1 + 1 + 2 + 12 * 3;

class Reader
{
public:
  Reader(const u8* data, std::size_t size) : m_data(data), m_size(size) {}
  u32 Take(std::size_t bytes)
  {
    u32 value = 0;
    for (std::size_t i = 0; i < bytes; ++i, ++m_pos)
      value |= u32{m_pos < m_size ? m_data[m_pos] : u8{0}} << (8 * i);
    return value;
  }
  std::size_t Position() const { return m_pos; }

private:
  const u8* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

void PutLE16(Fuzz::Bytes& bytes, std::size_t offset, u32 value)
{
  if (bytes.size() < offset + 2)
    bytes.resize(offset + 2);
  bytes[offset] = static_cast<u8>(value);
  bytes[offset + 1] = static_cast<u8>(value >> 8);
}

Fuzz::Bytes Seed(u32 vcd_low, u32 vcd_high, u32 vat_a, u32 vat_b, u8 choice, u8 count)
{
  Fuzz::Bytes bytes(kHeader);
  Fuzz::PutLE32(bytes, 0, vcd_low);
  Fuzz::PutLE32(bytes, 4, vcd_high);
  Fuzz::PutLE32(bytes, 8, vat_a);
  Fuzz::PutLE32(bytes, 12, vat_b);
  bytes[20] = choice;
  bytes[21] = count;
  PutLE16(bytes, 22, 256);
  for (std::size_t i = 0; i < 12; ++i)
  {
    PutLE16(bytes, 24 + 3 * i, static_cast<u32>(16 * i));
    bytes[26 + 3 * i] = 12;
  }
  for (int i = 0; i < 256 + 64 * count; ++i)
    bytes.push_back(static_cast<u8>(i * 37));
  return bytes;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  return {
      // Direct float positions, three vertices.
      Seed(1u << 9, 0, 1u | 4u << 1, 0, 1, 3),
      // Matrix indices, indexed position and NTB normal with three indices, two colours, two
      // texture coordinates, through the comparing loader.
      Seed(0x7 | 2u << 9 | 3u << 11 | 2u << 13 | 1u << 15, 0x9, 0x80000201u | 5u << 18, 0x3, 4, 5),
      // Every field set: invalid colour and coordinate formats.
      Seed(0x1FFFF, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu, 2, 2),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const bool quiet = []
  {
    Common::SetAlertsEnabled(false);
    return true;
  }();
  (void)quiet;

  Reader reader(data, size);
  VtxDesc desc;
  VAT vat;
  desc.low.hex = reader.Take(4);
  desc.high.hex = reader.Take(4);
  vat.g0.hex = reader.Take(4);
  vat.g1.hex = reader.Take(4);
  vat.g2.hex = reader.Take(4);
  const u32 choice = reader.Take(1);
  u32 count = reader.Take(1);
  std::vector<u8> memory(reader.Take(2));
  std::array<u32, 12> offsets{};
  for (u32 i = 0; i < 12; ++i)
  {
    offsets[i] = reader.Take(2);
    g_main_cp_state.array_strides[i] = reader.Take(1);
  }
  const std::size_t body = std::min(reader.Position(), size);
  const std::size_t memory_bytes = std::min(memory.size(), size - body);
  if (memory_bytes != 0)
    std::memcpy(memory.data(), data + body, memory_bytes);
  for (u32 i = 0; i < 12; ++i)
  {
    VertexLoaderManager::array_host_pointers[i] =
        offsets[i] < memory.size() ? memory.data() + offsets[i] : nullptr;
    VertexLoaderManager::array_host_ends[i] = memory.data() + memory.size();
  }

  // The decoder hands a loader exactly count whole vertices; copied so that an over-read shows.
  const u32 vertex_size = VertexLoaderBase::GetVertexSize(desc, vat);
  const std::size_t available = size - body - memory_bytes;
  if (vertex_size != 0)
    count = std::min<u32>(count, static_cast<u32>(available / vertex_size));
  const std::vector<u8> vertices(data + body + memory_bytes,
                                 data + body + memory_bytes + count * vertex_size);

  g_active_config.iVertexLoaderType = static_cast<int>(choice & 3);
  std::unique_ptr<VertexLoaderBase> loader;
  if (choice & 4)
  {
    loader =
        std::make_unique<VertexLoaderTester>(std::make_unique<VertexLoader>(desc, vat),
                                             std::make_unique<VertexLoader>(desc, vat), desc, vat);
  }
  else
  {
    loader = VertexLoaderBase::Create(desc, vat);
  }

  const VertexDeclaration& decl = loader->m_native_vtx_decl;
  VELMORA_FUZZ_CHECK(loader->m_vertex_size == vertex_size);
  VELMORA_FUZZ_CHECK(decl.stride > 0 && decl.stride <= static_cast<int>(sizeof(float)) * 64);
  const VertexAttribute* attributes = &decl.position;
  for (int i = 0; i < 15; ++i)
  {
    const VertexAttribute& a = attributes[i];
    if (!a.enable)
      continue;
    const int bytes = a.type == ComponentFormat::Float ? 4 * a.components : a.components;
    VELMORA_FUZZ_CHECK(a.offset >= 0 && a.offset + bytes <= decl.stride);
  }

  std::vector<u8> destination(static_cast<std::size_t>(count) * decl.stride + 4);
  const int written =
      loader->RunVertices(vertices.data(), destination.data(), static_cast<int>(count));
  VELMORA_FUZZ_CHECK(written >= 0 && written <= static_cast<int>(count));
  const VertexComponentFormat position = desc.low.Position();
  if (position != VertexComponentFormat::Index8 && position != VertexComponentFormat::Index16)
    VELMORA_FUZZ_CHECK(written == static_cast<int>(count));
  VELMORA_FUZZ_CHECK(loader->m_loaded_vertices == count);
  return 0;
}
