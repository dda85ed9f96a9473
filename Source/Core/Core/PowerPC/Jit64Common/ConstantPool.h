#pragma once

#include <cstddef>
#include <map>

#include "Common/CommonTypes.h"

// 16-byte constants of generated code (masks, factors, shuffle patterns), each copied once into
// a piece of the code space so that SSE instructions reach it RIP-relative. A constant is known
// by the address of the static object it was copied from, not by its bytes.
class ConstantPool
{
public:
  void Init(void* memory, size_t size);
  void Clear();
  void Shutdown();

  // Element `index` of the value_size = element_size * element_count bytes at `value`, copied
  // into the pool on first use. When the pool has no room left it stores nothing, reports it,
  // and returns the region's start (a readable address) with OutOfSpace() set until Clear: the
  // code being emitted must then be dropped.
  const void* GetConstant(const void* value, size_t element_size, size_t element_count,
                          size_t index);

  bool OutOfSpace() const { return m_out_of_space; }
  const u8* GetRegion() const { return m_region; }
  size_t GetRegionSize() const { return m_region_size; }
  size_t GetRemainingSize() const { return m_remaining_size; }

private:
  struct ConstantInfo
  {
    u8* m_location;
    size_t m_size;
  };

  u8* m_region = nullptr;
  size_t m_region_size = 0;
  u8* m_current_ptr = nullptr;
  size_t m_remaining_size = 0;
  bool m_out_of_space = false;
  std::map<const void*, ConstantInfo> m_const_info;
};
