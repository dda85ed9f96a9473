#pragma once

// The input movie file (".dtm"): a 256-byte header, then the input stream of 8-byte pad records
// and length-prefixed Wii Remote records in poll order, with no framing between them. Every
// number of the file is little-endian.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

struct GCPadStatus;

namespace Config
{
class ConfigLayerLoader;
}

namespace File
{
class IOFile;
}

namespace WiimoteEmu
{
struct InputSnapshot;

// One Wii Remote update as a movie stores it: `length` (1 to 30) data bytes.
struct SerializedDesiredState
{
  static constexpr u8 kMaxLength = 30;
  u8 length = 0;
  std::array<u8, kMaxLength> data{};
};

SerializedDesiredState SerializeDesiredState(const InputSnapshot& state);
// False, with `state` reset to the state at rest, when the length does not match what the
// record's header byte announces or the header byte names no accessory.
bool DeserializeDesiredState(const SerializedDesiredState& serialized, InputSnapshot* state);
} // namespace WiimoteEmu

namespace Movie
{
// A little-endian number stored at any offset of a file record: it reads and writes its bytes
// one by one, so no reference to a misaligned number is ever formed.
template <typename T> class UnalignedLE
{
public:
  constexpr UnalignedLE() = default;
  constexpr UnalignedLE(T value) { Store(value); }
  constexpr UnalignedLE& operator=(T value)
  {
    Store(value);
    return *this;
  }
  constexpr operator T() const
  {
    T value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;)
      value = static_cast<T>(value << 8 | m_bytes[i]);
    return value;
  }

private:
  constexpr void Store(T value)
  {
    for (u8& byte : m_bytes)
    {
      byte = static_cast<u8>(value);
      value = static_cast<T>(value >> 8);
    }
  }

  std::array<u8, sizeof(T)> m_bytes{};
};

struct DTMFileHeader
{
  static constexpr u32 kSignature = 0x1A4D5444; // "DTM" and 0x1A

  bool IsValid() const { return signature == kSignature; }

  UnalignedLE<u32> signature;
  std::array<char, 6> game_id{}; // not zero-terminated when 6 long
  u8 is_wii = 0;
  // Bit n (0-3): GameCube port n+1 is used (pad or GBA); bit 4+n: Wii Remote n+1 (Wii only).
  u8 controllers = 0;
  u8 from_savestate = 0;
  UnalignedLE<u64> frame_count;
  UnalignedLE<u64> input_count;
  UnalignedLE<u64> lag_count;
  UnalignedLE<u64> reserved_37;
  UnalignedLE<u32> rerecord_count;
  std::array<char, 32> author{};        // zero-padded, not necessarily zero-terminated
  std::array<char, 16> video_backend{}; // zero-padded
  std::array<u8, 16> reserved_97{};
  std::array<u8, 16> md5{};
  UnalignedLE<u64> recording_start_time; // emulated real-time clock, seconds since 1970
  // 1 when the video backend and the settings bytes below hold the recording's settings.
  u8 settings_saved = 0;
  u8 reserved_138 = 0; // written as 1
  u8 dual_core = 0;
  u8 progressive_scan = 0;
  u8 dsp_hle = 0;
  u8 fast_disc_speed = 0;
  u8 cpu_core = 0;
  u8 efb_access_enable = 0;
  u8 reserved_145 = 0; // written as 1
  u8 efb_to_texture_enable = 0;
  u8 reserved_147 = 0; // written as 0
  u8 efb_emulate_format_changes = 0;
  u8 immediate_xfb_enable = 0;
  u8 xfb_to_texture_enable = 0;
  u8 memory_cards = 0; // bit 0 slot A, bit 1 slot B
  u8 clear_save = 0;
  u8 bongo_ports = 0; // bit n: port n+1 had the bongos at the start
  u8 sync_gpu = 0;
  u8 netplay = 0;
  u8 pal60 = 0;
  u8 language = 0; // the Wii's language setting for a Wii, else the GameCube's
  u8 reserved_158 = 0;
  u8 jit_follow_branch = 0;
  u8 use_fma = 0;
  u8 gba_ports = 0; // bit n: port n+1 holds an emulated GBA
  u8 aspect_ratio = 0;
  u8 sensor_bar_position = 0;
  std::array<u8, 5> reserved_164{};
  std::array<char, 40> disc_change_file_name{}; // zero-padded, not necessarily zero-terminated
  std::array<u8, 20> revision{};
  UnalignedLE<u32> dsp_irom_hash;
  UnalignedLE<u32> dsp_coef_hash;
  UnalignedLE<u64> tick_count; // emulated CPU cycles covered by the recorded inputs
  std::array<u8, 11> reserved_245{};
};
static_assert(sizeof(DTMFileHeader) == 256 && alignof(DTMFileHeader) == 1);
static_assert(offsetof(DTMFileHeader, frame_count) == 13);
static_assert(offsetof(DTMFileHeader, rerecord_count) == 45);
static_assert(offsetof(DTMFileHeader, video_backend) == 81);
static_assert(offsetof(DTMFileHeader, md5) == 113);
static_assert(offsetof(DTMFileHeader, settings_saved) == 137);
static_assert(offsetof(DTMFileHeader, memory_cards) == 151);
static_assert(offsetof(DTMFileHeader, sensor_bar_position) == 163);
static_assert(offsetof(DTMFileHeader, disc_change_file_name) == 169);
static_assert(offsetof(DTMFileHeader, revision) == 209);
static_assert(offsetof(DTMFileHeader, tick_count) == 237);

