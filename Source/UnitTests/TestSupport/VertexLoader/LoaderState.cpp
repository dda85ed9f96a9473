/*
 * Saves, clears and restores the globals that the vertex loaders read, and supplies repeatable
 * pseudo-random input: the same seed and the same calls give the same data.
 */
#include "TestSupport/VertexLoader/LoaderState.h"

#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace
{
void ClearArrays()
{
  VertexLoaderManager::array_host_pointers = {};
  VertexLoaderManager::array_host_ends = {};
}
} // namespace

void LoaderStateTest::SetUp()
{
  m_saved_state = g_main_cp_state;
  m_saved_type = g_active_config.iVertexLoaderType;
  ClearArrays();
}

void LoaderStateTest::TearDown()
{
  g_main_cp_state = m_saved_state;
  g_active_config.iVertexLoaderType = m_saved_type;
  ClearArrays();
}

void LoaderStateTest::SetArray(u32 array, std::vector<u8>& bytes, u32 stride)
{
  // Only pointers are kept, so the vector must outlive the loads and must not be resized
  // meanwhile.
  VertexLoaderManager::array_host_pointers[array] = bytes.data();
  VertexLoaderManager::array_host_ends[array] = bytes.data() + bytes.size();
  g_main_cp_state.array_strides[array] = stride;
}

u32 LoaderRandom::Next()
{
  m_state = m_state * 1103515245 + 12345;
  // The low bits of this kind of generator repeat after short periods, so the lowest eight are
  // dropped, leaving 24.
  return m_state >> 8;
}

u32 LoaderRandom::Below(u32 n)
{
  return n == 0 ? 0 : Next() % n;
}

u32 LoaderRandom::Word()
{
  // One 24-bit value cannot fill a word, so a second one supplies the top bits.
  return (Next() << 16) ^ Next();
}

std::vector<u8> LoaderRandom::Bytes(std::size_t n)
{
  std::vector<u8> bytes(n);
  for (u8& b : bytes)
    b = Below(8) == 0 ? 0xFF : static_cast<u8>(Next());
  return bytes;
}
