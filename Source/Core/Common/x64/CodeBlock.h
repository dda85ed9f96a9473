#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "Common/Assert.h"
#include "Common/CommonTypes.h"
#include "Common/Host/MemoryUtil.h"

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
  void FillWithTraps()
  {
    if (region)
      std::memset(region, 0xCC, region_size);
  }

  // Moves the write position, remembering how far into this block's region code has been written.
  void SetCodePtr(u8* ptr, u8* end, bool write_failed = false)
  {
    NoteWrittenEnd();
    T::SetCodePtr(ptr, end, write_failed);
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
    m_written_end = region;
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
    m_written_end = nullptr;
    for (CodeBlock* child : m_children)
    {
      child->region = nullptr;
      child->region_size = 0;
      child->total_region_size = 0;
    }
    m_children.clear();
  }

  void RewindCodePtr()
  {
    NoteWrittenEnd();
    T::SetCodePtr(region, region + region_size, false);
  }

  // Breakpoints over every byte code may have been written to, so that a stale jump into the
  // cleared code stops at once. The rest has never been touched: writing it would make a code
  // space of hundreds of megabytes resident for the few kilobytes a run uses.
  void WipeCodeSpace()
  {
    NoteWrittenEnd();
    if (region)
      std::memset(region, 0xCC, static_cast<size_t>(m_written_end - region));
    RewindCodePtr();
    m_written_end = region;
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
    child->m_written_end = child_region;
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

private:
  // The write position may wander (into a child's region while writing far code, back into free
  // ranges below the furthest block): only a position inside the region raises the mark, and a
  // region given up to a child no longer counts.
  void NoteWrittenEnd()
  {
    const u8* const at = T::GetCodePtr();
    if (region == nullptr)
      return;
    if (at > m_written_end && at <= region + region_size)
      m_written_end = const_cast<u8*>(at);
    if (m_written_end > region + region_size)
      m_written_end = region + region_size;
  }

  u8* m_written_end = nullptr;
};
} // namespace Common
