#pragma once

#include <array>
#include <memory>
#include <utility>

#include "Common/CommonTypes.h"
#include "Common/GL/GLUtil.h"

namespace OGL
{
// A GL buffer that the CPU fills piece by piece while the GPU reads the pieces written before.
// Map and Unmap alternate strictly; the offset that Map returns is where the piece lies in the
// GL buffer.
class StreamBuffer
{
public:
  // The ways of streaming, in the order Create prefers them.
  enum class Kind
  {
    PinnedMemory,
    BufferStorage,
    MapAndSync,
    MapAndOrphan,
    BufferSubData,
    BufferData,
  };

  // The kind the driver's capabilities and known bugs allow for the target.
  static Kind ChooseKind(u32 target);
  static std::unique_ptr<StreamBuffer> Create(u32 target, u32 size);
  static std::unique_ptr<StreamBuffer> Create(Kind kind, u32 target, u32 size);

  virtual ~StreamBuffer();

  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;

  // A writable piece of `size` bytes and its offset in the buffer. A piece of the buffer's whole
  // size or more cannot be handed out: that gives a null pointer.
  virtual std::pair<u8*, u32> Map(u32 size) = 0;
  // `used` bytes of the piece were written; they are visible to the GL commands that follow.
  virtual void Unmap(u32 used) = 0;
  // The same after rounding the write position up to a multiple of `alignment` (0: none).
  std::pair<u8*, u32> Map(u32 size, u32 alignment);

  u32 GetSize() const { return m_size; }
  u32 GetTarget() const { return m_gl_target; }
  u32 GetCurrentOffset() const { return m_write_pos; }
  Kind GetKind() const { return m_kind; }

  static constexpr u32 kSlotCount = 16;

  // The GL name, for binding ranges.
  const u32 m_buffer;

protected:
  StreamBuffer(Kind kind, u32 target, u32 size);

  u32 Slot(u32 pos) const { return pos >> m_slot_shift; }
  // The fenced kinds: waits until the piece at the write position (after a wrap, at 0) is free.
  void AllocMemory(u32 size);
  void DeleteFences();
  bool Fits(u32 size) const { return size < m_size; }

  const Kind m_kind;
  const u32 m_gl_target;
  const u32 m_size;
  const u32 m_slot_shift;

  u32 m_write_pos = 0;
  u32 m_fenced_pos = 0;
  u32 m_free_pos = 0;
  u8* m_cpu_base = nullptr;

private:
  void PlaceFences(u32 first_slot, u32 end_slot);
  void WaitAndDeleteFences(u32 first_slot, u32 last_slot);

  std::array<GLsync, kSlotCount> m_slot_fences{};
};

} // namespace OGL
