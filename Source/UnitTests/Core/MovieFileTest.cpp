/*
 * Checks the movie file code at the byte level, from single pad and Wii Remote records up to whole
 * files, the settings layer a movie adds, the DSP hashes and the savestate kept beside a movie.
 * Small builders make input states that nest into one another, and the expected bytes are either
 * written out as hex or come from a separate reference program that also reads and writes movies.
 * Plain TESTs cover the record and header functions, which need no files. The fixture's tests work
 * in a scratch user folder on an emptied configuration layer table, so its set-up has to run
 * before a setting or path is used.
 */
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/MovieFile.h"
#include "Core/PowerPC/PowerPC.h"
#include "InputCommon/GCPadStatus.h"
#include "TestSupport/DtmReference.h"
#include "TestSupport/PeerProcess.h"

using WiimoteEmu::InputSnapshot;
using WiimoteEmu::SerializedDesiredState;

namespace
{
using DtmReference::Dump;

std::string Reference(const std::string& arguments, bool* ok)
{
  return DtmReference::Run(arguments, ok);
}

// round names the record kinds in stream order, P for a pad and W for a Wii Remote, and is
// repeated until the stream ends: "PW" over four records reads as P, W, P, W. It must match the
// order in which the test wrote them. A failed dump is reported with the reference's output but
// still returned, so the caller goes on to its own checks.
Dump DumpMovie(const std::string& path, const std::string& round)
{
  Dump dump = DtmReference::DumpMovie(path, round);
  EXPECT_TRUE(dump.ok) << dump.output;
  return dump;
}

std::string Hex(std::span<const u8> bytes)
{
  std::string text;
  for (u8 byte : bytes)
    text += fmt::format("{}{:02x}", text.empty() ? "" : " ", byte);
  return text;
}

// Gives the record as it lies in the stream, with its length byte in front: a record of one header
// byte 0 becomes "01 00".
std::string Hex(const SerializedDesiredState& record)
{
  // With braces this is a vector of one element holding the length, not a vector of that many
  // zeros.
  std::vector<u8> bytes{record.length};
  bytes.insert(bytes.end(), record.data.begin(), record.data.begin() + record.length);
  return Hex(bytes);
}

// A state in the form the reference prints the states it decodes.
std::string StateText(const InputSnapshot& state)
{
  std::string text = fmt::format("buttons={:04x} acc={},{},{} ir=", state.buttons,
                                 state.acceleration.x, state.acceleration.y, state.acceleration.z);
  for (std::size_t i = 0; i < state.ir.size(); ++i)
    text += fmt::format("{}{},{},{}", i ? ";" : "", state.ir[i].x, state.ir[i].y, state.ir[i].size);
  text += " mp=";
  // The loop below repeats the test on motion_plus, so an empty optional is never dereferenced and
  // the text is just "mp=none".
  if (!state.motion_plus)
    text += "none";
  for (std::size_t i = 0; state.motion_plus && i < 3; ++i)
  {
    // fmt prints a bool as true or false, while the reference's text has 1 or 0. The values of
    // WithMotionPlus come out as "16383,1;0,0;4660,1".
    text += fmt::format("{}{},{}", i ? ";" : "", state.motion_plus->gyro[i],
                        int{state.motion_plus->slow[i]});
  }
  // The extension's number is both printed and used as the index of its data size, so bytes that
  // the extension does not store are left out of the text.
  const u8 extension = static_cast<u8>(state.extension);
  return text + fmt::format(" ext={}:{}", extension,
                            TestPeer::Hex(std::span(state.extension_data.data(),
                                                    InputSnapshot::kExtensionDataSize[extension])));
}

InputSnapshot State(u16 buttons, InputSnapshot::Acceleration acceleration = {})
{
  InputSnapshot state;
  state.buttons = buttons;
  state.acceleration = acceleration;
  return state;
}

// Sets only the first of the four points. One changed point is enough for the whole IR block to be
// stored, the other three then appearing as ff ff ff.
InputSnapshot WithIR(InputSnapshot state, InputSnapshot::IRPoint first)
{
  state.ir[0] = first;
  return state;
}

// The rates cover the largest 14-bit value, zero and one in between. Each is stored low byte first
// with its slow flag as the top bit: 0x3FFF with the flag gives "ff bf", and 0x1234 with it gives
// "34 92".
InputSnapshot WithMotionPlus(InputSnapshot state)
{
  state.motion_plus = InputSnapshot::MotionPlus{{0x3FFF, 0, 0x1234}, {true, false, true}};
  return state;
}

// The state is taken by value and returned, so calls can be nested to build up a state with
// several parts.
InputSnapshot WithExtension(InputSnapshot state, InputSnapshot::Extension extension,
                            std::array<u8, 6> data)
{
  state.extension = extension;
  state.extension_data = data;
  return state;
}

// length_change makes the length byte disagree with the bytes given, which the serializer would
// not produce. Record({0x00}, +1) claims two bytes and Record({0x00}, 254) claims 255. The list
// itself must fit in record.data, as the copy has no bounds check.
SerializedDesiredState Record(std::initializer_list<u8> data, int length_change = 0)
{
  SerializedDesiredState record;
  record.length = static_cast<u8>(static_cast<int>(data.size()) + length_change);
  std::copy(data.begin(), data.end(), record.data.begin());
  return record;
}

// Every part of a Wii Remote update is stored only when it differs from the remote at rest; the
// acceleration's low bits share the second button byte when the buttons are stored.
TEST(MovieFile, WiimoteUpdatesStoreOnlyWhatDiffersFromRest)
{
  using Ext = InputSnapshot::Extension;
  // Shifted right by two, 513, 514 and 700 are the bytes 80 80 af. The low bits left over, two of
  // X and one each of Y and Z, fill the upper half of the byte before them, here 0x50.
  const InputSnapshot::Acceleration tilted{513, 514, 700};
  // The header byte has a bit for each part present: 1 for buttons, 2 for acceleration, 4 for IR
  // and 8 for MotionPlus. Its upper half is the extension's number, so a Nunchuk alone gives 0x10
  // and buttons with acceleration give 0x03.
  const struct
  {
    InputSnapshot state;
    // The first byte is the length, which counts the header byte but not itself. "01 00" is
    // therefore a remote at rest, with a header byte and no parts.
    const char* record;
  } cases[] = {
      {State(0), "01 00"},
      {State(0x0060), "01 00"}, // outside the stored buttons
      {State(0x0801), "03 01 01 04"},
      {State(0x9F1F), "03 01 7f 0f"},
      {State(0, tilted), "05 02 50 80 80 af"},
      {State(0x8000, tilted), "06 03 40 50 80 80 af"},
      {WithIR(State(0), {100, 200, 3}), "0d 04 64 c8 03 ff ff ff ff ff ff ff ff ff"},
      {WithIR(State(0), {0x2AB, 0x155, 0x12}), "0d 04 ab 55 62 ff ff ff ff ff ff ff ff ff"},
      {WithMotionPlus(State(0)), "07 08 ff bf 00 00 34 92"},
      {WithExtension(State(0), Ext::Nunchuk, {1, 2, 3, 4, 5, 6}), "07 10 01 02 03 04 05 06"},
      {WithExtension(State(0), Ext::Drums, {1, 2, 3, 4, 5, 6}), "06 40 01 02 03 04 05"},
      {WithExtension(State(0), Ext::TaTaCon, {7, 8}), "02 80 07"},
      {WithExtension(State(0), Ext::Shinkansen, {1, 2, 3, 4, 5}), "05 90 01 02 03 04"},
  };
  // An IR point takes three bytes: X low, Y low, then the high bits of Y and X above a 4-bit size.
  // For {0x2AB, 0x155, 0x12} that is ab, 55 and 62, where 6 is Y's 1 and X's 2 side by side and
  // the size has been cut to 2.
  for (const auto& c : cases)
    EXPECT_EQ(Hex(WiimoteEmu::SerializeDesiredState(c.state)), c.record);

  // Adds up to one header byte, 2 for buttons, 3 for acceleration, 12 for IR, 6 for MotionPlus and
  // 6 for the extension. Acceleration costs 3 rather than 4 here because its low bits use the
  // second button byte.
  const InputSnapshot everything =
      WithExtension(WithMotionPlus(WithIR(State(0x0801, tilted), {100, 200, 3})), Ext::Classic,
                    {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(WiimoteEmu::SerializeDesiredState(everything).length, 30) << "the longest record";
}

// Reading gives back what was stored: Y and Z keep 9 bits, IR sizes 4 bits, so the absent
// points of a stored IR block come back as (1023, 1023, 15).
TEST(MovieFile, WiimoteUpdatesReadBackWithTheStoredPrecision)
{
  InputSnapshot state =
      WithExtension(WithMotionPlus(WithIR(State(0x0801, {513, 514, 700}), {0x2AB, 0x155, 0x12})),
                    InputSnapshot::Extension::Classic, {1, 2, 3, 4, 5, 6});
  InputSnapshot read;
  ASSERT_TRUE(WiimoteEmu::DeserializeDesiredState(WiimoteEmu::SerializeDesiredState(state), &read));
  // Bit 0 of Y is not stored and comes back as a copy of bit 1, so 514 (ending in binary 10) reads
  // as 515. Z is 700, whose low two bits are both 0, and is unchanged.
  state.acceleration.y = 515;
  // The first point keeps its full position, but its size 0x12 loses all above the low four bits
  // and becomes 2.
  state.ir = {{{0x2AB, 0x155, 2}, {1023, 1023, 15}, {1023, 1023, 15}, {1023, 1023, 15}}};
  // The text comparison comes first because a mismatch there shows which part differs; the plain
  // comparison after it can only say that something does.
  EXPECT_EQ(StateText(read), StateText(state));
  EXPECT_TRUE(read == state);

  // read still holds the full state from above, so this also shows that parts missing from a
  // record are set back to rest instead of being left alone.
  ASSERT_TRUE(WiimoteEmu::DeserializeDesiredState(Record({0x00}), &read));
  EXPECT_TRUE(read == InputSnapshot{});
}

// A record is refused when its length is 0, disagrees with the header byte by one either way,
// or its header byte names no accessory; the state is then the remote at rest.
TEST(MovieFile, MalformedWiimoteRecordsAreRefused)
{
  // Header 0x01 calls for two button bytes, a length of 3, so 2 and 4 are both wrong. Header 0x02
  // without buttons needs four bytes after it and has three. The upper halves of 0xA0 and 0xF0, 10
  // and 15, are not extension numbers.
  const SerializedDesiredState refused[] = {
      Record({}),
      Record({0x01, 0x01}),
      Record({0x01, 0x01, 0x04, 0x00}),
      Record({0x02, 0x50, 0x80, 0x80}),
      Record({0x00}, +1),
      Record({0xA0}),
      Record({0xF0, 1, 2, 3, 4}),
      Record({0x00}, 254),
  };
  for (const SerializedDesiredState& record : refused)
  {
    // Starts away from rest, so that the comparison below fails if a refused record leaves the
    // state untouched.
    InputSnapshot state = State(0x0801, {1, 2, 3});
    EXPECT_FALSE(WiimoteEmu::DeserializeDesiredState(record, &state)) << Hex(record);
    EXPECT_TRUE(state == InputSnapshot{}) << Hex(record);
  }
}

// The stream has no framing: a record reader must stop at the stream's end whatever position
// and length byte it is given, and move only past whole records.
TEST(MovieFile, RecordReadersStayInsideTheStream)
{
  using Error = Movie::WiimoteRecordError;
  // Room for exactly two pad records of 8 bytes each.
  const std::vector<u8> pads(16, 0x41);
  const struct
  {
    // At 9 only seven bytes are left, one too few. The last position is there for overflow: adding
    // 8 to it wraps round to 4, so a reader comparing position + 8 with the size would wrongly
    // accept it.
    u64 position;
    bool read;
  } pad_cases[] = {{0, true},   {8, true},   {9, false},
                   {16, false}, {17, false}, {std::numeric_limits<u64>::max() - 3, false}};
  for (const auto& c : pad_cases)
  {
    u64 position = c.position;
    EXPECT_EQ(Movie::ReadPadRecord(pads, &position).has_value(), c.read) << c.position;
    EXPECT_EQ(position, c.read ? c.position + 8 : c.position);
  }

  // One length byte and 30 bytes of data, the longest record accepted. The zero header byte does
  // not go with that length, but ReadWiimoteRecord goes by the length byte alone and leaves the
  // contents to DeserializeDesiredState.
  std::vector<u8> thirty(31, 0);
  thirty[0] = 30;
  const struct
  {
    std::vector<u8> stream;
    u64 position;
    // A length is judged before the data is looked for: 0x1F is 31, one above the limit, and is
    // InvalidLength although the data is short as well. A length of 3 with two bytes behind it is
    // TruncatedData.
    Error error;
  } wiimote_cases[] = {
      {{0x01, 0x00}, 0, Error::None},
      {thirty, 0, Error::None},
      {{}, 0, Error::NoLengthByte},
      {{0x01, 0x00}, 2, Error::NoLengthByte},
      {{0x01, 0x00}, std::numeric_limits<u64>::max(), Error::NoLengthByte},
      {{0x1F, 0x00}, 0, Error::InvalidLength},
      {{0xFF}, 0, Error::InvalidLength},
      {{0x03, 0x01, 0x01}, 0, Error::TruncatedData},
      {std::vector<u8>(thirty.begin(), thirty.end() - 1), 0, Error::TruncatedData},
  };
  for (const auto& c : wiimote_cases)
  {
    u64 position = c.position;
    SerializedDesiredState record;
    EXPECT_EQ(Movie::ReadWiimoteRecord(c.stream, &position, &record), c.error) << Hex(c.stream);
    // Each stream that reads without error holds a single record, so success ends at its size.
    // After an error the position has not moved.
    EXPECT_EQ(position, c.error == Error::None ? c.stream.size() : c.position);
  }
}

// A record keeps every pad button; played back it adds the always-set bit, full analog A and B
// while pressed and the connected flag. A record written mid-stream ends the stream.
TEST(MovieFile, PadRecordsPlayBackAsTheStatusRecorded)
{
  GCPadStatus pad;
  // Bit 0x0080 is missing from the mask too. It is the bit that playback sets by itself, as the
  // comparison of the buttons below shows.
  pad.button = 0x3F7F & ~0x0200; // everything but B
  pad.stick_x = 1;
  pad.substick_y = 250;
  pad.trigger_left = 7;
  // A record has no room for analog A and B or for the switches. Playback makes the analog values
  // from the buttons instead, so 3 becomes 255 because A is down and 9 becomes 0 because B is up.
  pad.analog_a = 3;
  pad.analog_b = 9;
  pad.switches = 5;
  const Movie::PadRecord record = Movie::ToPadRecord(pad);
  // The bytes are two of buttons, the left and right triggers, then X and Y of the main stick and
  // of the second one. The cast needs PadRecord to have the same layout in memory as in the file.
  EXPECT_EQ(Hex(std::span(reinterpret_cast<const u8*>(&record), 8)), "fb cf 07 00 01 80 80 fa");

  GCPadStatus played;
  played.is_connected = false;
  // Set before playback, so that finding 5 afterwards shows FillPadStatus leaves the switches
  // alone.
  played.switches = 5;
  Movie::FillPadStatus(record, &played);
  EXPECT_EQ(played.button, pad.button | 0x0080);
  EXPECT_EQ(played.analog_a, 255);
  EXPECT_EQ(played.analog_b, 0);
  EXPECT_TRUE(played.is_connected);
  EXPECT_EQ(played.switches, 5);
  // Reads six neighbouring members starting at stick_x, so it depends on their order in
  // GCPadStatus: both sticks, then the triggers, which come first in the record.
  EXPECT_EQ(Hex(std::span(reinterpret_cast<const u8*>(&played.stick_x), 6)), "01 80 80 fa 07 00");

  Movie::PadRecord disconnected = record;
  disconnected.buttons_high &= ~Movie::PadRecord::kConnected;
  Movie::FillPadStatus(disconnected, &played);
  EXPECT_FALSE(played.is_connected);

  // The write at 8 ends at 16, and the old bytes from 16 to 24 are dropped. The Wii Remote record
  // then adds its length and header bytes, so the last four bytes are the end of the pad record
  // and "01 00".
  std::vector<u8> stream(24, 0xEE);
  u64 position = 8;
  Movie::WritePadRecord(&stream, &position, record);
  EXPECT_EQ(stream.size(), 16u);
  EXPECT_EQ(position, 16u);
  Movie::WriteWiimoteRecord(&stream, &position, WiimoteEmu::SerializeDesiredState(State(0)));
  EXPECT_EQ(Hex(std::span(stream).subspan(14)), "80 fa 01 00");
}

// Text fields are cut to their width and then have no terminator; the revision is stored as
// bytes only when it is an even number of hexadecimal digits.
TEST(MovieFile, HeaderTextsAndTheRevisionKeepTheirWidths)
{
  Movie::DTMFileHeader header;
  // One character more than the field holds. With the field full there is no terminator, so
  // HeaderText has to stop at the field's width.
  const std::string name41(41, 'n');
  Movie::SetHeaderText(header.disc_change_file_name, name41);
  EXPECT_EQ(Movie::HeaderText(header.disc_change_file_name), name41.substr(0, 40));
  Movie::SetHeaderText(header.disc_change_file_name, "disc2.iso");
  EXPECT_EQ(Movie::HeaderText(header.disc_change_file_name), "disc2.iso");
  EXPECT_EQ(header.disc_change_file_name[9], '\0');
  EXPECT_EQ(header.disc_change_file_name[39], '\0') << "the old name's bytes are cleared";

  // A revision that is not stored as bytes is kept as its characters, so the seven digits of
  // "1a2b3c4" start with 31 for '1'. Both forms are cut or zero-filled to 20 bytes: 42 digits lose
  // their last pair, and the text with a 'g' in it stops after 20 characters.
  const struct
  {
    const char* revision;
    const char* bytes;
  } revisions[] = {
      {"00112233445566778899aabbccddeeff01234567",
       "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff 01 23 45 67"},
      {"00112233445566778899aabbccddeeff0123456789",
       "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff 01 23 45 67"},
      {"ABcd", "ab cd 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"1a2b3c4", "31 61 32 62 33 63 34 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"v5.0-21", "76 35 2e 30 2d 32 31 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"0123456789abcdefg0123456789",
       "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 67 30 31 32"},
      {"", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const auto& c : revisions)
    EXPECT_EQ(Hex(Movie::EncodeRevision(c.revision)), c.bytes) << c.revision;
}

// A user folder of the test's own and an empty layer table, with a base layer to set values in.
class MovieFileTest : public testing::Test
{
protected:
  // The user folder has to be set first, because the savestate and GameCube paths created next are
  // looked up after it. The layers are cleared before the base layer goes in, so settings left by
  // an earlier test cannot show through.
  void SetUp() override
  {
    File::SetUserPath(File::D_USER_IDX, m_dir.File("user/"));
    ASSERT_TRUE(File::CreateFullPath(File::GetUserPath(File::D_STATESAVES_IDX)));
    ASSERT_TRUE(File::CreateFullPath(File::GetUserPath(File::D_GCUSER_IDX)));
    Config::ClearLayers();
    m_base = std::make_shared<Config::Layer>(Config::LayerType::Base);
    Config::InsertLayer(m_base);
  }
  void TearDown() override { Config::ClearLayers(); }

  // T is deduced from both arguments, so the value must have the setting's exact type; that is why
  // callers write std::string("Vulkan") and u32{3}. The value goes straight into the layer, and
  // OnConfigChanged then announces it.
  template <typename T> void SetBase(const Config::Info<T>& info, const T& value)
  {
    m_base->Set(info.GetLocation(), value);
    Config::OnConfigChanged();
  }

  static std::vector<u8> FileBytes(const std::string& path)
  {
    std::string text;
    File::ReadFileToString(path, text);
    return {text.begin(), text.end()};
  }

  TestPeer::ScratchDir m_dir;
  // Shared with the configuration's layer table, and kept here so that SetBase can still write to
  // the layer after it has been inserted.
  std::shared_ptr<Config::Layer> m_base;
};

// A movie written here reads in the reference field by field at the format's offsets, with every
// record of the stream at its size; the settings bytes come from the active settings.
TEST_F(MovieFileTest, AWrittenMovieReadsInTheReference)
{
  SetBase(Config::MAIN_GFX_BACKEND, std::string("Vulkan"));
  SetBase(Config::MAIN_CPU_THREAD, true);
  SetBase(Config::MAIN_CPU_CORE, PowerPC::CPUCore::CachedInterpreter);
  SetBase(Config::MAIN_DSPHLE, false);
  // The Wii and GameCube languages are given different values, 3 and 2, so the header shows which
  // one was taken.
  SetBase(Config::SYSCONF_IPL_LNG, u32{3});
  SetBase(Config::MAIN_SELECTED_LANGUAGE, 2);
  // Wider than the header's one-byte field: 0x101 is stored as 1, the sensor_bar value expected
  // below.
  SetBase(Config::SYSCONF_IPL_SADR, u32{0x101});
  SetBase(Config::SYSCONF_IPL_E60, true);
  SetBase(Config::GFX_HACK_EFB_ACCESS_ENABLE, true);
  SetBase(Config::GFX_HACK_XFB_TO_TEXTURE_ENABLE, false);
  SetBase(Config::SESSION_USE_FMA, true);

  Movie::DTMFileHeader header;
  header.signature = Movie::DTMFileHeader::kSignature;
  Movie::SetHeaderText(header.game_id, "DKVN35");
  header.is_wii = 1;
  header.controllers = 0x11;
  header.frame_count = 0x0102030405060708;
  header.input_count = 3;
  header.lag_count = 1;
  header.rerecord_count = 0xDEADBEEF;
  Movie::SetHeaderText(header.author, std::string(33, 'A'));
  header.md5.fill(0x5A);
  header.recording_start_time = 1700000000;
  header.settings_saved = 1;
  Movie::SetHeaderText(header.disc_change_file_name, "disc2.iso");
  header.revision = Movie::EncodeRevision("00112233445566778899aabbccddeeff01234567");
  header.dsp_irom_hash = 0x11223344;
  header.tick_count = 486000000;
  // Needs is_wii to be set already, since that decides which language is stored. It also fills in
  // the video backend and the other settings set above.
  Movie::SaveSettingsToHeader(&header);

  GCPadStatus pad;
  pad.button = 0x0100;
  pad.stick_y = 255;
  // Has every part of an update, so its record is the full 30 bytes, and several of its values
  // lose precision when stored.
  const InputSnapshot full =
      WithExtension(WithMotionPlus(WithIR(State(0x0801, {513, 514, 700}), {100, 200, 3})),
                    InputSnapshot::Extension::Nunchuk, {128, 255, 1, 2, 3, 0xFC});
  std::vector<u8> stream;
  u64 position = 0;
  Movie::WritePadRecord(&stream, &position, Movie::ToPadRecord(pad));
  Movie::WriteWiimoteRecord(&stream, &position, WiimoteEmu::SerializeDesiredState(State(0)));
  Movie::WritePadRecord(&stream, &position, Movie::ToPadRecord(GCPadStatus{}));
  Movie::WriteWiimoteRecord(&stream, &position, WiimoteEmu::SerializeDesiredState(full));
  const std::string path = m_dir.File("written.dtm");
  ASSERT_TRUE(Movie::WriteDTMFile(path, header, stream));

  // The stream has no marks between records, so the reference is told the order they were written
  // in: pad, then Wii Remote, twice.
  const Dump dump = DumpMovie(path, "PW");
  // The signature is the bytes "DTM" and 0x1A read as a little-endian number. The author had 33
  // letters and keeps 32, and controllers 0x11 is printed in decimal as 17.
  const std::map<std::string, std::string> expected = {
      {"signature", std::to_string(0x1A4D5444)},
      {"game_id", "DKVN35"},
      {"is_wii", "1"},
      {"controllers", "17"},
      {"frame_count", std::to_string(0x0102030405060708)},
      {"input_count", "3"},
      {"lag_count", "1"},
      {"reserved_37", "0"},
      {"rerecord_count", std::to_string(0xDEADBEEF)},
      {"author", std::string(32, 'A')},
      {"video_backend", "Vulkan"},
      {"md5", "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"},
      {"start_time", "1700000000"},
      {"settings_saved", "1"},
      {"byte_138", "1"},
      {"dual_core", "1"},
      {"dsp_hle", "0"},
      {"cpu_core", "5"},
      {"efb_access", "1"},
      {"byte_145", "1"},
      {"byte_147", "0"},
      {"xfb_to_texture", "0"},
      {"pal60", "1"},
      {"language", "3"},
      {"fma", "1"},
      {"sensor_bar", "1"},
      {"disc_change", "disc2.iso"},
      {"revision", "00112233445566778899aabbccddeeff01234567"},
      {"dsp_irom", std::to_string(0x11223344)},
      {"dsp_coef", "0"},
      {"tick_count", "486000000"},
      {"reserved_245", "0000000000000000000000"},
      {"records", "4"},
  };
  // A field the reference did not print shows up as "<missing>" under its name, where at() alone
  // would throw and end the test.
  for (const auto& [name, value] : expected)
    EXPECT_EQ(dump.fields.count(name) ? dump.fields.at(name) : "<missing>", value) << name;

  ASSERT_EQ(dump.records.size(), 4u);
  // 0x02 is the pressed button 0x0100 and 0x40 the connected flag, which the untouched pad in
  // records[2] has as well. The ff is stick_y.
  EXPECT_EQ(dump.records[0], "P 0240000080ff8080");
  EXPECT_EQ(dump.records[1], "W 1 " + StateText(InputSnapshot{}));
  EXPECT_EQ(dump.records[2], "P 0040000080808080");
  // The reference sees only what was stored, so the expected text comes from a state read back
  // from its record. The text of full itself would differ, for example in Y, 514 against 515.
  InputSnapshot read;
  ASSERT_TRUE(WiimoteEmu::DeserializeDesiredState(WiimoteEmu::SerializeDesiredState(full), &read));
  EXPECT_EQ(dump.records[3], "W 30 " + StateText(read));

  // A GameCube movie stores the GameCube's language.
  header.is_wii = 0;
  Movie::SaveSettingsToHeader(&header);
  EXPECT_EQ(header.language, 2);
}

// A movie the reference writes reads back here field by field, and its stream walks record by
// record to its exact end.
TEST_F(MovieFileTest, AMovieWrittenByTheReferenceReadsHere)
{
  const std::string path = m_dir.File("python.dtm");
  bool ok = false;
  Reference(fmt::format("write '{}'", path), &ok);
  ASSERT_TRUE(ok);

  Movie::DTMFile movie;
  ASSERT_EQ(Movie::ReadDTMFile(path, &movie), Movie::DTMReadError::None);
  const Movie::DTMFileHeader& h = movie.header;
  EXPECT_TRUE(h.IsValid());
  EXPECT_EQ(Movie::HeaderText(h.game_id), "DKVN35");
  EXPECT_EQ(h.is_wii, 1);
  EXPECT_EQ(h.controllers, 0x12);
  EXPECT_EQ(h.from_savestate, 1);
  EXPECT_EQ(h.frame_count, 1200u);
  EXPECT_EQ(h.input_count, 2400u);
  EXPECT_EQ(h.lag_count, 7u);
  EXPECT_EQ(h.rerecord_count, 42u);
  EXPECT_EQ(Movie::HeaderText(h.author), "python");
  EXPECT_EQ(Movie::HeaderText(h.video_backend), "Vulkan");
  // The last byte of the hash is checked here, and of the revision below, so a field that is
  // shifted or cut short is noticed.
  EXPECT_EQ(h.md5[15], 15);
  EXPECT_EQ(h.recording_start_time, 1700000000u);
  EXPECT_EQ(h.cpu_core, 6);
  EXPECT_EQ(h.language, 4);
  EXPECT_EQ(h.sensor_bar_position, 2);
  // Fills the field to its end with no terminator after it.
  EXPECT_EQ(Movie::HeaderText(h.disc_change_file_name), std::string(40, 'D'));
  EXPECT_EQ(h.revision[19], 0x67);
  EXPECT_EQ(h.dsp_irom_hash, 0x11223344u);
  EXPECT_EQ(h.dsp_coef_hash, 0x55667788u);
  EXPECT_EQ(h.tick_count, 486000000u);

  // One position is passed through the four reads, each moving it past its own record. The reads
  // must follow the order in the file, pad, Wii Remote, pad, Wii Remote, or a byte of one kind
  // would be taken as the start of the other.
  u64 position = 0;
  GCPadStatus pad;
  const auto first = Movie::ReadPadRecord(movie.input, &position);
  ASSERT_TRUE(first);
  Movie::FillPadStatus(*first, &pad);
  EXPECT_EQ(pad.button, 0x0100 | 0x0080);
  EXPECT_EQ(pad.trigger_right, 255);
  SerializedDesiredState record;
  InputSnapshot state;
  ASSERT_EQ(Movie::ReadWiimoteRecord(movie.input, &position, &record),
            Movie::WiimoteRecordError::None);
  ASSERT_TRUE(WiimoteEmu::DeserializeDesiredState(record, &state));
  EXPECT_TRUE(state == InputSnapshot{});
  const auto second = Movie::ReadPadRecord(movie.input, &position);
  ASSERT_TRUE(second);
  Movie::FillPadStatus(*second, &pad);
  EXPECT_EQ(pad.button, 0x0001 | 0x0080);
  EXPECT_EQ(pad.substick_y, 200);
  ASSERT_EQ(Movie::ReadWiimoteRecord(movie.input, &position, &record),
            Movie::WiimoteRecordError::None);
  ASSERT_TRUE(WiimoteEmu::DeserializeDesiredState(record, &state));
  EXPECT_EQ(StateText(state), "buttons=0801 acc=513,515,700 ir=100,200,3;1023,1023,15;"
                              "1023,1023,15;1023,1023,15 mp=16383,1;0,0;4660,1 ext=1:80ff010203fc");
  // Ending exactly at the size shows that no bytes were skipped or left over.
  EXPECT_EQ(position, movie.input.size());
}

// Files that are not movies are refused with a reason, and the caller's movie is left as it was.
TEST_F(MovieFileTest, FilesThatAreNotMoviesAreRefused)
{
  using Error = Movie::DTMReadError;
  // A 256-byte header and 13 bytes of stream. Apart from the signature the header is zero, and
  // that is enough for it to be accepted.
  std::vector<u8> valid(256 + 13, 0);
  std::memcpy(valid.data(), "DTM\x1A", 4);
  std::vector<u8> wrong_signature = valid;
  wrong_signature[3] = 0x1B;
  // The signature with its bytes in the opposite order, which must not pass as a movie from a
  // machine of the other endianness.
  std::vector<u8> reversed = valid;
  std::memcpy(reversed.data(),
              "\x1A"
              "MTD",
              4);
  const struct
  {
    const char* name;
    std::vector<u8> bytes;
    Error error;
    const char* reason;
  } cases[] = {
      {"empty", {}, Error::TruncatedHeader, "shorter than a movie header"},
      {"short", std::vector<u8>(valid.begin(), valid.begin() + 255), Error::TruncatedHeader,
       "shorter than a movie header"},
      {"wrong", wrong_signature, Error::BadSignature, "signature is wrong"},
      {"reversed", reversed, Error::BadSignature, "signature is wrong"},
      {"header only", std::vector<u8>(valid.begin(), valid.begin() + 256), Error::None, ""},
      {"valid", valid, Error::None, ""},
  };
  for (const auto& c : cases)
  {
    const std::string path = m_dir.Write(c.name, c.bytes);
    Movie::DTMFile movie;
    // A marker that a refused file must leave in place and that a good file must replace: with
    // nothing for the bare header, with 13 bytes for the full one.
    movie.input = {1, 2, 3};
    ASSERT_EQ(Movie::ReadDTMFile(path, &movie), c.error) << c.name;
    if (c.error == Error::None)
    {
      EXPECT_EQ(movie.input.size(), c.bytes.size() - 256) << c.name;
      continue;
    }
    EXPECT_EQ(movie.input, (std::vector<u8>{1, 2, 3})) << c.name;
    const std::string text = Movie::DTMReadErrorText(c.error, path);
    EXPECT_NE(text.find(path), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
  Movie::DTMFile movie;
  EXPECT_EQ(Movie::ReadDTMFile(m_dir.File("missing.dtm"), &movie), Error::OpenFailed);
}

// A save that cannot finish keeps the movie that was there; one that does leaves no temporary
// file behind. Rewriting the header keeps the stream and refuses a file that is not a movie.
TEST_F(MovieFileTest, AFailedSaveKeepsTheOldMovie)
{
  Movie::DTMFileHeader header;
  header.signature = Movie::DTMFileHeader::kSignature;
  header.rerecord_count = 1;
  const std::string path = m_dir.File("movie.dtm");
  const std::vector<u8> first{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(Movie::WriteDTMFile(path, header, first));
  const std::vector<u8> saved = FileBytes(path);
  // The 256-byte header plus the 8 bytes of input.
  ASSERT_EQ(saved.size(), 264u);

  const std::string temporary = File::GetTempFilenameForAtomicWrite(path);
  // A directory under the name the save wants for its temporary file makes that file impossible to
  // create. This relies on GetTempFilenameForAtomicWrite giving the same name for the same path
  // each time.
  ASSERT_TRUE(File::CreateDir(temporary)) << "the temporary name is taken";
  header.rerecord_count = 2;
  EXPECT_FALSE(Movie::WriteDTMFile(path, header, std::vector<u8>(64, 9)));
  EXPECT_EQ(FileBytes(path), saved);
  // Rewriting the header goes through the same temporary name, so it fails in the same way and
  // must also leave the old bytes.
  EXPECT_FALSE(Movie::RewriteDTMHeader(path, header));
  EXPECT_EQ(FileBytes(path), saved);
  // The name has to be free again before the rewrite further down can succeed.
  ASSERT_TRUE(File::DeleteDirRecursively(temporary));

  EXPECT_FALSE(Movie::WriteDTMFile(m_dir.File("no folder/movie.dtm"), header, first));
  EXPECT_FALSE(
      File::Exists(File::GetTempFilenameForAtomicWrite(m_dir.File("no folder/movie.dtm"))));

  // header has carried a rerecord_count of 2 since before the failed saves, so finding 2 in the
  // file now can only come from this call.
  ASSERT_TRUE(Movie::RewriteDTMHeader(path, header));
  EXPECT_FALSE(File::Exists(temporary));
  Movie::DTMFile movie;
  ASSERT_EQ(Movie::ReadDTMFile(path, &movie), Movie::DTMReadError::None);
  EXPECT_EQ(movie.header.rerecord_count, 2u);
  EXPECT_EQ(movie.input, first);
  const Dump dump = DumpMovie(path, "P");
  EXPECT_EQ(dump.fields.at("rerecord_count"), "2");
  EXPECT_EQ(dump.records, (std::vector<std::string>{"P 0102030405060708"}));

  // Longer than a header, so the file is refused for its signature and not for its size.
  const std::string not_a_movie = m_dir.Write("text.dtm", std::vector<u8>(300, 'x'));
  EXPECT_FALSE(Movie::RewriteDTMHeader(not_a_movie, header));
  EXPECT_EQ(FileBytes(not_a_movie), std::vector<u8>(300, 'x'));

  File::IOFile file(path, "rb");
  Movie::DTMFileHeader read;
  // Reads from where the file stands. The first call takes 256 of the 264 bytes, and the second
  // finds only 8, fails and leaves the file in its error state.
  ASSERT_TRUE(Movie::ReadDTMHeader(file, &read));
  EXPECT_FALSE(Movie::ReadDTMHeader(file, &read)) << "8 bytes left";
  EXPECT_FALSE(file.IsGood());
}

// The movie's layer puts the header's settings in the configuration, in the text forms of the
// settings files; removing it brings the settings below it back.
TEST_F(MovieFileTest, TheMovieLayerAppliesTheHeadersSettings)
{
  // Both base values differ from the header's, so the checks can tell the movie's layer from the
  // one below it, before and after its removal.
  SetBase(Config::MAIN_CPU_CORE, PowerPC::CPUCore::Interpreter);
  SetBase(Config::MAIN_GFX_BACKEND, std::string("OGL"));
  Movie::DTMFileHeader header;
  header.is_wii = 1;
  header.dual_core = 1;
  // Not just 0 or 1: a nonzero byte counts as on, and the layer's text for it is "True".
  header.dsp_hle = 2;
  header.cpu_core = 6;
  header.sync_gpu = 1;
  // Fills the 16-byte field completely, so the name has to be read by width and not up to a
  // terminator.
  Movie::SetHeaderText(header.video_backend, std::string(16, 'V'));
  header.pal60 = 1;
  header.language = 4;
  header.sensor_bar_position = 1;
  header.efb_to_texture_enable = 1;
  header.immediate_xfb_enable = 1;
  header.use_fma = 1;
  header.jit_follow_branch = 1;
  Config::AddLayer(Movie::CreateMovieConfigLoader(header));

  const std::shared_ptr<Config::Layer> layer = Config::GetLayer(Config::LayerType::Movie);
  ASSERT_TRUE(layer);
  // Switches are written as True or False, the unsigned system settings as eight hex digits, so
  // language 4 is "0x00000004", and the CPU core as a plain decimal. Header fields left at zero
  // still get an entry, "False", which hides the value in the layers below.
  const struct
  {
    Config::Location location;
    const char* text;
  } texts[] = {
      {Config::MAIN_CPU_THREAD.GetLocation(), "True"},
      {Config::MAIN_DSPHLE.GetLocation(), "True"},
      {Config::MAIN_FAST_DISC_SPEED.GetLocation(), "False"},
      {Config::MAIN_CPU_CORE.GetLocation(), "6"},
      {Config::MAIN_SYNC_GPU.GetLocation(), "True"},
      {Config::SYSCONF_IPL_PGS.GetLocation(), "False"},
      {Config::SYSCONF_IPL_E60.GetLocation(), "True"},
      {Config::SYSCONF_IPL_LNG.GetLocation(), "0x00000004"},
      {Config::SYSCONF_IPL_AR.GetLocation(), "False"},
      {Config::SYSCONF_IPL_SADR.GetLocation(), "0x00000001"},
      {Config::GFX_HACK_EFB_ACCESS_ENABLE.GetLocation(), "False"},
      {Config::GFX_HACK_EFB_TO_TEXTURE_ENABLE.GetLocation(), "True"},
      {Config::GFX_HACK_EFB_EMULATE_FORMAT_CHANGES.GetLocation(), "False"},
      {Config::GFX_HACK_IMMEDIATE_XFB_ENABLE.GetLocation(), "True"},
      {Config::GFX_HACK_XFB_TO_TEXTURE_ENABLE.GetLocation(), "False"},
      {Config::SESSION_USE_FMA.GetLocation(), "True"},
      {Config::MAIN_JIT_FOLLOW_BRANCH.GetLocation(), "True"},
  };
  for (const auto& c : texts)
    EXPECT_EQ(layer->GetText(c.location).value_or("<missing>"), c.text) << c.location.key;
  // The GameCube language is left out altogether rather than set to a default, so the user's own
  // value still shows through.
  EXPECT_FALSE(layer->Exists(Config::MAIN_SELECTED_LANGUAGE.GetLocation())) << "a Wii movie";

  EXPECT_EQ(Config::Get(Config::MAIN_CPU_CORE), PowerPC::CPUCore::StaticRecomp);
  EXPECT_EQ(Config::Get(Config::MAIN_GFX_BACKEND), std::string(16, 'V'));
  EXPECT_EQ(Config::Get(Config::SYSCONF_IPL_LNG), 4u);
  EXPECT_TRUE(Config::Get(Config::MAIN_CPU_THREAD));

  Config::RemoveLayer(Config::LayerType::Movie);
  EXPECT_EQ(Config::Get(Config::MAIN_CPU_CORE), PowerPC::CPUCore::Interpreter);
  EXPECT_EQ(Config::Get(Config::MAIN_GFX_BACKEND), "OGL");

  // The header is changed and a new layer made from it, now for a GameCube movie: the language
  // goes to the GameCube setting, as plain decimal text, and the Wii one is left out.
  header.is_wii = 0;
  header.language = 5;
  Config::AddLayer(Movie::CreateMovieConfigLoader(header));
  EXPECT_EQ(Config::GetLayer(Config::LayerType::Movie)
                ->GetText(Config::MAIN_SELECTED_LANGUAGE.GetLocation())
                .value_or("<missing>"),
            "5");
  EXPECT_FALSE(
      Config::GetLayer(Config::LayerType::Movie)->Exists(Config::SYSCONF_IPL_LNG.GetLocation()));
  EXPECT_EQ(Config::Get(Config::MAIN_SELECTED_LANGUAGE), 5);
}

// The DSP hashes cover the ROM images as the DSP holds them, the rest of a short image counting
// as zeros; with DSP HLE there are none.
TEST_F(MovieFileTest, DSPHashesFollowTheROMImagesInUse)
{
  SetBase(Config::MAIN_DSPHLE, true);
  EXPECT_EQ(Movie::GetDSPHashes().irom, 0u);
  EXPECT_EQ(Movie::GetDSPHashes().coef, 0u);

  SetBase(Config::MAIN_DSPHLE, false);
  // Shorter than the 8192 bytes that are hashed, so the zero fill counts. The changing byte
  // pattern makes the hash depend on the order of the bytes as well.
  std::vector<u8> rom(5001);
  for (std::size_t i = 0; i < rom.size(); ++i)
    rom[i] = static_cast<u8>(i * 7 + 3);
  const std::string rom_path = File::GetUserPath(File::D_GCUSER_IDX) + "dsp_rom.bin";
  ASSERT_TRUE(File::WriteStringToFile(rom_path, std::string(rom.begin(), rom.end())));
  const std::string coef_path = File::GetUserPath(File::D_GCUSER_IDX) + "dsp_coef.bin";
  ASSERT_TRUE(File::WriteStringToFile(coef_path, std::string(100, '\x7f')));
  const Movie::DSPHashes hashes = Movie::GetDSPHashes();
  bool ok = false;
  // The reference is given the full size to hash and prints eight hex digits with a newline, hence
  // the newline in the expected text. The coefficient file works the same way, 100 bytes filled up
  // to 4096.
  EXPECT_EQ(fmt::format("{:08x}\n", hashes.irom),
            Reference(fmt::format("dsp-hash '{}' 8192", rom_path), &ok));
  EXPECT_EQ(fmt::format("{:08x}\n", hashes.coef),
            Reference(fmt::format("dsp-hash '{}' 4096", coef_path), &ok));
  EXPECT_NE(hashes.irom, hashes.coef);
}

// A recording that starts from a savestate keeps it beside the movie.
TEST_F(MovieFileTest, TheStartStateIsCopiedBesideTheMovie)
{
  EXPECT_EQ(Movie::GetRecordingStartStatePath(),
            File::GetUserPath(File::D_STATESAVES_IDX) + "dtm.sav");
  const std::string movie = m_dir.File("run.dtm");
  // Has to come before the savestate is written, as it checks that a missing one is reported as a
  // failure.
  EXPECT_FALSE(Movie::SaveCompanionState(movie)) << "no savestate yet";
  ASSERT_TRUE(File::WriteStringToFile(Movie::GetRecordingStartStatePath(), "state"));
  ASSERT_TRUE(Movie::SaveCompanionState(movie));
  std::string copied;
  // The copy's name is the movie's whole name with ".sav" added, so run.dtm gets run.dtm.sav.
  ASSERT_TRUE(File::ReadFileToString(movie + ".sav", copied));
  EXPECT_EQ(copied, "state");
}
} // namespace
