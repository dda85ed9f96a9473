// Memory card images and GCI files. An input is a list of records, each a big-endian image
// offset, a length byte and that many bytes, laid over a 4-Mbit card that holds one save; its
// first directory entry and first two save blocks are then read as a GCI file. Opening never
// changes the file, a card opens only without errors, and every save it yields has its entry's
// block count.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Common/BigEndian.h"
#include "Core/HW/GCMemcard/GCIFile.h"
#include "Core/HW/GCMemcard/GCMemcard.h"
#include "FuzzSupport.h"

namespace
{
constexpr u32 kCardBytes = 4 * Memcard::MBIT_SIZE;

Fuzz::Bytes SeedCard()
{
  Fuzz::Bytes image(kCardBytes, 0xFF);
  Memcard::FormatCardImage(image.data(), {'S', 'E', 'E', 'D'}, 4, false, {}, 0, 1234);
  Memcard::BlockAlloc bat;
  std::memcpy(&bat, &image[3 * Memcard::BLOCK_SIZE], sizeof(bat));
  const u16 first = bat.AllocateContiguous(2);
  Memcard::CardDirectory directory;
  std::memcpy(&directory, &image[Memcard::BLOCK_SIZE], sizeof(directory));
  Memcard::SaveEntry entry;
  std::memset(&entry, 0, sizeof(entry));
  std::memcpy(entry.m_gamecode.data(), "DKVN", 4);
  entry.SetFirstBlock(first);
  Common::PutBE16(entry.m_block_count.data(), 2);
  directory.ReplaceEntry(entry, 0);
  for (u32 copy = 0; copy < 2; ++copy)
  {
    std::memcpy(&image[(1 + copy) * Memcard::BLOCK_SIZE], &directory, sizeof(directory));
    std::memcpy(&image[(3 + copy) * Memcard::BLOCK_SIZE], &bat, sizeof(bat));
  }
  return image;
}

Fuzz::Bytes ReadAll(const std::filesystem::path& path)
{
  std::ifstream file(path, std::ios::binary);
  return Fuzz::Bytes(std::istreambuf_iterator<char>(file), {});
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // One record each over the directory, the table and the header's size field.
  Bytes records;
  for (const u32 offset : {Memcard::BLOCK_SIZE + 54, 3 * Memcard::BLOCK_SIZE + 10, 34u})
  {
    const size_t at = records.size();
    records.resize(at + 5);
    Common::PutBE32(&records[at], offset);
    records[at + 4] = 2;
    records.insert(records.end(), {0x00, 0x06});
  }
  return {records, {}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Fuzz::Bytes image = SeedCard();
  for (size_t at = 0; at + 5 <= size;)
  {
    const u32 offset = Common::GetBE32(data + at) % kCardBytes;
    const size_t length = std::min<size_t>({data[at + 4], size - at - 5, kCardBytes - offset});
    std::copy_n(data + at + 5, length, image.begin() + offset);
    at += 5 + length;
  }
  const auto folder = Fuzz::FreshScratchFolder();
  const auto path = folder / "card.raw";
  Fuzz::WriteFile(path, image);
  const auto [flags, card] = Memcard::GCMemcard::Open(path.string());
  VELMORA_FUZZ_CHECK(ReadAll(path) == image);
  VELMORA_FUZZ_CHECK(card.has_value() == !Memcard::HasErrors(flags));
  if (card)
  {
    for (u8 index = 0; index < Memcard::DIRLEN; ++index)
    {
      const auto save = card->ExtractSave(index);
      if (save)
        VELMORA_FUZZ_CHECK(save->second.size() == save->first.BlockCount());
    }
  }

  // The first directory entry and the two blocks after the card's own, as a GCI file.
  Fuzz::Bytes gci_bytes(image.begin() + Memcard::BLOCK_SIZE,
                        image.begin() + Memcard::BLOCK_SIZE + sizeof(Memcard::SaveEntry));
  gci_bytes.insert(gci_bytes.end(), image.begin() + 5 * Memcard::BLOCK_SIZE,
                   image.begin() + 7 * Memcard::BLOCK_SIZE);
  const auto gci_path = folder / "save.gci";
  Fuzz::WriteFile(gci_path, gci_bytes);
  Memcard::GCIFile gci;
  gci.m_filename = gci_path.string();
  if (gci.ReadHeader() && gci.ReadBlocks())
    VELMORA_FUZZ_CHECK(gci.m_save_data.size() == gci.m_gci_header.BlockCount());
  else
    VELMORA_FUZZ_CHECK(gci.m_save_data.empty());
  return 0;
}
