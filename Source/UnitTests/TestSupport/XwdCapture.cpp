/*
 * Turns an xwd dump into rows of 0xRRGGBB words. CaptureWindow has xwd write the file and passes
 * it to ReadXwd, which checks the header's pixel layout and the file's length before it reads a
 * pixel, and gives nullopt for what it does not accept.
 */
#include "TestSupport/XwdCapture.h"

#include <fstream>
#include <iterator>

#include "TestSupport/PeerProcess.h"

namespace
{
// Has no bounds check: the caller makes sure that offset + 3 lies in data. The casts keep the top
// byte from being shifted into an int's sign bit.
u32 BigEndian32(const std::vector<u8>& data, std::size_t offset)
{
  return static_cast<u32>(data[offset]) << 24 | static_cast<u32>(data[offset + 1]) << 16 |
         static_cast<u32>(data[offset + 2]) << 8 | data[offset + 3];
}

u32 LittleEndian32(const std::vector<u8>& data, std::size_t offset)
{
  return static_cast<u32>(data[offset + 3]) << 24 | static_cast<u32>(data[offset + 2]) << 16 |
         static_cast<u32>(data[offset + 1]) << 8 | data[offset];
}
} // namespace

std::optional<XwdCapture> ReadXwd(const std::filesystem::path& path)
{
  std::ifstream file(path, std::ios::binary);
  const std::vector<u8> data((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  // The header's 25 big-endian words, then the window name, the colour map and the pixels.
  constexpr std::size_t kHeaderWords = 25;
  if (data.size() < kHeaderWords * 4)
    return std::nullopt;
  auto field = [&](std::size_t index) { return BigEndian32(data, index * 4); };
  const u32 header_size = field(0);
  const u32 width = field(4);
  const u32 height = field(5);
  const u32 byte_order = field(7);
  const u32 bits_per_pixel = field(11);
  const u32 bytes_per_line = field(12);
  const u32 colors = field(19);
  // Each colour map entry takes 12 bytes: a header of 107 bytes and 256 colours put the first
  // pixel at 107 + 3072 = 3179.
  const std::size_t pixels_at = std::size_t{header_size} + std::size_t{colors} * 12;
  if (bits_per_pixel != 32 || field(14) != 0xFF0000 || field(15) != 0xFF00 || field(16) != 0xFF ||
      bytes_per_line < width * 4 || data.size() < pixels_at + std::size_t{bytes_per_line} * height)
  {
    return std::nullopt;
  }
  XwdCapture capture{width, height, {}};
  capture.pixels.reserve(std::size_t{width} * height);
  for (u32 y = 0; y < height; ++y)
  {
    for (u32 x = 0; x < width; ++x)
    {
      const std::size_t at = pixels_at + std::size_t{y} * bytes_per_line + std::size_t{x} * 4;
      // The header is big-endian in either case; only the pixels follow byte_order. Little-endian
      // bytes 33 22 11 00 give 0x112233.
      const u32 value = byte_order == 1 ? BigEndian32(data, at) : LittleEndian32(data, at);
      capture.pixels.push_back(value & 0xFFFFFF);
    }
  }
  return capture;
}

std::optional<XwdCapture> CaptureWindow(const std::string& display, unsigned long window,
                                        const std::filesystem::path& file)
{
  const std::string command = "DISPLAY=" + display + " xwd -silent -id " + std::to_string(window) +
                              " -out " + TestPeer::ShellQuote(file.string()) + " 2>/dev/null";
  // A failed xwd ends here, so an older file at that path is not read as the new capture.
  if (TestPeer::RunCommand(command).status != 0)
    return std::nullopt;
  return ReadXwd(file);
}
