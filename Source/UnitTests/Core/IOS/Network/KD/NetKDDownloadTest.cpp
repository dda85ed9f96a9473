// Downloads of the KD request device from a Python HTTP server on 127.0.0.1 into the titles'
// VFF images (real FAT volumes, read back with mtools); encrypted payloads made by openssl.

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/Text/StringUtil.h"
#include "Core/IOS/Network/KD/NWC24DL.h"
#include "Core/IOS/Network/WC24PatchList.h"
#include "KDServiceFixture.h"
#include "TestSupport/WaitFor.h"

namespace
{
using IOS::HLE::NetKDRequestDevice;

constexpr u32 kDownloadNowEx = 14;
constexpr u32 kHighTitle = 0x00010001;
constexpr u32 kLowTitle = 0x52564c45;
constexpr const char* kTitleData = "/title/00010001/52564c45/data";
constexpr u32 kSigned = 1 << 2;
constexpr u32 kEncrypted = 1 << 3;
constexpr u32 kSkipScheduler = 1 << 5;
constexpr u16 kMarginMinutes = 15;
constexpr u16 kRetryMinutes = 7;

struct DlEntry
{
  u16 index = 0;
  u32 flags = 0;
  std::string url;
  std::string name = "content.bin";
  // Minutes since 1970.
  u32 next = 0;
  u8 subtask_type = 0;
  u16 subtask_flags = 0;
  u32 bitmask = 0;
  u32 base = 0;
  std::array<u32, 32> times{};
};

std::string RandomBytes(size_t size, u32 seed)
{
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random());
  return bytes;
}

std::string Hex(const std::string& bytes)
{
  return Common::BytesToHexDigits({reinterpret_cast<const u8*>(bytes.data()), bytes.size()});
}

class NetKDDownloadTest : public KDServiceFixture
{
protected:
  void TearDown() override
  {
    IOS::HLE::WC24PatchList::Publish({});
    KDServiceFixture::TearDown();
  }

  void WriteDlList(const std::vector<DlEntry>& entries)
  {
    std::vector<u8> list(IOS::HLE::NWC24::NWC24Dl::kFileSize, 0);
    std::memcpy(list.data(), "WcDl", 4);
    Common::PutBE32(list.data() + 4, 1);
    for (const DlEntry& e : entries)
    {
      Common::PutBE32(list.data() + 128 + 16 * e.index + 4, e.next);
      u8* entry = list.data() + 2048 + 512 * e.index;
      Common::PutBE32(entry + 4, e.flags);
      Common::PutBE32(entry + 8, kLowTitle);
      Common::PutBE32(entry + 12, kHighTitle);
      Common::PutBE16(entry + 28, kMarginMinutes);
      Common::PutBE16(entry + 30, kRetryMinutes);
      entry[37] = e.subtask_type;
      Common::PutBE16(entry + 38, e.subtask_flags);
      Common::PutBE32(entry + 40, e.bitmask);
      Common::PutBE32(entry + 44, e.base);
      for (size_t j = 0; j < e.times.size(); ++j)
        Common::PutBE32(entry + 52 + 4 * j, e.times[j]);
      std::memcpy(entry + 180, e.url.data(), std::min<size_t>(e.url.size(), 235));
      std::memcpy(entry + 416, e.name.data(), std::min<size_t>(e.name.size(), 95));
    }
    File::CreateFullPath(Host(kDlList));
    VFFImages::PutHostFile(Host(kDlList), list);
  }

  void MakeTitleImage()
  {
    VFFImages::Make("fat12", m_folder / "title.img", Host(std::string(kTitleData) + "/wc24dl.vff"),
                    {});
  }
  // The title's key file with the payload key at 512.
  void WritePubkMod(const std::string& key)
  {
    std::string mod(544, '\x11');
    mod.replace(512, 16, key);
    const std::string path = Host(std::string(kTitleData) + "/wc24pubk.mod");
    File::CreateFullPath(path);
    File::WriteStringToFile(path, mod);
  }
  // The names in the title's image and the bytes of one of them, as mtools reads them.
  std::vector<std::string> TitleNames()
  {
    const std::string image = m_folder / "title-back.img";
    VFFImages::Back(Host(std::string(kTitleData) + "/wc24dl.vff"), m_folder / "title.img", image);
    return VFFImages::Names(image);
  }
  std::string TitleFile(const std::string& name)
  {
    const std::string image = m_folder / "title-back.img";
    VFFImages::Back(Host(std::string(kTitleData) + "/wc24dl.vff"), m_folder / "title.img", image);
    const std::vector<u8> bytes = VFFImages::MtoolsBytes(image, name, m_folder / "mcopy-out");
    return {bytes.begin(), bytes.end()};
  }

