/*
 * Streams CPU data to the GPU through one GL buffer, using the method that suits the driver. A
 * caller maps a piece, writes it, unmaps it with the number of bytes used, and draws from the
 * returned offset. The kinds that rely on fences treat the buffer as a ring divided into slots:
 * AllocMemory fences what earlier pieces used and waits before a slot is written again. Draws that
 * read a piece must therefore be issued before the next Map, since that is when its fences are
 * placed.
 */
#include "VideoBackends/OGL/OGLStreamBuffer.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "Common/Align.h"
#include "Common/Assert.h"
#include "Common/Host/MemoryUtil.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoCommon/Backend/DriverDetails.h"

namespace OGL
{
namespace
{
// The AMD_pinned_memory target; the system headers may lack it.
constexpr GLenum kExternalVirtualMemoryBufferAMD = 0x9160;
constexpr u32 kPinnedAlignment = 4096;
constexpr GLbitfield kUnsyncMapFlags =
    GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT | GL_MAP_UNSYNCHRONIZED_BIT;

u32 GenBuffer()
{
  GLuint name = 0;
  glGenBuffers(1, &name);
  return name;
}

// A power of two lets a shift turn an offset into its slot. If the larger of the two values is
// 5000, the buffer gets 8192 bytes.
u32 RoundSize(u32 size)
{
  // At least one byte per sync slot, so that the slot shift stays defined.
  return std::bit_ceil(std::max(size, StreamBuffer::kSlotCount));
}

// The caller gets a null pointer and must not write or call Unmap as if a piece had been mapped.
std::pair<u8*, u32> Refused(u32 size, u32 buffer_size)
{
  ASSERT_MSG(VIDEO, false, "Stream buffer mapping of {} bytes does not fit a buffer of {} bytes",
             size, buffer_size);
  return {nullptr, 0};
}

// The two map-based kinds map only the piece's range, unsynchronised: MapAndSync waits on the
// slot fences before it reuses memory, MapAndOrphan lets the driver replace the store instead.
class MappedRange final : public StreamBuffer
{
public:
  MappedRange(Kind kind, u32 target, u32 size) : StreamBuffer(kind, target, size)
  {
    glBindBuffer(m_gl_target, m_buffer);
    glBufferData(m_gl_target, m_size, nullptr, GL_STREAM_DRAW);
  }
  ~MappedRange() override { DeleteFences(); }

  // Neither Map nor Unmap binds the buffer, so it must still be bound to its target when they are
  // called.
  std::pair<u8*, u32> Map(u32 size) override
  {
    if (!Fits(size))
      return Refused(size, m_size);
    if (m_kind == Kind::MapAndSync)
    {
      AllocMemory(size);
    }
    else if (m_write_pos + size >= m_size)
    {
      // New storage under the same name: draws already issued keep reading the old store, so
      // writing from 0 needs no wait. A piece that would end exactly at the buffer's end also
      // starts over.
      glBufferData(m_gl_target, m_size, nullptr, GL_STREAM_DRAW);
      m_write_pos = 0;
    }
    auto* pointer =
        static_cast<u8*>(glMapBufferRange(m_gl_target, m_write_pos, size, kUnsyncMapFlags));
    return {pointer, m_write_pos};
  }

  void Unmap(u32 used) override
  {
    // The flushed range is relative to the start of the mapping, hence 0 and not the write
    // position. Bytes beyond it are not guaranteed to reach the buffer.
    glFlushMappedBufferRange(m_gl_target, 0, used);
    glUnmapBuffer(m_gl_target);
    m_write_pos += used;
  }
};

class BufferStorage final : public StreamBuffer
{
public:
  BufferStorage(u32 target, u32 size) : StreamBuffer(Kind::BufferStorage, target, size)
  {
    constexpr GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    glBindBuffer(m_gl_target, m_buffer);
    glBufferStorage(m_gl_target, m_size, nullptr, flags);
    m_cpu_base = static_cast<u8*>(glMapBufferRange(m_gl_target, 0, m_size, flags));
  }
  ~BufferStorage() override
  {
    DeleteFences();
    glBindBuffer(m_gl_target, m_buffer);
    glUnmapBuffer(m_gl_target);
    glBindBuffer(m_gl_target, 0);
  }

  std::pair<u8*, u32> Map(u32 size) override
  {
    // The whole buffer was mapped once in the constructor; if that failed, every request is
    // refused.
    if (!Fits(size) || !m_cpu_base)
      return Refused(size, m_size);
    AllocMemory(size);
    return {m_cpu_base + m_write_pos, m_write_pos};
  }

