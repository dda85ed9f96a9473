/*
 * Exercises the OpenGL texture, staging texture and framebuffer code on a live context and
 * compares what comes back with bytes worked out on the CPU. Texels from a seeded generator go in
 * through an upload staging texture or a direct load, and come out through a readback staging
 * texture, a compressed-image query or a framebuffer. Several tests overwrite capability flags in
 * the global configuration before they create their objects, so that both GL paths are taken on
 * one driver. Many end by asking the fixture for GL errors, so a test that provokes one has to
 * drain it. The format table at the end is tested without a context.
 */
#include "VideoBackends/OGL/OGLTexture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/GL/GLContext.h"
#include "Common/GL/GLExtensions/GLExtensions.h"
#include "Common/GL/GLUtil.h"
#include "Common/Host/WindowSystemInfo.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/GL/GLTestContext.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoBackends/OGL/OGLDeviceFixture.h"
#include "VideoBackends/OGL/OGLGfx.h"
#include "VideoCommon/Assets/CustomTextureData.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace
{
using OGL::OGLFramebuffer;
using OGL::OGLStagingTexture;
using OGL::OGLTexture;
using Format = AbstractTextureFormat;

// The parameter order is not that of the constructor: flags and layers come first, so a caller
// that needs only a format or a flag can stop early. The defaults give one layer, one level and
// one sample of a 2D array.
TextureConfig Config(u32 width, u32 height, Format format, u32 flags = 0, u32 layers = 1,
                     AbstractTextureType type = AbstractTextureType::Texture_2DArray,
                     u32 levels = 1, u32 samples = 1)
{
  return TextureConfig(width, height, levels, layers, samples, format, flags, type);
}

// Right and bottom are exclusive: Rect(1, 1, 4, 3) covers three texels by two.
Rectangle Rect(int left, int top, int right, int bottom)
{
  return Rectangle{left, top, right, bottom};
}

// Texels that every format keeps exactly: floats inside [0, 1] for the depth formats, finite
// halves and floats, and for the packed depth-stencil formats only the bits that exist.
std::vector<u8> Texels(Format format, u32 count, u32 seed)
{
  // The caller picks the seed, so equal seeds repeat the same texels. Two images that a test must
  // tell apart need different seeds.
  std::mt19937 random(seed);
  const u32 size = AbstractTexture::GetTexelSizeForFormat(format);
  // The count is widened before the multiplication, so the byte total is not computed in 32 bits.
  std::vector<u8> bytes(std::size_t{count} * size);
  for (u32 i = 0; i < count; ++i)
  {
    u8* texel = bytes.data() + std::size_t{i} * size;
    switch (format)
    {
    case Format::RGBA16F:
      for (int c = 0; c < 4; ++c)
      {
        // Sign, an exponent below 31 and any mantissa.
        const u16 half = static_cast<u16>((random() & 0x83FF) | ((random() % 31) << 10));
        // Exponent 31 would encode an infinity or a NaN, whose bits need not survive a trip
        // through the driver. The largest exponent drawn is 30, so the highest pattern is 0x83FF |
        // 0x7800 = 0xFBFF, which is still finite.
        std::memcpy(texel + 2 * c, &half, 2);
      }
      break;
    case Format::R32F:
    {
      // The 32-bit draw is scaled to less than 4194304 and then shifted, so values run from
      // -1000000 to roughly 3194304. Both signs occur, and values well outside [0, 1] show any
      // clamping.
      const float value = static_cast<float>(random()) / 1024.0f - 1e6f;
      std::memcpy(texel, &value, 4);
      break;
    }
    case Format::D32F:
    case Format::D32F_S8:
    {
      // The remainder has 16 bits and the divisor is a power of two, so the quotient is exact in a
      // float and stays below 1. A remainder of 32768 gives 0.5.
      const float value = static_cast<float>(random() % 65536) / 65536.0f;
      std::memcpy(texel, &value, 4);
      if (format == Format::D32F_S8)
      {
        // The stencil value is written as a whole 32-bit word, which leaves the 24 bits above it
        // zero. That matches what MaskUnusedBits does to texels read back.
        const u32 stencil = random() & 0xFF;
        std::memcpy(texel + 4, &stencil, 4);
      }
      break;
    }
    // The other formats in the table below use every bit of a texel for an integer or normalised
    // channel, so any byte pattern is a valid value.
    default:
      for (u32 b = 0; b < size; ++b)
        texel[b] = static_cast<u8>(random());
      break;
    }
  }
  return bytes;
}

struct FormatCase
{
  const char* name;
  Format format;
};

// Block formats are absent because their data is counted in 4x4 blocks, not texels;
// CompressedFormatsKeepTheirBlocks handles them.
constexpr FormatCase kUncompressedFormats[] = {
    {"RGBA8", Format::RGBA8},     {"BGRA8", Format::BGRA8}, {"RGB10_A2", Format::RGB10_A2},
    {"RGBA16F", Format::RGBA16F}, {"R16", Format::R16},     {"D16", Format::D16},
    {"D24_S8", Format::D24_S8},   {"R32F", Format::R32F},   {"D32F", Format::D32F},
    {"D32F_S8", Format::D32F_S8},
};

// The textures' copies borrow the device's scratch framebuffers.
class OGLTextureTest : public OGLDeviceTest
{
protected:
  void SetUp() override
  {
    OGLDeviceTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so the failure has to
    // be looked for here before any GL call is made.
    if (HasFatalFailure())
      return;
    // GL starts with an alignment of 4, which pads rows. Three R16 texels take 6 bytes and would
    // be read as 8; with 1, client rows are packed tightly.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
  }

  // The whole texture through a readback staging texture.
  static std::vector<u8> ReadBack(const OGLTexture& texture, u32 layer = 0)
  {
    // The configuration describes one layer and one level whatever the texture has, so the result
    // holds just the layer asked for, at level 0.
    const TextureConfig config =
        Config(texture.GetWidth(), texture.GetHeight(), texture.GetFormat());
    const auto staging = OGLStagingTexture::Create(StagingTextureType::Readback, config);
    staging->CopyFromTexture(&texture, config.GetRect(), layer, 0, config.GetRect());
    // The copy counts as outstanding until Flush, so this has to come before the texels are read.
    staging->Flush();
    std::vector<u8> bytes(std::size_t{config.GetStride()} * config.height);
    staging->ReadTexels(config.GetRect(), bytes.data(), config.GetStride());
    return bytes;
  }

  // Writes the texels into staging memory first and then copies them to level 0 of the given
  // layer. The vector must hold stride times height bytes, since its size is not checked here.
  static void Upload(OGLTexture& texture, const std::vector<u8>& texels, u32 layer = 0)
  {
    const TextureConfig config =
        Config(texture.GetWidth(), texture.GetHeight(), texture.GetFormat());
    const auto staging = OGLStagingTexture::Create(StagingTextureType::Upload, config);
    staging->WriteTexels(config.GetRect(), texels.data(), config.GetStride());
    staging->CopyToTexture(config.GetRect(), &texture, config.GetRect(), layer, 0);
    staging->Flush();
  }
};

// The 24 bits after a D32F_S8 texel's stencil byte do not exist.
void MaskUnusedBits(Format format, std::vector<u8>& bytes)
{
  // Other formats pass through unchanged, so callers can apply this to any format without a test
  // of their own.
  if (format != Format::D32F_S8)
    return;
  // A texel is 8 bytes: four of depth, one of stencil, three unused. For the second texel i is 8,
  // and bytes 13 to 15 are cleared. GL does not define those bits on a read, so comparing them
  // could fail by chance.
  for (std::size_t i = 0; i < bytes.size(); i += 8)
    std::memset(&bytes[i + 5], 0, 3);
}
} // namespace

