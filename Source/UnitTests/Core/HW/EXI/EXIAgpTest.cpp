/*
 * Drives the emulated AGP device through immediate EXI transfers and checks its replies, its CRC
 * and the save file it leaves behind. The fixture writes a patterned ROM to a scratch folder and
 * points the configuration at it, so a test that wants a save must write one before it constructs
 * a device. Step tables cover the plain commands, while the serial EEPROM is driven bit by bit
 * through helpers that build on each other. Expected checksums come from Python's crcmod,
 * independent of the device's code. Save files are compared after the device's scope has closed.
 */
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/EXI/EXI_DeviceAGP.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using ExpansionInterface::CEXIAgp;

// A 4-byte write of `data`, a write of `size` bytes, or a read of `size` bytes that must give
// `read`.
struct Step
{
  // Transfers are left-aligned: a short write sends the top bytes of this word, so 0x01000000 with
  // size 1 sends the byte 0x01.
  u32 data;
  u32 size = 4;
  std::optional<u32> read = {};
};
Step Expect(u32 expected, u32 size = 4)
{
  return {0, size, expected};
}

// The CRC-8 of the bytes as python3-crcmod computes it (reflected 0x31, start 0xFF, no XOR).
u8 ReferenceCrc(const std::vector<u8>& bytes)
{
  const std::string out = TestPeer::Run("/usr/bin/python3 -c 'import crcmod, sys; "
                                        "print(crcmod.mkCrcFun(0x131, initCrc=0xFF, rev=True, "
                                        "xorOut=0)(bytes.fromhex(sys.argv[1])))' " +
                                        TestPeer::Hex(bytes));
  // Not fatal, since ASSERT needs a void function; the "0" below keeps std::stoi from throwing on
  // empty output.
  EXPECT_FALSE(out.empty()) << "python3-crcmod";
  return static_cast<u8>(std::stoi(out.empty() ? "0" : out));
}

class EXIAgpTest : public BlockFixture
{
protected:
  void SetUp() override
  {
    BlockFixture::SetUp();
    // The values wrap at 256 and neighbours differ (bytes 2 and 3 are 0x11 and 0x18), so swapped
    // bytes show up in a reply.
    for (u32 i = 0; i < m_rom.size(); ++i)
      m_rom[i] = static_cast<u8>(i * 7 + 3);
    m_rom_path = m_scratch.Write("cart.gba", m_rom);
    // No setting names the save: the device finds it beside the ROM, so this name goes with
    // "cart.gba".
    m_save_path = m_scratch.File("cart.sav");
    Config::SetCurrent(Config::MAIN_AGP_CART_A_PATH, m_rom_path);
  }

  void Run(CEXIAgp& agp, const std::vector<Step>& steps)
  {
    for (const Step& step : steps)
    {
      // A step with an expected value is a read and its data is ignored; otherwise the word is
      // written and kept in m_last, so a failing read can name what preceded it.
      if (step.read)
        EXPECT_EQ(agp.ImmRead(step.size), *step.read) << std::hex << "read after " << m_last;
      else
        agp.ImmWrite(step.data, step.size), m_last = step.data;
    }
  }

  // One serial EEPROM bit, written as the guest does: command, bit, status read.
  void WriteBit(CEXIAgp& agp, bool bit)
  {
    agp.ImmWrite(0xAE0C0000, 4);
    // The bit travels as the lowest bit of the upper halfword.
    agp.ImmWrite(bit ? 0x00010000 : 0, 4);
    agp.ImmRead(4);
  }
  // The command bits of a word access, first bit first: the request bit, the read flag and
  // the 6-bit word index.
  void WriteAddress(CEXIAgp& agp, bool read, u32 index)
  {
    // A read of word 5 goes out as 1, 1, 000101, most significant index bit first.
    WriteBit(agp, true);
    WriteBit(agp, read);
    for (int bit = 5; bit >= 0; --bit)
      WriteBit(agp, (index >> bit) & 1);
  }
  void ResetPosition(CEXIAgp& agp, u32 next_command)
  {
    // Leaves next_command already sent, so the caller continues with that command's read or data
    // and does not write it again first.
    agp.ImmWrite(0xAE0A0000, 4);
    agp.ImmWrite(next_command, 4);
  }

  std::vector<u8> ReadSaveFile() const
  {
    std::string text;
    File::ReadFileToString(m_save_path, text);
    return {text.begin(), text.end()};
  }

