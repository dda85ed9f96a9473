#pragma once

// A FIFO log (".vxf"): the GX commands the guest sent to the GPU frame by frame, the guest
// memory the GPU read meanwhile, and the GPU state at the start of the recording.
//

#include <array>
#include <bit>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

// One range of guest memory as the GPU read it, due in memory before a FIFO position.
struct MemoryUpdate
{
  enum Type : u8
  {
    TEXTURE_MAP = 0x01,
    XF_DATA = 0x02,
    VERTEX_STREAM = 0x04,
    TMEM = 0x08,
  };

  // Byte offset into the frame's FIFO data before which the update must be in guest memory.
  u32 fifo_position = 0;
  // Guest physical address; bit 28 selects MEM2.
  u32 address = 0;
  std::vector<u8> data;
  u8 type = 0;
};

struct FifoFrameInfo
{
  std::vector<u8> fifo_data;
  u32 fifo_start = 0;
  u32 fifo_end = 0;
  // In FIFO-position order.
  std::vector<MemoryUpdate> memory_updates;
};

// The file's fixed records. All fields are little-endian, which the host is; 64-bit offsets sit
// on 4-byte boundaries.
namespace FifoFileStruct
{
static_assert(std::endian::native == std::endian::little);

constexpr u32 FILE_ID = 0x5A3C9E17;
// The loader's own version, which a file's minimum loader version must not exceed.
constexpr u32 VERSION_NUMBER = 6;
constexpr u32 MIN_LOADER_VERSION = 6;
// Files before these versions lack the field.
constexpr u32 TEXTURE_MEMORY_VERSION = 4;
constexpr u32 MEMORY_SIZES_VERSION = 5;
constexpr u32 GAME_ID_VERSION = 6;
// Files before this version were recorded with EFB copies the texture cache cannot match.
constexpr u32 EFB_COPIES_VERSION = 2;

// The memory sizes of files older than MEMORY_SIZES_VERSION.
constexpr u32 DEFAULT_MEM1_SIZE = 0x01800000;
constexpr u32 DEFAULT_MEM2_SIZE = 0x04000000;
constexpr char DEFAULT_GAME_ID[] = "00000000";

constexpr u32 FLAG_IS_WII = 1;

#pragma pack(push, 4)
struct FileHeader
{
  u32 file_id;
  u32 file_version;
  u32 min_loader_version;
  u64 bp_mem_offset;
  u32 bp_mem_size;
  u64 cp_mem_offset;
  u32 cp_mem_size;
  u64 xf_mem_offset;
  u32 xf_mem_size;
  u64 xf_regs_offset;
  u32 xf_regs_size;
  u64 frame_list_offset;
  u32 frame_count;
  u32 flags;
  u64 tex_mem_offset;
  u32 reserved_84;
  u32 mem1_size;
  u32 mem2_size;
  char game_id[8];
  u8 reserved_104[24];
};
static_assert(sizeof(FileHeader) == 128);
static_assert(offsetof(FileHeader, bp_mem_offset) == 12);
static_assert(offsetof(FileHeader, cp_mem_offset) == 24);
static_assert(offsetof(FileHeader, xf_mem_offset) == 36);
static_assert(offsetof(FileHeader, xf_regs_offset) == 48);
static_assert(offsetof(FileHeader, frame_list_offset) == 60);
static_assert(offsetof(FileHeader, flags) == 72);
static_assert(offsetof(FileHeader, tex_mem_offset) == 76);
static_assert(offsetof(FileHeader, mem1_size) == 88);
static_assert(offsetof(FileHeader, game_id) == 96);

struct FileFrameInfo
{
  u64 fifo_data_offset;
  u32 fifo_data_size;
  u32 fifo_start;
  u32 fifo_end;
  u64 memory_updates_offset;
  u32 num_memory_updates;
  u8 reserved[32];
};
static_assert(sizeof(FileFrameInfo) == 64);
static_assert(offsetof(FileFrameInfo, memory_updates_offset) == 20);

struct FileMemoryUpdate
{
  u32 fifo_position;
  u32 address;
  u64 data_offset;
  u32 data_size;
  u8 type;
  u8 reserved[3];
};
static_assert(sizeof(FileMemoryUpdate) == 24);
static_assert(offsetof(FileMemoryUpdate, type) == 20);
#pragma pack(pop)
} // namespace FifoFileStruct

