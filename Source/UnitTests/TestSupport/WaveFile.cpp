/*
 * Reads the whole file into memory and takes the fields from fixed offsets, accepting only the
 * layout whose data chunk starts at byte 36.
 */
#include "TestSupport/WaveFile.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace
{
uint32_t LE(const std::vector<unsigned char>& bytes, std::size_t offset, int size)
{
  uint32_t value = 0;
  // Starts at the highest byte: 44 AC in hex becomes 0xAC44, or 44100.
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | bytes[offset + static_cast<std::size_t>(i)];
  return value;
}
} // namespace

WaveFile WaveFile::Read(const std::string& path)
{
  WaveFile wave;
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  // A file that cannot be opened gives no bytes and so also ends here, with valid still false.
  if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVEfmt ", 8) != 0 ||
      std::memcmp(bytes.data() + 36, "data", 4) != 0)
  {
    return wave;
  }
  wave.valid = true;
  wave.riff_size = LE(bytes, 4, 4);
  wave.format = static_cast<uint16_t>(LE(bytes, 20, 2));
  wave.channels = static_cast<uint16_t>(LE(bytes, 22, 2));
  wave.sample_rate = LE(bytes, 24, 4);
  wave.byte_rate = LE(bytes, 28, 4);
  wave.block_align = static_cast<uint16_t>(LE(bytes, 32, 2));
  wave.bits = static_cast<uint16_t>(LE(bytes, 34, 2));
  wave.data_size = LE(bytes, 40, 4);
  // Runs to the end of the file whatever data_size says; an odd last byte is dropped.
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
    wave.samples.push_back(static_cast<int16_t>(LE(bytes, i, 2)));
  return wave;
}
