// "/dev/net/ncd/manage" through requests posted as Wii software posts them, on a NAND in a
// scratch folder: the lock, the configuration record in memory and in its file (compared with
// cmp), the link status and the MAC address, the defaults of a console without a file, and the
// request shapes the device refuses without touching guest memory or the file.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../WirelessFixture.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/IOS/Network/MACUtils.h"
#include "Core/IOS/Network/NCD/WiiNetConfig.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using IOS::HLE::Net::WiiNetConfig;

constexpr const char* kDevice = "/dev/net/ncd/manage";
constexpr u32 kSize = WiiNetConfig::kSize;
constexpr u32 kIn = WirelessFixture::kBuffers;
constexpr u32 kOut = WirelessFixture::kBuffers + 0x2000;
constexpr u32 kWord = WirelessFixture::kBuffers + 0x4000;
constexpr u32 kWord2 = WirelessFixture::kBuffers + 0x4100;

// The record expected when no usable file exists: all zero except bytes 4 and 8. The cast is there
// because 0xA7 does not fit a signed char.
std::string DefaultRecord()
{
  std::string record(kSize, '\0');
  record[4] = 2;
  record[8] = static_cast<char>(0xA7);
  return record;
}

// Fills a record so that misplaced or mixed-up data shows. The i >> 8 term keeps the bytes from
// repeating every 256: with seed 1, byte 0 is 7 and byte 256 is 8. Records of neighbouring seeds
// differ in every byte, by 7.
std::string Pattern(u32 seed)
{
  std::string record(kSize, '\0');
  for (u32 i = 0; i < kSize; ++i)
    record[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
  return record;
}

// Drives the device with request vectors that point into the fixture's guest buffers, and looks at
// the record's file directly on the host. The two descriptors act as rival clients for the lock.
class NetNCDManageTest : public WirelessFixture
{
protected:
  std::string FilePath() const { return Host(WiiNetConfig::kPath); }
  std::string FileText() const
  {
    std::string text;
    File::ReadFileToString(FilePath(), text);
    return text;
  }
  void Put(u32 address, const std::string& bytes)
  {
    Memory().CopyToEmu(address, bytes.data(), bytes.size());
  }
  std::string Get(u32 address, u32 size)
  {
    std::string bytes(size, '\0');
    Memory().CopyFromEmu(bytes.data(), address, size);
    return bytes;
  }
  // Result words are negative on failure, so the unsigned read is cast before it is compared with
  // values such as -4.
  s32 Word(u32 address) { return static_cast<s32>(Memory().Read_U32(address)); }

  // Opens the device twice on descriptors other than 0, which as a lock owner means "free".
  void OpenTwo()
  {
    ASSERT_EQ(Open("/dev/test/echo"), 0);
    m_fd_a = static_cast<u32>(Open(kDevice));
    m_fd_b = static_cast<u32>(Open(kDevice));
    ASSERT_EQ(m_fd_a, 1u);
    ASSERT_EQ(m_fd_b, 2u);
  }

  u32 m_fd_a = 0;
  u32 m_fd_b = 0;
};
} // namespace

TEST_F(NetNCDManageTest, AFreshNandGetsTheDefaultRecord)
{
  // No request is sent here: starting the console must have written the file by itself. Nothing
  // was set aside, because there was no damaged file to keep.
  EXPECT_EQ(FileText(), DefaultRecord());
  EXPECT_FALSE(File::Exists(Host(WiiNetConfig::kSetAsidePath)));
}

