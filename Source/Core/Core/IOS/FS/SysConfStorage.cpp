#include "Core/Config/SysConf.h"
#include "Core/IOS/FS/FileSystem.h"

namespace IOS::HLE::FS
{
namespace
{
// The system's own files belong to the kernel.
constexpr Uid kSystemUid = 0;
constexpr Gid kSystemGid = 0;

// Each file written to a new file beside it and renamed over it, as on the host.
class NandSysConfStorage final : public SysConfStorage
{
public:
  explicit NandSysConfStorage(std::shared_ptr<FileSystem> fs) : m_fs(std::move(fs)) {}

  std::optional<std::vector<u8>> Read(const std::string& path) override
  {
    const Result<FileHandle> file = m_fs->OpenFile(kSystemUid, kSystemGid, path, Mode::Read);
    const Result<FileStatus> status = file ? file->GetStatus() : file.Error();
    if (!status)
      return std::nullopt;
    std::vector<u8> bytes(status->size);
    const Result<u32> read = m_fs->ReadFile(file->Get(), bytes.data(), status->size);
    if (!read || *read != status->size)
      return std::nullopt;
    return bytes;
  }

  bool Write(const std::string& path, const std::vector<u8>& bytes, std::string& reason) override
  {
    std::optional<std::string> failure = ReplaceFile(*m_fs, kSystemUid, kSystemGid, path, bytes);
    if (failure)
      reason = std::move(*failure);
    return !failure;
  }

private:
  std::shared_ptr<FileSystem> m_fs;
};
} // namespace

std::unique_ptr<SysConfStorage> MakeSysConfStorage(std::shared_ptr<FileSystem> fs)
{
  return std::make_unique<NandSysConfStorage>(std::move(fs));
}
} // namespace IOS::HLE::FS