  TestPeer::ScratchDir m_scratch;
  std::vector<u8> m_rom = std::vector<u8>(0x400);
  std::string m_rom_path;
  std::string m_save_path;
  u32 m_last = 0;
};

TEST_F(EXIAgpTest, CommandSequencesAnswerWithRomBytesAndTheirCrc)
{
  CEXIAgp agp(m_system, 0);
  EXPECT_TRUE(agp.IsPresent());
  const auto& r = m_rom;
  // The CRC runs over the command byte, the top three bytes of the address word, then the two data
  // bytes in reply order. The address 0x000001 counts halfwords, hence ROM bytes 2 and 3.
  const u8 crc16 = ReferenceCrc({0x02, 0x00, 0x00, 0x01, r[3], r[2]});
  struct Case
  {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"identify, once", {{0xAE000000}, Expect(0x5AAA5517), Expect(0)}},
      {"two-read handshake", {{0xAE010000}, Expect(0x01020304), Expect(0xF0020304), Expect(0)}},
      {"16-bit ROM read at offset 2",
       {{0xAE020000},
        {0x00000100},
        Expect(u32{r[3]} << 24 | u32{r[2]} << 16 | u32{crc16} << 8),
        Expect(0)}},
      {"streamed 32-bit ROM reads",
       {{0xAE030000},
        {0x00000200},
        Expect(u32{r[5]} << 24 | u32{r[4]} << 16 | u32{r[7]} << 8 | r[6]),
        Expect(u32{r[9]} << 24 | u32{r[8]} << 16 | u32{r[11]} << 8 | r[10]),
        Expect(0xFF000000, 1),
        Expect(0)}},
      {"a 1-byte write with a zero top byte is ignored",
       {{0xAE000000}, {0x00FFFFFF, 1}, Expect(0x5AAA5517)}},
      {"a 1-byte write with a top byte starts a command",
       {{0xAE000000}, {0x01000000, 1}, Expect(0)}},
      {"no save: EEPROM bytes read 0xFF",
       {{0xAE040000},
        {0x00030000},
        Expect(0xFF000000 | u32{ReferenceCrc({0x04, 0x00, 0x03, 0xFF})} << 16)}},
  };
  // One device serves the cases in turn, so each has to begin with a command that replaces
  // whatever the previous one left pending.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    Run(agp, c.steps);
  }
}

TEST_F(EXIAgpTest, TheCrcStepAgreesWithCrcmod)
{
  // One step from each start value over every byte, against the reference table.
  const std::string out =
      TestPeer::Run("/usr/bin/python3 -c 'import crcmod\n"
                    "f = crcmod.mkCrcFun(0x131, initCrc=0, rev=True, xorOut=0)\n"
                    "print(\" \".join(str(f(bytes([b]))) for b in range(256)))'");
  std::vector<int> table;
  std::istringstream in(out);
  for (int value; in >> value;)
    table.push_back(value);
  ASSERT_EQ(table.size(), 256u) << "python3-crcmod";
  for (int hash = 0; hash < 256; ++hash)
  {
    // In a reflected 8-bit CRC the byte is XORed into the whole state before the lookup, so one
    // 256-entry table predicts all 65536 pairs.
    for (int byte = 0; byte < 256; ++byte)
      ASSERT_EQ(CEXIAgp::UpdateHash(static_cast<u8>(hash), static_cast<u8>(byte)),
                table[hash ^ byte]);
  }
}

