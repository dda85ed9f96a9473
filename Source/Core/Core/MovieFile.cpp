/*
 * Packs controller input into the byte records of an input movie, unpacks it again, and loads and
 * stores the file that holds them. A Wii Remote snapshot goes through SerializeDesiredState and
 * then WriteWiimoteRecord, which adds the length byte; playback takes the reverse path. Pad
 * statuses become fixed-size records. The stream functions share no state: each works at the
 * caller's position, and since records carry no type, they must be read in the order and kinds in
 * which they were written. Emulator settings travel into the header through SaveSettingsToHeader
 * and come back through a configuration layer.
 */
#include "Core/MovieFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/CommonPaths.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "Common/Math/Hash.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "InputCommon/GCPadStatus.h"

namespace WiimoteEmu
{
namespace
{
// The header byte's flags; its bits 4-7 hold the accessory's number.
constexpr u8 kHasButtons = 0x01;
constexpr u8 kHasAcceleration = 0x02;
constexpr u8 kHasIR = 0x04;
constexpr u8 kHasMotionPlus = 0x08;
// Header bytes from this value up carry an accessory number of kExtensionCount or more, whatever
// their flag bits are, so one comparison refuses them all.
constexpr u8 kFirstInvalidHeader = InputSnapshot::kExtensionCount << 4;

// A core button and the bit that stands for it in one of the two stored button bytes.
struct StoredButton
{
  u16 mask;
  int byte;
  u8 bit;
};
// Byte 1 uses only its low four bits, because bits 4-7 take the low acceleration bits when both
// parts are present. Writing and reading share this table, so a changed entry also changes how
// stored movies decode.
constexpr StoredButton kStoredButtons[] = {
    {0x0800, 0, 0x01}, // A
    {0x0400, 0, 0x02}, // B
    {0x0010, 0, 0x04}, // plus
    {0x1000, 0, 0x08}, // minus
    {0x0200, 0, 0x10}, // one
    {0x0100, 0, 0x20}, // two
    {0x8000, 0, 0x40}, // home
    {0x0008, 1, 0x01}, // up
    {0x0004, 1, 0x02}, // down
    {0x0001, 1, 0x04}, // left
    {0x0002, 1, 0x08}, // right
};

// The data bytes (the header byte included) that a header byte announces.
u32 SerializedSize(u8 header)
{
  u32 size = 1;
  if (header & kHasButtons)
    size += 2;
  // Without button bytes the low acceleration bits need a byte of their own: header 0x03 gives 1 +
  // 2 + 3 = 6 bytes, header 0x02 gives 1 + 4 = 5.
  if (header & kHasAcceleration)
    size += (header & kHasButtons) ? 3 : 4;
  if (header & kHasIR)
    size += 12;
  if (header & kHasMotionPlus)
    size += 6;
  // The table is indexed unchecked, so the caller must first refuse headers from
  // kFirstInvalidHeader up.
  return size + InputSnapshot::kExtensionDataSize[header >> 4];
}
} // namespace

SerializedDesiredState SerializeDesiredState(const InputSnapshot& state)
{
  // A number out of range is stored as 0, which keeps both the header byte and the size lookup
  // further down within the table.
  const u8 extension = static_cast<u8>(state.extension) < InputSnapshot::kExtensionCount
                           ? static_cast<u8>(state.extension)
                           : 0;
  u8 header = static_cast<u8>(extension << 4);
  // A part that equals its default is left out of the record. The reader starts from a default
  // snapshot, so an omitted part comes back with the value it had.
  if (state.buttons & InputSnapshot::kButtonMask)
    header |= kHasButtons;
  if (state.acceleration != InputSnapshot::Acceleration{})
    header |= kHasAcceleration;
  if (std::ranges::any_of(state.ir,
                          [](const auto& point) { return point != InputSnapshot::IRPoint{}; }))
    header |= kHasIR;
  if (state.motion_plus)
    header |= kHasMotionPlus;

  SerializedDesiredState serialized;
  u8* const out = serialized.data.data();
  u32 n = 0;
  out[n++] = header;
  if (header & kHasButtons)
  {
    for (const StoredButton& button : kStoredButtons)
    {
      if (state.buttons & button.mask)
        out[n + button.byte] |= button.bit;
    }
    n += 2;
  }
  if (header & kHasAcceleration)
  {
    // X keeps 10 bits, Y and Z only bits 1-9. A Y of 0x202 is stored as 0x80 plus a set low bit
    // and comes back as 0x203; storing 0x203 gives the same bytes, so repeated round trips do not
    // drift.
    const InputSnapshot::Acceleration& a = state.acceleration;
    const u8 low =
        static_cast<u8>(((a.x & 3) << 4) | (((a.y >> 1) & 1) << 6) | (((a.z >> 1) & 1) << 7));
    // With buttons the low bits share the second button byte, whose upper half is free.
    if (header & kHasButtons)
      out[2] |= low;
    else
      out[n++] = low;
    out[n++] = static_cast<u8>(a.x >> 2);
    out[n++] = static_cast<u8>(a.y >> 2);
    out[n++] = static_cast<u8>(a.z >> 2);
  }
  if (header & kHasIR)
  {
    for (const InputSnapshot::IRPoint& point : state.ir)
    {
      // Three bytes per point: the low 8 bits of X, those of Y, then the size in bits 0-3, the top
      // of X in bits 4-5 and the top of Y in bits 6-7. X 0x2A5, Y 0x17F and size 5 become A5 7F
      // 65.
      out[n++] = static_cast<u8>(point.x);
      out[n++] = static_cast<u8>(point.y);
      out[n++] = static_cast<u8>((point.size & 0x0F) | ((point.x >> 8) & 3) << 4 |
                                 ((point.y >> 8) & 3) << 6);
    }
  }
  if (header & kHasMotionPlus)
  {
    for (std::size_t i = 0; i < 3; ++i)
    {
      // Each axis keeps 14 bits, with the slow flag in bit 7 of the second byte and bit 6 unused.
      // A slow axis at 0x1F40 is stored as 40 9F.
      const u16 gyro = state.motion_plus->gyro[i];
      out[n++] = static_cast<u8>(gyro);
      out[n++] = static_cast<u8>(((gyro >> 8) & 0x3F) | (state.motion_plus->slow[i] ? 0x80 : 0));
    }
  }
  const u8 extension_size = InputSnapshot::kExtensionDataSize[extension];
  std::copy_n(state.extension_data.begin(), extension_size, out + n);
  n += extension_size;
  // This length must equal what SerializedSize derives from the header byte, or
  // DeserializeDesiredState refuses the record. A part added above has to be counted there too.
  serialized.length = static_cast<u8>(n);
  return serialized;
}

bool DeserializeDesiredState(const SerializedDesiredState& serialized, InputSnapshot* state)
{
  *state = InputSnapshot{};
  const u8* const in = serialized.data.data();
  const u8 header = in[0];
  // The order of the tests matters: SerializedSize looks up the accessory's size by the header's
  // upper half, so it may only run once the header is known to be in range. The exact length match
  // lets the code below read without further bounds checks.
  if (serialized.length == 0 || header >= kFirstInvalidHeader ||
      serialized.length != SerializedSize(header))
  {
    return false;
  }

  u32 n = 1;
  if (header & kHasButtons)
  {
    for (const StoredButton& button : kStoredButtons)
    {
      if (in[n + button.byte] & button.bit)
        state->buttons |= button.mask;
    }
    n += 2;
  }
  if (header & kHasAcceleration)
  {
    // With buttons present the low bits sit in byte 2, which n has already passed; otherwise they
    // have their own byte and n must step over it.
    const u8 low = (header & kHasButtons) ? in[2] : in[n++];
    // Y and Z keep 9 bits: their bit 0 comes back equal to bit 1.
    const u16 y1 = (low >> 6) & 1;
    const u16 z1 = (low >> 7) & 1;
    state->acceleration.x = static_cast<u16>(in[n] << 2 | ((low >> 4) & 3));
    state->acceleration.y = static_cast<u16>(in[n + 1] << 2 | y1 << 1 | y1);
    state->acceleration.z = static_cast<u16>(in[n + 2] << 2 | z1 << 1 | z1);
    n += 3;
  }
  if (header & kHasIR)
  {
    for (InputSnapshot::IRPoint& point : state->ir)
    {
      point.x = static_cast<u16>(in[n] | ((in[n + 2] >> 4) & 3) << 8);
      point.y = static_cast<u16>(in[n + 1] | ((in[n + 2] >> 6) & 3) << 8);
      point.size = in[n + 2] & 0x0F;
      n += 3;
    }
  }
  if (header & kHasMotionPlus)
  {
    InputSnapshot::MotionPlus& motion_plus = state->motion_plus.emplace();
    for (std::size_t i = 0; i < 3; ++i)
    {
      motion_plus.gyro[i] = static_cast<u16>(in[n] | (in[n + 1] & 0x3F) << 8);
      motion_plus.slow[i] = (in[n + 1] & 0x80) != 0;
      n += 2;
    }
  }
  const u8 extension = header >> 4;
  state->extension = static_cast<InputSnapshot::Extension>(extension);
  std::copy_n(in + n, InputSnapshot::kExtensionDataSize[extension], state->extension_data.begin());
  return true;
}
} // namespace WiimoteEmu

