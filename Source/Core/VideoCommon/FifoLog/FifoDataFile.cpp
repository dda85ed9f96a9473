/*
 * Loads a FIFO log into memory, checking the offsets and sizes it holds against the file's length
 * before reading. Load validates the header and fills in defaults for older versions. It then
 * either returns the header's facts alone, after putting the memory sizes into the settings, or
 * goes on to the GPU state and the frames. BlockReader does the bounds checks and reads, and
 * ReadFrame uses it for one frame. A failure on the way discards the partly filled object and
 * returns null.
 */
#include "VideoCommon/FifoLog/FifoDataFile.h"

#include <algorithm>

#include "Common/Config/Config.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/MsgHandler.h"
#include "Core/Config/MainSettings.h"

namespace
{
using namespace FifoFileStruct;

// The most either memory may claim of the physical map.
constexpr u32 kMaxMemorySize = 0x10000000;

constexpr const char* kReadFailed = "Failed to read VXF file.";

// Reads one block at its offset, after checking that the file holds it.
class BlockReader
{
public:
  // The size is taken once, here. Holds compares the length first so that its subtraction cannot
  // wrap: in a 100-byte file, a 40-byte block may start at 60 at the latest.
  explicit BlockReader(File::IOFile& file) : m_file(file), m_size(file.GetSize()) {}

  // False when the file does not hold `length` bytes at `offset`, checked before anything is
  // allocated for them.
  bool Holds(u64 offset, u64 length) const { return length <= m_size && offset <= m_size - length; }

  bool Read(u64 offset, void* data, u64 length)
  {
    if (!Holds(offset, length))
      return false;
    return m_file.Seek(static_cast<s64>(offset), File::SeekFrom::Begin) &&
           m_file.ReadBytes(data, length);
  }

  template <typename T> bool ReadWords(u64 offset, u32 stored_words, T& image)
  {
    // The file counts 32-bit words, not bytes. Words beyond the image are ignored and missing ones
    // leave it unchanged: with an 88-word image, 96 stored words read as 88, and 80 leave the last
    // 8 at zero.
    const u32 words = std::min<u32>(stored_words, static_cast<u32>(image.size()));
    return Read(offset, image.data(), u64{words} * sizeof(u32));
  }

  bool ReadVector(u64 offset, u32 length, std::vector<u8>& out)
  {
    if (!Holds(offset, length))
      return false;
    out.resize(length);
    return Read(offset, out.data(), length);
  }

private:
  File::IOFile& m_file;
  u64 m_size;
};

bool ReadFrame(BlockReader& reader, u64 record_offset, FifoFrameInfo& frame)
{
  FileFrameInfo record{};
  if (!reader.Read(record_offset, &record, sizeof(record)))
    return false;
  // A failure here is carried in ok and returned later, so the frame is usable only when the
  // result is true.
  bool ok = reader.ReadVector(record.fifo_data_offset, record.fifo_data_size, frame.fifo_data);
  frame.fifo_start = record.fifo_start;
  frame.fifo_end = record.fifo_end;
  if (!reader.Holds(record.memory_updates_offset,
                    u64{record.num_memory_updates} * sizeof(FileMemoryUpdate)))
  {
    return false;
  }
  frame.memory_updates.resize(record.num_memory_updates);
  for (u32 i = 0; i < record.num_memory_updates; ++i)
  {
    FileMemoryUpdate update_record{};
    // Records are 24 bytes apart, so update 2 lies 48 bytes into the list. The index is widened
    // first so that the product cannot overflow 32 bits.
    ok &= reader.Read(record.memory_updates_offset + u64{i} * sizeof(FileMemoryUpdate),
                      &update_record, sizeof(update_record));
    MemoryUpdate& update = frame.memory_updates[i];
    update.fifo_position = update_record.fifo_position;
    update.address = update_record.address;
    update.type = update_record.type;
    ok &= reader.ReadVector(update_record.data_offset, update_record.data_size, update.data);
    // Stops at the first bad record instead of reading through the rest of a long damaged list.
    if (!ok)
      return false;
  }
  return ok;
}
} // namespace

