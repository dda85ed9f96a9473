#pragma once

#include <array>
#include <string>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/IOFile.h"

// Writes big-endian 16-bit stereo frames, as the console produces them, into a 16-bit PCM WAVE
// file. The header's sizes are placeholders until Stop fixes them; a change of input rate, or a
// file about to outgrow the header's 32-bit sizes, goes on in the next numbered file.
class WaveFileWriter
{
public:
  // The most sample bytes one file holds: the RIFF size (data + 36) must fit in 32 bits.
  static constexpr u32 kMaxAudioSize = 0xFFFFFFFFu - 36;
  static constexpr u32 kMaxFramesPerCall = 16384;
  static constexpr u32 kHeaderSize = 44;

  // max_audio_size lowers the split point (tests use it to reach it without gigabytes of input).
  explicit WaveFileWriter(u32 max_audio_size = kMaxAudioSize);
  ~WaveFileWriter();
  WaveFileWriter(const WaveFileWriter&) = delete;
  WaveFileWriter& operator=(const WaveFileWriter&) = delete;

  bool Start(const std::string& filename, u32 rate_divisor);
  void Stop();
  // Volumes in 1/256 units, 256 being unity, as the mixer's sources keep them.
  void AppendFramesBE(const s16* samples, u32 frames, u32 rate_divisor, s32 volume_left,
                      s32 volume_right);

  bool IsOpen() const { return m_file.IsOpen(); }
  u32 GetAudioSize() const { return m_audio_size; }
  u32 GetFileIndex() const { return m_file_index; }

private:
  void WriteHeader(u32 rate_divisor);
  void StartNextFile(u32 rate_divisor);

  File::IOFile m_file;
  std::string m_basename;
  u32 m_file_index = 0;
  u32 m_audio_size = 0;
  u32 m_current_rate_divisor = 0;
  u32 m_max_audio_size;
  std::array<s16, kMaxFramesPerCall * 2> m_conversion_buffer{};
};
