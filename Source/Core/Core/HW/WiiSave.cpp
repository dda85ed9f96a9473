#include "Core/HW/WiiSave.h"

#include <algorithm>

#include <fmt/format.h>

#include "Common/FileSystem/NandPaths.h"
#include "Common/Logging/Log.h"
#include "Core/IOS/FS/FileSystem.h"

namespace WiiSave
{
namespace
{
namespace FS = IOS::HLE::FS;

// Saves belong to the system menu's user and the title's group; the NAND records them, nobody
// checks them here.
constexpr FS::Uid kSaveUid = 0x1000;
constexpr FS::Gid kSaveGid = 0;

FS::Modes ModesOf(u8 mode)
{
  return {static_cast<FS::Mode>(mode >> 4 & 3), static_cast<FS::Mode>(mode >> 2 & 3),
          static_cast<FS::Mode>(mode & 3)};
}

class NandStorage final : public Storage
{
public:
  NandStorage(FS::FileSystem& fs, u64 title_id)
      : m_fs(fs), m_title_id(title_id), m_data_dir(Common::GetTitleDataPath(title_id))
  {
  }

  bool SaveExists() const override
  {
    const auto file = m_fs.OpenFile(kSaveUid, kSaveGid, m_data_dir + "/banner.bin", FS::Mode::Read);
    return file.Succeeded();
  }

  bool WriteHeader(const Header& header) override
  {
    if (header.title_id != m_title_id)
    {
      ERROR_LOG_FMT(CORE, "Save header of title {:016x} written to the save of {:016x}.",
                    header.title_id, m_title_id);
      return false;
    }
    const u32 banner_size = std::min(header.banner_size, kMaxBannerSize);
    const std::optional<std::string> error = FS::ReplaceFile(
        m_fs, kSaveUid, kSaveGid, m_data_dir + "/banner.bin",
        std::span<const u8>(header.banner.data(), banner_size), ModesOf(header.permissions));
    if (error)
      ERROR_LOG_FMT(CORE, "Cannot write the banner of title {:016x}: {}", m_title_id, *error);
    return !error;
  }

  // The backup header describes the save's export; the NAND keeps none of it.
  bool WriteBkHeader(const BkHeader& bk_header) override
  {
    if (bk_header.title_id == m_title_id)
      return true;
    ERROR_LOG_FMT(CORE, "Backup header of title {:016x} written to the save of {:016x}.",
                  bk_header.title_id, m_title_id);
    return false;
  }

  bool WriteFiles(const std::vector<SaveFile>& files) override
  {
    for (const SaveFile& file : files)
    {
      const std::string path = m_data_dir + "/" + file.path;
      const FS::Modes modes = ModesOf(file.mode);
      if (file.type != static_cast<u8>(SaveFile::Type::File))
      {
        const FS::ResultCode result =
            m_fs.CreateDirectory(kSaveUid, kSaveGid, path, file.attributes, modes);
        if (result != FS::ResultCode::Success && result != FS::ResultCode::AlreadyExists)
        {
          ERROR_LOG_FMT(CORE, "Cannot create the save folder {}: {}", path,
                        FS::GetResultCodeName(result));
          return false;
        }
        continue;
      }
      const std::optional<std::vector<u8>> content = file.data ? file.data() : std::nullopt;
      if (!content)
        return false;
      const std::optional<std::string> error =
          FS::ReplaceFile(m_fs, kSaveUid, kSaveGid, path, *content, modes);
      if (error)
      {
        ERROR_LOG_FMT(CORE, "Cannot write the save file {}: {}", path, *error);
        return false;
      }
    }
    return true;
  }

private:
  FS::FileSystem& m_fs;
  u64 m_title_id;
  std::string m_data_dir;
};
} // namespace

std::unique_ptr<Storage> MakeNandStorage(IOS::HLE::FS::FileSystem* fs, u64 title_id)
{
  if (fs == nullptr)
    return nullptr;
  return std::make_unique<NandStorage>(*fs, title_id);
}
} // namespace WiiSave
