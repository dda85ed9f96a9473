#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Common/CommonTypes.h"
#include "DiscIO/Blob/LaggedFibonacciGenerator.h"

namespace Common::SHA1
{
class Context;
}

namespace DiscIO
{
struct DecompressionBuffer
{
  std::vector<u8> data;
  size_t bytes_written = 0;
  // Decompressors write no further than this (nor past the data): a caller can hand out a
  // part of the buffer without resizing it.
  size_t limit = SIZE_MAX;
};

// Decompresses one chunk incrementally: the caller appends stored bytes to the input and calls
// Decompress again until it has the output it needs.
class Decompressor
{
public:
  virtual ~Decompressor();

  // Consumes input from in_bytes_read up to in.bytes_written and appends to out within its
  // size. False on a stream error.
  virtual bool Decompress(const DecompressionBuffer& in, DecompressionBuffer* out,
                          size_t* in_bytes_read) = 0;
  virtual bool Done() const { return m_done; }

protected:
  bool m_done = false;
};

class NoneDecompressor final : public Decompressor
{
public:
  bool Decompress(const DecompressionBuffer& in, DecompressionBuffer* out,
                  size_t* in_bytes_read) override;
};

// Segments of stored bytes over zeros, followed by a SHA-1 of everything stored before it.
class PurgeDecompressor final : public Decompressor
{
public:
  explicit PurgeDecompressor(u64 decompressed_size);
  ~PurgeDecompressor() override;

  bool Decompress(const DecompressionBuffer& in, DecompressionBuffer* out,
                  size_t* in_bytes_read) override;

private:
  const u64 m_decompressed_size;
  std::array<u8, 8> m_segment{};
  size_t m_bytes_in_segment_header = 0;
  u64 m_out_bytes_written = 0;
  bool m_started = false;
  std::unique_ptr<Common::SHA1::Context> m_sha1;
};

class Bzip2Decompressor final : public Decompressor
{
public:
  Bzip2Decompressor();
  ~Bzip2Decompressor() override;

  bool Decompress(const DecompressionBuffer& in, DecompressionBuffer* out,
                  size_t* in_bytes_read) override;

private:
  struct Stream;
  std::unique_ptr<Stream> m_stream;
  bool m_started = false;
};

// LZMA1 or LZMA2 raw streams; the properties come from the image's compressor data.
class LZMADecompressor final : public Decompressor
{
public:
  // max_output bounds what this stream can produce (a chunk's data and exception lists): no
  // match reaches further back than that, so the window never needs to be larger, whatever
  // dictionary size the file claims.
  LZMADecompressor(bool lzma2, const u8* filter_options, size_t filter_options_size,
                   u64 max_output = UINT64_MAX);
  ~LZMADecompressor() override;

  bool Decompress(const DecompressionBuffer& in, DecompressionBuffer* out,
                  size_t* in_bytes_read) override;

  // The properties the compressor data gave (for tests).
  u32 GetDictionarySize() const;
  // The window the decoder allocates.
  u32 GetWindowSize() const;
  bool HasError() const { return m_error; }

private:
  struct Stream;
  std::unique_ptr<Stream> m_stream;
  bool m_started = false;
  bool m_error = false;
  u32 m_stored_dictionary_size = 0;
};

class ZstdDecompressor final : public Decompressor
{
public:
  // With a stable output the caller hands the same output buffer, at the position returned,
  // to every call; the stream then decodes into it without a window copy.
  explicit ZstdDecompressor(bool stable_output = false);
  ~ZstdDecompressor() override;

  bool Decompress(const DecompressionBuffer& in, DecompressionBuffer* out,
                  size_t* in_bytes_read) override;

private:
  struct Stream;
  std::unique_ptr<Stream> m_stream;
};

// Expands RVZ packed data (literal and junk records) on top of the chunk's own decompressor.
class RVZPackDecompressor final : public Decompressor
{
public:
  RVZPackDecompressor(std::unique_ptr<Decompressor> decompressor, DecompressionBuffer decompressed,
                      u64 data_offset, u32 rvz_packed_size);

  bool Decompress(const DecompressionBuffer& in, DecompressionBuffer* out,
                  size_t* in_bytes_read) override;
  bool Done() const override;

private:
  // Makes bytes [position, position + size) of the packed buffer available. Returns false on
  // an error, and sets *ready when the bytes are there.
  bool EnsureDataAvailable(size_t size, const DecompressionBuffer& in, size_t* in_bytes_read,
                           bool* ready);
  bool AddPackedBytes(size_t count);

  std::unique_ptr<Decompressor> m_decompressor;
  DecompressionBuffer m_decompressed;
  size_t m_decompressed_bytes_read = 0;
  u64 m_packed_bytes_produced;
  u64 m_data_offset;
  u32 m_rvz_packed_size;
  u32 m_size = 0;
  bool m_junk = false;
  LaggedFibonacciGenerator m_lfg;
};
} // namespace DiscIO
