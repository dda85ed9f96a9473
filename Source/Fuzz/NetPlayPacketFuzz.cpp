// Netplay packets from a peer: the first byte picks the reader, the rest is the packet. The
// readers are the input records, the hello, the game identifier and GBA set-up, the settings
// pack, the Wii Remote parser and the compressed payloads into a buffer, a file and a folder.
// Records stay in their bounds, an accepted pack obeys the save-sync rule, a buffer never
// exceeds what its packet can carry, and a folder payload creates nothing outside its folder.
#include <filesystem>

#include <SFML/Network/Packet.hpp>

#include "Core/Config/NetPlaySettings.h"
#include "Core/NetPlay/CompressedPayload.h"
#include "Core/NetPlay/Hello.h"
#include "Core/NetPlay/InputRecords.h"
#include "Core/NetPlay/SettingsPack.h"
#include "Core/NetPlay/WireTypes.h"
#include "FuzzSupport.h"

namespace
{
// The value is the first byte of an input, so reordering the entries gives existing inputs another
// reader. `Count` bounds the accepted bytes and has to stay last.
enum class Reader : u8
{
  Messages,
  SettingsPack,
  WiimoteData,
  Buffer,
  FileAndFolder,
  Count,
};

Fuzz::Bytes Seed(Reader reader, const sf::Packet& packet)
{
  Fuzz::Bytes seed{static_cast<u8>(reader)};
  const u8* data = static_cast<const u8*>(packet.getData());
  seed.insert(seed.end(), data, data + packet.getDataSize());
  return seed;
}

// All reads share one packet, each starting where the one before stopped. The GBA set-up comes
// first because the pad records are read with it. Neither the identifier's nor the hello's result
// is looked at, so `CheckHello` also runs on a hello that was read only in part.
void ReadMessages(sf::Packet& packet)
{
  NetPlay::GBAConfigs gba;
  NetPlay::ReadGBAConfigs(packet, gba);
  for (const NetPlay::PadRecord& record : NetPlay::ReadPadRecords(packet, gba))
    VELMORA_FUZZ_CHECK(record.port < 4);
  NetPlay::SyncIdentifier id;
  NetPlay::ReadSyncIdentifier(packet, id);
  NetPlay::Hello hello;
  NetPlay::ReadHello(packet, hello);
  NetPlay::CheckHello(hello, {false, 1, "", 4});
}

// Counts only the entries directly in `scratch`, without descending, and leaves out the one named
// "folder".
size_t EntriesBesideFolder(const std::filesystem::path& scratch)
{
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch))
    count += entry.path().filename() != "folder";
  return count;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  std::vector<Bytes> seeds;

  sf::Packet messages;
  NetPlay::GBAConfigs gba;
  // Only slot 1 is filled, so the records for ports 0 and 1 below are written under different GBA
  // set-ups.
  gba[1] = {true, true, "TITLE", {1, 2, 3}};
  NetPlay::WriteGBAConfigs(messages, gba);
  NetPlay::WritePadRecord(messages, {0, {}}, gba);
  NetPlay::WritePadRecord(messages, {1, {}}, gba);
  seeds.push_back(Seed(Reader::Messages, messages));

  sf::Packet identified;
  // `ReadMessages` reads a GBA set-up before anything else, so this seed needs one too, here with
  // default entries.
  NetPlay::WriteGBAConfigs(identified, {});
  NetPlay::WriteSyncIdentifier(identified, NetPlay::SDCardSyncIdentifier());
  NetPlay::WriteHello(identified, NetPlay::MakeLocalHello("player", "", 2));
  seeds.push_back(Seed(Reader::Messages, identified));

  NetPlay::NetSettings settings;
  settings.sync_saves = true;
  settings.save_data_region = "EUR";
  sf::Packet pack;
  NetPlay::WriteSettingsPack(pack, 1234, settings);
  seeds.push_back(Seed(Reader::SettingsPack, pack));

  sf::Packet wiimote;
  NetPlay::WriteWiimoteRecord(wiimote, {0, {4, {1, 2, 3, 4}}});
  NetPlay::WriteWiimoteRecord(wiimote, {2, {30, {}}});
  seeds.push_back(Seed(Reader::WiimoteData, wiimote));

  // The sizes cover an empty buffer, a single byte, and 65537, one more than 16 bits can count to.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{300}, size_t{65537}})
  {
    Bytes data(size);
    // The pattern climbs unevenly, 0, 1, 2, 4, 5, 7, and wraps within a byte: index 183 gives 256,
    // stored as 0.
    for (size_t i = 0; i < size; ++i)
      data[i] = static_cast<u8>(i * 7 / 5);
    sf::Packet buffer;
    NetPlay::CompressBufferIntoPacket(data, buffer);
    seeds.push_back(Seed(Reader::Buffer, buffer));
  }

  // The tree has a file at the top, one in a subfolder and a folder with nothing in it, so the
  // payload has to carry each kind of entry.
  const std::filesystem::path folder = FreshScratchFolder() / "seed";
  WriteFile(folder / "a.bin", Bytes(100, 0x11));
  WriteFile(folder / "nested" / "b.bin", Bytes{1, 2, 3});
  std::filesystem::create_directories(folder / "empty");
  sf::Packet file_and_folder;
  // The file's payload goes in before the folder's, the order in which the target takes them out
  // of the packet.
  NetPlay::CompressBufferIntoPacket(Bytes(20, 0x22), file_and_folder);
  NetPlay::CompressFolderIntoPacket(folder.string(), file_and_folder);
  seeds.push_back(Seed(Reader::FileAndFolder, file_and_folder));
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // The size is tested first, so `data[0]` exists when it is read. An input of one byte passes on
  // an empty packet.
  if (size == 0 || data[0] >= static_cast<u8>(Reader::Count))
    return 0;
  sf::Packet packet;
  packet.append(data + 1, size - 1);
  switch (static_cast<Reader>(data[0]))
  {
  case Reader::Messages:
    ReadMessages(packet);
    break;
  case Reader::SettingsPack:
  {
    NetPlay::NetSettings settings;
    u32 stamp = 0;
    // A pack that is accepted with save syncing off must also have both dependent options off. A
    // rejected pack is not checked.
    if (NetPlay::ReadSettingsPack(packet, stamp, settings) && !settings.sync_saves)
      VELMORA_FUZZ_CHECK(!settings.save_data_writable && !settings.sync_all_wii_saves);
    break;
  }
  case Reader::WiimoteData:
    // This parser takes the raw bytes after the reader byte and does not use `packet`.
    for (const NetPlay::WiimoteRecord& record : NetPlay::ParseWiimoteData({data + 1, size - 1}))
      VELMORA_FUZZ_CHECK(record.input.size <= NetPlay::WiimoteInput::kMaxSize);
    break;
  case Reader::Buffer:
  {
    const auto result = NetPlay::DecompressPacketIntoBuffer(packet);
    // The bound uses the whole packet's size, not what is left to read: a 10-byte packet may yield
    // at most 2560 bytes, and an empty one none.
    VELMORA_FUZZ_CHECK(!result || result->size() <= packet.getDataSize() * 256);
    break;
  }
  case Reader::FileAndFolder:
  {
    const std::filesystem::path scratch = Fuzz::FreshScratchFolder();
    NetPlay::DecompressPacketIntoFile(packet, (scratch / "file.bin").string());
    // Counted after the file is unpacked, so "file.bin" is not mistaken for something the folder
    // payload made. If the file exists, the count is 1 here and must still be 1 afterwards.
    const size_t before = EntriesBesideFolder(scratch);
    NetPlay::DecompressPacketIntoFolder(packet, (scratch / "folder").string());
    // Everything the folder payload made lies inside its folder.
    VELMORA_FUZZ_CHECK(EntriesBesideFolder(scratch) == before);
    break;
  }
  // The test at the top already turned this value away, so the case only completes the switch.
  case Reader::Count:
    break;
  }
  return 0;
}
