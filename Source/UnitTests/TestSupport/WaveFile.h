#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A 16-bit PCM WAVE file as written to disk: the header fields and the samples, read back
// byte by byte so that a test checks what a player would find.
struct WaveFile
{
  bool valid = false;
  uint32_t riff_size = 0;
  uint16_t format = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint32_t byte_rate = 0;
  uint16_t block_align = 0;
  uint16_t bits = 0;
  uint32_t data_size = 0;
  // Interleaved samples of the bytes after the 44-byte header.
  std::vector<int16_t> samples;

  static WaveFile Read(const std::string& path);
};