// Each format makes two trips in each mapping mode: a whole image up and back, then a small
// rectangle up and back at different offsets. Both go to layer 1 of a two-layer texture, so a copy
// that ignored its layer argument would not pass for a correct one.
TEST_F(OGLTextureTest, EveryFormatRoundTripsThroughStagingTextures)
{
  // Asked before the loop overwrites the buffer storage flag, so the answer cannot come from a
  // value this test has forced.
  const bool persistent_possible = OGLStagingTexture::UsePersistentMapping();
  for (const bool persistent : {true, false})
  {
    if (persistent && !persistent_possible)
    {
      std::printf("persistent staging textures: skipped, the driver cannot map persistently\n");
      continue;
    }
    // Must be set before the staging textures are created, as the mode each one reports is
    // expected to follow this flag.
    OGL::g_ogl_config.bSupportsBufferStorage = persistent;
    for (const FormatCase& c : kUncompressedFormats)
    {
      SCOPED_TRACE(fmt::format("{} {}", c.name, persistent ? "persistent" : "mapped"));
      const TextureConfig config = Config(8, 5, c.format, AbstractTextureFlag_RenderTarget, 2);
      OGLTexture texture(config, c.name);
      // The staging side has a single layer and no flags; it shares only size and format with the
      // texture, and the copy calls name the layer.
      const TextureConfig flat = Config(8, 5, c.format);
      const u32 stride = flat.GetStride();

      std::vector<u8> texels = Texels(c.format, 8 * 5, 7);
      const auto upload = OGLStagingTexture::Create(StagingTextureType::Upload, flat);
      EXPECT_EQ(upload->IsPersistent(), persistent);
      // Mapping by hand before the write is optional: the Upload helper writes without it, so both
      // ways are covered.
      ASSERT_TRUE(upload->Map());
      upload->WriteTexels(flat.GetRect(), texels.data(), stride);
      upload->CopyToTexture(flat.GetRect(), &texture, flat.GetRect(), 1, 0);
      // The copy is what makes a flush necessary, and Flush is what settles it; both changes of
      // the flag are checked.
      EXPECT_TRUE(upload->NeedsFlush());
      upload->Flush();
      EXPECT_FALSE(upload->NeedsFlush());

      // A mutable staging texture reads back, with the read-back rows in place.
      const auto readback = OGLStagingTexture::Create(StagingTextureType::Mutable, flat);
      readback->CopyFromTexture(&texture, flat.GetRect(), 1, 0, flat.GetRect());
      readback->Flush();
      std::vector<u8> out(texels.size());
      readback->ReadTexels(flat.GetRect(), out.data(), stride);
      // Both sides are masked, since the texels sent and the texels returned may differ in bits
      // the format does not have.
      MaskUnusedBits(c.format, texels);
      MaskUnusedBits(c.format, out);
      EXPECT_EQ(out, texels);

      // A sub-rectangle from (1, 1) of the staging texture lands at (4, 2) of layer 1.
      std::vector<u8> patch = Texels(c.format, 8 * 5, 99);
      // The first copy has been flushed, so overwriting the staging memory here cannot change what
      // that copy delivered.
      upload->WriteTexels(flat.GetRect(), patch.data(), stride);
      upload->CopyToTexture(Rect(1, 1, 4, 3), &texture, Rect(4, 2, 7, 4), 1, 0);
      upload->Flush();
      const u32 texel = AbstractTexture::GetTexelSizeForFormat(c.format);
      // Starts from the first image, already masked, and overlays the patch. Texels outside the
      // patch therefore keep their old values in the expectation.
      std::vector<u8> expected = texels;
      MaskUnusedBits(c.format, patch);
      for (u32 y = 0; y < 2; ++y)
      {
        // For RGBA8 the stride is 32. Row 0 goes to byte 2 * 32 + 4 * 4 = 80 from byte 1 * 32 + 4
        // = 36, and 12 bytes are copied.
        std::memcpy(&expected[(2 + y) * stride + 4 * texel], &patch[(1 + y) * stride + 1 * texel],
                    3 * texel);
      }
      // Read back into an offset rectangle of a readback texture: only it changes.
      const auto part = OGLStagingTexture::Create(StagingTextureType::Readback, flat);
      part->CopyFromTexture(&texture, Rect(4, 2, 7, 4), 1, 0, Rect(0, 3, 3, 5));
      part->Flush();
      std::vector<u8> part_out(std::size_t{3} * texel * 2);
      // The output stride is that of the rectangle, three texels, not the eight of the staging
      // texture, so the two rows land back to back in the buffer.
      part->ReadTexels(Rect(0, 3, 3, 5), part_out.data(), 3 * texel);
      MaskUnusedBits(c.format, part_out);
      for (u32 y = 0; y < 2; ++y)
      {
        // Row y of the small buffer belongs to row 2 + y of the texture, starting at column 4,
        // where the patch was put.
        EXPECT_EQ(0, std::memcmp(&part_out[y * 3 * texel], &expected[(2 + y) * stride + 4 * texel],
                                 3 * texel))
            << "row " << y;
      }
      ExpectNoErrors();
    }
  }
}

