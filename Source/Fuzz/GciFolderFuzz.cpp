// GCI folders: a card built from up to four .gci files. The input is a list of files, each a
// big-endian 16-bit length and that many bytes. The card must pass the card check whatever the
// files hold, a file it did not load stays as it was, and a save block rewritten right after it
// was read holds the new bytes once the card is closed and opened again.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Common/BigEndian.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/HW/EXI/EXI_Device.h"
#include "Core/HW/GCMemcard/GCIFile.h"
#include "Core/HW/GCMemcard/GCMemcard.h"
#include "Core/HW/GCMemcard/GCMemcardDirectory.h"
#include "Core/System.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"

namespace
{
constexpr u32 kGame = 0x444B564E; // "DKVN"
constexpr u16 kCardMbits = 4;
constexpr std::size_t kMaxFiles = 4;

Fuzz::Bytes GciBytes(const std::string& name, u16 blocks, u8 fill)
{
  Memcard::SaveEntry entry;
  std::memset(&entry, 0, sizeof(entry));
  Common::PutBE32(entry.m_gamecode.data(), kGame);
  std::memcpy(entry.m_makercode.data(), "01", 2);
  std::memcpy(entry.m_filename.data(), name.data(), std::min<std::size_t>(name.size(), 32));
  Common::PutBE16(entry.m_block_count.data(), blocks);
  std::vector<Memcard::GCMBlock> data(blocks);
  for (Memcard::GCMBlock& block : data)
    block.fill(fill);
  const std::string path = (Fuzz::FreshScratchFolder() / "seed.gci").string();
  Memcard::WriteGciFile(path, entry, data);
  std::string text;
  File::ReadFileToString(path, text);
  return Fuzz::Bytes(text.begin(), text.end());
}

void AppendFile(Fuzz::Bytes& input, const Fuzz::Bytes& file)
{
  input.push_back(static_cast<u8>(file.size() >> 8));
  input.push_back(static_cast<u8>(file.size()));
  input.insert(input.end(), file.begin(), file.end());
}

std::optional<GCMemcardDirectory> s_card;

void OpenCard(const std::string& folder)
{
  ExpansionInterface::CardFormatInfo info{};
  Common::PutBE16(info.size_mbits.data(), kCardMbits);
  s_card.emplace(Fuzz::StartMachine(Fuzz::MachineMemory::Small).GetExpansionInterface(), folder, 0,
                 info, kGame);
}

std::string ReadText(const std::string& path)
{
  std::string text;
  File::ReadFileToString(path, text);
  return text;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  Bytes two;
  AppendFile(two, GciBytes("first", 2, 0x21));
  AppendFile(two, GciBytes("second", 1, 0x42));
  Bytes same_name;
  AppendFile(same_name, GciBytes("same", 1, 0x11));
  AppendFile(same_name, GciBytes("same", 3, 0x12));
  return {two, same_name};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Fuzz::StartMachine(Fuzz::MachineMemory::Small);
  const std::string folder = Fuzz::FreshScratchFolder().string() + "/";
  std::vector<std::string> files;
  std::size_t at = 0;
  while (at + 2 <= size && files.size() < kMaxFiles)
  {
    const std::size_t length = std::min<std::size_t>(Common::swap16(data + at), size - at - 2);
    const std::string path = fmt::format("{}{}.gci", folder, files.size());
    Fuzz::WriteFile(path, {data + at + 2, length});
    files.push_back(path);
    at += 2 + length;
  }
  std::vector<std::string> before;
  for (const std::string& path : files)
    before.push_back(ReadText(path));

  OpenCard(folder);
  Fuzz::Bytes image(kCardMbits * Memcard::MBIT_SIZE);
  s_card->Read(0, static_cast<s32>(image.size()), image.data());
  const std::string image_path = folder + "card.raw";
  Fuzz::WriteFile(image_path, image);
  const auto [flags, opened] = Memcard::GCMemcard::Open(image_path);
  if (flags != Memcard::CardCheckFlags::None)
    Fuzz::Fail(fmt::format("the card built from the folder fails its check: {:#x}",
                           static_cast<u32>(flags)));
  File::Delete(image_path);

  // The block read last, then rewritten: what a game does to update its save in place.
  Memcard::CardDirectory directory;
  std::memcpy(&directory, &image[Memcard::BLOCK_SIZE], sizeof(directory));
  const Memcard::SaveEntry& entry = directory.m_dir_entries[0];
  std::optional<u16> block;
  if (entry.IsUsed() && entry.BlockCount() > 0)
  {
    block = entry.FirstBlock();
    std::array<u8, Memcard::BLOCK_SIZE> bytes;
    s_card->Read(*block * Memcard::BLOCK_SIZE, Memcard::BLOCK_SIZE, bytes.data());
    bytes.fill(static_cast<u8>(bytes[0] ^ 0x5A));
    s_card->Write(*block * Memcard::BLOCK_SIZE, Memcard::BLOCK_SIZE, bytes.data());
  }
  std::array<u8, Memcard::BLOCK_SIZE> written{};
  if (block)
    s_card->Read(*block * Memcard::BLOCK_SIZE, Memcard::BLOCK_SIZE, written.data());
  s_card.reset();

  OpenCard(folder);
  if (block)
  {
    std::array<u8, Memcard::BLOCK_SIZE> reread{};
    s_card->Read(*block * Memcard::BLOCK_SIZE, Memcard::BLOCK_SIZE, reread.data());
    if (reread != written)
      Fuzz::Fail("a write to the block read last was lost");
  }
  s_card.reset();

  // Only the rewritten save may change its file; the others, and files that did not load,
  // stay as they were.
  std::size_t changed = 0;
  for (std::size_t i = 0; i < files.size(); ++i)
    changed += ReadText(files[i]) != before[i];
  if (changed > (block ? 1u : 0u))
    Fuzz::Fail("a file changed that holds no written save");
  return 0;
}