TEST_F(EXIAgpTest, SerialEepromWordsAreWrittenReadAndSaved)
{
  // 512 bytes make 64 words of 8 bytes, exactly what the 6-bit index can address.
  std::vector<u8> save(512);
  for (u32 i = 0; i < save.size(); ++i)
    save[i] = static_cast<u8>(0xA0 ^ i);
  m_scratch.Write("cart.sav", save);
  const u64 word = 0x0123456789ABCDEF;
  {
    CEXIAgp agp(m_system, 0);
    ResetPosition(agp, 0xAE0C0000);
    agp.ImmRead(4);
    WriteAddress(agp, false, 5);
    for (int bit = 63; bit >= 0; --bit)
      WriteBit(agp, (word >> bit) & 1);
    // The closing bit ends the request: 2 + 6 + 64 + 1 = 73 bits in all.
    WriteBit(agp, false);
    // The EEPROM is ready: a 16-bit read at the status offset gives 1, 0 and stays put.
    const u8 crc = ReferenceCrc({0x02, 0x80, 0x00, 0x00, 0x00, 0x01});
    Run(agp, {{0xAE020000}, {0x80000000}, Expect(0x00010000 | u32{crc} << 8)});

    ResetPosition(agp, 0xAE0C0000);
    agp.ImmRead(4);
    WriteAddress(agp, true, 5);
    WriteBit(agp, false);
    ResetPosition(agp, 0xAE0B0000);
    u64 read_back = 0;
    // Four leading replies carry no data and must read as zero bits (0x0A); the other 64 fill
    // read_back from the top, 0x0B meaning one.
    for (int p = 0; p < 68; ++p)
    {
      // ResetPosition has already sent the command for the first read.
      if (p != 0)
        agp.ImmWrite(0xAE0B0000, 4);
      const u32 reply = agp.ImmRead(4) >> 16 & 0xFF;
      if (p < 4)
        EXPECT_EQ(reply, 0x0Au) << p;
      else
        read_back = read_back << 1 | (reply == 0x0B);
    }
    EXPECT_EQ(read_back, word);
  }
  // Word 5 starts at byte 5 * 8 = 40, which gets 0x01; byte 47 gets 0xEF.
  for (int i = 0; i < 8; ++i)
    save[40 + i] = static_cast<u8>(word >> (56 - 8 * i));
  EXPECT_EQ(ReadSaveFile(), save) << "word 5 big-endian, the rest as it was";
}

TEST_F(EXIAgpTest, FilesAreKeptWholeAndBadInputIsRefused)
{
  std::vector<u8> save(512);
  for (u32 i = 0; i < save.size(); ++i)
    save[i] = static_cast<u8>(i * 13);
  m_scratch.Write("cart.sav", save);
  {
    CEXIAgp agp(m_system, 0);
    ExpectRoundTrip(agp);
  }
  EXPECT_EQ(ReadSaveFile(), save) << "a save read and written back is unchanged";
  {
    CEXIAgp agp(m_system, 0);
    // The EEPROM size follows the EEPROM vector: a larger one must not load.
    std::vector<u8> bad = SaveToBuffer([&agp](PointerWrap& p) { agp.DoState(p); });
    // The sum is 546, so the high byte of the stored size is at 547. Changing it from 0x02 to 0x20
    // claims 8192 bytes for a vector that holds 512.
    const std::size_t size_at = 12 + 4 + 512 + 4 + 8 + 4 + 2;
    ASSERT_EQ(bad[size_at + 1], 0x02) << "512, little-endian";
    bad[size_at + 1] = 0x20;
    LogCapture capture({"EXI"});
    EXPECT_FALSE(LoadFromBuffer(bad, [&agp](PointerWrap& p) { agp.DoState(p); }));
    EXPECT_TRUE(capture.Contains("does not fit its own sizes"));
    // Reads offset 0x1FF, the last byte, where the save holds 0xF3; a reply of 0xFF therefore
    // shows that the save is gone.
    agp.ImmWrite(0xAE040000, 4);
    agp.ImmWrite(0x01FF0000, 4);
    EXPECT_EQ(agp.ImmRead(4) >> 24, 0xFFu) << "no save after the refused state";
  }
  EXPECT_EQ(ReadSaveFile(), save) << "not written after a refused state";

  // A failed write keeps the old save and says so.
  File::CreateDir(m_save_path + ".tmp");
  {
    // The capture outlives the inner scope, so a message logged while the device is destroyed is
    // still caught. The directory made above occupies the ".tmp" name.
    LogCapture capture({"EXI"});
    {
      CEXIAgp agp(m_system, 0);
      agp.ImmWrite(0xAE070000, 4);
      // Puts 0x55 at offset 5, where the save holds 0x41, so there is a real change that must not
      // reach the file.
      agp.ImmWrite(0x00050000 | 0x5500, 4);
    }
    EXPECT_TRUE(capture.Contains("Failed to write GBA save"));
  }
  EXPECT_EQ(ReadSaveFile(), save);

  // An empty ROM counts as missing (every read gives byte 0 of a zero ROM), and without a save
  // nothing is written.
  File::Delete(m_save_path);
  m_scratch.Write("cart.gba", std::vector<u8>{});
  {
    CEXIAgp agp(m_system, 0);
    agp.ImmWrite(0xAE030000, 4);
    // A nonzero address, to show that reads beyond the empty file are still answered.
    agp.ImmWrite(0x00012300, 4);
    EXPECT_EQ(agp.ImmRead(4) >> 16, 0u);
  }
  EXPECT_FALSE(File::Exists(m_save_path));
}
} // namespace
