/*
 * Hands out addresses of constants in a fixed region by moving a pointer forward. Init sets the
 * region, GetConstant copies a value on its first request and later finds it through m_const_info,
 * and Clear starts again at the region's beginning, which makes earlier addresses stale. After
 * Shutdown there is no region, so requests fail.
 */
#include "Core/PowerPC/Jit64Common/ConstantPool.h"

#include <cstdint>
#include <cstring>

#include "Common/Assert.h"

namespace
{
constexpr size_t kConstantAlignment = 16;
} // namespace

void ConstantPool::Init(void* memory, size_t size)
{
  m_region = static_cast<u8*>(memory);
  m_region_size = size;
  Clear();
}

void ConstantPool::Clear()
{
  m_current_ptr = m_region;
  m_remaining_size = m_region_size;
  m_out_of_space = false;
  m_const_info.clear();
}

void ConstantPool::Shutdown()
{
  m_region = nullptr;
  m_region_size = 0;
  m_current_ptr = nullptr;
  m_remaining_size = 0;
  m_out_of_space = false;
  m_const_info.clear();
}

const void* ConstantPool::GetConstant(const void* value, size_t element_size, size_t element_count,
                                      size_t index)
{
  const size_t value_size = element_size * element_count;
  auto iter = m_const_info.find(value);
  if (iter == m_const_info.end())
  {
    const uintptr_t current = reinterpret_cast<uintptr_t>(m_current_ptr);
    // The outer modulo turns a full 16 into 0: an address 4 past a boundary skips 12 bytes, an
    // aligned one none.
    const size_t skip = (kConstantAlignment - current % kConstantAlignment) % kConstantAlignment;
    // Testing skip first keeps the subtraction from wrapping below zero.
    const bool fits =
        m_region != nullptr && skip <= m_remaining_size && value_size <= m_remaining_size - skip;
    if (!fits)
    {
      ASSERT_MSG(JIT, fits, "Constant pool has run out of space.");
      m_out_of_space = true;
      return m_region;
    }
    m_current_ptr += skip;
    m_remaining_size -= skip;
    u8* location = m_current_ptr;
    std::memcpy(location, value, value_size);
    m_current_ptr += value_size;
    m_remaining_size -= value_size;
    iter = m_const_info.emplace(value, ConstantInfo{location, value_size}).first;
  }

  const ConstantInfo& info = iter->second;
  ASSERT_MSG(JIT, info.m_size == value_size, "Constant has incorrect size in constant pool.");
  return info.m_location + element_size * index;
}