  // The mapping is persistent and coherent, so there is nothing to flush or unmap here.
  void Unmap(u32 used) override { m_write_pos += used; }
};

class PinnedMemory final : public StreamBuffer
{
public:
  PinnedMemory(u32 target, u32 size)
      : StreamBuffer(Kind::PinnedMemory, target, size),
        m_pinned_size(Common::AlignUp(m_size, kPinnedAlignment))
  {
    m_cpu_base = static_cast<u8*>(Common::AllocateAlignedMemory(m_pinned_size, kPinnedAlignment));
    glBindBuffer(kExternalVirtualMemoryBufferAMD, m_buffer);
    // On this target GL uses the given memory itself as the buffer's store instead of copying it,
    // so the memory must outlive the GPU's use of it.
    glBufferData(kExternalVirtualMemoryBufferAMD, m_pinned_size, m_cpu_base, GL_STREAM_COPY);
    glBindBuffer(kExternalVirtualMemoryBufferAMD, 0);
    glBindBuffer(m_gl_target, m_buffer);
  }
  ~PinnedMemory() override
  {
    DeleteFences();
    glBindBuffer(m_gl_target, 0);
    // The GPU may still read the client memory that is about to be freed.
    glFinish();
    Common::FreeAlignedMemory(m_cpu_base);
  }

  std::pair<u8*, u32> Map(u32 size) override
  {
    if (!Fits(size))
      return Refused(size, m_size);
    AllocMemory(size);
    return {m_cpu_base + m_write_pos, m_write_pos};
  }

  void Unmap(u32 used) override { m_write_pos += used; }

private:
  const u32 m_pinned_size;
};

// The two copying kinds keep the piece in a CPU array and hand it to GL at Unmap; every piece
// starts at offset 0.
class BufferSubData final : public StreamBuffer
{
public:
  BufferSubData(u32 target, u32 size)
      : StreamBuffer(Kind::BufferSubData, target, size), m_copy(m_size)
  {
    glBindBuffer(m_gl_target, m_buffer);
    glBufferData(m_gl_target, size, nullptr, GL_STATIC_DRAW);
    m_cpu_base = m_copy.data();
  }

  std::pair<u8*, u32> Map(u32 size) override
  {
    if (!Fits(size))
      return Refused(size, m_size);
    return {m_cpu_base, 0};
  }

  void Unmap(u32 used) override { glBufferSubData(m_gl_target, 0, used, m_cpu_base); }

private:
  std::vector<u8> m_copy;
};

class BufferData final : public StreamBuffer
{
public:
  BufferData(u32 target, u32 size) : StreamBuffer(Kind::BufferData, target, size), m_copy(m_size)
  {
    glBindBuffer(m_gl_target, m_buffer);
    m_cpu_base = m_copy.data();
  }

  std::pair<u8*, u32> Map(u32 size) override
  {
    if (!Fits(size))
      return Refused(size, m_size);
    return {m_cpu_base, 0};
  }

