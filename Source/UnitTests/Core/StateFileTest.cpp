/*
 * Checks savestate files from both ends: what a save writes is decoded by a separate Python
 * script, and files built by hand, damaged on purpose or written by that script are given to the
 * loader. A saved machine carries one value at 0x80001000, and LoadChangesMemory plants another
 * there before loading, so that word tells whether the state was replaced. Refusals are then told
 * apart by their text, found either in the alert list or in the captured log.
 */
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lz4.h>

#include "Common/Version.h"
#include "TestSupport/HW/StateFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
// Debian's interpreter, which the python3-lz4 and python3-lzo packages belong to.
std::string Reference(const std::string& arguments, bool* ok)
{
  // The arguments go into the command line as they are, so callers quote their paths. The returned
  // output doubles as the failure message when ok is false.
  return TestPeer::Run(fmt::format("/usr/bin/python3 '{}/Core/StateFileReference.py' {}",
                                   VELMORA_TEST_SOURCE_DIR, arguments),
                       ok);
}

// Copies the value's bytes in host order. The deduced type sets the field's width, which is why
// callers spell out u16{1} or cast a size to u32.
template <typename T> void Append(std::vector<u8>& bytes, const T& value)
{
  const u8* begin = reinterpret_cast<const u8*>(&value);
  bytes.insert(bytes.end(), begin, begin + sizeof(T));
}

// Overwrites in place and never grows the vector, so offset plus the size of T must lie within it.
// As in Append, the type of the value sets how many bytes change.
template <typename T> void Patch(std::vector<u8>& bytes, std::size_t offset, const T& value)
{
  std::memcpy(&bytes[offset], &value, sizeof(T));
}

// Headers of this layout with any cookie and version text, then one LZ4 block of payload.
std::vector<u8> ModernFile(u32 cookie, const std::string& version, const std::vector<u8>& payload)
{
  std::vector<u8> bytes{'D', 'K', 'V', 'N', '3', '5'};
  // The fill is zeros, which leaves the LZO size at offset 8 at 0, as in a file of the present
  // layout. The cookie then sits at 24, the text length at 28 and the text at 32.
  bytes.resize(24);
  Append(bytes, cookie);
  Append(bytes, static_cast<u32>(version.size()));
  bytes.insert(bytes.end(), version.begin(), version.end());
  // From here come 16 bytes of extended header: its version, the compression type, the length of
  // extra header bytes and the uncompressed payload size. With version text "x" they start at
  // offset 33.
  Append(bytes, u16{1});
  Append(bytes, u16{1});
  Append(bytes, u32{0});
  Append(bytes, static_cast<u64>(payload.size()));
  // The bound covers the worst case, so incompressible payload still fits; only the bytes really
  // used are appended below.
  std::vector<char> block(LZ4_compressBound(static_cast<int>(payload.size())));
  const int length =
      LZ4_compress_default(reinterpret_cast<const char*>(payload.data()), block.data(),
                           static_cast<int>(payload.size()), static_cast<int>(block.size()));
  Append(bytes, static_cast<u32>(length));
  bytes.insert(bytes.end(), block.begin(), block.begin() + length);
  return bytes;
}

class StateFileTest : public StateFixture
{
protected:
  // Loads the file into the running machine; true when its memory was replaced.
  bool LoadChangesMemory(const std::string& path)
  {
    // Must differ from the value SaveMachine stores at this address, or a successful load would
    // look like a refused one.
    Write32(0x80001000, 0x600DF00D);
    State::LoadAs(m_system, path);
    return Read32(0x80001000) != 0x600DF00D;
  }

  std::vector<u8> SaveMachine()
  {
    Write32(0x80001000, 0x12345678);
    std::vector<u8> state;
    EXPECT_NE(State::SerializeToBuffer(m_system, state), 0u);
    return state;
  }

  std::string Dump(const std::vector<u8>& state, const std::string& name)
  {
    // Callers read the file as soon as this returns, with no wait in between.
    State::CompressAndDumpStateArgs args{state, StateFolder() + name};
    State::CompressAndDumpState(m_system, args);
    return args.filename;
  }
};
} // namespace

