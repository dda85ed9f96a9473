#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "Common/Assert.h"
#include "Common/CommonTypes.h"
#include "Common/MemoryUtil.h"

namespace Common
{
// An emitter joined to an executable region it owns. Children are carved off the top of the
// region before the parent writes code; the parent frees the whole allocation.
template <class T> class CodeBlock : public T
{
public:
  CodeBlock() = default;
  virtual ~CodeBlock()
  {
    if (region)
      FreeCodeSpace();
  }
  CodeBlock(const CodeBlock&) = delete;
  CodeBlock& operator=(const CodeBlock&) = delete;

  // Fills the usable region with breakpoint bytes.
  virtual void FillWithTraps()
  {
    if (region)
      std::memset(region, 0xCC, region_size);
  }

  void CreateCodeSpace(size_t size)
  {
    region = static_cast<u8*>(AllocateExecutableMemory(size));
    if (region == nullptr)
    {
      // Leave an empty write window so that every write fails safely.
      region_size = 0;
      total_region_size = 0;
      T::SetCodePtr(nullptr, nullptr, false);
      return;
    }
    region_size = size;
    total_region_size = size;
    T::SetCodePtr(region, region + size, false);
  }

  void FreeCodeSpace()
  {
    ASSERT(!m_is_child);
    if (m_is_child)
      return; // the memory belongs to the parent's allocation
    FreeMemoryPages(region, total_region_size);
    region = nullptr;
    region_size = 0;
    total_region_size = 0;
    for (CodeBlock* child : m_children)
    {
      child->region = nullptr;
      child->region_size = 0;
      child->total_region_size = 0;
    }
    m_children.clear();
  }

  void RewindCodePtr() { T::SetCodePtr(region, region + region_size, false); }

  void WipeCodeSpace()
  {
    FillWithTraps();
    RewindCodePtr();
  }

  size_t GetSpaceLeft() const
  {
    ASSERT(static_cast<size_t>(T::GetCodePtr() - region) < region_size);
    return region_size - (T::GetCodePtr() - region);
  }

  // Null when the child does not fit; the region is then left as it was.
  u8* AllocChildCodeSpace(size_t child_size)
  {
    const size_t space_left = GetSpaceLeft();
    ASSERT_MSG(JIT, child_size <= space_left, "Insufficient space for child allocation.");
    if (child_size > space_left)
      return nullptr;
    region_size -= child_size;
    u8* child_region = region + region_size;
    RewindCodePtr();
    return child_region;
  }

  void AttachChildCodeSpace(CodeBlock* child, size_t child_size)
  {
    u8* child_region = AllocChildCodeSpace(child_size);
    if (child_region == nullptr)
      child_size = 0;
    child->m_is_child = true;
    child->region = child_region;
    child->region_size = child_size;
    child->total_region_size = child_size;
    child->RewindCodePtr();
    if (child_region != nullptr)
      m_children.push_back(child);
  }

  bool ContainsCode(const u8* ptr) const { return ptr >= region && ptr < region + region_size; }
  // Read-execute while generated code runs; read-write while it is rewritten.
  void ProtectRegion() { WriteProtectMemory(region, region_size, true); }
  void UnprotectRegion() { UnWriteProtectMemory(region, region_size, true); }

  u8* GetRegion() const { return region; }
  size_t GetRegionSize() const { return region_size; }
  size_t GetTotalRegionSize() const { return total_region_size; }
  bool IsChild() const { return m_is_child; }

protected:
  u8* region = nullptr;
  size_t region_size = 0;
  size_t total_region_size = 0;
  bool m_is_child = false;
  std::vector<CodeBlock*> m_children;
};
} // namespace Common
