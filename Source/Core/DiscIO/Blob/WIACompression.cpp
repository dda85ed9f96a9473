/*
 * Turns the stored bytes of a chunk into its data, with one class per compression method behind a
 * common Decompress call. A call takes the input loaded so far, appends to the output while there
 * is room and advances both positions; the caller then supplies more input or room and calls again
 * until Done. False means broken data or a failed library call, while true may also mean that
 * nothing could be done yet. RVZPackDecompressor wraps one of the other classes and expands what
 * that one produces.
 */
#include "DiscIO/Blob/WIACompression.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <bzlib.h>
#include <lzma.h>
// For ZSTD_d_stableOutBuffer, which lets the stream decode straight into the chunk buffer.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "Common/BigEndian.h"
#include "Common/Crypto/SHA1.h"

namespace DiscIO
{
namespace
{
// The limit can end the output before the buffer does. With 100 bytes of data and a limit of 60,
// 40 written bytes leave room for 20, and 70 written bytes give 0 instead of wrapping around.
size_t Room(const DecompressionBuffer& out)
{
  const size_t end = std::min(out.data.size(), out.limit);
  return end > out.bytes_written ? end - out.bytes_written : 0;
}

// Covers just the loaded part of the input. The read position must not be past bytes_written, or
// the unsigned difference wraps.
size_t Available(const DecompressionBuffer& in, size_t in_bytes_read)
{
  return in.bytes_written - in_bytes_read;
}

} // namespace

Decompressor::~Decompressor() = default;

bool NoneDecompressor::Decompress(const DecompressionBuffer& in, DecompressionBuffer* out,
                                  size_t* in_bytes_read)
{
  const size_t n = std::min(Available(in, *in_bytes_read), Room(*out));
  // An empty vector may return a null pointer, which memcpy must not be given even for zero bytes.
  if (n != 0)
    std::memcpy(out->data.data() + out->bytes_written, in.data.data() + *in_bytes_read, n);
  *in_bytes_read += n;
  out->bytes_written += n;
  // Compared with the full stored size, not with bytes_written, so that running out of loaded
  // input is not taken for the end of the chunk.
  m_done = *in_bytes_read == in.data.size();
  return true;
}

PurgeDecompressor::PurgeDecompressor(u64 decompressed_size) : m_decompressed_size(decompressed_size)
{
}

PurgeDecompressor::~PurgeDecompressor() = default;

// The input is a series of segments, each an 8-byte header and its payload, followed by a SHA-1
// digest of all stored bytes before it. Gaps between segments are zeros that are not stored. The
// header and the counters are members, so a call can stop at any byte and the next one resumes
// there.
bool PurgeDecompressor::Decompress(const DecompressionBuffer& in, DecompressionBuffer* out,
                                   size_t* in_bytes_read)
{
  if (!m_started)
  {
    // The exception lists and their padding before the segments count towards the digest.
    m_sha1 = Common::SHA1::CreateContext();
    m_sha1->Update(in.data.data(), *in_bytes_read);
    m_started = true;
  }

  // Writes no more than fits. Callers compare m_out_bytes_written with their target afterwards,
  // and a later call supplies the remaining zeros.
  const auto write_zeros = [&](u64 count)
  {
    const size_t n = static_cast<size_t>(std::min<u64>(count, Room(*out)));
    std::memset(out->data.data() + out->bytes_written, 0, n);
    out->bytes_written += n;
    m_out_bytes_written += n;
  };

  constexpr size_t kDigestSize = Common::SHA1::DIGEST_LEN;
  while (!m_done && Available(in, *in_bytes_read) != 0)
  {
    // The digest is the last 20 bytes and is looked for only between segments: with 100 stored
    // bytes it starts at 80. Without this test its first 8 bytes would be taken for a segment
    // header.
    if (m_bytes_in_segment_header == 0 && in.data.size() >= kDigestSize &&
        *in_bytes_read == in.data.size() - kDigestSize)
    {
      // Zeros after the last segment are implied by the decompressed size: if it is 0x1000 and the
      // segments ended at 0xE00, 0x200 zeros follow. The std::min keeps the subtraction from
      // wrapping.
      write_zeros(m_decompressed_size - std::min(m_decompressed_size, m_out_bytes_written));
      // Waits until the output is complete and the whole digest is loaded. Nothing has been
      // consumed, so the next call comes back to this point.
      if (m_out_bytes_written < m_decompressed_size || in.bytes_written != in.data.size())
        return true;
      const Common::SHA1::Digest digest = m_sha1->Finish();
      const bool equal =
          std::memcmp(digest.data(), in.data.data() + *in_bytes_read, kDigestSize) == 0;
      *in_bytes_read += kDigestSize;
      m_done = true;
      return equal;
    }

    // An open segment cannot advance without room, and the loop would spin on the unread input.
    // With no segment open the loop goes on even when the output is full, so that the digest can
    // still be reached.
    if (m_bytes_in_segment_header == m_segment.size() && Room(*out) == 0)
      return true;

    if (m_bytes_in_segment_header < m_segment.size())
    {
      // A header may be split between two loads, so its bytes are gathered in m_segment until all
      // 8 are there.
      const size_t n =
          std::min(m_segment.size() - m_bytes_in_segment_header, Available(in, *in_bytes_read));
      std::memcpy(m_segment.data() + m_bytes_in_segment_header, in.data.data() + *in_bytes_read, n);
      m_sha1->Update(in.data.data() + *in_bytes_read, n);
      *in_bytes_read += n;
      m_bytes_in_segment_header += n;
      if (m_bytes_in_segment_header < m_segment.size())
        return true;
    }

    // The offset counts from the start of this decompressor's own output, hence
    // m_out_bytes_written and not out->bytes_written, which may include earlier bytes. With offset
    // 0x100, size 0x20 and 0x80 bytes written, 0x80 zeros come first, then 0x20 payload bytes up
    // to 0x120. Both values are widened to u64 so that their sum cannot overflow.
    const u64 offset = Common::GetBE32(m_segment.data());
    const u64 size = Common::GetBE32(m_segment.data() + 4);
    if (m_out_bytes_written < offset)
      write_zeros(offset - m_out_bytes_written);
    // False while the zeros before the segment are still incomplete for lack of room; payload
    // written then would land too early.
    if (m_out_bytes_written >= offset && m_out_bytes_written < offset + size)
    {
      const size_t n = static_cast<size_t>(std::min<u64>(
          {offset + size - m_out_bytes_written, Room(*out), Available(in, *in_bytes_read)}));
      std::memcpy(out->data.data() + out->bytes_written, in.data.data() + *in_bytes_read, n);
      m_sha1->Update(in.data.data() + *in_bytes_read, n);
      *in_bytes_read += n;
      out->bytes_written += n;
      m_out_bytes_written += n;
    }
    // Clearing the count makes the next round read a new header. A segment of size 0 ends here
    // without consuming any payload.
    if (m_out_bytes_written >= offset + size)
      m_bytes_in_segment_header = 0;
  }
  return true;
}

struct Bzip2Decompressor::Stream
{
  // Zeroed, so the allocator callbacks are null and bzip2 uses malloc and free.
  bz_stream stream{};
};

Bzip2Decompressor::Bzip2Decompressor() : m_stream(std::make_unique<Stream>()) {}

Bzip2Decompressor::~Bzip2Decompressor()
{
  // The stream may only be ended if its initialization succeeded, which is what m_started records.
  if (m_started)
    BZ2_bzDecompressEnd(&m_stream->stream);
}

bool Bzip2Decompressor::Decompress(const DecompressionBuffer& in, DecompressionBuffer* out,
                                   size_t* in_bytes_read)
{
  bz_stream& stream = m_stream->stream;
  if (!m_started)
  {
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
      return false;
    m_started = true;
  }

  // bzip2 counts in unsigned int. Larger buffers are handled in part, and the rest is left for the
  // next call.
  constexpr size_t kMax = std::numeric_limits<unsigned int>::max();
  // next_in is not const in the bzip2 API, but the library only reads from it.
  char* const in_ptr = reinterpret_cast<char*>(const_cast<u8*>(in.data.data() + *in_bytes_read));
  char* const out_ptr = reinterpret_cast<char*>(out->data.data() + out->bytes_written);
  stream.next_in = in_ptr;
  stream.avail_in = static_cast<unsigned int>(std::min(Available(in, *in_bytes_read), kMax));
  stream.next_out = out_ptr;
  stream.avail_out = static_cast<unsigned int>(std::min(Room(*out), kMax));

  const int result = BZ2_bzDecompress(&stream);
  *in_bytes_read += stream.next_in - in_ptr;
  out->bytes_written += stream.next_out - out_ptr;
  m_done = result == BZ_STREAM_END;
  return result == BZ_OK || result == BZ_STREAM_END;
}

struct LZMADecompressor::Stream
{
  // The first filter points at options in this same heap object, so the pointer stays valid even
  // if the owning LZMADecompressor is moved.
  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_options_lzma options{};
  std::array<lzma_filter, 2> filters{};
};

// Decodes the stored filter options. A constructor cannot return failure, so bad options set
// m_error and the first Decompress call returns false.
LZMADecompressor::LZMADecompressor(bool lzma2, const u8* filter_options, size_t filter_options_size,
                                   u64 max_output)
    : m_stream(std::make_unique<Stream>())
{
  lzma_options_lzma& options = m_stream->options;
  if (!lzma2 && filter_options_size == 5)
  {
    // One byte packs three values as (pb * 5 + lp) * 9 + lc. For example 93 gives lc 3, lp 0 and
    // pb 2; the largest valid value is (4 * 5 + 4) * 9 + 8 = 224.
    const u8 d = filter_options[0];
    if (d > 224)
    {
      m_error = true;
    }
    else
    {
      options.lc = d % 9;
      options.lp = (d / 9) % 5;
      options.pb = d / 45;
      options.dict_size =
          static_cast<u32>(filter_options[1]) | static_cast<u32>(filter_options[2]) << 8 |
          static_cast<u32>(filter_options[3]) << 16 | static_cast<u32>(filter_options[4]) << 24;
    }
  }
  else if (lzma2 && filter_options_size == 1)
  {
    // Each step of p gives 2 or 3 times a power of two: 0 is 2 << 11 = 4 KiB, 1 is 3 << 11 = 6
    // KiB, 39 is 3 << 30 = 3 GiB. At 40 the shift would overflow 32 bits, so the maximum is
    // written out.
    const u8 p = filter_options[0];
    if (p > 40)
      m_error = true;
    else
      options.dict_size = p == 40 ? 0xFFFFFFFF : (2u + (p & 1)) << (p / 2 + 11);
  }
  else
  {
    m_error = true;
  }

  // Saved before the next statement shrinks the value, so that GetDictionarySize can still report
  // what the image asked for.
  m_stored_dictionary_size = options.dict_size;
  // A match cannot reach back further than the output is long, so a smaller window decodes the
  // same data with less memory. A 64 MiB dictionary with 2 MiB of output gets a 2 MiB window;
  // liblzma's minimum still applies.
  options.dict_size = static_cast<u32>(std::clamp<u64>(std::min<u64>(options.dict_size, max_output),
                                                       LZMA_DICT_SIZE_MIN, UINT32_MAX));

  m_stream->filters[0].id = lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1;
  m_stream->filters[0].options = &options;
  // Ends the filter chain; liblzma reads filters until it meets this id.
  m_stream->filters[1].id = LZMA_VLI_UNKNOWN;
  m_stream->filters[1].options = nullptr;
}

LZMADecompressor::~LZMADecompressor()
{
  if (m_started)
    lzma_end(&m_stream->stream);
}

u32 LZMADecompressor::GetDictionarySize() const
{
  return m_stored_dictionary_size;
}

u32 LZMADecompressor::GetWindowSize() const
{
  return m_stream->options.dict_size;
}

bool LZMADecompressor::Decompress(const DecompressionBuffer& in, DecompressionBuffer* out,
                                  size_t* in_bytes_read)
{
  if (m_error)
    return false;
  lzma_stream& stream = m_stream->stream;
  if (!m_started)
  {
    if (lzma_raw_decoder(&stream, m_stream->filters.data()) != LZMA_OK)
      return false;
    m_started = true;
  }

  const u8* const in_ptr = in.data.data() + *in_bytes_read;
  u8* const out_ptr = out->data.data() + out->bytes_written;
  stream.next_in = in_ptr;
  stream.avail_in = Available(in, *in_bytes_read);
  stream.next_out = out_ptr;
  stream.avail_out = Room(*out);

  const lzma_ret result = lzma_code(&stream, LZMA_RUN);
  *in_bytes_read += stream.next_in - in_ptr;
  out->bytes_written += stream.next_out - out_ptr;
  m_done = result == LZMA_STREAM_END;
  // Other results count as failure, including LZMA_BUF_ERROR, which liblzma returns when repeated
  // calls can make no progress.
  return result == LZMA_OK || result == LZMA_STREAM_END;
}

struct ZstdDecompressor::Stream
{
  ZSTD_DStream* stream = nullptr;
};

#ifndef _WIN32
namespace
{
// Every chunk gets a fresh decompressor; keeping the last stream of the thread spares each
// chunk the allocation (and page faults) of a new window buffer. MinGW frees a thread's emulated
// thread-local storage before the destructors of its thread_local objects run, so a spare kept
// there would be freed from freed memory when the thread ends: Windows keeps none.
struct SpareZstdStream
{
  ZSTD_DStream* stream = nullptr;
  // Runs when the thread ends; ZSTD_freeDStream accepts null, so an empty slot needs no check.
  ~SpareZstdStream() { ZSTD_freeDStream(stream); }
};
thread_local SpareZstdStream s_spare_zstd_stream;
} // namespace
#endif

// With stable_output, zstd requires each call for a frame to pass the same output pointer and
// size, continuing at the position where the last call stopped. The buffer must therefore not be
// resized, nor its limit changed, between calls.
ZstdDecompressor::ZstdDecompressor(bool stable_output) : m_stream(std::make_unique<Stream>())
{
#ifndef _WIN32
  // Takes the spare out of its slot, so a second decompressor on this thread cannot get the same
  // stream and creates its own.
  m_stream->stream = std::exchange(s_spare_zstd_stream.stream, nullptr);
#endif
  // A reused stream may have stopped in the middle of a frame. This reset drops that session but
  // keeps the parameters, which is why the output mode is set again below in either case.
  if (m_stream->stream && ZSTD_isError(ZSTD_DCtx_reset(m_stream->stream, ZSTD_reset_session_only)))
  {
    ZSTD_freeDStream(m_stream->stream);
    m_stream->stream = nullptr;
  }
  if (!m_stream->stream)
    m_stream->stream = ZSTD_createDStream();
  if (m_stream->stream)
    ZSTD_DCtx_setParameter(m_stream->stream, ZSTD_d_stableOutBuffer, stable_output ? 1 : 0);
}

ZstdDecompressor::~ZstdDecompressor()
{
#ifdef _WIN32
  ZSTD_freeDStream(m_stream->stream);
#else
  // The slot holds one stream. If another decompressor has already returned its own, this one is
  // freed.
  if (!s_spare_zstd_stream.stream)
    s_spare_zstd_stream.stream = m_stream->stream;
  else
    ZSTD_freeDStream(m_stream->stream);
#endif
}

bool ZstdDecompressor::Decompress(const DecompressionBuffer& in, DecompressionBuffer* out,
                                  size_t* in_bytes_read)
{
  if (!m_stream->stream)
    return false;
  // zstd measures size and pos from the start of the buffer, so the end is the written bytes plus
  // the room, which also respects the limit.
  ZSTD_outBuffer out_buffer{out->data.data(), out->bytes_written + Room(*out), out->bytes_written};
  ZSTD_inBuffer in_buffer{in.data.data(), in.bytes_written, *in_bytes_read};
  const size_t result = ZSTD_decompressStream(m_stream->stream, &out_buffer, &in_buffer);
  *in_bytes_read = in_buffer.pos;
  out->bytes_written = out_buffer.pos;
  // Zero means that the frame is fully decoded and flushed; other values that are not errors mean
  // more work remains.
  m_done = result == 0;
  return !ZSTD_isError(result);
}

// The inner stream may already have produced some bytes before the wrapping. They are handed over
// in `decompressed` and count as packed bytes from the start.
RVZPackDecompressor::RVZPackDecompressor(std::unique_ptr<Decompressor> decompressor,
                                         DecompressionBuffer decompressed, u64 data_offset,
                                         u32 rvz_packed_size)
    : m_decompressor(std::move(decompressor)), m_decompressed(std::move(decompressed)),
      m_packed_bytes_produced(m_decompressed.bytes_written), m_data_offset(data_offset),
      m_rvz_packed_size(rvz_packed_size)
{
}

// Fails as soon as the inner stream yields more than the packed size given for the chunk.
bool RVZPackDecompressor::AddPackedBytes(size_t count)
{
  m_packed_bytes_produced += count;
  return m_packed_bytes_produced <= m_rvz_packed_size;
}

// Makes `size` unread bytes available in m_decompressed, possibly over several calls; `ready`
// stays false until they are all there. The buffer grows only to what is needed, so the inner
// stream does not run past the record header into data that can go straight to the output.
bool RVZPackDecompressor::EnsureDataAvailable(size_t size, const DecompressionBuffer& in,
                                              size_t* in_bytes_read, bool* ready)
{
  const size_t needed = m_decompressed_bytes_read + size;
  if (m_decompressed.data.size() < needed)
    m_decompressed.data.resize(needed);
  if (m_decompressed.bytes_written < needed)
  {
    const size_t before = m_decompressed.bytes_written;
    if (!m_decompressor->Decompress(in, &m_decompressed, in_bytes_read))
      return false;
    if (!AddPackedBytes(m_decompressed.bytes_written - before))
      return false;
  }
  *ready = m_decompressed.bytes_written >= needed;
  return true;
}

bool RVZPackDecompressor::Decompress(const DecompressionBuffer& in, DecompressionBuffer* out,
                                     size_t* in_bytes_read)
{
  while (Room(*out) != 0)
  {
    if (m_size == 0)
    {
      if (Done())
        return true;

      // Everything buffered has been used, so the buffer starts over at the front instead of
      // growing with each record.
      if (m_decompressed_bytes_read == m_decompressed.bytes_written)
      {
        m_decompressed.data.resize(4);
        m_decompressed.bytes_written = 0;
        m_decompressed_bytes_read = 0;
      }

      bool ready = false;
      if (!EnsureDataAvailable(4, in, in_bytes_read, &ready))
        return false;
      if (!ready)
        return true;

      // The top bit marks junk and the other 31 bits are the size: 0x80008000 is 0x8000 generated
      // bytes, 0x00000010 is 16 literal bytes.
      const u32 word = Common::GetBE32(m_decompressed.data.data() + m_decompressed_bytes_read);
      m_junk = (word & 0x80000000) != 0;
      if (m_junk)
      {
        constexpr size_t kRecordSize = 4 + LaggedFibonacciGenerator::SEED_BYTES;
        // The seed must be complete before anything is consumed. If it is not, m_size is still 0
        // and the next call reads the same word again.
        if (!EnsureDataAvailable(kRecordSize, in, in_bytes_read, &ready))
          return false;
        if (!ready)
          return true;
        m_lfg.Seed(m_decompressed.data.data() + m_decompressed_bytes_read + 4);
        // The generator's sequence is aligned to blocks of 0x8000 bytes of data, so a record
        // starting at 0x12345 skips 0x2345 bytes. m_data_offset therefore has to advance with
        // literal bytes too.
        m_lfg.Skip(m_data_offset % 0x8000);
        m_decompressed_bytes_read += LaggedFibonacciGenerator::SEED_BYTES;
      }
      m_decompressed_bytes_read += 4;
      m_size = word & 0x7FFFFFFF;
      // Goes back to the loop condition, so a record of size 0 simply leads to the next header.
      continue;
    }

    size_t n = std::min<size_t>(m_size, Room(*out));
    if (m_junk)
    {
      m_lfg.Generate(n, out->data.data() + out->bytes_written);
      out->bytes_written += n;
    }
    else if (m_decompressed_bytes_read < m_decompressed.bytes_written)
    {
      // Literal bytes already in the buffer go out first, as they precede whatever the inner
      // stream produces next.
      n = std::min(n, m_decompressed.bytes_written - m_decompressed_bytes_read);
      std::memcpy(out->data.data() + out->bytes_written,
                  m_decompressed.data.data() + m_decompressed_bytes_read, n);
      m_decompressed_bytes_read += n;
      out->bytes_written += n;
    }
    else
    {
      // The inner stream writes the literal run straight to the output, limited to the record
      // (without resizing the output: that would clear the rest of it for every record).
      const size_t limit = out->limit;
      const size_t before = out->bytes_written;
      out->limit = before + n;
      const bool ok = m_decompressor->Decompress(in, out, in_bytes_read);
      out->limit = limit;
      n = out->bytes_written - before;
      if (!ok || !AddPackedBytes(n))
        return false;
      // No progress without an error: the inner stream needs more input, so control returns to the
      // caller.
      if (n == 0)
        return true;
    }

    m_data_offset += n;
    m_size -= static_cast<u32>(n);
  }

  if (*in_bytes_read == in.bytes_written)
    return true;
  // The output is full, so this cannot add data. It lets the inner stream consume what follows its
  // last data byte, such as an end marker or digest, without which its Done might stay false.
  return m_decompressor->Decompress(in, out, in_bytes_read);
}

bool RVZPackDecompressor::Done() const
{
  // The inner stream's end is not enough: the current record must be used up, the packed size met
  // exactly and no buffered byte left over.
  return m_size == 0 && m_packed_bytes_produced == m_rvz_packed_size &&
         m_decompressed_bytes_read == m_decompressed.bytes_written && m_decompressor->Done();
}
} // namespace DiscIO