// The file written by a save is read by an independent decoder into the serialised machine.
TEST_F(StateFileTest, ReferenceDecoderReadsASavedFile)
{
  const std::vector<u8> state = SaveMachine();
  const std::string path = Dump(state, "DKVN35.s01");
  bool ok = false;
  const std::string fields = Reference(fmt::format("decode '{}' '{}.payload'", path, path), &ok);
  ASSERT_TRUE(ok) << fields;

  // The file's time counts from 38 years of exactly 365 days after the Unix epoch, leap days left
  // out: 1,198,368,000 seconds are taken off.
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
      38.0 * 365 * 86400;
  std::string name, version;
  int zeros, header_version, compression, whole;
  unsigned long long lzo_size, extra, size, blocks;
  char cookie[9] = {};
  double time = 0;
  char version_line[256] = {};
  // The six identifier characters are skipped and not counted, so 11 conversions remain. The
  // widths 8 and 255 leave room for the terminator, and the last field runs to the end of the line
  // because version text may hold spaces.
  ASSERT_EQ(std::sscanf(fields.c_str(), "%*6c %d %llu %8s %d %d %llu %llu %llu %d %lf %255[^\n]",
                        &zeros, &lzo_size, cookie, &header_version, &compression, &extra, &size,
                        &blocks, &whole, &time, version_line),
            11)
      << fields;
  EXPECT_EQ(fields.substr(0, 6), "DKVN35");
  EXPECT_EQ(zeros, 1);
  EXPECT_EQ(lzo_size, 0u);
  EXPECT_STREQ(cookie, "BAADBB7E");
  EXPECT_EQ(header_version, 1);
  EXPECT_EQ(compression, 1);
  EXPECT_EQ(extra, 0u);
  EXPECT_EQ(size, state.size());
  EXPECT_EQ(blocks, 1u);
  EXPECT_EQ(whole, 1) << "no bytes after the last block";
  EXPECT_NEAR(time, now, 600);
  EXPECT_EQ(std::string(version_line), Common::GetVersionString());
  EXPECT_TRUE(ReadFile(path + ".payload") == state);
}

