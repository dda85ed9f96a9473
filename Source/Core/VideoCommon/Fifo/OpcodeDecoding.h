/*
 * Cuts big-endian FIFO bytes into commands and reports them to a callback. RunCommand works out a
 * command's length, checks that its bytes are all present, and calls the matching handler;
 * RunCommands repeats this and follows each command with OnCommand. A draw's length comes from the
 * callback's GetVertexSize, so CP loads have to take effect in OnCP before the next command is
 * measured. A stop before the end leaves a partial command, which the caller has to present again
 * from its first byte once more data is there.
 */
#pragma once

#include <cstring>

#include "Common/Assert.h"
#include "Common/CommonTypes.h"
#include "Common/Swap.h"

struct CPState;
namespace VideoCommon
{
class ConsoleServices;
}

namespace OpcodeDecoder
{
enum class Opcode : u8
{
  GX_NOP = 0x00,
  GX_LOAD_CP_REG = 0x08,
  GX_LOAD_XF_REG = 0x10,
  GX_LOAD_INDX_A = 0x20,
  GX_LOAD_INDX_B = 0x28,
  GX_LOAD_INDX_C = 0x30,
  GX_LOAD_INDX_D = 0x38,
  GX_CMD_CALL_DL = 0x40,
  GX_CMD_UNKNOWN_METRICS = 0x44,
  GX_CMD_INVL_VC = 0x48,
  GX_LOAD_BP_REG = 0x61,
  // Bits 3 to 5 of these opcodes hold the Primitive and bits 0 to 2 the vertex format: 0x91 is
  // GX_DRAW_TRIANGLES with format 1.
  GX_PRIMITIVE_START = 0x80,
  GX_PRIMITIVE_END = 0xBF,
};

enum class Primitive : u8
{
  GX_DRAW_QUADS = 0,
  GX_DRAW_QUADS_2 = 1,
  GX_DRAW_TRIANGLES = 2,
  GX_DRAW_TRIANGLE_STRIP = 3,
  GX_DRAW_TRIANGLE_FAN = 4,
  GX_DRAW_LINES = 5,
  GX_DRAW_LINE_STRIP = 6,
  GX_DRAW_POINTS = 7,
};

// What the decoder reports for each command. The two built-in passes (GPU and preprocess)
// override every handler without virtual calls; recorders and analysers use the virtual ones.
class Callback
{
public:
  virtual ~Callback() = default;
  // `count` is 1 to 16 words, and `data` is still big-endian.
  virtual void OnXF(u16 address, u8 count, const u8* data) = 0;
  virtual void OnCP(u8 command, u32 value) = 0;
  virtual void OnBP(u8 command, u32 value) = 0;
  virtual void OnIndexedLoad(u32 array, u32 index, u16 address, u8 size) = 0;
  virtual void OnPrimitiveCommand(Primitive primitive, u8 vat, u32 vertex_size, u16 num_vertices,
                                  const u8* vertex_data) = 0;
  virtual void OnDisplayList(u32 address, u32 size) = 0;
  virtual void OnNop(u32 count) = 0;
  virtual void OnUnknown(u8 opcode, const u8* data) = 0;
  virtual void OnCommand(const u8* data, u32 size) = 0;
  virtual CPState& GetCPState() = 0;
  virtual u32 GetVertexSize(u8 vat) = 0;
};

namespace Detail
{
inline u16 Read16(const u8* data)
{
  // Copied with memcpy because operands may sit at any alignment.
  u16 value;
  std::memcpy(&value, data, sizeof(value));
  return Common::swap16(value);
}

inline u32 Read32(const u8* data)
{
  u32 value;
  std::memcpy(&value, data, sizeof(value));
  return Common::swap32(value);
}
} // namespace Detail

// Decodes the command at data; its size, or 0 when the available bytes do not hold all of it
// (then no handler runs).
template <typename T> u32 RunCommand(const u8* data, u32 available, T& callback)
{
  if (available == 0)
    return 0;

  const u8 cmd = data[0];
  if (cmd == static_cast<u8>(Opcode::GX_NOP))
  {
    // A run of zero bytes is one command; a run cut by the end of the data simply continues as
    // another on the next call.
    u32 count = 1;
    while (count < available && data[count] == 0)
      ++count;
    callback.OnNop(count);
    return count;
  }
  if (cmd == static_cast<u8>(Opcode::GX_LOAD_CP_REG))
  {
    if (available < 6)
      return 0;
    callback.OnCP(data[1], Detail::Read32(data + 2));
    return 6;
  }
  if (cmd == static_cast<u8>(Opcode::GX_LOAD_XF_REG))
  {
    if (available < 5)
      return 0;
    const u32 cmd2 = Detail::Read32(data + 1);
    const u32 count_field = cmd2 >> 16;
    ASSERT_MSG(VIDEO, count_field < 16, "cmd2 = 0x{:08X}", cmd2);
    // cmd2 holds the word count less one above the address: 0x00031000 gives 4 words at 0x1000,
    // and a size of 21 bytes.
    const u32 count = (count_field & 0xF) + 1;
    const u32 size = 5 + 4 * count;
    if (available < size)
      return 0;
    callback.OnXF(static_cast<u16>(cmd2 & 0xFFFF), static_cast<u8>(count), data + 5);
    return size;
  }
  if (cmd == static_cast<u8>(Opcode::GX_LOAD_INDX_A) ||
      cmd == static_cast<u8>(Opcode::GX_LOAD_INDX_B) ||
      cmd == static_cast<u8>(Opcode::GX_LOAD_INDX_C) ||
      cmd == static_cast<u8>(Opcode::GX_LOAD_INDX_D))
  {
    if (available < 5)
      return 0;
    const u16 index = Detail::Read16(data + 1);
    const u16 word = Detail::Read16(data + 3);
    // Opcodes 0x20 to 0x38 map to arrays 12 to 15. A `word` of 0xB400 means 12 words at XF address
    // 0x400.
    callback.OnIndexedLoad(cmd / 8 + 8, index, word & 0xFFF, static_cast<u8>((word >> 12) + 1));
    return 5;
  }
  if (cmd == static_cast<u8>(Opcode::GX_CMD_CALL_DL))
  {
    if (available < 9)
      return 0;
    // Address and size are rounded down to multiples of 32: a size of 0x47 becomes 0x40.
    callback.OnDisplayList(Detail::Read32(data + 1) & ~31u, Detail::Read32(data + 5) & ~31u);
    return 9;
  }
  if (cmd == static_cast<u8>(Opcode::GX_LOAD_BP_REG))
  {
    if (available < 5)
      return 0;
    // The read starts at the register byte, data[1], so the mask drops it and leaves the 24-bit
    // value.
    callback.OnBP(data[1], Detail::Read32(data + 1) & 0xFFFFFF);
    return 5;
  }
  if (cmd >= static_cast<u8>(Opcode::GX_PRIMITIVE_START) &&
      cmd <= static_cast<u8>(Opcode::GX_PRIMITIVE_END))
  {
    if (available < 3)
      return 0;
    const u8 vat = cmd & 7;
    const u32 vertex_size = callback.GetVertexSize(vat);
    const u16 num_vertices = Detail::Read16(data + 1);
    // Computed in 64 bits so that a large product cannot wrap to a small size and pass the check
    // below. Four 12-byte vertices make 51 bytes.
    const u64 size = 3 + u64{num_vertices} * vertex_size;
    if (available < size)
      return 0;
    callback.OnPrimitiveCommand(static_cast<Primitive>((cmd >> 3) & 7), vat, vertex_size,
                                num_vertices, data + 3);
    return static_cast<u32>(size);
  }
  // The length of an unknown command cannot be told, so decoding resumes at the very next byte.
  callback.OnUnknown(cmd, data);
  return 1;
}

// Decodes complete commands of [start, end) with the callback; returns where it stopped.
template <typename T> const u8* RunCommands(const u8* start, const u8* end, T& callback)
{
  const u8* data = start;
  while (data < end)
  {
    const u32 size = RunCommand(data, static_cast<u32>(end - data), callback);
    if (size == 0)
      break;
    callback.OnCommand(data, size);
    data += size;
  }
  return data;
}

// The GPU pass over FIFO data; the cycle estimate goes to *cycles when asked.
const u8* RunFifo(VideoCommon::ConsoleServices& console, const u8* start, const u8* end,
                  u32* cycles);
// The preprocess pass of deterministic GPU mode.
const u8* RunPreprocess(VideoCommon::ConsoleServices& console, const u8* start, const u8* end,
                        u32* cycles);
} // namespace OpcodeDecoder