  // DOWNLOAD_NOW_EX's outcome.
  s32 Download(NetKDRequestDevice& device, u16 index, u32 flags = 0, u32 bitmask = 0)
  {
    Memory().Memset(kIn, 0, 12);
    Memory().Write_U32(flags, kIn);
    Memory().Write_U16(index, kIn + 6);
    Memory().Write_U32(bitmask, kIn + 8);
    EXPECT_EQ(AsyncWithInput(device, kDownloadNowEx, kIn, 12, 4), 0);
    return static_cast<s32>(Memory().Read_U32(kOut));
  }

  u64 Now() { return TimeDevice()->GetUniversalTime(); }
  // The entry's next time in the stored list, in seconds.
  u64 StoredNextTime(u16 index)
  {
    const IOS::HLE::NWC24::NWC24Dl list(Kernel().GetFS());
    return list.GetNextDownloadTime(index);
  }
  // Expects the stored next time to be the current time, taken around the download, plus wait.
  void ExpectNextTime(u16 index, u64 before, u64 after, u64 wait_minutes)
  {
    const u64 next = StoredNextTime(index);
    EXPECT_GE(next, (before + wait_minutes * 60) / 60 * 60);
    EXPECT_LE(next, after + wait_minutes * 60);
  }

  std::vector<std::string> Fetched()
  {
    std::vector<std::string> paths;
    for (const std::string& line : ServerLog())
    {
      if (line.starts_with("get "))
        paths.push_back(line.substr(4));
    }
    return paths;
  }
};

// Unsigned, signed and encrypted entries land in the title's image as their payload; the next
// download is the download margin away.
TEST_F(NetKDDownloadTest, PayloadsLandInTheTitlesImage)
{
  const std::string payload = RandomBytes(5000, 1);
  const std::string header = RandomBytes(320, 2);
  const std::string key = RandomBytes(16, 3);
  const std::string iv = header.substr(48, 16);
  // The encrypted payload as openssl makes it.
  const std::string plain_file = m_folder / "plain";
  const std::string encrypted_file = m_folder / "encrypted";
  File::WriteStringToFile(plain_file, payload);
  bool ok = false;
  const std::string output =
      TestPeer::Run("openssl enc -aes-128-ofb -K " + Hex(key) + " -iv " + Hex(iv) +
                        " -nosalt -in " + TestPeer::ShellQuote(plain_file) + " -out " +
                        TestPeer::ShellQuote(encrypted_file) + " 2>&1",
                    &ok);
  ASSERT_TRUE(ok) << output;
  std::string encrypted;
  File::ReadFileToString(encrypted_file, encrypted);
  ASSERT_EQ(encrypted.size(), payload.size());
  ASSERT_NE(encrypted, payload);

  struct Case
  {
    const char* name;
    u32 flags;
    std::string served;
    std::string stored;
  };
  const Case cases[] = {
      {"Unsigned", 0, payload, payload},
      {"Signed", kSigned, header + payload, payload},
      {"SignedHeaderOnly", kSigned, header, ""},
      {"Encrypted", kSigned | kEncrypted, header + encrypted, payload},
  };
  MakeTitleImage();
  WritePubkMod(key);
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    const std::string name = std::string(test.name) + ".bin";
    WriteDlList({{.index = 7,
                  .flags = test.flags,
                  .url = Url("/file/" + ServerFile(test.served)),
                  .name = name}});
    const auto device = MakeDevice();
    const u64 before = Now();
    EXPECT_EQ(Download(*device, 7), 0);
    const u64 after = Now();
    EXPECT_TRUE(Errors(*device).empty());
    EXPECT_EQ(Hex(TitleFile(name)), Hex(test.stored));
    ExpectNextTime(7, before, after, kMarginMinutes);
  }
  EXPECT_EQ(TitleNames().size(), std::size(cases));
}