std::unique_ptr<FifoDataFile> FifoDataFile::Load(const std::string& filename, bool flagsOnly)
{
  File::IOFile file;
  if (!file.Open(filename, "rb"))
    return nullptr;
  if (file.GetSize() == 0)
  {
    CriticalAlertFmt("VXF file size is 0; corrupt/incomplete file?");
    return nullptr;
  }

  FileHeader header{};
  BlockReader reader(file);
  // A file shorter than the 128-byte header fails here.
  if (!reader.Read(0, &header, sizeof(header)))
  {
    CriticalAlertFmt("{}", kReadFailed);
    return nullptr;
  }
  if (header.file_id != FILE_ID)
  {
    CriticalAlertFmt("VXF file magic number is incorrect: got {0:08x}, expected {1:08x}",
                     header.file_id, FILE_ID);
    return nullptr;
  }
  if (header.min_loader_version > VERSION_NUMBER)
  {
    CriticalAlertFmt(
        "The VXF's minimum loader version ({0}) exceeds the version of this FIFO Player ({1})",
        header.min_loader_version, VERSION_NUMBER);
    return nullptr;
  }
  // Older files lack the size fields, so whatever was read in their place is replaced by 24 MiB
  // and 64 MiB before the check below.
  if (header.file_version < MEMORY_SIZES_VERSION)
  {
    header.mem1_size = DEFAULT_MEM1_SIZE;
    header.mem2_size = DEFAULT_MEM2_SIZE;
  }
  // The sizes become the run's memory map: one that is empty or larger than its part of the
  // physical map would break it.
  const auto valid_size = [](u32 size) { return size != 0 && size <= kMaxMemorySize; };
  if (!valid_size(header.mem1_size) || !valid_size(header.mem2_size))
  {
    CriticalAlertFmt("The VXF's memory sizes are invalid: MEM1 {0:08X}, MEM2 {1:08X} (each must "
                     "be above 0 and at most {2:08X})",
                     header.mem1_size, header.mem2_size, kMaxMemorySize);
    return nullptr;
  }

  auto data_file = std::make_unique<FifoDataFile>();
  data_file->m_flags = header.flags;
  data_file->m_version = header.file_version;
  if (header.file_version >= GAME_ID_VERSION)
  {
    // An ID that fills all 8 bytes has no terminator, so the search stops at the array's end.
    // Files before version 6 keep the default ID.
    const char* end = std::find(header.game_id, header.game_id + sizeof(header.game_id), '\0');
    data_file->m_game_id.assign(static_cast<const char*>(header.game_id), end);
  }

  // The object returned here has no GPU state, frames or RAM sizes. The settings stored let a
  // later full load of the same file pass the size comparison below.
  if (flagsOnly)
  {
    Config::SetCurrent(Config::MAIN_RAM_OVERRIDE_ENABLE, true);
    Config::SetCurrent(Config::MAIN_MEM1_SIZE, header.mem1_size);
    Config::SetCurrent(Config::MAIN_MEM2_SIZE, header.mem2_size);
    return data_file;
  }

  // The sizes the memory of this run was set up with.
  const u32 mem1_size = Config::GetEmulatedMEM1Size();
  const u32 mem2_size = Config::GetEmulatedMEM2Size();
  if (mem1_size != header.mem1_size || mem2_size != header.mem2_size)
  {
    CriticalAlertFmt("Emulated memory size mismatch!\nCurrent: MEM1 {0:08X} ({1} MiB), MEM2 "
                     "{2:08X} ({3} MiB)\nVXF: MEM1 {4:08X} ({5} MiB), MEM2 {6:08X} ({7} MiB)",
                     mem1_size, mem1_size >> 20, mem2_size, mem2_size >> 20, header.mem1_size,
                     header.mem1_size >> 20, header.mem2_size, header.mem2_size >> 20);
    return nullptr;
  }

  // The results are gathered with &= so that one alert covers all the state blocks.
  bool ok = reader.ReadWords(header.bp_mem_offset, header.bp_mem_size, data_file->m_bp_mem);
  ok &= reader.ReadWords(header.cp_mem_offset, header.cp_mem_size, data_file->m_cp_mem);
  ok &= reader.ReadWords(header.xf_mem_offset, header.xf_mem_size, data_file->m_xf_mem);
  ok &= reader.ReadWords(header.xf_regs_offset, header.xf_regs_size, data_file->m_xf_regs);
  // The file stores no length for texture memory, so the full 1 MiB must be present. For versions
  // before 4 it stays zeroed.
  if (header.file_version >= TEXTURE_MEMORY_VERSION)
    ok &= reader.Read(header.tex_mem_offset, data_file->GetTexMem(), TEX_MEM_SIZE);
  if (!ok)
  {
    CriticalAlertFmt("{}", kReadFailed);
    return nullptr;
  }

  data_file->SetRamSizes(header.mem1_size, header.mem2_size);
  // The count comes from the file: the list must be there before room is made for it.
  if (!reader.Holds(header.frame_list_offset, u64{header.frame_count} * sizeof(FileFrameInfo)))
  {
    CriticalAlertFmt("{}", kReadFailed);
    return nullptr;
  }
  data_file->m_frames.resize(header.frame_count);
  for (u32 i = 0; i < header.frame_count; ++i)
  {
    // Records are 64 bytes, so frame 2 has its record 128 bytes into the list. One bad frame
    // rejects the whole file.
    if (!ReadFrame(reader, header.frame_list_offset + u64{i} * sizeof(FileFrameInfo),
                   data_file->m_frames[i]))
    {
      CriticalAlertFmt("{}", kReadFailed);
      return nullptr;
    }
  }
  return data_file;
}
