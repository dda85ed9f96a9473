#include "VideoBackends/OGL/OGLStreamBuffer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Common/GL/GLExtensions/GLExtensions.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/GL/GLTestContext.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoCommon/Backend/DriverDetails.h"

namespace
{
using OGL::StreamBuffer;
using Kind = StreamBuffer::Kind;

struct KindCase
{
  const char* name;
  Kind kind;
  const char* requires_extension;
};

constexpr KindCase kKinds[] = {
    {"PinnedMemory", Kind::PinnedMemory, "GL_AMD_pinned_memory"},
    {"BufferStorage", Kind::BufferStorage, "GL_ARB_buffer_storage"},
    {"MapAndSync", Kind::MapAndSync, "GL_ARB_sync"},
    {"MapAndOrphan", Kind::MapAndOrphan, nullptr},
    {"BufferSubData", Kind::BufferSubData, nullptr},
    {"BufferData", Kind::BufferData, nullptr},
};

// The kinds that hand out pieces at a moving offset; the copying kinds always give offset 0.
bool Moves(Kind kind)
{
  return kind != Kind::BufferSubData && kind != Kind::BufferData;
}

std::vector<u8> ReadBuffer(GLuint buffer, u32 offset, u32 size)
{
  std::vector<u8> bytes(size);
  glBindBuffer(GL_COPY_READ_BUFFER, buffer);
  glGetBufferSubData(GL_COPY_READ_BUFFER, offset, size, bytes.data());
  glBindBuffer(GL_COPY_READ_BUFFER, 0);
  return bytes;
}

class OGLStreamBufferTest : public GLTest
{
};
} // namespace

TEST(OGLStreamBufferKinds, ChoiceFollowsTheDriver)
{
  // Without known driver bugs only the capabilities decide.
  DriverDetails::Init(DriverDetails::API_OPENGL, DriverDetails::VENDOR_UNKNOWN,
                      DriverDetails::DRIVER_UNKNOWN, -1.0, DriverDetails::FAMILY_UNKNOWN, "");
  struct Case
  {
    bool base_vertex, sync, pinned, storage;
    Kind expected;
  };
  const Case cases[] = {
      {false, true, true, true, Kind::BufferSubData},
      {true, false, true, true, Kind::MapAndOrphan},
      {true, true, true, true, Kind::PinnedMemory},
      {true, true, false, true, Kind::BufferStorage},
      {true, true, false, false, Kind::MapAndSync},
  };
  const auto saved = OGL::g_ogl_config;
  for (const Case& c : cases)
  {
    OGL::g_ogl_config.bSupportsBaseVertex = c.base_vertex;
    OGL::g_ogl_config.bSupportsSync = c.sync;
    OGL::g_ogl_config.bSupportsPinnedMemory = c.pinned;
    OGL::g_ogl_config.bSupportsBufferStorage = c.storage;
    EXPECT_EQ(StreamBuffer::ChooseKind(GL_ARRAY_BUFFER), c.expected)
        << c.base_vertex << c.sync << c.pinned << c.storage;
  }
  OGL::g_ogl_config = saved;
}

TEST_F(OGLStreamBufferTest, SizeIsRoundedToAPowerOfTwo)
{
  const auto buffer = StreamBuffer::Create(Kind::BufferData, GL_ARRAY_BUFFER, 0x3000000);
  EXPECT_EQ(buffer->GetSize(), 0x4000000u);
  const auto small = StreamBuffer::Create(Kind::BufferData, GL_ARRAY_BUFFER, 4096);
  EXPECT_EQ(small->GetSize(), 4096u);
}