TEST_F(OGLTextureTest, CompressedFormatsKeepTheirBlocks)
{
  const struct
  {
    const char* name;
    Format format;
    const char* extension;
  } cases[] = {
      {"DXT1", Format::DXT1, "GL_EXT_texture_compression_s3tc"},
      {"DXT3", Format::DXT3, "GL_EXT_texture_compression_s3tc"},
      {"DXT5", Format::DXT5, "GL_EXT_texture_compression_s3tc"},
      {"BPTC", Format::BPTC, "GL_ARB_texture_compression_bptc"},
  };
  for (const bool storage : {true, false})
  {
    // The flag is read on the texture's way to getting its storage, so it is set before the
    // constructor runs.
    OGL::g_ogl_config.bSupportsTextureStorage = storage;
    for (const auto& c : cases)
    {
      SCOPED_TRACE(fmt::format("{} {}", c.name, storage ? "storage" : "no storage"));
      // A missing extension skips just its own format, and the loop goes on with the others.
      if (!GLExtensions::Supports(c.extension))
        continue;
      OGLTexture texture(Config(16, 8, c.format), c.name);
      // For a block format this is the size of one 4x4 block. A 16x8 image is 4 by 2 blocks, so
      // DXT1 with 8-byte blocks needs 64 bytes and DXT5 with 16-byte blocks needs 128.
      const u32 block_size = AbstractTexture::GetTexelSizeForFormat(c.format);
      std::vector<u8> blocks(std::size_t{4} * 2 * block_size);
      std::mt19937 random(3);
      // Random bytes will do because nothing in this test decodes the blocks; they only have to be
      // stored and returned.
      for (u8& byte : blocks)
        byte = static_cast<u8>(random());
      // The row length is given in texels even for block data, hence 16 and not 4.
      texture.Load(0, 16, 8, 16, blocks.data(), blocks.size(), 0);

      std::vector<u8> stored(blocks.size());
      glBindTexture(GL_TEXTURE_2D_ARRAY, texture.GetGLTextureId());
      // Returns the stored blocks without decoding them, so a driver that recompressed or unpacked
      // the data would show up as a byte difference.
      glGetCompressedTexImage(GL_TEXTURE_2D_ARRAY, 0, stored.data());
      glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
      EXPECT_EQ(stored, blocks);
      ExpectNoErrors();
    }
  }
}