namespace Movie
{
namespace
{
constexpr std::size_t kHeaderSize = sizeof(DTMFileHeader);

// A record bit and the pad's button bit it stands for.
struct PadButton
{
  u8 PadRecord::*byte;
  u8 bit;
  u16 pad_mask;
};
// Used in both directions, so these buttons survive a round trip. Bits 0x10 and 0x20 of
// buttons_high have no entry: FillPadStatus does not turn a disc change or reset into a pad
// button.
constexpr PadButton kPadButtons[] = {
    {&PadRecord::buttons_low, 0x01, 0x1000},                  // Start
    {&PadRecord::buttons_low, 0x02, 0x0100},                  // A
    {&PadRecord::buttons_low, 0x04, 0x0200},                  // B
    {&PadRecord::buttons_low, 0x08, 0x0400},                  // X
    {&PadRecord::buttons_low, 0x10, 0x0800},                  // Y
    {&PadRecord::buttons_low, 0x20, 0x0010},                  // Z
    {&PadRecord::buttons_low, 0x40, 0x0008},                  // D-pad up
    {&PadRecord::buttons_low, 0x80, 0x0004},                  // D-pad down
    {&PadRecord::buttons_high, 0x01, 0x0001},                 // D-pad left
    {&PadRecord::buttons_high, 0x02, 0x0002},                 // D-pad right
    {&PadRecord::buttons_high, PadRecord::kDigitalL, 0x0040}, // L
    {&PadRecord::buttons_high, PadRecord::kDigitalR, 0x0020}, // R
    {&PadRecord::buttons_high, 0x80, 0x2000},                 // get-origin
};
constexpr u16 kPadA = 0x0100;
constexpr u16 kPadB = 0x0200;
// Set in every played-back status, as a pad that reports itself does.
constexpr u16 kPadPlaybackBit = 0x0080;

// Sizes in bytes: 4096 and, for the coefficients, 2048 words of 16 bits.
constexpr std::size_t kIROMBytes = 8192;
constexpr std::size_t kCoefBytes = 4096;

// The Adler-32 of a ROM image's first `size` bytes as the DSP holds them (its 16-bit words
// byte-swapped); a missing or short image counts as zeros.
u32 HashDSPImage(const char* name, std::size_t size)
{
  std::string path = File::GetUserPath(File::D_GCUSER_IDX) + name;
  if (!File::Exists(path))
    path = File::GetSysDirectory() + GC_USER_DIR "/" + name;
  std::vector<u8> image(size);
  File::IOFile file(path, "rb");
  if (file)
  {
    // A longer file is cut here. The hash covers `size` bytes in either case, so the result does
    // not depend on the file's length beyond that.
    const u64 available = std::min<u64>(file.GetSize(), size);
    file.ReadBytes(image.data(), available);
  }
  // Adler-32 depends on byte order, so the swap has to come before the hash.
  for (std::size_t i = 0; i + 1 < size; i += 2)
    std::swap(image[i], image[i + 1]);
  return Common::HashAdler32(image.data(), image.size());
}

} // namespace

// Applies the settings a movie was recorded with, from the header it was made for.
class MovieConfigLoader final : public Config::ConfigLayerLoader
{
public:
  explicit MovieConfigLoader(const DTMFileHeader* header)
      : ConfigLayerLoader(Config::LayerType::Movie), m_header(header)
  {
  }

