// Input movie files: the header, then the stream walked as the header's controllers poll it, one
// pad record per port in use and one Wii Remote record per remote in use each round. Nothing may
// read past the stream, and every Wii Remote update that reads stores and reads back the same.
#include <cstring>

#include "Common/Config/Layer.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/MovieFile.h"
#include "FuzzSupport.h"

namespace
{
// Writes records in the order the fuzz target below reads them: in each round pads for ports 0 to
// 3, then, for a Wii movie, remotes 0 to 3. Bits 0 to 3 of `controllers` select the ports and bits
// 4 to 7 the remotes. If the two orders drift apart, the seeds no longer walk to their end.
Fuzz::Bytes MakeMovie(bool wii, u8 controllers, int rounds)
{
  Movie::DTMFileHeader header;
  header.signature = Movie::DTMFileHeader::kSignature;
  header.is_wii = wii;
  header.controllers = controllers;
  header.settings_saved = 1;
  Movie::SetHeaderText(header.video_backend, "Vulkan");
  std::vector<u8> stream;
  u64 position = 0;
  WiimoteEmu::InputSnapshot state;
  state.extension = WiimoteEmu::InputSnapshot::Extension::Nunchuk;
  state.motion_plus.emplace();
  for (int round = 0; round < rounds; ++round)
  {
    for (int port = 0; port < 4; ++port)
    {
      if (controllers & (1 << port))
        Movie::WritePadRecord(&stream, &position, {u8(round), 0x40, 0, 0, 128, 128, 128, 128});
    }
    for (int remote = 0; wii && remote < 4; ++remote)
    {
      // One `state` lives through all rounds. Only the buttons and the first IR point follow the
      // round number, so successive records differ while the Nunchuk and motion data stay the
      // same.
      state.buttons = static_cast<u16>(round);
      state.ir[0] = {u16(round), 7, 3};
      if (controllers & (0x10 << remote))
        Movie::WriteWiimoteRecord(&stream, &position, WiimoteEmu::SerializeDesiredState(state));
    }
  }
  Fuzz::Bytes bytes(sizeof(header));
  std::memcpy(bytes.data(), &header, sizeof(header));
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  return bytes;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // 0x05 selects ports 0 and 2, so four rounds give eight pad records. 0x31 selects port 0 with
  // remotes 0 and 1, nine records in three rounds. 0x10 is remote 0 alone, five records.
  return {MakeMovie(false, 0x05, 4), MakeMovie(true, 0x31, 3), MakeMovie(true, 0x10, 5)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const auto path = Fuzz::FreshScratchFolder() / "input.dtm";
  Fuzz::WriteFile(path, {data, size});
  Movie::DTMFile movie;
  const Movie::DTMReadError error = Movie::ReadDTMFile(path.string(), &movie);
  // A short file must give exactly this error; the test after it then ends the run.
  if (size < sizeof(Movie::DTMFileHeader))
    VELMORA_FUZZ_CHECK(error == Movie::DTMReadError::TruncatedHeader);
  if (error != Movie::DTMReadError::None)
    return 0;
  VELMORA_FUZZ_CHECK(movie.header.IsValid());
  VELMORA_FUZZ_CHECK(movie.input.size() == size - sizeof(Movie::DTMFileHeader));

  // The settings layer reads the header's texts within their fields.
  Config::Layer layer(Movie::CreateMovieConfigLoader(movie.header));
  (void)layer;

  const std::span<const u8> stream(movie.input);
  u64 position = 0;
  // A round that reads nothing ends the walk. Without this, a header that selects no controller,
  // or one with 0x10 set but `is_wii` clear, would loop forever on a non-empty stream.
  bool progress = true;
  while (progress && position < stream.size())
  {
    progress = false;
    for (int port = 0; port < 4; ++port)
    {
      if (!(movie.header.controllers & (1 << port)))
        continue;
      if (!Movie::ReadPadRecord(stream, &position))
        return 0;
      progress = true;
    }
    for (int remote = 0; movie.header.is_wii && remote < 4; ++remote)
    {
      if (!(movie.header.controllers & (0x10 << remote)))
        continue;
      WiimoteEmu::SerializedDesiredState record;
      const u64 before = position;
      if (Movie::ReadWiimoteRecord(stream, &position, &record) != Movie::WiimoteRecordError::None)
      {
        // A failed read must leave the position where it was.
        VELMORA_FUZZ_CHECK(position == before);
        return 0;
      }
      // A record is one length byte and then that many bytes: a length of 6 read at position 10
      // leaves the position at 17.
      VELMORA_FUZZ_CHECK(position == before + 1 + record.length && position <= stream.size());
      progress = true;
      WiimoteEmu::InputSnapshot state;
      // Bytes that do not decode are no finding. The position is already past the record, so the
      // walk goes on with the next remote.
      if (!WiimoteEmu::DeserializeDesiredState(record, &state))
        continue;
      WiimoteEmu::InputSnapshot again;
      VELMORA_FUZZ_CHECK(
          WiimoteEmu::DeserializeDesiredState(WiimoteEmu::SerializeDesiredState(state), &again));
      VELMORA_FUZZ_CHECK(again == state);
    }
  }
  return 0;
}