// Streams pieces of assorted sizes and alignments through a small buffer, several times around.
// Each piece is read back right after Unmap, and copied by the GPU into a history buffer that is
// read only at the end: a piece overwritten before the GPU copied it shows there.
TEST_F(OGLStreamBufferTest, EveryKindStreamsExactlyAcrossWraps)
{
  constexpr u32 kSize = 4096;
  struct Piece
  {
    u32 size;
    u32 alignment;
  };
  const Piece pieces[] = {{100, 0},  {1000, 16}, {7, 4},    {1024, 256}, {2000, 0}, {333, 32},
                          {4000, 0}, {1, 0},     {512, 64}, {1536, 0},   {3000, 4}};

  for (const KindCase& kind : kKinds)
  {
    SCOPED_TRACE(kind.name);
    if (kind.requires_extension && !GLExtensions::Supports(kind.requires_extension))
    {
      std::printf("%s: skipped, the driver lacks %s\n", kind.name, kind.requires_extension);
      continue;
    }
    const auto buffer = StreamBuffer::Create(kind.kind, GL_ARRAY_BUFFER, kSize);
    ASSERT_EQ(buffer->GetKind(), kind.kind);

    // One row of an 8-bit texture per piece, uploaded by the GPU from the stream buffer.
    constexpr u32 kRows = 3 * std::size(pieces);
    std::vector<std::vector<u8>> expected_history;
    GLuint history = 0;
    glGenTextures(1, &history);
    glBindTexture(GL_TEXTURE_2D, history);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_R8, kSize, kRows);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);

    u32 wraps = 0;
    u32 last_offset = 0;
    u8 seed = 1;
    for (int round = 0; round < 3; ++round)
    {
      for (const Piece& piece : pieces)
      {
        const auto [pointer, offset] = buffer->Map(piece.size, piece.alignment);
        ASSERT_NE(pointer, nullptr);
        if (Moves(kind.kind) && piece.alignment != 0)
        {
          EXPECT_EQ(offset % piece.alignment, 0u);
        }
        if (!Moves(kind.kind))
        {
          EXPECT_EQ(offset, 0u);
        }
        EXPECT_LE(offset + piece.size, buffer->GetSize());
        if (offset < last_offset)
          ++wraps;
        last_offset = offset;

        // Write one byte fewer than mapped where possible: Unmap takes what was used.
        const u32 used = piece.size > 1 ? piece.size - 1 : piece.size;
        std::vector<u8> data(used);
        for (u8& byte : data)
          byte = seed = static_cast<u8>(seed * 37 + 11);
        std::memcpy(pointer, data.data(), used);
        buffer->Unmap(used);

        EXPECT_EQ(ReadBuffer(buffer->m_buffer, offset, used), data);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer->m_buffer);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(expected_history.size()), used, 1,
                        GL_RED, GL_UNSIGNED_BYTE, reinterpret_cast<void*>(std::uintptr_t{offset}));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        expected_history.push_back(std::move(data));
      }
    }
    if (Moves(kind.kind))
    {
      EXPECT_GE(wraps, 3u);
    }
    std::vector<u8> history_bytes(kSize * kRows);
    glBindTexture(GL_TEXTURE_2D, history);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, history_bytes.data());
    for (std::size_t row = 0; row < expected_history.size(); ++row)
    {
      EXPECT_EQ(std::vector<u8>(history_bytes.begin() + row * kSize,
                                history_bytes.begin() + row * kSize + expected_history[row].size()),
                expected_history[row])
          << "piece " << row;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &history);
    m_gl->ExpectNoErrors();
  }
}

// The wrap test is "greater or equal": a piece that would end exactly at the end starts at 0.
TEST_F(OGLStreamBufferTest, PieceEndingAtTheEndWraps)
{
  for (const Kind kind : {Kind::MapAndSync, Kind::MapAndOrphan, Kind::BufferStorage})
  {
    if (kind == Kind::BufferStorage && !GLExtensions::Supports("GL_ARB_buffer_storage"))
      continue;
    const auto buffer = StreamBuffer::Create(kind, GL_ARRAY_BUFFER, 4096);
    for (const u32 expected : {0u, 1024u, 2048u, 0u})
    {
      const auto [pointer, offset] = buffer->Map(1024);
      EXPECT_EQ(offset, expected) << static_cast<int>(kind);
      buffer->Unmap(1024);
    }
  }
}

TEST_F(OGLStreamBufferTest, PieceOfTheWholeSizeIsRefused)
{
  AlertRecorder alerts;
  for (const KindCase& kind : kKinds)
  {
    if (kind.requires_extension && !GLExtensions::Supports(kind.requires_extension))
      continue;
    const auto buffer = StreamBuffer::Create(kind.kind, GL_ARRAY_BUFFER, 4096);
    const auto [pointer, offset] = buffer->Map(4096);
    EXPECT_EQ(pointer, nullptr) << kind.name;
    EXPECT_TRUE(alerts.Saw("does not fit")) << kind.name;
    alerts.clear();
    // The buffer still works afterwards.
    const auto [next, next_offset] = buffer->Map(16);
    EXPECT_NE(next, nullptr) << kind.name;
    buffer->Unmap(16);
  }
}