class FifoDataFile
{
public:
  static constexpr u32 BP_MEM_SIZE = 256;
  static constexpr u32 CP_MEM_SIZE = 256;
  static constexpr u32 XF_MEM_SIZE = 4096;
  static constexpr u32 XF_REGS_SIZE = 88;
  static constexpr u32 TEX_MEM_SIZE = 0x100000;

  // Null when the file cannot be read or does not fit this run (after a critical alert, except
  // for a file that does not open). Header-only: the console type and memory sizes for the
  // boot, with the memory sizes put into this run's settings.
  static std::unique_ptr<FifoDataFile> Load(const std::string& filename, bool flagsOnly);

  bool GetIsWii() const { return (m_flags & FifoFileStruct::FLAG_IS_WII) != 0; }
  void SetIsWii(bool is_wii)
  {
    m_flags =
        is_wii ? (m_flags | FifoFileStruct::FLAG_IS_WII) : (m_flags & ~FifoFileStruct::FLAG_IS_WII);
  }
  bool HasOldEFBCopies() const { return m_version < FifoFileStruct::EFB_COPIES_VERSION; }

  u32* GetBPMem() { return m_bp_mem.data(); }
  u32* GetCPMem() { return m_cp_mem.data(); }
  u32* GetXFMem() { return m_xf_mem.data(); }
  u32* GetXFRegs() { return m_xf_regs.data(); }
  u8* GetTexMem() { return m_tex_mem->data(); }
  const u32* GetBPMem() const { return m_bp_mem.data(); }
  const u32* GetCPMem() const { return m_cp_mem.data(); }
  const u32* GetXFMem() const { return m_xf_mem.data(); }
  const u32* GetXFRegs() const { return m_xf_regs.data(); }
  const u8* GetTexMem() const { return m_tex_mem->data(); }

  u32 GetRamSizeReal() const { return m_ram_size_real; }
  u32 GetExRamSizeReal() const { return m_exram_size_real; }
  void SetRamSizes(u32 ram_size, u32 exram_size)
  {
    m_ram_size_real = ram_size;
    m_exram_size_real = exram_size;
  }
  const std::string& GetGameID() const { return m_game_id; }
  void SetGameID(std::string game_id) { m_game_id = std::move(game_id); }
  u32 GetFlags() const { return m_flags; }
  u32 GetVersion() const { return m_version; }

  void AddFrame(const FifoFrameInfo& frame_info) { m_frames.push_back(frame_info); }
  const FifoFrameInfo& GetFrame(u32 frame) const { return m_frames[frame]; }
  u32 GetFrameCount() const { return static_cast<u32>(m_frames.size()); }

private:
  std::array<u32, BP_MEM_SIZE> m_bp_mem{};
  std::array<u32, CP_MEM_SIZE> m_cp_mem{};
  std::array<u32, XF_MEM_SIZE> m_xf_mem{};
  std::array<u32, XF_REGS_SIZE> m_xf_regs{};
  // 1 MiB, on the heap.
  std::unique_ptr<std::array<u8, TEX_MEM_SIZE>> m_tex_mem =
      std::make_unique<std::array<u8, TEX_MEM_SIZE>>();

  u32 m_ram_size_real = 0;
  u32 m_exram_size_real = 0;
  std::string m_game_id = FifoFileStruct::DEFAULT_GAME_ID;
  u32 m_flags = 0;
  u32 m_version = FifoFileStruct::VERSION_NUMBER;
  std::vector<FifoFrameInfo> m_frames;
};