TEST_F(OGLTextureTest, LoadHonoursRowLengthAndRefusesShortData)
{
  OGLTexture texture(Config(4, 3, Format::RGBA8), "rows");
  // Rows of 6 texels, of which the texture takes the first 4.
  const std::vector<u8> source = Texels(Format::RGBA8, 6 * 3, 5);
  texture.Load(0, 4, 3, 6, source.data(), source.size(), 0);
  std::vector<u8> expected;
  // A source row is 6 * 4 = 24 bytes, of which 16 are kept. Row 1 therefore contributes bytes 24
  // to 39, and the 8 after them must be skipped.
  for (u32 y = 0; y < 3; ++y)
    expected.insert(expected.end(), source.begin() + y * 24, source.begin() + y * 24 + 16);
  EXPECT_EQ(ReadBack(texture), expected);
  GLint row_length = -1;
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
  // The row length is global unpack state. If Load left 6 behind, a later upload from tightly
  // packed rows would read from the wrong places.
  EXPECT_EQ(row_length, 0);

  AlertRecorder alerts;
  // Two rows of six and one of four texels are needed; one byte less is refused.
  const std::size_t needed = (2 * 6 + 4) * 4;
  const std::vector<u8> other = Texels(Format::RGBA8, 6 * 3, 6);
  texture.Load(0, 4, 3, 6, other.data(), needed - 1, 0);
  EXPECT_TRUE(alerts.Saw("too small"));
  // A refused load must leave the earlier contents alone, so the first image is still expected.
  EXPECT_EQ(ReadBack(texture), expected);

  // Emptied so that the next alert found is known to come from the next call.
  alerts.clear();
  texture.Load(1, 2, 1, 2, other.data(), other.size(), 0);
  EXPECT_TRUE(alerts.Saw("Texture only has 1 levels, can't update level 1"));
  // Clears what the refused loads may have left, both in GL's own error state and in the fixture's
  // record, so that it is not held against the test later.
  glGetError();
  m_errors.Take();
}

TEST_F(OGLTextureTest, WithoutStorageLoadDefinesTheLevel)
{
  OGL::g_ogl_config.bSupportsTextureStorage = false;
  // Three layers are configured, yet the load below names only layer 0 and the level is expected
  // to come out with a depth of 1.
  OGLTexture texture(Config(8, 4, Format::RGBA8, 0, 3), "lazy");
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D_ARRAY, texture.GetGLTextureId());
  GLint width = -1, depth = -1;
  glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH, &width);
  // GL reports a width of 0 for a level that has no image, which shows that creation alone has
  // allocated nothing here.
  EXPECT_EQ(width, 0);

  const std::vector<u8> texels = Texels(Format::RGBA8, 8 * 4, 1);
  texture.Load(0, 8, 4, 8, texels.data(), texels.size(), 0);
  // Bound again because Load may have changed what the target holds, and the queries read whatever
  // is bound.
  glBindTexture(GL_TEXTURE_2D_ARRAY, texture.GetGLTextureId());
  glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH, &depth);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(depth, 1);
  glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
  EXPECT_EQ(ReadBack(texture), texels);
}