// Each step writes only inside the io vectors it gave, and its result word where the table says.
TEST_F(NetNCDManageTest, LockLinkStatusAndAddressSteps)
{
  // The address step below compares with kMAC, so the console starts with that address before any
  // descriptor is opened.
  StartWithSetMAC();
  OpenTwo();
  struct Step
  {
    const char* what;
    bool by_a;
    u32 number;
    // The value in the in vector (unlock) or none.
    int in_value;
    std::vector<Vector> io;
    s32 result;
  };
  const Vector word8{kWord, 8};
  // The steps share one lock and depend on their order. While a holds it, b's attempt gives -4 and
  // b's unlock -3, and even the owner gets -4 when it asks again. After a's unlock b takes the
  // lock and keeps it, so the last three requests, sent by a, also show that they do not need it.
  const std::vector<Step> steps = {
      {"lock by a", true, 1, -1, {word8}, 0},
      {"lock by b while a holds it", false, 1, -1, {word8}, -4},
      {"unlock by b", false, 2, static_cast<int>(m_fd_b), {{kWord, 4}}, -3},
      {"lock by a again", true, 1, -1, {word8}, -4},
      {"unlock by a", true, 2, static_cast<int>(m_fd_a), {{kWord, 4}}, 0},
      {"lock by b once free", false, 1, -1, {word8}, 0},
      {"link status", true, 7, -1, {word8}, 0},
      {"wireless MAC address", true, 8, -1, {{kWord, 4}, {kWord2, 6}}, 0},
      {"unknown request", true, 0x20, -1, {{kWord, 4}}, 0},
  };
  LogCapture log({"IOS_NET"});
  for (const Step& step : steps)
  {
    SCOPED_TRACE(step.what);
    // Refilling before each step makes ChangedBytes report this step's writes alone. The in value
    // is stored after the fill and so shows up as changed too, which is why the check below lets
    // the four bytes at kIn pass.
    FillBuffers();
    const u32 fd = step.by_a ? m_fd_a : m_fd_b;
    std::vector<Vector> in;
    if (step.in_value >= 0)
    {
      Memory().Write_U32(static_cast<u32>(step.in_value), kIn);
      in.push_back({kIn, 4});
    }
    const bool in_count = !in.empty();
    ASSERT_EQ(IOCtlV(fd, step.number, in, step.io), 0) << "the reply itself is always 0";
    EXPECT_EQ(Word(kWord), step.result);
    for (const u32 offset : ChangedBytes())
    {
      const u32 address = kBuffers + offset;
      // The ranges are half open: a vector {kWord, 4} covers kWord to kWord + 3, and a write to
      // kWord + 4 fails the test.
      const bool inside = std::any_of(step.io.begin(), step.io.end(),
                                      [address](const Vector& v) {
                                        return address >= v.address && address < v.address + v.size;
                                      });
      EXPECT_TRUE(inside || (in_count && address >= kIn && address < kIn + 4))
          << "byte " << fmt::format("{:#x}", address) << " written";
    }
    // A granted lock also returns the caller's descriptor in the second word, the value the unlock
    // steps pass back in.
    if (step.number == 1 && step.result == 0)
    {
      EXPECT_EQ(Memory().Read_U32(kWord + 4), fd);
    }
    if (step.number == 7)
    {
      EXPECT_EQ(Memory().Read_U32(kWord + 4), 3u);
    }
    // The result word goes to the first vector and the six raw address bytes to the second.
    if (step.number == 8)
    {
      const Common::MACAddress mac = IOS::Net::GetMACAddress();
      EXPECT_EQ(Common::MacAddressToString(mac), kMAC);
      EXPECT_EQ(Get(kWord2, 6), std::string(mac.begin(), mac.end()));
    }
  }
  const std::string text = log.Take();
  for (const char* line :
       {"NET_NCD_MANAGE: IOCTLV_NCD_GETLINKSTATUS",
        "NET_NCD_MANAGE: IOCTLV_NCD_GETWIRELESSMACADDRESS", "NET_NCD_MANAGE IOCtlV: 0x20"})
  {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(NetNCDManageTest, SetAndGetConfigRoundTripInMemoryOnly)
{
  const u32 fd = static_cast<u32>(Open(kDevice));
  const std::string record = Pattern(1);
  Put(kIn, record);
  ASSERT_EQ(IOCtlV(fd, 4, {{kIn, kSize}}, {{kWord, 4}}), 0);
  EXPECT_EQ(Word(kWord), 0);
  // A value other than zero is planted here, so the zero read back later proves that the device
  // wrote this word.
  Memory().Write_U32(0x55555555, kWord2 + 4);
  ASSERT_EQ(IOCtlV(fd, 3, {}, {{kOut, kSize}, {kWord2, 8}}), 0);
  EXPECT_EQ(Get(kOut, kSize), record);
  EXPECT_EQ(Word(kWord2), 0);
  EXPECT_EQ(Word(kWord2 + 4), 0) << "the result word goes to io 1 + 4 as well";
  // The first byte after the record must still hold the fill, so the copy is exactly kSize bytes
  // long.
  EXPECT_EQ(Memory().Read_U8(kOut + kSize), kFill);
  EXPECT_EQ(FileText(), DefaultRecord()) << "SETCONFIG does not write the file";
}

TEST_F(NetNCDManageTest, WriteAndReadConfigReachTheFile)
{
  const u32 fd = static_cast<u32>(Open(kDevice));
  const std::string record = Pattern(2);
  Put(kIn, record);
  ASSERT_EQ(IOCtlV(fd, 6, {{kIn, kSize}}, {{kWord, 4}}), 0);
  EXPECT_EQ(Word(kWord), 0);
  const std::string expected = m_folder / "expected.dat";
  ASSERT_TRUE(File::WriteStringToFile(expected, record));
  // An outside program compares the files, so the check does not rest on the file code that wrote
  // them.
  const TestPeer::PeerResult compared = TestPeer::RunProgram({"cmp", expected, FilePath()});
  EXPECT_EQ(compared.status, 0) << compared.out;
  EXPECT_FALSE(File::Exists(FilePath() + ".new")) << "the temporary file stays behind";

  // Another program changes the file; READCONFIG loads it. Its result word lands on the
  // record's first word, which shares io 0.
  const std::string changed = Pattern(3);
  ASSERT_TRUE(File::WriteStringToFile(FilePath(), changed));
  ASSERT_EQ(IOCtlV(fd, 5, {}, {{kOut, kSize}}), 0);
  EXPECT_EQ(Word(kOut), 0);
  // The comparison starts at byte 4 because the result word has replaced the first four bytes of
  // the output.
  EXPECT_EQ(Get(kOut + 4, kSize - 4), changed.substr(4));
  // Request 3 has a separate vector for its result, so it can show that the copy in memory kept
  // the first four bytes that the previous answer covered.
  ASSERT_EQ(IOCtlV(fd, 3, {}, {{kOut, kSize}, {kWord2, 8}}), 0);
  EXPECT_EQ(Get(kOut, kSize), changed);
}

// A cut file is kept as "config.dat.bad" and the defaults take its place, at start-up and on
// READCONFIG.
TEST_F(NetNCDManageTest, ACutFileIsSetAsideBeforeTheDefaults)
{
  const std::string cut = Pattern(4).substr(0, 100);
  for (const bool at_start : {true, false})
  {
    SCOPED_TRACE(at_start ? "at start-up" : "on READCONFIG");
    // Without this, the second round could pass on the file that the first one set aside.
    File::Delete(Host(WiiNetConfig::kSetAsidePath));
    ASSERT_TRUE(File::WriteStringToFile(FilePath(), cut));
    if (at_start)
    {
      // Only a new start makes the console read the cut file here; in the other branch the running
      // console reads it again because of request 5.
      StartWii();
      FillBuffers();
    }
    else
    {
      // The descriptor is opened inside this round, since the restart in the round before replaced
      // the console.
      const u32 fd = static_cast<u32>(Open(kDevice));
      ASSERT_EQ(IOCtlV(fd, 5, {}, {{kOut, kSize}}), 0);
      EXPECT_EQ(Get(kOut + 4, kSize - 4), DefaultRecord().substr(4));
    }
    std::string kept;
    ASSERT_TRUE(File::ReadFileToString(Host(WiiNetConfig::kSetAsidePath), kept));
    EXPECT_EQ(kept, cut);
    EXPECT_EQ(FileText(), DefaultRecord());
  }
}

TEST_F(NetNCDManageTest, AFailedWriteAnswersTheFileSystemResult)
{
  const u32 fd = static_cast<u32>(Open(kDevice));
  // The record's folder turns into a file: nothing can be written under it.
  const std::string folder = Host("/shared2/sys/net/02");
  // With a plain file where the folder was, no path below it can be created, whatever rights the
  // test runs with.
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(File::WriteStringToFile(folder, "not a folder"));
  Put(kIn, Pattern(5));
  LogCapture log({"IOS_NET"});
  ASSERT_EQ(IOCtlV(fd, 6, {{kIn, kSize}}, {{kWord, 4}}), 0);
  const s32 result = Word(kWord);
  // Any code from -117 to -101 will do. It arrives in the result word, while the reply to the
  // request itself is still 0.
  EXPECT_LE(result, -101);
  EXPECT_GE(result, -117);
  EXPECT_TRUE(log.Contains("Failed to write config"));
  std::string text;
  // The failed write must not have removed or replaced what stood in its way.
  File::ReadFileToString(folder, text);
  EXPECT_EQ(text, "not a folder");
}

// Refused shapes answer IPC_EINVAL at once and write nothing: no byte of guest memory, no file.
TEST_F(NetNCDManageTest, RefusedShapesTouchNothing)
{
  const u32 fd = static_cast<u32>(Open(kDevice));
  Put(kIn, Pattern(6));
  struct Case
  {
    const char* what;
    u32 number;
    std::vector<Vector> in;
    std::vector<Vector> io;
  };
  const Vector config_in{kIn, kSize};
  const Vector config_out{kOut, kSize};
  const Vector word{kWord, 4};
  // Each shape breaks one condition. Sizes are mostly just too small, such as 7 bytes where the
  // lock needs 8 or kSize - 1 for a record, so a check that is off by one shows. The vectors {0,
  // 8} and {0, 4} have a size but no address.
  const Case cases[] = {
      {"lock without a vector", 1, {}, {}},
      {"lock with a short io vector", 1, {}, {{kWord, 7}}},
      {"lock with an extra in vector", 1, {word}, {{kWord, 8}}},
      {"lock with a size and no address", 1, {}, {{0, 8}}},
      {"unlock without its in vector", 2, {}, {word}},
      {"unlock with a short in vector", 2, {{kIn, 3}}, {word}},
      {"unlock with an empty io vector", 2, {{kIn, 4}}, {{kWord, 0}}},
      {"get config with one io vector", 3, {}, {config_out}},
      {"get config into a short vector", 3, {}, {{kOut, kSize - 1}, {kWord2, 8}}},
      {"get config with a short result vector", 3, {}, {config_out, {kWord2, 4}}},
      {"set config without its in vector", 4, {}, {word}},
      {"set config from a short vector", 4, {{kIn, kSize - 1}}, {word}},
      {"set config without an io vector", 4, {config_in}, {}},
      {"read config without a vector", 5, {}, {}},
      {"read config into a short vector", 5, {}, {{kOut, 100}}},
      {"write config without its in vector", 6, {}, {word}},
      {"write config from a short vector", 6, {{kIn, 6000}}, {word}},
      {"write config with a result vector at 0", 6, {config_in}, {{0, 4}}},
      {"link status into 4 bytes", 7, {}, {word}},
      {"MAC address with one io vector", 8, {}, {word}},
      {"MAC address into 5 bytes", 8, {}, {word, {kWord2, 5}}},
      {"unknown request without a vector", 0x20, {}, {}},
      {"unknown request into 2 bytes", 0x20, {}, {{kWord, 2}}},
  };
  // One snapshot, taken after the input record is in place, serves all cases, because none of them
  // may change a byte.
  const std::string before = Get(kBuffers, kBuffersSize);
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.what);
    // A refusal is the reply itself. An accepted request replies 0 and puts its outcome in the
    // result word.
    EXPECT_EQ(IOCtlV(fd, test.number, test.in, test.io), IOS::HLE::IPC_EINVAL);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the whole buffer area twice.
    EXPECT_TRUE(Get(kBuffers, kBuffersSize) == before) << "guest memory changed";
  }
  EXPECT_EQ(FileText(), DefaultRecord());
  // The refused lock did not take it.
  ASSERT_EQ(IOCtlV(fd, 1, {}, {{kWord, 8}}), 0);
  EXPECT_EQ(Word(kWord), 0);
}

