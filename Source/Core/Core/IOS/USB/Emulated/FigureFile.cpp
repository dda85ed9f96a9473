#include "Core/IOS/USB/Emulated/FigureFile.h"

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"

namespace IOS::HLE::USB
{
bool SaveFigureFile(const std::string& path, const u8* image, std::size_t size)
{
  if (path.empty())
  {
    ERROR_LOG_FMT(IOS_USB, "Figure image has no file to be saved to");
    return false;
  }
  const std::string temporary = File::GetTempFilenameForAtomicWrite(path);
  bool written = false;
  {
    File::IOFile file(temporary, "wb");
    written = file.WriteBytes(image, size) && file.Flush();
    written = file.Close() && written;
  }
  if (written && File::Rename(temporary, path))
    return true;
  File::Delete(temporary, true);
  ERROR_LOG_FMT(IOS_USB, "Figure file {} could not be saved", path);
  return false;
}
} // namespace IOS::HLE::USB
