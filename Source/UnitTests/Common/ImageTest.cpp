/*
 * Tests PNG saving and loading and the decoding of RGB5A3 textures. To avoid testing the image
 * code only against itself, small Python scripts decode the files it saves and build a palette
 * file for it to load; RunPython writes such a script into the test's scratch folder and returns
 * what it prints. Pixel data is compared byte by byte, as hex text on the Python side and as
 * vectors on this side. Bad input is covered too: cut files, an invalid pixel format and a folder
 * that does not exist.
 */
#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/Image.h"
#include "Common/Swap.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/PeerProcess.h"

namespace
{
// A PNG reader in plain Python (zlib + the five row filters): what it prints is what a viewer
// would see in the file we wrote.
constexpr const char* kReader = R"PY(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat = 8, b''
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos+8]); body = data[pos+8:pos+8+n]
    assert zlib.crc32(kind + body) == struct.unpack('>I', data[pos+8+n:pos+12+n])[0]
    if kind == b'IHDR': w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
    if kind == b'IDAT': idat += body
    pos += 12 + n
bpp = {2: 3, 6: 4}[ctype]; raw = zlib.decompress(idat); stride = w * bpp; prev = bytearray(stride)
out = []
for y in range(h):
    f = raw[y*(stride+1)]; row = bytearray(raw[y*(stride+1)+1:(y+1)*(stride+1)])
    for i in range(stride):
        a = row[i-bpp] if i >= bpp else 0; b = prev[i]; c = prev[i-bpp] if i >= bpp else 0
        if f == 1: row[i] = (row[i] + a) & 255
        elif f == 2: row[i] = (row[i] + b) & 255
        elif f == 3: row[i] = (row[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c; pa, pb, pc = abs(p-a), abs(p-b), abs(p-c)
            row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    out.append(row.hex()); prev = row
print(w, h, depth, ctype, ' '.join(out))
)PY";

// Writes a palette PNG with a transparency chunk.
constexpr const char* kPaletteWriter = R"PY(
import struct, sys, zlib
def chunk(kind, body): return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
ihdr = struct.pack('>IIBBBBB', 3, 2, 8, 3, 0, 0, 0)
plte = bytes([255,0,0, 0,255,0, 0,0,255])
trns = bytes([0, 128])
rows = b'\x00' + bytes([0,1,2]) + b'\x00' + bytes([2,1,0])
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'PLTE', plte)
    + chunk(b'tRNS', trns) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
)PY";

// Reuses one script name, so each call overwrites the script before it. The inner block makes sure
// the stream is closed and its text on disk before Python starts.
std::string RunPython(const TestPeer::ScratchDir& dir, const char* script, const std::string& arg)
{
  const std::string path = dir.File("script.py");
  {
    std::ofstream(path) << script;
  }
  bool ok = false;
  const std::string out = TestPeer::Run("python3 " + path + " " + arg, &ok);
  EXPECT_TRUE(ok) << out;
  return out;
}
} // namespace

TEST(ImageTest, SavedPngsReadBackInPython)
{
  TestPeer::ScratchDir dir;
  // 5 by 3 pixels of 4 bytes each, 60 in all. The fill wraps at 256: byte 0 is 5, byte 1 is 42 and
  // byte 7 is 264 - 256 = 8, so neighbouring pixels and rows differ and a mix-up would show.
  std::vector<u8> rgba(5 * 3 * 4);
  for (size_t i = 0; i < rgba.size(); ++i)
    rgba[i] = u8(i * 37 + 5);
  const std::string rgba_path = dir.File("rgba.png");
  ASSERT_TRUE(Common::SavePNG(rgba_path, rgba.data(), Common::PngPixelFormat::RGBA8, 5, 3, 20, 6));
  // The reader prints width, height, bit depth and PNG colour type, where 6 is RGB with alpha,
  // then one hex string per row.
  std::string expected = "5 3 8 6";
  for (int y = 0; y < 3; ++y)
  {
    expected += ' ';
    for (int i = 0; i < 20; ++i)
      expected += fmt::format("{:02x}", rgba[y * 20 + i]);
  }
  EXPECT_EQ(RunPython(dir, kReader, rgba_path), expected + "\n");

  // 2 x 1 pixels, rows 12 bytes apart: only the first two pixels' colours are kept.
  const std::array<u8, 12> wide{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9};
  const std::string rgb_path = dir.File("rgb.png");
  // Each pixel loses its fourth byte: 1 2 3 4 and 5 6 7 8 become 010203 and 050607. The four 9s
  // are row padding and must not show up; colour type 2 is RGB without alpha.
  ASSERT_TRUE(Common::SaveRGBAAsRGBPNG(rgb_path, wide.data(), 2, 1, 12, 9));
  EXPECT_EQ(RunPython(dir, kReader, rgb_path), "2 1 8 2 010203050607\n");

  // And our own reader gets the pixels back.
  std::string text;
  ASSERT_TRUE(File::ReadFileToString(rgba_path, text));
  const std::vector<u8> file(text.begin(), text.end());
  std::vector<u8> decoded;
  u32 width = 0, height = 0;
  ASSERT_TRUE(Common::LoadPNG(file, &decoded, &width, &height));
  EXPECT_EQ(width, 5u);
  EXPECT_EQ(height, 3u);
  EXPECT_EQ(decoded, rgba);
}