TEST_F(StateFileTest, LargePayloadsAreCutIntoBlocks)
{
  std::vector<u8> payload(2500);
  // Bytes 1000 apart differ by 7000 + 10, which is 98 modulo 256, so swapped or repeated blocks
  // would show.
  for (std::size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<u8>(i * 7 + i / 100);
  const std::string path = StateFolder() + "blocks.sav";
  {
    File::IOFile file(path, "wb");
    // The headers come first and state the whole uncompressed size, not that of one block.
    State::WriteStateHeaders(payload.size(), file);
    ASSERT_TRUE(State::CompressBufferToFile(payload.data(), payload.size(), file, 1000));
    ASSERT_TRUE(file.Close());
  }
  bool ok = false;
  const std::string fields = Reference(fmt::format("decode '{}' '{}.payload'", path, path), &ok);
  ASSERT_TRUE(ok) << fields;
  // 2500 bytes in pieces of at most 1000 make blocks of 1000, 1000 and 500: size 2500, three
  // blocks, nothing left over.
  EXPECT_NE(fields.find(" 2500 3 1 "), std::string::npos) << fields;
  EXPECT_EQ(ReadFile(path + ".payload"), payload);
  EXPECT_EQ(Payload(path), payload);
}

TEST_F(StateFileTest, SlotFileNames)
{
  for (const auto& [slot, name] :
       {std::pair{1, "DKVN35.s01"}, std::pair{7, "DKVN35.s07"}, std::pair{12, "DKVN35.s12"}})
  {
    EXPECT_EQ(State::MakeStateFilename(slot), StateFolder() + name);
  }
}

// Files of other builds are refused with a message naming the build, and nothing is loaded.
TEST_F(StateFileTest, OtherVersionsAreNamed)
{
  const std::vector<u8> state = SaveMachine();
  struct Case
  {
    u32 cookie;
    std::string version;
    std::string message;
  };
  // This build's cookie is 0xBAADBABE + 192, so 191 is outdated and 193 incompatible. Version
  // text, when present, names the build; without it some numbers map to a known range, as 20 does,
  // and the rest are too old. At 16 even the text "old" does not help.
  const Case cases[] = {
      {0xBAADBABE + 191, "x", "This savestate was created using the outdated version x"},
      {0xBAADBABE + 20, "",
       "This savestate was created using the outdated version Orvex 3.0-186 to 3.0-210"},
      {0xBAADBABE + 17, "", "This savestate was created using the outdated version Orvex 3.0-114"},
      {0xBAADBABE + 16, "old", "This savestate is too old and cannot be loaded"},
      {0xBAADBABE + 100, "", "This savestate is too old and cannot be loaded"},
      {0xBAADBABE + 100, "v5", "This savestate was created using the outdated version v5"},
      {0xBAADBABE + 193, "z", "This savestate was created using the incompatible version z"},
      {0, "y", "This savestate was created using the incompatible version y"},
      {0, "", "This savestate was created using an incompatible version of Orvex"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.message);
    const std::string path = StateFolder() + "other.sav";
    // The payload is a real saved machine, so only the cookie stands between this file and a
    // changed memory.
    WriteFile(path, ModernFile(c.cookie, c.version, state));
    LogCapture log;
    EXPECT_FALSE(LoadChangesMemory(path));
    EXPECT_TRUE(log.Contains(c.message + " (5000 ms)"));
  }
  EXPECT_TRUE(m_alerts.texts().empty());

  // This build's cookie loads.
  WriteFile(StateFolder() + "same.sav", ModernFile(0xBAADBB7E, "", state));
  // With no version text the cookie alone is enough, and the load proves that the payload refused
  // above was usable.
  EXPECT_TRUE(LoadChangesMemory(StateFolder() + "same.sav"));
}

// Files of the old LZO layout, written by python3-lzo: only their version header is read.
TEST_F(StateFileTest, LegacyFilesTellTheirVersion)
{
  struct Case
  {
    std::string arguments;
    std::string message;
    bool alert;
  };
  // The braces take the file's path, followed by the cookie, the claimed text length and the text.
  // The last case claims 100 characters but supplies 3, so the length itself must be refused.
  const Case cases[] = {
      {"legacy {} 0xBAADBAD2 0 ''",
       "This savestate was created using the outdated version Orvex 3.0-186 to 3.0-210", false},
      {"legacy {} 0xBAADBACE 3 abc", "This savestate is too old and cannot be loaded", false},
      {"legacy {} 0xBAADBB7C 3 abc", "This savestate was created using the outdated version abc",
       false},
      {"legacy-short {}",
       "Internal LZO Error - failed to parse decompressed version cookie and version string "
       "length (4)",
       true},
      {"legacy {} 0xBAADBAD2 100 abc",
       "Internal LZO Error - failed to parse decompressed version string (100 / 75)", true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.arguments);
    const std::string path = StateFolder() + "legacy.sav";
    bool ok = false;
    // The format string comes from the table, so it cannot be checked at compile time and has to
    // be marked as a runtime one.
    const std::string output = Reference(fmt::format(fmt::runtime(c.arguments), path), &ok);
    ASSERT_TRUE(ok) << output;
    m_alerts.clear();
    LogCapture log;
    EXPECT_FALSE(LoadChangesMemory(path));
    if (c.alert)
      EXPECT_EQ(m_alerts.texts(), std::vector<std::string>{c.message});
    else
      EXPECT_TRUE(log.Contains(c.message + " (5000 ms)"));
  }
}

// Damaged or hostile files: a clear alert, no allocation of what the header claims, and the
// running machine as it was.
TEST_F(StateFileTest, DamagedFilesChangeNothing)
{
  const std::vector<u8> good = ReadFile(Dump(SaveMachine(), "good.sav"));
  // The version text has no fixed length, so the extended header's place is computed from the
  // file.
  const std::size_t extended = ExtendedHeaderOffset(good);

  struct Case
  {
    const char* what;
    std::vector<u8> file;
    std::string alert; // empty: no alert
  };
  std::vector<Case> cases;
  // The file is taken by value: each call stores its own copy, and the caller's variable can be
  // damaged again for the next case.
  const auto add = [&cases](const char* what, std::vector<u8> file, std::string alert) {
    cases.push_back({what, std::move(file), std::move(alert)});
  };

  std::vector<u8> file = good;
  file.resize(file.size() - 10);
  add("truncated in the block", file, "Could not read state data");
  file = good;
  // The headers are those of the good file, so this refusal shows that they are weighed against
  // the file's real length.
  file.resize(1000);
  add("cut to its first 1000 bytes", file, "State header length corrupted");
  file = good;
  file.resize(extended + 16);
  add("truncated after the headers", file, "Could not read state data length");
  file = good;
  file.resize(10);
  add("truncated in the header", file, "Unable to read state header");
  file = good;
  // Leaves the first 24 bytes whole but only 6 of the 8 that hold the cookie and the text length.
  file.resize(30);
  add("truncated in the version header", file, "Unable to read state header");
  file = good;
  Patch(file, extended + 8, u64{1} << 50);
  add("huge payload size", file, "State header length corrupted");
  file = good;
  Patch(file, 28, u32{0xFFFFFFF0});
  add("huge version text", file, "State header length corrupted");
  file = good;
  // The first block's length follows the 16 bytes of extended header.
  Patch(file, extended + 16, u32{0xFFFFFF00});
  add("huge block", file, "Could not read state data");
  file = good;
  Patch(file, extended + 16, u32{5});
  add("short block", file, "LZ4 Decompression Failed");
  file = good;
  Patch(file, extended, u16{2});
  add("extended header version", file, "State header corrupted");
  file = good;
  Patch(file, extended + 2, u16{7});
  add("compression type", file, "Unknown compression type 7");
  file = good;
  file.resize(extended + 16);
  // Type 0 means stored uncompressed. The file ends where the payload should start, and it is
  // refused without an alert.
  Patch(file, extended + 2, u16{0});
  add("uncompressed, empty", file, "");
  file = good;
  file.resize(extended + 16);
  Patch(file, extended + 2, u16{0});
  Patch(file, extended + 4, u32{1});
  add("uncompressed, extra header past the end", file, "State header length corrupted");

  // Old layout: the LZO size and chunk length are bounded by the file.
  std::vector<u8> legacy(good.begin(), good.begin() + 24);
  // A nonzero size at offset 8 selects the old layout, where offset 24 holds the chunk length
  // instead of a cookie.
  Patch(legacy, 8, u32{0xFFFFFFFF});
  Append(legacy, u32{16});
  legacy.resize(legacy.size() + 16, 0xFF);
  add("legacy, huge LZO size", legacy, "State header length corrupted");
  // Each step mends the field refused before it, so that the next check is reached: first the LZO
  // size, then the chunk length, then the chunk's contents.
  Patch(legacy, 8, u32{100});
  Patch(legacy, 24, u32{0x7FFFFFFF});
  add("legacy, huge chunk", legacy, "State header length corrupted");
  Patch(legacy, 24, u32{16});
  add("legacy, garbage chunk", legacy, "Internal LZO Error - decompression failed (");

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string path = StateFolder() + "bad.sav";
    WriteFile(path, c.file);
    m_alerts.clear();
    // The start-up check refuses what the load would, without alerting anyone.
    EXPECT_TRUE(State::CheckStateFile(path).has_value());
    EXPECT_TRUE(m_alerts.texts().empty());
    LogCapture log;
    EXPECT_FALSE(LoadChangesMemory(path));
    if (c.alert.empty())
    {
      EXPECT_TRUE(m_alerts.texts().empty());
    }
    else
    {
      // Has to stop the test on failure, since the next line reads the first element.
      ASSERT_EQ(m_alerts.texts().size(), 1u);
      // Only the start is compared, as some messages end in a detail the table leaves out, such as
      // the text after "decompression failed (".
      EXPECT_EQ(m_alerts.texts()[0].substr(0, c.alert.size()), c.alert);
    }
    EXPECT_FALSE(log.Contains("Loaded State"));
  }
  EXPECT_EQ(State::CheckStateFile(StateFolder() + "good.sav"), std::nullopt);
  EXPECT_TRUE(LoadChangesMemory(StateFolder() + "good.sav"));
}