  // Reads the header through the pointer at the time of the call, so the header must be filled in
  // by then. It does not look at settings_saved; whether the settings apply is up to the caller.
  // The list mirrors SaveSettingsToHeader, and a setting added to one belongs in the other.
  void Load(Config::Layer& layer) override
  {
    using namespace Config;
    const DTMFileHeader& h = *m_header;
    // Any nonzero byte counts as true.
    const auto set_bool = [&layer](const Info<bool>& info, u8 value)
    { layer.Set(info.GetLocation(), ValueToString(value != 0)); };

    set_bool(MAIN_CPU_THREAD, h.dual_core);
    set_bool(MAIN_DSPHLE, h.dsp_hle);
    set_bool(MAIN_FAST_DISC_SPEED, h.fast_disc_speed);
    // Layer values are text; the core is written as its decimal number.
    layer.Set(MAIN_CPU_CORE.GetLocation(), fmt::format("{}", h.cpu_core));
    set_bool(MAIN_SYNC_GPU, h.sync_gpu);
    layer.Set(MAIN_GFX_BACKEND.GetLocation(), HeaderText(h.video_backend));
    set_bool(SYSCONF_IPL_PGS, h.progressive_scan);
    set_bool(SYSCONF_IPL_E60, h.pal60);
    if (h.is_wii)
      layer.Set(SYSCONF_IPL_LNG.GetLocation(), ValueToString(u32{h.language}));
    else
      layer.Set(MAIN_SELECTED_LANGUAGE.GetLocation(), fmt::format("{}", h.language));
    set_bool(SYSCONF_IPL_AR, h.aspect_ratio);
    layer.Set(SYSCONF_IPL_SADR.GetLocation(), ValueToString(u32{h.sensor_bar_position}));
    set_bool(GFX_HACK_EFB_ACCESS_ENABLE, h.efb_access_enable);
    set_bool(GFX_HACK_EFB_TO_TEXTURE_ENABLE, h.efb_to_texture_enable);
    set_bool(GFX_HACK_EFB_EMULATE_FORMAT_CHANGES, h.efb_emulate_format_changes);
    set_bool(GFX_HACK_IMMEDIATE_XFB_ENABLE, h.immediate_xfb_enable);
    set_bool(GFX_HACK_XFB_TO_TEXTURE_ENABLE, h.xfb_to_texture_enable);
    set_bool(SESSION_USE_FMA, h.use_fma);
    set_bool(MAIN_JIT_FOLLOW_BRANCH, h.jit_follow_branch);
  }

