/*
 * Saves a DSP program twice under a name built from its CRC, first as raw bytes and then as
 * disassembled text.
 */
#include "Core/DSP/DSPCodeUtil.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/MsgHandler.h"
#include "Common/Swap.h"
#include "Core/DSP/DSPDisassembler.h"

namespace DSP
{
// A false result does not mean that nothing was written: the .bin file stays when the code is
// shorter than two bytes or cannot be disassembled.
bool DumpMicrocode(const u8* code, std::size_t length, u32 crc)
{
  const std::string base =
      File::GetUserPath(File::D_DUMPDSP_IDX) + fmt::format("DSP_UC_{:08X}", crc);
  const std::string bin_path = base + ".bin";
  File::IOFile file(bin_path, "wb");
  if (!file.WriteBytes(code, length))
  {
    PanicAlertFmt("Can't dump UCode to file '{}'!!", bin_path);
    return false;
  }

  // The guest's copy is big-endian; an odd trailing byte is no instruction.
  std::vector<u16> words(length / 2);
  // Bytes 02 9F become the host-order word 0x029F.
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = Common::swap16(code + i * 2);
  if (words.empty())
    return false;

  std::string text;
  if (!DSPDisassembler(DumpDisassemblerSettings()).Disassemble(words.data(), words.size(), text))
    return false;
  return File::WriteStringToFile(base + ".txt", text);
}
} // namespace DSP
