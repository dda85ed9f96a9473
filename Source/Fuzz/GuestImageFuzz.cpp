// The DOL and ELF readers of the guest-program loader.
#include <cstring>

#include "Common/BigEndian.h"
#include "FuzzSupport.h"
#include "GuestImage.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // A DOL: one text section at 0x100 and one data section, entry in the text.
  Bytes dol(0x300, 0);
  Common::PutBE32(dol, 0x00, 0x100);
  Common::PutBE32(dol, 0x1C, 0x200);
  Common::PutBE32(dol, 0x48, 0x80003100);
  Common::PutBE32(dol, 0x64, 0x80004000);
  Common::PutBE32(dol, 0x90, 0x100);
  Common::PutBE32(dol, 0xAC, 0x100);
  Common::PutBE32(dol, 0xD8, 0x80005000);
  Common::PutBE32(dol, 0xDC, 0x40);
  Common::PutBE32(dol, 0xE0, 0x80003100);

  // An ELF: 32-bit big-endian PowerPC executable with one loadable segment.
  Bytes elf(0x54 + 0x20 + 0x10, 0);
  const u8 ident[] = {0x7F, 'E', 'L', 'F', 1, 2, 1};
  std::memcpy(elf.data(), ident, sizeof(ident));
  Common::PutBE16(elf, 0x10, 2);  // executable
  Common::PutBE16(elf, 0x12, 20); // PowerPC
  Common::PutBE32(elf, 0x14, 1);
  Common::PutBE32(elf, 0x18, 0x10000074); // entry
  Common::PutBE32(elf, 0x1C, 0x34);       // program headers
  Common::PutBE16(elf, 0x28, 0x34);
  Common::PutBE16(elf, 0x2A, 0x20);
  Common::PutBE16(elf, 0x2C, 1);
  Common::PutBE16(elf, 0x2E, 0x28);
  Common::PutBE32(elf, 0x34, 1);          // PT_LOAD
  Common::PutBE32(elf, 0x38, 0);          // file offset
  Common::PutBE32(elf, 0x3C, 0x10000000); // virtual address
  Common::PutBE32(elf, 0x40, 0x10000000);
  Common::PutBE32(elf, 0x44, static_cast<u32>(elf.size()));
  Common::PutBE32(elf, 0x48, 0x1000);
  Common::PutBE32(elf, 0x4C, 5);
  Common::PutBE32(elf, 0x50, 0x1000);
  Common::PutBE32(elf, 0x74, 0x48000000); // b .
  return {dol, elf};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string error;
  const std::optional<GuestMachine::GuestImage> image =
      GuestMachine::ParseGuestImage({data, size}, error);
  if (!image)
    VELMORA_FUZZ_CHECK(!error.empty());
  if (image)
  {
    for (const GuestMachine::GuestSegment& segment : image->segments)
      VELMORA_FUZZ_CHECK(segment.bytes.size() <= segment.memory_size);
  }
  return 0;
}