TEST(ImageTest, PaletteTransparencyAndBadInput)
{
  TestPeer::ScratchDir dir;
  const std::string path = dir.File("palette.png");
  RunPython(dir, kPaletteWriter, path);
  std::ifstream in(path, std::ios::binary);
  const std::vector<u8> bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<u8> pixels;
  u32 width = 0, height = 0;
  ASSERT_TRUE(Common::LoadPNG(bytes, &pixels, &width, &height));
  // The transparency chunk has entries for only two of the three colours: red gets alpha 0, green
  // 128, and blue, which has none, is opaque. The indices are 0 1 2 in the first row and 2 1 0 in
  // the second.
  const std::vector<u8> expected{255, 0, 0,   0,   0, 255, 0, 128, 0,   0, 255, 255,
                                 0,   0, 255, 255, 0, 255, 0, 128, 255, 0, 0,   0};
  EXPECT_EQ(pixels, expected);

  // Truncated and damaged files fail cleanly.
  for (size_t cut : {size_t{0}, size_t{8}, size_t{30}, bytes.size() - 13})
  {
    // The cuts leave nothing, the signature alone, a header chunk that would end at byte 33, and a
    // file without its 12-byte end chunk and the last checksum byte of the image data.
    const std::vector<u8> part(bytes.begin(), bytes.begin() + cut);
    EXPECT_FALSE(Common::LoadPNG(part, &pixels, &width, &height)) << cut;
  }
}

TEST(ImageTest, InvalidFormatAssertsAndWritesNothing)
{
  TestPeer::ScratchDir dir;
  const std::string path = dir.File("bad.png");
  AlertRecorder alerts;
  const u8 pixel[4] = {};
  // The cast makes a value that the function has to reject itself. It must raise exactly one alert
  // naming the value, and must do so before any file is created.
  EXPECT_FALSE(Common::SavePNG(path, pixel, static_cast<Common::PngPixelFormat>(2), 1, 1, 4, 6));
  EXPECT_EQ(alerts.texts().size(), 1u);
  EXPECT_TRUE(alerts.Saw("Invalid format 2"));
  EXPECT_FALSE(File::Exists(path));
  // With a valid format the failure comes from the path, as the parent folders are not there.
  EXPECT_FALSE(Common::SavePNG(dir.File("no/such/folder.png"), pixel, Common::PngPixelFormat::RGBA8,
                               1, 1, 4, 6));
}

TEST(ImageTest, RGB5A3Tiles)
{
  // One 4x4 tile holding the edge values, then a second tile to check tile order.
  std::array<u16, 32> source{};
  // A set top bit means an opaque colour with 5 bits per channel; otherwise 3 bits of alpha come
  // before 4 bits per channel. So 0x7FFF is fully opaque white, while 0x0FFF is white with alpha 0
  // and comes out black, as the output is darkened by alpha and stays opaque itself.
  const u16 values[] = {0xFFFF, 0x7FFF, 0x0FFF, 0x8000, 0xFC00, 0x83E0, 0x801F, 0x3A5F};
  for (size_t i = 0; i < 8; ++i)
    source[i] = Common::swap16(values[i]);
  // A tile has 16 values, so index 16 starts the second one. In an image 8 pixels wide that tile
  // begins at column 4 of the first row, which is pixels[4].
  source[16] = Common::swap16(0x8421);
  std::array<u32, 32> pixels{};
  Common::DecodeRGB5A3Tiles(pixels.data(), source.data(), 8, 4);
  EXPECT_EQ(pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(pixels[1], 0xFFFFFFFFu);
  EXPECT_EQ(pixels[2], 0xFF000000u);
  EXPECT_EQ(pixels[3], 0xFF000000u);
  EXPECT_EQ(pixels[8], 0xFFFF0000u); // second row of the first tile
  EXPECT_EQ(pixels[9], 0xFF00FF00u);
  EXPECT_EQ(pixels[10], 0xFF0000FFu);
  // 0x3A5F: alpha 3 -> 109, colours 10/5/15 -> 170/85/255, darkened by 109/255.
  EXPECT_EQ(pixels[11], 0xFF000000u | (109 * 170 / 255) << 16 | (109 * 85 / 255) << 8 | 109);
  // 0x8421 has the value 1 in every 5-bit channel, which widens to 8 bits as 1 << 3 | 1 >> 2 = 8.
  EXPECT_EQ(pixels[4], 0xFF080808u); // first pixel of the second tile
}