// Each face of a cube map is its own layer, with or without immutable storage.
TEST_F(OGLTextureTest, CubeMapFacesLoadByLayer)
{
  for (const bool storage : {true, false})
  {
    SCOPED_TRACE(storage ? "storage" : "no storage");
    OGL::g_ogl_config.bSupportsTextureStorage = storage;
    OGLTexture cube(Config(4, 4, Format::RGBA8, 0, 6, AbstractTextureType::Texture_CubeMap),
                    "cube");
    EXPECT_EQ(cube.GetGLTarget(), static_cast<GLenum>(GL_TEXTURE_CUBE_MAP));
    std::vector<std::vector<u8>> faces;
    for (u32 face = 0; face < 6; ++face)
    {
      // Seeds 20 to 25 make the six faces differ, so faces stored in the wrong order would not
      // compare equal.
      faces.push_back(Texels(Format::RGBA8, 16, 20 + face));
      cube.Load(0, 4, 4, 4, faces.back().data(), faces.back().size(), face);
    }
    // Reading starts only after all six loads, which also shows that loading a later face does not
    // disturb an earlier one.
    for (u32 face = 0; face < 6; ++face)
      EXPECT_EQ(ReadBack(cube, face), faces[face]) << "face " << face;
    ExpectNoErrors();
  }
}

// Without immutable storage a render target gets every level at creation, in the call its
// target takes.
TEST_F(OGLTextureTest, WithoutStorageRenderTargetsHaveEveryLevel)
{
  OGL::g_ogl_config.bSupportsTextureStorage = false;
  for (const AbstractTextureType type :
       {AbstractTextureType::Texture_2DArray, AbstractTextureType::Texture_2D})
  {
    OGLTexture texture(Config(8, 4, Format::RGBA8, AbstractTextureFlag_RenderTarget, 1, type, 3),
                       "target");
    const GLenum target = texture.GetGLTarget();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(target, texture.GetGLTextureId());
    for (GLint level = 0; level < 3; ++level)
    {
      // Starts at 0, the value GL gives for a missing level, so a query that fails cannot pass for
      // a defined one.
      GLint width = 0;
      glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &width);
      // Each level halves the width: 8, 4 and 2.
      EXPECT_EQ(width, 8 >> level) << static_cast<int>(type);
    }
    glBindTexture(target, 0);
    ExpectNoErrors();
  }
}

TEST_F(OGLTextureTest, CopiesByImageCopyAndByBlit)
{
  for (const bool copy_image : {true, false})
  {
    SCOPED_TRACE(copy_image ? "image copy" : "blit");
    // Chooses between a direct image copy and a framebuffer blit; the result must be the same
    // either way.
    OGL::g_ogl_config.bSupportsCopyImage = copy_image;
    const TextureConfig config = Config(6, 4, Format::RGBA8, AbstractTextureFlag_RenderTarget);
    OGLTexture source(config, "source");
    OGLTexture destination(config, "destination");
    const std::vector<u8> a = Texels(Format::RGBA8, 24, 1);
    const std::vector<u8> b = Texels(Format::RGBA8, 24, 2);
    Upload(source, a);
    // The destination starts with an image of its own, so texels changed outside the copied
    // rectangle would be noticed.
    Upload(destination, b);
    destination.CopyRectangleFromTexture(&source, Rect(0, 0, 2, 2), 0, 0, Rect(3, 1, 5, 3), 0, 0);
    std::vector<u8> expected = b;
    // Row 0 goes to byte (1 * 6 + 3) * 4 = 36 and row 1 to (2 * 6 + 3) * 4 = 60, taken from bytes
    // 0 and 24 of the source, 8 bytes each.
    for (int y = 0; y < 2; ++y)
      std::memcpy(&expected[((1 + y) * 6 + 3) * 4], &a[y * 6 * 4], 2 * 4);
    EXPECT_EQ(ReadBack(destination), expected);
    ExpectNoErrors();
  }
}

