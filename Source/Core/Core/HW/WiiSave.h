#pragma once

// A Wii title's save as the save transfers see it: a header with the banner, a backup header, and
// the save's files and folders. A storage reads or writes one title's save in one place.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace IOS::HLE::FS
{
class FileSystem;
}

namespace WiiSave
{
// The largest banner a save header holds.
constexpr u32 kMaxBannerSize = 61600;

// The fields in their stored order; the values here are the host's, stored big-endian.
struct Header
{
  u64 title_id = 0;
  u32 banner_size = 0;
  u8 permissions = 0;
  u8 unknown1 = 0;
  std::array<u8, 16> md5{};
  u16 unknown2 = 0;
  std::array<u8, kMaxBannerSize> banner{};
};

struct BkHeader
{
  u32 size = 0;
  u32 magic = 0;
  u32 ngid = 0;
  u32 number_of_files = 0;
  u32 size_of_files = 0;
  u32 unknown1 = 0;
  u32 unknown2 = 0;
  u32 total_size = 0;
  std::array<u8, 64> unknown3{};
  u64 title_id = 0;
  std::array<u8, 6> mac_address{};
};

class Storage
{
public:
  struct SaveFile
  {
    enum class Type : u8
    {
      File = 1,
      Directory = 2,
    };
    u8 mode = 0;
    u8 attributes = 0;
    // 1 a file; any other value a folder.
    u8 type = 0;
    // Below the title's data folder, '/' between components.
    std::string path;
    // A file's content, produced on first access.
    std::function<std::optional<std::vector<u8>>()> data;
  };

  virtual ~Storage() = default;
  virtual bool SaveExists() const = 0;
  virtual bool WriteHeader(const Header& header) = 0;
  virtual bool WriteBkHeader(const BkHeader& bk_header) = 0;
  virtual bool WriteFiles(const std::vector<SaveFile>& files) = 0;
};

// The title's save in the NAND of `fs`: its files under "/title/<hi>/<lo>/data/", the banner in
// that folder's "banner.bin". None without a file system.
std::unique_ptr<Storage> MakeNandStorage(IOS::HLE::FS::FileSystem* fs, u64 title_id);
} // namespace WiiSave
