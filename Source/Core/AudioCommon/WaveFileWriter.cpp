#include "AudioCommon/WaveFileWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "AudioCommon/SampleRates.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Swap.h"
#include "Common/Text/StringUtil.h"
#include "Core/Config/MainSettings.h"

namespace
{
// Sizes the header claims until Stop writes the real ones.
constexpr u32 kRiffSizePlaceholder = 100000000;
constexpr u32 kDataSizePlaceholder = 99999968;
constexpr u64 kRiffSizeOffset = 4;
constexpr u64 kDataSizeOffset = 40;
constexpr u32 kBytesPerFrame = 4;

void PutLE(u8*& out, u32 value, int bytes)
{
  for (int i = 0; i < bytes; ++i)
    *out++ = static_cast<u8>(value >> (8 * i));
}

// sample * volume / 256, truncating toward zero. A volume restored from a savestate may be
// anything: the product is taken in 64 bits and the result held to the sample range, which
// changes nothing for the volumes the setters give (at most 256 on the dumped sources).
s16 ScaleSample(s32 sample, s32 volume)
{
  const s64 scaled = s64{sample} * volume / 256;
  return static_cast<s16>(std::clamp<s64>(scaled, -32768, 32767));
}

void PutTag(u8*& out, const char (&tag)[5])
{
  std::memcpy(out, tag, 4);
  out += 4;
}
} // namespace

WaveFileWriter::WaveFileWriter(u32 max_audio_size) : m_max_audio_size(max_audio_size) {}

WaveFileWriter::~WaveFileWriter()
{
  Stop();
}

bool WaveFileWriter::Start(const std::string& filename, u32 rate_divisor)
{
  // Checked before anything is deleted: a restart on the open dump's own name must not unlink
  // the file being written.
  if (m_file.IsOpen())
  {
    PanicAlertFmtT(AUDIO, "The file {0} was already open, the file header will not be written.",
                   filename);
    return false;
  }

  if (File::Exists(filename))
  {
    if (!Config::Get(Config::MAIN_DUMP_AUDIO_SILENT) &&
        !AskYesNoFmt("Delete the existing file '{0}'?", filename))
    {
      return false;
    }
    File::Delete(filename);
  }

  if (!m_file.Open(filename, "wb"))
  {
    PanicAlertFmtT(AUDIO,
                   "The file {0} could not be opened for writing. Please check if it's already "
                   "opened by another program.",
                   filename);
    return false;
  }

  m_audio_size = 0;
  if (m_basename.empty())
    Common::SplitPath(filename, nullptr, &m_basename, nullptr);
  m_current_rate_divisor = rate_divisor;

  WriteHeader(rate_divisor);
  const u64 position = m_file.Tell();
  if (position != kHeaderSize)
    PanicAlertFmtT(AUDIO, "Wrong offset: {}", position);
  return true;
}

void WaveFileWriter::WriteHeader(u32 rate_divisor)
{
  const u32 sample_rate =
      rate_divisor == 0 ? 0 : AudioCommon::kFixedSampleRateDividend / rate_divisor;
  std::array<u8, kHeaderSize> header{};
  u8* out = header.data();
  PutTag(out, "RIFF");
  PutLE(out, kRiffSizePlaceholder, 4);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  PutLE(out, 16, 4);
  PutLE(out, 1, 2); // PCM
  PutLE(out, 2, 2); // channels
  PutLE(out, sample_rate, 4);
  PutLE(out, sample_rate * kBytesPerFrame, 4);
  PutLE(out, kBytesPerFrame, 2);
  PutLE(out, 16, 2); // bits per sample
  PutTag(out, "data");
  PutLE(out, kDataSizePlaceholder, 4);
  m_file.WriteBytes(header.data(), header.size());
}

void WaveFileWriter::Stop()
{
  if (!m_file.IsOpen())
    return;
  const auto write_size = [this](u64 offset, u32 value)
  {
    std::array<u8, 4> bytes{};
    u8* out = bytes.data();
    PutLE(out, value, 4);
    m_file.Seek(static_cast<s64>(offset), File::SeekFrom::Begin);
    m_file.WriteBytes(bytes.data(), bytes.size());
  };
  // Bytes still buffered may fail to reach the file: the header claims only what is there.
  m_file.Flush();
  const u64 size = m_file.GetSize();
  if (size >= kHeaderSize && size - kHeaderSize < m_audio_size)
    m_audio_size = static_cast<u32>(size - kHeaderSize);
  write_size(kRiffSizeOffset, m_audio_size + 36);
  write_size(kDataSizeOffset, m_audio_size);
  m_file.Close();
}

void WaveFileWriter::StartNextFile(u32 rate_divisor)
{
  Stop();
  ++m_file_index;
  // The numbered files always go to the dump folder, wherever the first one lay.
  const std::string& folder = File::GetUserPath(File::D_DUMPAUDIO_IDX);
  File::CreateFullPath(folder);
  Start(fmt::format("{}{}{}.wav", folder, m_basename, m_file_index), rate_divisor);
  m_current_rate_divisor = rate_divisor;
}

void WaveFileWriter::AppendFramesBE(const s16* samples, u32 frames, u32 rate_divisor,
                                    s32 volume_left, s32 volume_right)
{
  if (!m_file)
  {
    ERROR_LOG_FMT(AUDIO, "WaveFileWriter - file not open.");
    return;
  }
  if (frames > kMaxFramesPerCall)
  {
    ERROR_LOG_FMT(AUDIO, "WaveFileWriter - buffer too small (count = {}).", frames);
    return;
  }

  for (u32 i = 0; i < frames; ++i)
  {
    const s32 left = static_cast<s16>(Common::swap16(static_cast<u16>(samples[2 * i + 1])));
    const s32 right = static_cast<s16>(Common::swap16(static_cast<u16>(samples[2 * i])));
    m_conversion_buffer[2 * i] = ScaleSample(left, volume_left);
    m_conversion_buffer[2 * i + 1] = ScaleSample(right, volume_right);
  }

  const u32 bytes = frames * kBytesPerFrame;
  if (rate_divisor != m_current_rate_divisor)
    StartNextFile(rate_divisor);
  else if (bytes > m_max_audio_size - m_audio_size)
    StartNextFile(rate_divisor);

  // Only what reached the file counts, so the header never claims data that is missing.
  static_assert(std::endian::native == std::endian::little, "the file's order is little-endian");
  const u64 before = m_file.IsOpen() ? m_file.Tell() : 0;
  m_file.WriteArray(m_conversion_buffer.data(), std::size_t{frames} * 2);
  if (m_file.IsOpen())
    m_audio_size += static_cast<u32>(m_file.Tell() - before);
}