TEST_F(OGLTextureTest, ResolveAveragesTheSamples)
{
  if (!OGL::g_ogl_config.bSupportsMSAA)
    GTEST_SKIP() << "no multisampled textures";
  OGLTexture multisampled(Config(4, 4, Format::RGBA8, AbstractTextureFlag_RenderTarget, 1,
                                 AbstractTextureType::Texture_2DArray, 1, 4),
                          "msaa");
  OGLTexture resolved(Config(4, 4, Format::RGBA8, AbstractTextureFlag_RenderTarget), "resolved");
  const auto framebuffer = OGLFramebuffer::Create(&multisampled, nullptr, {});
  ASSERT_NE(framebuffer, nullptr);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer->GetFBO());
  // The backend keeps the scissor test on (copies turn it on again after them).
  glDisable(GL_SCISSOR_TEST);
  // A clear gives every sample the same colour, so the average has to be that colour. Half of 255
  // is 127.5, and the tolerance of one around 128 below accepts either rounding.
  glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  resolved.ResolveFromTexture(&multisampled, Rect(0, 0, 4, 4), 0, 0);
  const std::vector<u8> out = ReadBack(resolved);
  for (std::size_t i = 0; i < out.size(); i += 4)
  {
    EXPECT_EQ(out[i], 255);
    EXPECT_NEAR(out[i + 1], 128, 1);
    EXPECT_EQ(out[i + 2], 0);
    EXPECT_EQ(out[i + 3], 255);
  }
  ExpectNoErrors();
}