TEST_F(NetNCDManageTest, TheLockOwnerSurvivesASavestate)
{
  // Takes descriptor 0, so that the lock's owner below is a number other than the one meaning
  // "free".
  ASSERT_EQ(Open("/dev/test/echo"), 0);
  const u32 fd = static_cast<u32>(Open(kDevice));
  ASSERT_EQ(IOCtlV(fd, 1, {}, {{kWord, 8}}), 0);
  std::vector<u8> saved = SaveToBuffer([this](PointerWrap& p) { Kernel().DoState(p); });
  // The new console starts with the lock free, so a refusal after the load can only come from the
  // saved state. The old descriptor is used again without an open and must come back as well.
  StartWii();
  ASSERT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { Kernel().DoState(p); }));
  ASSERT_EQ(IOCtlV(fd, 1, {}, {{kWord, 8}}), 0);
  EXPECT_EQ(Word(kWord), -4) << "the lock was free after the load";
  // The unlock succeeds only for the owner, so it shows that the owner's number was restored and
  // not merely that the lock was taken.
  Memory().Write_U32(fd, kIn);
  ASSERT_EQ(IOCtlV(fd, 2, {{kIn, 4}}, {{kWord, 4}}), 0);
  EXPECT_EQ(Word(kWord), 0);
}
