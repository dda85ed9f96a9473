#include "Core/DSP/DSPCodeUtil.h"

#include <string>

#include <fmt/format.h>

#include "Common/FileUtil.h"
#include "Common/IOFile.h"
#include "Common/MsgHandler.h"

namespace DSP
{
bool DumpMicrocode(const u8* code, std::size_t length, u32 crc)
{
  const std::string bin_path =
      File::GetUserPath(File::D_DUMPDSP_IDX) + fmt::format("DSP_UC_{:08X}.bin", crc);
  File::IOFile file(bin_path, "wb");
  if (!file.WriteBytes(code, length))
  {
    PanicAlertFmt("Can't dump UCode to file '{}'!!", bin_path);
    return false;
  }
  // The disassembly beside it comes with the DSP disassembler.
  return true;
}
} // namespace DSP