TEST_F(OGLTextureTest, FramebufferAttachments)
{
  const u32 rt = AbstractTextureFlag_RenderTarget;
  OGLTexture color(Config(16, 8, Format::RGBA8, rt), "color");
  OGLTexture flat_color(Config(16, 8, Format::RGBA8, rt, 1, AbstractTextureType::Texture_2D),
                        "flat");
  OGLTexture layered(Config(16, 8, Format::RGBA8, rt, 2), "layered");
  OGLTexture depth_stencil(Config(32, 16, Format::D24_S8, rt), "depth stencil");
  OGLTexture depth(Config(16, 8, Format::D32F, rt), "depth");
  OGLTexture extra(Config(16, 8, Format::R32F, rt), "extra");

  // Leaves the framebuffer bound on purpose: the draw buffer and attachment queries that follow
  // each call read the bound framebuffer and would otherwise describe another one.
  const auto status = [](const OGLFramebuffer& framebuffer)
  {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.GetFBO());
    const GLenum result = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    return result;
  };
  // Draw buffer state belongs to the bound framebuffer, so status must have run first. The
  // GL_DRAW_BUFFERn names are consecutive, which is why an index can be added.
  const auto draw_buffer = [](GLenum index)
  {
    GLint value = -1;
    glGetIntegerv(GL_DRAW_BUFFER0 + index, &value);
    return static_cast<GLenum>(value);
  };

  // Only a depth-stencil texture: no draw buffers, its size, the stencil attachment point.
  {
    const auto framebuffer = OGLFramebuffer::Create(nullptr, &depth_stencil, {});
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(framebuffer->GetWidth(), 32u);
    EXPECT_EQ(framebuffer->GetHeight(), 16u);
    EXPECT_EQ(framebuffer->GetColorFormat(), Format::Undefined);
    EXPECT_EQ(status(*framebuffer), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    // With no colour attachment the draw buffer has to be off; a new framebuffer object would
    // otherwise name GL_COLOR_ATTACHMENT0.
    EXPECT_EQ(draw_buffer(0), static_cast<GLenum>(GL_NONE));
    GLint type = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    EXPECT_EQ(type, GL_TEXTURE);
  }
  // Colour, depth and an additional colour target.
  {
    // The additional target takes the attachment after the main colour, so it is expected in draw
    // buffer 1. Its format may differ from the main colour's.
    const auto framebuffer = OGLFramebuffer::Create(&color, &depth, {&extra});
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(status(*framebuffer), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_EQ(draw_buffer(0), static_cast<GLenum>(GL_COLOR_ATTACHMENT0));
    EXPECT_EQ(draw_buffer(1), static_cast<GLenum>(GL_COLOR_ATTACHMENT1));
    EXPECT_EQ(framebuffer->GetDepthFormat(), Format::D32F);
  }
  // A layered texture is attached whole.
  {
    const auto framebuffer = OGLFramebuffer::Create(&layered, nullptr, {});
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(status(*framebuffer), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    GLint is_layered = GL_FALSE;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_LAYERED, &is_layered);
    // GL reports an attachment as layered only when the whole texture is attached and not one
    // chosen layer, which is what lets a draw reach both layers.
    EXPECT_EQ(is_layered, GL_TRUE);
    EXPECT_EQ(framebuffer->GetLayers(), 2u);
  }
  // A plain 2D texture has no layer to name.
  {
    const auto framebuffer = OGLFramebuffer::Create(&flat_color, nullptr, {});
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(status(*framebuffer), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  // Attachments that cannot form one framebuffer give none.
  OGLTexture not_a_target(Config(16, 8, Format::RGBA8), "sampled");
  // This texture lacks the render target flag, although its size and format would fit.
  EXPECT_EQ(OGLFramebuffer::Create(&not_a_target, nullptr, {}), nullptr);
  // The sizes disagree here: colour is 16x8 and depth-stencil is 32x16.
  EXPECT_EQ(OGLFramebuffer::Create(&color, &depth_stencil, {}), nullptr);
  ExpectNoErrors();
}

TEST_F(OGLTextureTest, StagingRectanglesOutsideAreRefused)
{
  AlertRecorder alerts;
  const TextureConfig config = Config(4, 4, Format::RGBA8);
  OGLTexture texture(config, "small");
  const auto readback = OGLStagingTexture::Create(StagingTextureType::Readback, config);
  // The source rectangle reaches 6 in a texture of 4, so the copy must be refused before it starts
  // and leave nothing to flush.
  readback->CopyFromTexture(&texture, Rect(2, 2, 6, 6), 0, 0, Rect(0, 0, 4, 4));
  EXPECT_FALSE(alerts.texts().empty());
  EXPECT_FALSE(readback->NeedsFlush());
  alerts.clear();
  const auto upload = OGLStagingTexture::Create(StagingTextureType::Upload, config);
  // Here the size fits but the left edge is at -1, which covers the lower bound as the copy above
  // covers the upper one.
  upload->CopyToTexture(Rect(0, 0, 4, 4), &texture, Rect(-1, 0, 3, 4), 0, 0);
  EXPECT_FALSE(alerts.texts().empty());
  EXPECT_FALSE(upload->NeedsFlush());

  // Flush without a copy outstanding only clears the flag.
  readback->Flush();
  EXPECT_FALSE(readback->NeedsFlush());
  ExpectNoErrors();
}

// Block textures that ImageMagick encodes, sampled by a draw into an RGBA8 render target, give
// Pillow's decode of the same files within one step.
TEST_F(OGLTextureTest, BlockTexturesSampleAsPillowDecodesThem)
{
  if (!GLExtensions::Supports("GL_EXT_texture_compression_s3tc"))
    GTEST_SKIP() << "no S3TC textures";
  // Debian's Pillow is installed for the system interpreter.
  constexpr const char* kPython = "/usr/bin/python3";
  TempFolder folder;
  const struct
  {
    const char* name;
    const char* image;
    Format format;
  } cases[] = {
      {"bc1", "-seed 7 -size 32x32 plasma: -define dds:compression=dxt1", Format::DXT1},
      {"bc3",
       "-seed 9 -size 32x32 plasma: \\( -size 32x32 gradient:white-black \\) -alpha off "
       "-compose copy_opacity -composite -define dds:compression=dxt5",
       Format::DXT5},
  };

  // Vertices 0, 1 and 2 land on (-1, -1), (3, -1) and (-1, 3), one triangle that covers the whole
  // viewport without any vertex data. The fragment stage uses texelFetch at its own pixel
  // position, so no filtering or wrapping can alter a texel.
  const GLuint program = GLSupport::CompileProgram(
      "#version 330 core\n"
      "void main() {\n"
      "  gl_Position = vec4(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1),\n"
      "                     0.0, 1.0);\n"
      "}\n",
      "#version 330 core\n"
      "uniform sampler2DArray samp;\n"
      "out vec4 ocol0;\n"
      "void main() { ocol0 = texelFetch(samp, ivec3(ivec2(gl_FragCoord.xy), 0), 0); }\n");
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  ASSERT_EQ(linked, GL_TRUE);
  // A core profile refuses to draw without a vertex array object bound, even when the shader reads
  // no attributes.
  GLuint vertex_array = 0;
  glGenVertexArrays(1, &vertex_array);

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = folder / (std::string(c.name) + ".dds");
    const TestPeer::PeerResult made = TestPeer::RunCommand(
        fmt::format("convert {} -define dds:mipmaps=0 '{}' 2>&1", c.image, path));
    ASSERT_EQ(made.status, 0) << made.out;
    // The pixels go to a file: whatever the interpreter says on its own streams stays apart.
    const std::string pixels_path = folder / (std::string(c.name) + ".rgba");
    const TestPeer::PeerResult decoded = TestPeer::RunProgram(
        {kPython, "-c",
         "import sys\nfrom PIL import Image\n"
         "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\n",
         path, pixels_path});
    ASSERT_EQ(decoded.status, 0) << decoded.out;
    std::string expected;
    ASSERT_TRUE(File::ReadFileToString(pixels_path, expected)) << decoded.out;
    // The string is only a byte container here: 32 * 32 texels of four channels make 4096 bytes.
    ASSERT_EQ(expected.size(), 32u * 32 * 4) << decoded.out;

    VideoCommon::CustomTextureData::ArraySlice slice;
    ASSERT_TRUE(VideoCommon::LoadDDSTexture(&slice, path));
    ASSERT_FALSE(slice.m_levels.empty());
    const auto& level = slice.m_levels[0];
    // Checks which block format the encoder really wrote; another one would make the comparison
    // below test the wrong decoder.
    ASSERT_EQ(level.format, c.format);

    OGLTexture blocks(Config(32, 32, c.format), c.name);
    blocks.Load(0, level.width, level.height, level.row_length, level.data.data(),
                level.data.size(), 0);
    OGLTexture target(Config(32, 32, Format::RGBA8, AbstractTextureFlag_RenderTarget), "target");
    const auto framebuffer = OGLFramebuffer::Create(&target, nullptr, {});
    ASSERT_NE(framebuffer, nullptr);

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer->GetFBO());
    // A scissor rectangle left by an earlier copy could cut off part of the draw.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, 32, 32);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, blocks.GetGLTextureId());
    glBindVertexArray(vertex_array);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    const std::vector<u8> sampled = ReadBack(target);
    ASSERT_EQ(sampled.size(), expected.size());
    int worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < sampled.size(); ++i)
    {
      // Plain char may be signed, so each expected byte passes through u8 first. Without that, 200
      // could become -56 and give a false difference.
      const int difference = std::abs(int{sampled[i]} - int{static_cast<u8>(expected[i])});
      if (difference > worst)
      {
        worst = difference;
        worst_at = i;
      }
    }
    // One step is allowed because decoders may round interpolated colours differently. In the
    // message, index 133 reads as texel 33, that is (1, 1), channel 1.
    EXPECT_LE(worst, 1) << "texel (" << worst_at / 4 % 32 << ", " << worst_at / 4 / 32
                        << ") channel " << worst_at % 4 << ": sampled " << int{sampled[worst_at]}
                        << ", Pillow " << int{static_cast<u8>(expected[worst_at])};
    ExpectNoErrors();
  }
  glDeleteVertexArrays(1, &vertex_array);
  glDeleteProgram(program);
}

