#pragma once

#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace DiscPack
{
struct Inputs
{
  std::string dol_path;       // the main executable, a DOL file
  std::string apploader_path; // the apploader as a PowerPC ELF linked at 0x81200000
  std::string files_path;     // the folder that becomes the disc's file system
  std::string game_id;        // six characters: game code and maker
  std::string title;          // the game name of the disc header
};

// Builds the apploader image: the 32-byte header (date, entry point, code size, trailer size)
// and the code with its zero-filled BSS. False with a reason when the ELF does not fit.
bool BuildApploaderImage(const std::vector<u8>& elf, std::vector<u8>& image, std::string& error);

// Writes <folder>/sys/{boot.bin,bi2.bin,apploader.img,main.dol,fst.bin} and <folder>/files/,
// then, when iso_path is not empty, the whole disc image. Every input is checked before
// anything is written, and an output that is, holds or lies inside an input is refused; all is
// built under temporary names and moved into place at the end, so a failure keeps the old
// outputs.
bool Pack(const Inputs& inputs, const std::string& folder, const std::string& iso_path,
          std::string& error);
} // namespace DiscPack
