/*
 * Lays a FIFO log out as one byte buffer, then writes that buffer to disk in a single pass. Blocks
 * go onto the end of the buffer in turn, and each one's offset is noted in the record that
 * describes it. Fixed-size record arrays get their space before the data they point to and are
 * filled in later by offset. The file header is completed last, because it also holds the offset
 * of the final block.
 */
#include "VxfWriter.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "VideoCommon/FifoLog/FifoDataFile.h"

namespace VxfWriter
{
namespace
{
using namespace FifoFileStruct;

// Overwrites bytes the buffer already has and never grows it, so offset + sizeof(T) must not
// exceed out.size().
template <typename T> void Put(std::vector<u8>& out, u64 offset, const T& value)
{
  std::memcpy(out.data() + offset, &value, sizeof(value));
}

// Appends a block and gives its offset.
u64 Append(std::vector<u8>& out, const void* data, u64 size)
{
  // Taken before the resize, so it is where the block begins. An empty block gets the current end
  // as its offset and skips the copy, as its data pointer may be null.
  const u64 offset = out.size();
  out.resize(out.size() + size);
  if (size != 0)
    std::memcpy(out.data() + offset, data, size);
  return offset;
}
} // namespace

std::vector<u8> Serialize(const FifoDataFile& file)
{
  std::vector<u8> out(sizeof(FileHeader));
  FileHeader header{};
  header.file_id = FILE_ID;
  header.file_version = VERSION_NUMBER;
  header.min_loader_version = MIN_LOADER_VERSION;
  // Append counts bytes while the header's size fields count 32-bit words, hence the * 4 on one
  // line only.
  header.bp_mem_offset = Append(out, file.GetBPMem(), FifoDataFile::BP_MEM_SIZE * 4);
  header.bp_mem_size = FifoDataFile::BP_MEM_SIZE;
  header.cp_mem_offset = Append(out, file.GetCPMem(), FifoDataFile::CP_MEM_SIZE * 4);
  header.cp_mem_size = FifoDataFile::CP_MEM_SIZE;
  header.xf_mem_offset = Append(out, file.GetXFMem(), FifoDataFile::XF_MEM_SIZE * 4);
  header.xf_mem_size = FifoDataFile::XF_MEM_SIZE;
  header.xf_regs_offset = Append(out, file.GetXFRegs(), FifoDataFile::XF_REGS_SIZE * 4);
  header.xf_regs_size = FifoDataFile::XF_REGS_SIZE;
  header.flags = file.GetFlags();
  header.mem1_size = file.GetRamSizeReal();
  header.mem2_size = file.GetExRamSizeReal();
  // Up to 8 characters, NUL-padded.
  const std::string& game_id = file.GetGameID();
  // The zeroed header supplies the padding; an ID of 8 characters or more fills the field and
  // leaves no terminator.
  std::memcpy(header.game_id, game_id.data(), std::min(game_id.size(), sizeof(header.game_id)));

  header.frame_count = file.GetFrameCount();
  header.frame_list_offset = out.size();
  out.resize(out.size() + u64{header.frame_count} * sizeof(FileFrameInfo));
  for (u32 i = 0; i < header.frame_count; ++i)
  {
    const FifoFrameInfo& frame = file.GetFrame(i);
    FileFrameInfo record{};
    record.fifo_data_offset = Append(out, frame.fifo_data.data(), frame.fifo_data.size());
    record.fifo_data_size = static_cast<u32>(frame.fifo_data.size());
    record.fifo_start = frame.fifo_start;
    record.fifo_end = frame.fifo_end;
    record.num_memory_updates = static_cast<u32>(frame.memory_updates.size());
    // With two updates, both records sit side by side here, followed by the data of update 0, then
    // of update 1.
    record.memory_updates_offset = out.size();
    out.resize(out.size() + u64{record.num_memory_updates} * sizeof(FileMemoryUpdate));
    for (u32 j = 0; j < record.num_memory_updates; ++j)
    {
      const MemoryUpdate& update = frame.memory_updates[j];
      FileMemoryUpdate update_record{};
      update_record.fifo_position = update.fifo_position;
      update_record.address = update.address;
      update_record.type = update.type;
      update_record.data_size = static_cast<u32>(update.data.size());
      update_record.data_offset = Append(out, update.data.data(), update.data.size());
      Put(out, record.memory_updates_offset + u64{j} * sizeof(FileMemoryUpdate), update_record);
    }
    // Records are built as locals and placed by offset because each Append may reallocate the
    // buffer, which would invalidate a pointer into it.
    Put(out, header.frame_list_offset + u64{i} * sizeof(FileFrameInfo), record);
  }
  header.tex_mem_offset = Append(out, file.GetTexMem(), FifoDataFile::TEX_MEM_SIZE);
  Put(out, 0, header);
  return out;
}

bool Save(const FifoDataFile& file, const std::string& path, std::string& error)
{
  const std::vector<u8> bytes = Serialize(file);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so the one test below covers a failed open, write or
  // flush.
  out.close();
  if (!out)
  {
    error = "cannot write " + path;
    return false;
  }
  return true;
}
} // namespace VxfWriter