TEST(OGLTextureFormats, MappingTable)
{
  AlertRecorder alerts;
  // BGRA8 is the format whose answer depends on the second argument, so it is asked both ways.
  EXPECT_EQ(OGL::GetGLInternalFormatForTextureFormat(Format::BGRA8, true),
            static_cast<GLenum>(GL_RGBA8));
  EXPECT_EQ(OGL::GetGLInternalFormatForTextureFormat(Format::BGRA8, false),
            static_cast<GLenum>(GL_BGRA));
  EXPECT_EQ(OGL::GetGLFormatForTextureFormat(Format::D24_S8),
            static_cast<GLenum>(GL_DEPTH_STENCIL));
  EXPECT_EQ(OGL::GetGLTypeForTextureFormat(Format::D32F_S8),
            static_cast<GLenum>(GL_FLOAT_32_UNSIGNED_INT_24_8_REV));
  // Checked before the undefined format is passed in, so the alert found afterwards must come from
  // that.
  EXPECT_TRUE(alerts.texts().empty());
  // No row: format and type are bytes, the internal format is row 0's after the alert.
  EXPECT_EQ(OGL::GetGLFormatForTextureFormat(Format::Undefined),
            static_cast<GLenum>(GL_UNSIGNED_BYTE));
  EXPECT_EQ(OGL::GetGLInternalFormatForTextureFormat(Format::Undefined, true),
            static_cast<GLenum>(GL_RGBA8));
  EXPECT_TRUE(alerts.Saw("Unhandled texture format."));

  // More than one sample selects the multisampled variant of a target. The last row passes 7, a
  // value with no named type in this table, and expects the 2D array target.
  const struct
  {
    AbstractTextureType type;
    u32 samples;
    GLenum target;
  } targets[] = {
      {AbstractTextureType::Texture_2DArray, 1, GL_TEXTURE_2D_ARRAY},
      {AbstractTextureType::Texture_2DArray, 4, GL_TEXTURE_2D_MULTISAMPLE_ARRAY},
      {AbstractTextureType::Texture_2D, 1, GL_TEXTURE_2D},
      {AbstractTextureType::Texture_2D, 2, GL_TEXTURE_2D_MULTISAMPLE},
      {AbstractTextureType::Texture_CubeMap, 1, GL_TEXTURE_CUBE_MAP},
      {static_cast<AbstractTextureType>(7), 1, GL_TEXTURE_2D_ARRAY},
  };
  for (const auto& t : targets)
  {
    EXPECT_EQ(OGL::GetGLTargetForConfig(Config(4, 4, Format::RGBA8, 0, 1, t.type, 1, t.samples)),
              t.target);
  }
}