// Downloads that fail store their codes and are retried after the retry time; nothing is
// written into the image.
TEST_F(NetKDDownloadTest, FailedDownloads)
{
  struct Case
  {
    const char* name;
    u32 flags;
    std::string url;
    s32 outcome;
    s32 error;
    bool with_key = true;
  };
  const Case cases[] = {
      {"SignedTooShort", kSigned, Url("/file/" + ServerFile(std::string(319, 's'))), -14, -107214},
      {"UnsignedEmpty", 0, Url("/file/" + ServerFile("")), -14, -107214},
      {"Status500", 0, Url("/status/500"), -32, -117500},
      {"Status404", 0, Url("/file/nothing-here"), -32, -117404},
      {"ClosedPort", 0, fmt::format("http://127.0.0.1:{}/f", ClosedPort()), -32, -107305},
      {"NoHost", 0, "content/feed", -32, -107232},
      {"HugeBody", 0, Url("/file/" + ServerFile(std::string(70000, 'h'))), -32, -107305},
      {"NoKeyFile", kSigned | kEncrypted, Url("/file/" + ServerFile(std::string(400, 'e'))), -16,
       -107216, false},
  };
  MakeTitleImage();
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    if (test.with_key)
      WritePubkMod(std::string(16, 'k'));
    else
      File::Delete(Host(std::string(kTitleData) + "/wc24pubk.mod"));
    WriteDlList({{.index = 3, .flags = test.flags, .url = test.url}});
    NetKDRequestDevice::Timing timing;
    timing.max_reply_size = 65536;
    const auto device = MakeDevice(std::move(timing));
    const u64 before = Now();
    EXPECT_EQ(Download(*device, 3), test.outcome);
    const u64 after = Now();
    EXPECT_EQ(Errors(*device), std::vector<s32>{test.error});
    ExpectNextTime(3, before, after, kRetryMinutes);
  }
  EXPECT_TRUE(TitleNames().empty());
}

// The guest's request checked before anything is fetched, and the subtask bitmask.
TEST_F(NetKDDownloadTest, RequestsAndSubtasks)
{
  MakeTitleImage();
  // Bits 0 and 1 of the entry's bitmask give both the name and the URL a subtask suffix.
  File::WriteStringToFile(m_folder / "part.00", "zero");
  File::WriteStringToFile(m_folder / "part.02", "two");
  WriteDlList({{.index = 5,
                .url = Url("/file/part"),
                .name = "part",
                .subtask_type = 1,
                .bitmask = 0b111}});
  const auto device = MakeDevice();
  EXPECT_EQ(Download(*device, 120), -3);
  EXPECT_EQ(Download(*device, 4), -13);
  EXPECT_EQ(Download(*device, 5, 4, 0), -14);
  EXPECT_EQ(Errors(*device), (std::vector<s32>{-107203, -107213}));
  EXPECT_TRUE(Fetched().empty());

  EXPECT_EQ(Download(*device, 5, 4, 0b101), 0);
  EXPECT_EQ(Fetched(), (std::vector<std::string>{"/file/part.00", "/file/part.02"}));
  EXPECT_EQ(TitleNames(), (std::vector<std::string>{"part.00", "part.02"}));
  EXPECT_EQ(TitleFile("part.02"), "two");

  // Subtask 1 fails, so subtask 2 is not fetched.
  EXPECT_EQ(Download(*device, 5, 4, 0b110), -32);
  EXPECT_EQ(Fetched(), std::vector<std::string>{"/file/part.01"});

  // Without subtasks the entry's own name and URL.
  File::WriteStringToFile(m_folder / "part", "whole");
  EXPECT_EQ(Download(*device, 5, 0, 0b101), 0);
  EXPECT_EQ(Fetched(), std::vector<std::string>{"/file/part"});
}

TEST_F(NetKDDownloadTest, DisabledListAnswersBroken)
{
  const auto device = MakeDevice();
  EXPECT_EQ(Download(*device, 0), -14);
  EXPECT_EQ(Errors(*device), std::vector<s32>{-107214});
}