// One GameCube controller poll as a movie stores it.
struct PadRecord
{
  // Bit 0 Start, 1 A, 2 B, 3 X, 4 Y, 5 Z, 6 D-pad up, 7 D-pad down.
  u8 buttons_low = 0;
  // Bit 0 D-pad left, 1 D-pad right, 2 L, 3 R, 4 disc change, 5 reset, 6 connected, 7 get-origin.
  u8 buttons_high = 0;
  u8 trigger_left = 0;
  u8 trigger_right = 0;
  u8 stick_x = 0;
  u8 stick_y = 0;
  u8 substick_x = 0;
  u8 substick_y = 0;

  static constexpr u8 kDigitalL = 0x04;
  static constexpr u8 kDigitalR = 0x08;
  static constexpr u8 kDiscChange = 0x10;
  static constexpr u8 kReset = 0x20;
  static constexpr u8 kConnected = 0x40;
};
static_assert(sizeof(PadRecord) == 8);

// The record of a pad status. The disc-change and reset bits stay clear: they are the movie's
// own, not the pad's.
PadRecord ToPadRecord(const GCPadStatus& pad);
// What the pad reports when the record is played back: its buttons with 0x0080 always set, the
// analog A and B bytes at 255 while A and B are pressed, and its connected bit. Other fields of
// the status are kept.
void FillPadStatus(const PadRecord& record, GCPadStatus* pad);

// A text field of the header up to its first zero byte (or its whole width).
template <std::size_t N> std::string HeaderText(const std::array<char, N>& field)
{
  std::size_t length = 0;
  while (length < N && field[length] != '\0')
    ++length;
  return std::string(field.data(), length);
}
// Stores the text cut to the field's width; the rest of the field is zeroed, so a text as wide
// as the field has no terminator.
template <std::size_t N> void SetHeaderText(std::array<char, N>& field, std::string_view text)
{
  field.fill('\0');
  text.copy(field.data(), N);
}

// The build revision as the header stores it: a text of an even number of hexadecimal digits as
// bytes, two digits each, else its characters; at most 20 bytes, the rest zero.
std::array<u8, 20> EncodeRevision(std::string_view revision);

// The Adler-32 hashes of the DSP instruction and coefficient ROM images that the recording ran
// with; both 0 with DSP HLE.
struct DSPHashes
{
  u32 irom = 0;
  u32 coef = 0;
};
DSPHashes GetDSPHashes();

// Fills the video backend and the settings bytes from the active settings. The language is the
// Wii's when the header's Wii flag is set.
void SaveSettingsToHeader(DTMFileHeader* header);
// The movie's configuration layer (kind 4), which applies the header's settings. The loader
// keeps a pointer to the header: the header must outlive the layer.
std::unique_ptr<Config::ConfigLayerLoader> CreateMovieConfigLoader(const DTMFileHeader& header);

// Exactly 256 bytes; a short read or write clears the file's good flag.
bool ReadDTMHeader(File::IOFile& file, DTMFileHeader* header);
bool WriteDTMHeader(File::IOFile& file, const DTMFileHeader& header);

enum class DTMReadError
{
  None,
  OpenFailed,
  TruncatedHeader,
  BadSignature,
  ReadFailed,
  TooLarge,
};

struct DTMFile
{
  DTMFileHeader header;
  std::vector<u8> input;
};

// The header and the input stream (everything after the header). On failure `file` is left
// unchanged.
DTMReadError ReadDTMFile(const std::string& path, DTMFile* file);
// The message for a failed read of the file at `path`.
std::string DTMReadErrorText(DTMReadError error, const std::string& path);

// Writes the header and the stream under a temporary name beside the path and moves the result
// over it, so a failed write leaves the file that was there untouched.
bool WriteDTMFile(const std::string& path, const DTMFileHeader& header, std::span<const u8> input);
// Replaces the header of the movie file at the path, keeping its stream, the same safe way.
bool RewriteDTMHeader(const std::string& path, const DTMFileHeader& header);

// The pad record at `*position`, which then moves past it; nothing (and the position unchanged)
// when fewer than 8 bytes remain.
std::optional<PadRecord> ReadPadRecord(std::span<const u8> stream, u64* position);
// Stores the record at `*position`, the stream ending right after it, and moves past it.
void WritePadRecord(std::vector<u8>* stream, u64* position, const PadRecord& record);

enum class WiimoteRecordError
{
  None,
  // No length byte at the position.
  NoLengthByte,
  // A length byte of 31 or more.
  InvalidLength,
  // Fewer data bytes left than the length byte announces.
  TruncatedData,
};
// The Wii Remote record at `*position` (its length byte and data), which then moves past it. On
// an error the position is unchanged. The data is not decoded.
WiimoteRecordError ReadWiimoteRecord(std::span<const u8> stream, u64* position,
                                     WiimoteEmu::SerializedDesiredState* record);
// Stores the record at `*position`, the stream ending right after it, and moves past it.
void WriteWiimoteRecord(std::vector<u8>* stream, u64* position,
                        const WiimoteEmu::SerializedDesiredState& record);

// Where the savestate of a recording that starts from a savestate is saved: "dtm.sav" in the
// user's savestate folder.
std::string GetRecordingStartStatePath();
// Copies that savestate beside a saved movie, as its path with ".sav" appended.
bool SaveCompanionState(const std::string& movie_path);
} // namespace Movie