  // The layer only lasts while the movie runs; nothing is persisted.
  void Save(Config::Layer&) override {}

private:
  const DTMFileHeader* const m_header;
};

PadRecord ToPadRecord(const GCPadStatus& pad)
{
  PadRecord record;
  for (const PadButton& button : kPadButtons)
  {
    if (pad.button & button.pad_mask)
      record.*button.byte |= button.bit;
  }
  // The status keeps this as a field of its own and not as a button bit, so the table cannot cover
  // it.
  if (pad.is_connected)
    record.buttons_high |= PadRecord::kConnected;
  record.trigger_left = pad.trigger_left;
  record.trigger_right = pad.trigger_right;
  record.stick_x = pad.stick_x;
  record.stick_y = pad.stick_y;
  record.substick_x = pad.substick_x;
  record.substick_y = pad.substick_y;
  return record;
}

void FillPadStatus(const PadRecord& record, GCPadStatus* pad)
{
  // An assignment, not an OR: buttons the status held before are dropped and only recorded ones
  // remain.
  pad->button = kPadPlaybackBit;
  for (const PadButton& button : kPadButtons)
  {
    if (record.*button.byte & button.bit)
      pad->button |= button.pad_mask;
  }
  // Must follow the loop, which fills in the buttons tested here. Records have no room for the
  // analog A and B values, so they are rebuilt from the digital buttons.
  pad->analog_a = (pad->button & kPadA) ? 255 : 0;
  pad->analog_b = (pad->button & kPadB) ? 255 : 0;
  pad->is_connected = (record.buttons_high & PadRecord::kConnected) != 0;
  pad->trigger_left = record.trigger_left;
  pad->trigger_right = record.trigger_right;
  pad->stick_x = record.stick_x;
  pad->stick_y = record.stick_y;
  pad->substick_x = record.substick_x;
  pad->substick_y = record.substick_y;
}

std::array<u8, 20> EncodeRevision(std::string_view revision)
{
  std::array<u8, 20> bytes{};
  // "1a2b" becomes the bytes 1A 2B, while "5.0-12" is kept as characters because of its
  // punctuation. The cast matters because isxdigit is undefined for negative char values.
  const bool hex = revision.size() % 2 == 0 &&
                   std::ranges::all_of(revision, [](char c) { return std::isxdigit(u8(c)) != 0; });
  if (!hex)
  {
    std::copy_n(revision.begin(), std::min(revision.size(), bytes.size()), bytes.begin());
    return bytes;
  }
  // Stops at whichever ends first, the field or the text: 40 digits fill all 20 bytes and further
  // ones are ignored. Two hexadecimal digits always fit a byte, so the conversion result needs no
  // check.
  for (std::size_t i = 0; i < bytes.size() && 2 * i < revision.size(); ++i)
    std::from_chars(revision.data() + 2 * i, revision.data() + 2 * i + 2, bytes[i], 16);
  return bytes;
}

DSPHashes GetDSPHashes()
{
  if (Config::Get(Config::MAIN_DSPHLE))
    return {};
  return {HashDSPImage("dsp_rom.bin", kIROMBytes), HashDSPImage("dsp_coef.bin", kCoefBytes)};
}

// The caller must set is_wii first, since it selects which language setting is stored.
// settings_saved is not touched here.
void SaveSettingsToHeader(DTMFileHeader* header)
{
  using Config::Get;
  SetHeaderText(header->video_backend, Get(Config::MAIN_GFX_BACKEND));
  header->reserved_138 = 1;
  header->dual_core = Get(Config::MAIN_CPU_THREAD);
  header->progressive_scan = Get(Config::SYSCONF_IPL_PGS);
  header->dsp_hle = Get(Config::MAIN_DSPHLE);
  header->fast_disc_speed = Get(Config::MAIN_FAST_DISC_SPEED);
  header->cpu_core = static_cast<u8>(Get(Config::MAIN_CPU_CORE));
  header->efb_access_enable = Get(Config::GFX_HACK_EFB_ACCESS_ENABLE);
  header->reserved_145 = 1;
  header->efb_to_texture_enable = Get(Config::GFX_HACK_EFB_TO_TEXTURE_ENABLE);
  header->reserved_147 = 0;
  header->efb_emulate_format_changes = Get(Config::GFX_HACK_EFB_EMULATE_FORMAT_CHANGES);
  header->immediate_xfb_enable = Get(Config::GFX_HACK_IMMEDIATE_XFB_ENABLE);
  header->xfb_to_texture_enable = Get(Config::GFX_HACK_XFB_TO_TEXTURE_ENABLE);
  header->sync_gpu = Get(Config::MAIN_SYNC_GPU);
  header->pal60 = Get(Config::SYSCONF_IPL_E60);
  header->language = header->is_wii ? static_cast<u8>(Get(Config::SYSCONF_IPL_LNG))
                                    : static_cast<u8>(Get(Config::MAIN_SELECTED_LANGUAGE));
  header->jit_follow_branch = Get(Config::MAIN_JIT_FOLLOW_BRANCH);
  header->use_fma = Get(Config::SESSION_USE_FMA);
  header->aspect_ratio = Get(Config::SYSCONF_IPL_AR);
  header->sensor_bar_position = static_cast<u8>(Get(Config::SYSCONF_IPL_SADR));
}

std::unique_ptr<Config::ConfigLayerLoader> CreateMovieConfigLoader(const DTMFileHeader& header)
{
  return std::make_unique<MovieConfigLoader>(&header);
}

// The struct can be read as raw bytes because it has alignment 1, no padding and numbers kept as
// little-endian byte arrays, so the host's byte order plays no part.
bool ReadDTMHeader(File::IOFile& file, DTMFileHeader* header)
{
  return file.ReadBytes(header, kHeaderSize);
}

bool WriteDTMHeader(File::IOFile& file, const DTMFileHeader& header)
{
  return file.WriteBytes(&header, kHeaderSize);
}

DTMReadError ReadDTMFile(const std::string& path, DTMFile* file)
{
  File::IOFile in(path, "rb");
  if (!in)
    return DTMReadError::OpenFailed;
  const u64 size = in.GetSize();
  // Besides naming the error, this keeps the subtraction that sizes the stream from wrapping
  // around.
  if (size < kHeaderSize)
    return DTMReadError::TruncatedHeader;
  DTMFileHeader header;
  if (!ReadDTMHeader(in, &header))
    return DTMReadError::ReadFailed;
  if (!header.IsValid())
    return DTMReadError::BadSignature;

  std::vector<u8> input;
  try
  {
    input.resize(size - kHeaderSize);
  }
  catch (const std::bad_alloc&)
  {
    return DTMReadError::TooLarge;
  }
  if (!in.ReadBytes(input.data(), input.size()))
    return DTMReadError::ReadFailed;
  // The output is first touched here, after every step that can fail.
  file->header = header;
  file->input = std::move(input);
  return DTMReadError::None;
}

std::string DTMReadErrorText(DTMReadError error, const std::string& path)
{
  switch (error)
  {
  case DTMReadError::None:
    break;
  case DTMReadError::OpenFailed:
    return fmt::format("Could not open the movie file {}", path);
  case DTMReadError::TruncatedHeader:
    return fmt::format("{} is not a movie file: it is shorter than a movie header", path);
  case DTMReadError::BadSignature:
    return fmt::format("{} is not a movie file: its signature is wrong", path);
  case DTMReadError::ReadFailed:
    return fmt::format("Could not read the movie file {}", path);
  case DTMReadError::TooLarge:
    return fmt::format("The movie file {} is too large to load", path);
  }
  return {};
}

bool WriteDTMFile(const std::string& path, const DTMFileHeader& header, std::span<const u8> input)
{
  const std::string temporary = File::GetTempFilenameForAtomicWrite(path);
  // The block ends the stream's lifetime before the rename or the delete below.
  bool written;
  {
    File::IOFile out(temporary, "wb");
    // Close is part of the result because buffered data may fail to reach the disk only then.
    written =
        WriteDTMHeader(out, header) && out.WriteBytes(input.data(), input.size()) && out.Close();
  }
  // The rename is skipped when writing failed, so an incomplete file cannot replace the old movie.
  if (!written || !File::RenameSync(temporary, path))
  {
    ERROR_LOG_FMT(CORE, "Could not write the movie file {}", path);
    File::Delete(temporary, true);
    return false;
  }
  return true;
}

bool RewriteDTMHeader(const std::string& path, const DTMFileHeader& header)
{
  // The old file must pass ReadDTMFile's checks before it is replaced. Its own header is
  // discarded, and the new one is written as given, without a validity check.
  DTMFile file;
  const DTMReadError error = ReadDTMFile(path, &file);
  if (error != DTMReadError::None)
  {
    ERROR_LOG_FMT(CORE, "{}", DTMReadErrorText(error, path));
    return false;
  }
  return WriteDTMFile(path, header, file.input);
}

// In a stream of 20 bytes, positions 0 and 8 yield records; at 16 only 4 bytes are left and
// nothing is returned.
std::optional<PadRecord> ReadPadRecord(std::span<const u8> stream, u64* position)
{
  // The position comes back from savestates: compare without adding to it.
  if (*position > stream.size() || stream.size() - *position < sizeof(PadRecord))
    return std::nullopt;
  PadRecord record;
  std::memcpy(&record, stream.data() + *position, sizeof(record));
  *position += sizeof(record);
  return record;
}

void WritePadRecord(std::vector<u8>* stream, u64* position, const PadRecord& record)
{
  // The resize also cuts: writing at position 16 of a 40-byte stream leaves 24 bytes, so inputs
  // recorded after that point are gone. It has to precede data(), because growing may move the
  // buffer.
  stream->resize(*position + sizeof(record));
  std::memcpy(stream->data() + *position, &record, sizeof(record));
  *position += sizeof(record);
}

WiimoteRecordError ReadWiimoteRecord(std::span<const u8> stream, u64* position,
                                     WiimoteEmu::SerializedDesiredState* record)
{
  if (*position >= stream.size())
    return WiimoteRecordError::NoLengthByte;
  const u8 length = stream[*position];
  // Keeps the copy below within the record's fixed array. A length of 0 passes here and is refused
  // later by DeserializeDesiredState.
  if (length > WiimoteEmu::SerializedDesiredState::kMaxLength)
    return WiimoteRecordError::InvalidLength;
  // The position is below the size at this point, so the subtraction cannot wrap. With 10 bytes,
  // position 7 and length 3, only 2 data bytes are left and the record is truncated.
  if (stream.size() - *position - 1 < length)
    return WiimoteRecordError::TruncatedData;
  record->length = length;
  // Clears what a reused record still holds beyond the new length.
  record->data.fill(0);
  std::copy_n(stream.data() + *position + 1, length, record->data.begin());
  *position += 1 + length;
  return WiimoteRecordError::None;
}

void WriteWiimoteRecord(std::vector<u8>* stream, u64* position,
                        const WiimoteEmu::SerializedDesiredState& record)
{
  // A longer length would overrun the data array and be refused by ReadWiimoteRecord.
  const u8 length = std::min(record.length, WiimoteEmu::SerializedDesiredState::kMaxLength);
  // Drops everything after this record, as WritePadRecord does. A record of length 6 takes 7
  // bytes.
  stream->resize(*position + 1 + length);
  (*stream)[*position] = length;
  std::copy_n(record.data.begin(), length, stream->data() + *position + 1);
  *position += 1 + length;
}

std::string GetRecordingStartStatePath()
{
  return File::GetUserPath(File::D_STATESAVES_IDX) + "dtm.sav";
}

// The source path is the same for every movie, so this copies whichever state was stored there
// last. It has to run before another recording replaces that state.
bool SaveCompanionState(const std::string& movie_path)
{
  return File::CopyRegularFile(GetRecordingStartStatePath(), movie_path + ".sav");
}
} // namespace Movie