// A host redirected for KD downloads is fetched from the replacement, the rest of the URL kept.
TEST_F(NetKDDownloadTest, RedirectedHostReachesTheServer)
{
  MakeTitleImage();
  const std::string source = fmt::format("wc24.invalid:{}", m_port);
  IOS::HLE::WC24PatchList::Publish(
      {{"socket only", source, "192.0.2.1", true, false},
       {"test service", source, fmt::format("127.0.0.1:{}", m_port), true, true}});
  const std::string file = ServerFile("redirected");
  WriteDlList({{.index = 0, .url = fmt::format("http://{}/file/{}", source, file)}});
  const auto device = MakeDevice();
  EXPECT_EQ(Download(*device, 0), 0);
  EXPECT_EQ(Fetched(), std::vector<std::string>{"/file/" + file});
  EXPECT_EQ(TitleFile("content.bin"), "redirected");
}

// The scheduled download takes the most overdue entry that the scheduler may fetch, the lowest
// index among equal times, with the first due subtask of an entry with subtasks.
TEST_F(NetKDDownloadTest, SchedulerChoice)
{
  const u32 now = static_cast<u32>(Now() / 60);
  using Choice = std::optional<std::pair<u16, std::optional<u8>>>;
  struct Case
  {
    const char* name;
    std::vector<DlEntry> entries;
    Choice choice;
  };
  std::array<u32, 32> recent{};
  recent.fill(now + 100);
  std::array<u32, 32> second_due = recent;
  second_due[2] = now - 50;
  const auto at = [](u16 index, u32 next, u32 flags = 0)
  {
    DlEntry entry;
    entry.index = index;
    entry.next = next;
    entry.flags = flags;
    return entry;
  };
  // Subtasks 1 and 2 valid, with these last download times.
  const auto with_subtasks = [](DlEntry entry, const std::array<u32, 32>& times, u16 flags = 0)
  {
    entry.subtask_type = 2;
    entry.bitmask = 0b110;
    entry.times = times;
    entry.subtask_flags = flags;
    return entry;
  };
  const auto plain = [](u16 index) { return Choice{{index, std::nullopt}}; };
  const Case cases[] = {
      {"MostOverdue", {at(2, now - 10), at(9, now - 30), at(4, now)}, plain(9)},
      {"OnlyFuture", {at(1, now + 5)}, std::nullopt},
      {"SkippedFlag", {at(1, now - 90, kSkipScheduler), at(6, now - 1)}, plain(6)},
      {"EqualTimesLowestIndex", {at(11, now - 5), at(8, now - 5), at(30, now - 5)}, plain(8)},
      {"DueSubtask", {with_subtasks(at(3, now - 20), second_due)}, Choice{{3, u8{2}}}},
      {"NoDueSubtaskThenPlainEntry",
       {with_subtasks(at(3, now - 20), recent), at(4, now - 10)},
       plain(4)},
      {"SubtasksDisabled", {with_subtasks(at(3, now - 20), second_due, 1 << 9)}, std::nullopt},
      {"Empty", {}, std::nullopt},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    WriteDlList(test.entries);
    const auto device = MakeDevice();
    const std::optional<NetKDRequestDevice::ScheduledDownload> chosen =
        device->ChooseScheduledDownload();
    Choice got;
    if (chosen)
      got = std::pair{chosen->entry, chosen->subtask};
    EXPECT_EQ(got, test.choice);
  }
}

// The scheduler's own task: a due entry is fetched; with nothing due the download span becomes 11
// minutes and -107213 is stored.
TEST_F(NetKDDownloadTest, ScheduledTask)
{
  MakeTitleImage();
  const u32 now = static_cast<u32>(Now() / 60);
  const std::string file = ServerFile("scheduled");
  WriteDlList({{.index = 2, .url = Url("/file/" + file), .next = now - 3}});
  std::atomic<int> downloads{0};
  NetKDRequestDevice::Timing timing;
  timing.minute = std::chrono::milliseconds{40};
  timing.on_scheduled_task = [&](u8 task)
  {
    if (task == 1)
      ++downloads;
  };
  const auto device = MakeDevice(std::move(timing));
  ASSERT_TRUE(WaitFor([&] { return downloads >= 2; }, std::chrono::seconds{30}));
  const std::vector<std::string> fetched = Fetched();
  ASSERT_FALSE(fetched.empty());
  EXPECT_EQ(fetched[0], "/file/" + file);
  EXPECT_EQ(TitleFile("content.bin"), "scheduled");
  // The entry is not due again for its margin: the next task finds nothing.
  const std::vector<s32> errors = Errors(*device);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], -107213);
  EXPECT_EQ(Spans(*device).second, 11u);
}
} // namespace