  // Each piece replaces the whole store, which afterwards is only as large as the bytes used.
  void Unmap(u32 used) override { glBufferData(m_gl_target, used, m_cpu_base, GL_STREAM_DRAW); }

private:
  std::vector<u8> m_copy;
};

StreamBuffer::Kind CopyingKind()
{
  return DriverDetails::HasBug(DriverDetails::BUG_BUFFER_STREAM_2)
             ? StreamBuffer::Kind::BufferData
             : StreamBuffer::Kind::BufferSubData;
}
} // namespace

// The order of the tests is the order of preference. Without base vertex, a draw cannot shift its
// indices to a piece in the middle of the buffer, so a kind whose pieces start at 0 is needed.
// Without sync objects, orphaning is the mapping kind that needs no fences. The vertex and index
// bugs rule out buffer storage for their own target only.
StreamBuffer::Kind StreamBuffer::ChooseKind(u32 target)
{
  using DriverDetails::HasBug;
  if (!g_ogl_config.bSupportsBaseVertex)
    return CopyingKind();
  if (!g_ogl_config.bSupportsSync)
    return Kind::MapAndOrphan;
  if (g_ogl_config.bSupportsPinnedMemory && !HasBug(DriverDetails::BUG_BUFFER_STREAM_1))
    return Kind::PinnedMemory;
  if (g_ogl_config.bSupportsBufferStorage &&
      !(HasBug(DriverDetails::BUG_BUFFER_STREAM_VERTEX) && target == GL_ARRAY_BUFFER) &&
      !(HasBug(DriverDetails::BUG_BUFFER_STREAM_INDEX) && target == GL_ELEMENT_ARRAY_BUFFER))
  {
    return Kind::BufferStorage;
  }
  if (HasBug(DriverDetails::BUG_BUFFER_STREAM_3))
    return CopyingKind();
  return Kind::MapAndSync;
}

std::unique_ptr<StreamBuffer> StreamBuffer::Create(u32 target, u32 size)
{
  return Create(ChooseKind(target), target, size);
}

std::unique_ptr<StreamBuffer> StreamBuffer::Create(Kind kind, u32 target, u32 size)
{
  switch (kind)
  {
  case Kind::PinnedMemory:
    return std::make_unique<PinnedMemory>(target, size);
  case Kind::BufferStorage:
    return std::make_unique<BufferStorage>(target, size);
  case Kind::MapAndSync:
  case Kind::MapAndOrphan:
    return std::make_unique<MappedRange>(kind, target, size);
  case Kind::BufferSubData:
    return std::make_unique<BufferSubData>(target, size);
  case Kind::BufferData:
    return std::make_unique<BufferData>(target, size);
  }
  return nullptr;
}

// The shift is the base-2 logarithm of the slot size: slots of 4096 bytes have a bit width of 13,
// which gives 12.
StreamBuffer::StreamBuffer(Kind kind, u32 target, u32 size)
    : m_buffer(GenBuffer()), m_kind(kind), m_gl_target(target), m_size(RoundSize(size)),
      m_slot_shift(static_cast<u32>(std::bit_width(m_size / kSlotCount)) - 1)
{
}

StreamBuffer::~StreamBuffer()
{
  glDeleteBuffers(1, &m_buffer);
}

// Moves the write position up first, from 100 to 128 for an alignment of 32. Clamped to the end of
// the buffer, it makes a ring kind wrap, and offset 0 suits any alignment.
std::pair<u8*, u32> StreamBuffer::Map(u32 size, u32 alignment)
{
  if (alignment != 0)
    m_write_pos = std::min(Common::AlignUp(m_write_pos, alignment), m_size);
  return Map(size);
}

// The end slot is excluded: it is the one still being filled, and a fence placed now would not
// cover later writes to it. A fence already in a slot is replaced by the newer one.
void StreamBuffer::PlaceFences(u32 first_slot, u32 end_slot)
{
  for (u32 slot = first_slot; slot < end_slot && slot < kSlotCount; ++slot)
  {
    if (m_slot_fences[slot])
      glDeleteSync(m_slot_fences[slot]);
    m_slot_fences[slot] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  }
}

// Unlike in PlaceFences, the last slot is included, because the piece reaches into it.
void StreamBuffer::WaitAndDeleteFences(u32 first_slot, u32 last_slot)
{
  for (u32 slot = first_slot; slot <= last_slot && slot < kSlotCount; ++slot)
  {
    if (!m_slot_fences[slot])
      continue;
    // The flush bit submits the fence if it is still queued; otherwise the wait might never end.
    glClientWaitSync(m_slot_fences[slot], GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    glDeleteSync(m_slot_fences[slot]);
    m_slot_fences[slot] = nullptr;
  }
}

void StreamBuffer::AllocMemory(u32 size)
{
  // Fence what was written since the last mapping, then wait for the slots the piece reaches.
  PlaceFences(Slot(m_fenced_pos), Slot(m_write_pos));
  m_fenced_pos = m_write_pos;

  // The slot that holds the free position was already waited for, so waiting starts at the next
  // one.
  WaitAndDeleteFences(Slot(m_free_pos) + 1, Slot(m_write_pos + size));
  // Never moves back within a lap. If 1000 bytes are mapped at 0 but only 100 used, a following
  // piece of 200 ends at 300, still inside the range already waited for.
  m_free_pos = std::max(m_free_pos, m_write_pos + size);

  if (m_write_pos + size < m_size)
    return;

  // The piece does not fit before the end: fence the rest of the lap and start again at 0.
  PlaceFences(Slot(m_fenced_pos), kSlotCount);
  m_write_pos = 0;
  m_fenced_pos = 0;
  // These slots hold fences from the lap that just ended, so the GPU must finish with them before
  // they are overwritten.
  WaitAndDeleteFences(0, Slot(size));
  m_free_pos = size;
}

void StreamBuffer::DeleteFences()
{
  for (GLsync& fence : m_slot_fences)
  {
    if (fence)
      glDeleteSync(fence);
    fence = nullptr;
  }
}
} // namespace OGL