// A writer may put more header behind the extended one and say how much: the payload starts
// after it, in both stored forms, and its last bytes are not lost.
TEST_F(StateFileTest, ExtraHeaderBytesAreSkipped)
{
  const std::vector<u8> state = SaveMachine();
  const std::vector<u8> good = ReadFile(Dump(state, "plain.sav"));
  const std::size_t extended = ExtendedHeaderOffset(good);
  const std::vector<u8> extra = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

  std::vector<u8> lz4 = good;
  Patch(lz4, extended + 4, static_cast<u32>(extra.size()));
  // The extra bytes go between the extended header and the first block length; a reader that
  // ignored them would take 0xEEEEEEEE for that length.
  lz4.insert(lz4.begin() + static_cast<std::ptrdiff_t>(extended + 16), extra.begin(), extra.end());
  WriteFile(StateFolder() + "lz4-extra.sav", lz4);
  EXPECT_EQ(Payload(StateFolder() + "lz4-extra.sav"), state);

  // Keeps only the headers. Their payload size still fits, because it counts uncompressed bytes,
  // so just the type and the extra length change.
  std::vector<u8> raw(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(extended + 16));
  Patch(raw, extended + 2, u16{0});
  Patch(raw, extended + 4, static_cast<u32>(extra.size()));
  raw.insert(raw.end(), extra.begin(), extra.end());
  raw.insert(raw.end(), state.begin(), state.end());
  WriteFile(StateFolder() + "raw-extra.sav", raw);
  EXPECT_EQ(Payload(StateFolder() + "raw-extra.sav"), state);
  EXPECT_TRUE(m_alerts.texts().empty());
  EXPECT_TRUE(LoadChangesMemory(StateFolder() + "raw-extra.sav"));
}
