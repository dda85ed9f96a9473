// Mail checks and sends of the KD request device against a Python mail service on 127.0.0.1
// that proves its check replies with a copy of the console's key and parses the sent
// forms with email.parser.

#include <atomic>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Text/StringUtil.h"
#include "Core/IOS/Network/KD/Mail/MailCheckKey.h"
#include "Core/IOS/Network/KD/Mail/MailParser.h"
#include "KDServiceFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/WaitFor.h"

namespace
{
using IOS::HLE::NetKDRequestDevice;
using IOS::HLE::NWC24::Mail::kMaxMailSize;

constexpr u32 kCheckMailNow = 10;
constexpr u32 kSendMailNow = 11;
const std::string kStoredFlag = "FLAG-0123456789abcdef-tail-not-compared";

class NetKDMailTest : public KDServiceFixture
{
protected:
  struct CheckResult
  {
    s32 outcome;
    u32 flag_changed;
    u32 interval;
  };
  CheckResult Check(NetKDRequestDevice& device)
  {
    EXPECT_EQ(Async(device, kCheckMailNow, 12), 0);
    return {static_cast<s32>(Memory().Read_U32(kOut)), Memory().Read_U32(kOut + 4),
            Memory().Read_U32(kOut + 8)};
  }
  s32 Send(NetKDRequestDevice& device)
  {
    EXPECT_EQ(Async(device, kSendMailNow, 4), 0);
    return static_cast<s32>(Memory().Read_U32(kOut));
  }

  // The parts of the forms the server parsed, as "name hex".
  std::vector<std::string> SentParts()
  {
    std::vector<std::string> parts;
    for (const std::string& line : ServerLog())
    {
      if (line.starts_with("part "))
        parts.push_back(line.substr(5));
    }
    return parts;
  }
  static std::string Part(const std::string& name, const std::string& bytes)
  {
    return name + " " +
           Common::BytesToHexDigits({reinterpret_cast<const u8*>(bytes.data()), bytes.size()});
  }
  static std::string LoginPart()
  {
    return Part("mlid", fmt::format("mlid=w{:016}\r\npasswd={}", kUserId, kPassword));
  }
};

// A proven reply reports whether the server's flag differs from the stored one in its first 22
// characters, takes the mail span from its header (an absent download span reads as 0 and
// becomes 1) and counts the check in word 11.
TEST_F(NetKDMailTest, ProvenCheckReportsTheFlagAndTheSpans)
{
  struct Case
  {
    const char* name;
    std::string path;
    u32 flag_changed;
    u32 interval;
    std::pair<u32, u32> spans;
  };
  const std::string same = kStoredFlag.substr(0, 22) + "differs-after-22";
  const Case cases[] = {
      {"SameFlagHexSpan", "/check/good/" + same + "/0x3c/-", 0, 60, {60, 1}},
      {"OtherFlag", "/check/good/FLAG-0123456789abcdeX/30/7", 1, 30, {30, 7}},
      {"ZeroSpans", "/check/good/" + same + "/0/0", 0, 1, {1, 1}},
      {"NoHeaders", "/check/good/" + same + "/-/-", 0, 1, {1, 1}},
      {"UnreadableDownloadSpan", "/check/good/" + same + "/5/soon", 0, 5, {5, 2}},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    QueueMail({}, kStoredFlag);
    WriteMailAccount(test.path, "/send/none");
    const auto device = MakeDevice();
    const CheckResult result = Check(*device);
    EXPECT_EQ(result.outcome, 0);
    EXPECT_EQ(result.flag_changed, test.flag_changed);
    EXPECT_EQ(result.interval, test.interval);
    EXPECT_EQ(Spans(*device), test.spans);
    const std::array<u32, 64> words = Statistics(*device);
    EXPECT_EQ(words[11], 1u);
    EXPECT_EQ(words[4], 0u);
    EXPECT_TRUE(Errors(*device).empty());
    const std::vector<std::string> log = ServerLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("check mlchkid=" + kMlchkid + "&chlng=")) << log[0];
  }
}

// Replies that fail answer -32, leave the spans and word 11 alone and store nothing when the
// guest asked; the same failures in the scheduled mail task store -102232.
TEST_F(NetKDMailTest, FailedChecks)
{
  const std::string flag = "FLAG";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"Code101", Url("/check/cd101/" + flag)},
      {"NoCode", Url("/check/nocd/" + flag)},
      {"OtherChallenge", Url("/check/otherchallenge/" + flag)},
      {"UpperCaseProof", Url("/check/upper/" + flag)},
      {"Status404", Url("/status/404")},
      {"ClosedPort", fmt::format("http://127.0.0.1:{}/", ClosedPort())},
  };
  QueueMail({}, kStoredFlag);
  for (const auto& [name, url] : cases)
  {
    SCOPED_TRACE(name);
    Account account;
    account.stage = 2;
    account.id = kUserId;
    account.mlchkid = kMlchkid;
    account.urls[1] = url;
    WriteAccount(account);
    const auto device = MakeDevice();
    const CheckResult result = Check(*device);
    EXPECT_EQ(result.outcome, -32);
    EXPECT_EQ(result.flag_changed, 0u);
    EXPECT_EQ(result.interval, 0u);
    EXPECT_EQ(Spans(*device), (std::pair<u32, u32>{1, 2}));
    const std::array<u32, 64> words = Statistics(*device);
    EXPECT_EQ(words[11], 0u);
    EXPECT_EQ(words[4], 0u);
    EXPECT_TRUE(Errors(*device).empty());
  }

  // The scheduled task: a check that fails, then a send that fails.
  WriteMailAccount("/check/otherchallenge/" + flag, "/status/500");
  std::atomic<int> mail_tasks{0};
  NetKDRequestDevice::Timing timing;
  timing.minute = std::chrono::milliseconds{50};
  timing.on_scheduled_task = [&](u8 task)
  {
    if (task == 0)
      ++mail_tasks;
  };
  const auto device = MakeDevice(std::move(timing));
  ASSERT_TRUE(WaitFor([&] { return mail_tasks > 0; }, std::chrono::seconds{30}));
  const std::vector<s32> errors = Errors(*device);
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(errors[0], -102232);
  EXPECT_EQ(errors[1], -105032);
}

// The key is the installation's own: made once, readable by the user alone, kept as it is. A
// service holding another key cannot prove its replies, and a damaged key file is left alone.
TEST_F(NetKDMailTest, TheCheckKeyIsTheInstallationsOwn)
{
  using IOS::HLE::NWC24::Mail::GetMailCheckKey;
  using IOS::HLE::NWC24::Mail::MailCheckKeyPath;
  const std::string path = MailCheckKeyPath();
  struct stat status
  {
  };
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_size, 20);
  std::string first;
  ASSERT_TRUE(File::ReadFileToString(path, first));
  const auto again = GetMailCheckKey();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(std::string(again->begin(), again->end()), first);

  QueueMail({}, kStoredFlag);
  WriteMailAccount("/check/good/FLAG/1/1", "/send/none");
  {
    // Another installation's key: the service's proof no longer holds.
    ASSERT_TRUE(File::Delete(path));
    ASSERT_TRUE(GetMailCheckKey().has_value());
    LogCapture log({"IOS_WC24"});
    const auto device = MakeDevice();
    EXPECT_EQ(Check(*device).outcome, -32);
    EXPECT_TRUE(log.Contains("Server HMAC is invalid."));
  }
  {
    const std::string damaged = "short";
    ASSERT_TRUE(File::WriteStringToFile(path, damaged));
    LogCapture log({"IOS_WC24"});
    const auto device = MakeDevice();
    EXPECT_EQ(Check(*device).outcome, -32);
    EXPECT_TRUE(log.Contains("is not 20 bytes long"));
    std::string kept;
    ASSERT_TRUE(File::ReadFileToString(path, kept));
    EXPECT_EQ(kept, damaged);
  }
}

TEST_F(NetKDMailTest, CheckWithoutMailAnswersBroken)
{
  Kernel().SetIOSC(IOS::HLE::IOSC());
  QueueMail({}, kStoredFlag);
  WriteMailAccount("/check/good/FLAG/1/1", "/send/none");
  const auto device = MakeDevice();
  Memory().Memset(kOut, 0xA5, 12);
  EXPECT_EQ(Async(*device, kCheckMailNow, 12), 0);
  EXPECT_EQ(static_cast<s32>(Memory().Read_U32(kOut)), -14);
  EXPECT_EQ(Memory().Read_U32(kOut + 4), 0xA5A5A5A5u);
  EXPECT_EQ(Errors(*device), std::vector<s32>{-102214});
  EXPECT_TRUE(ServerLog().empty());
}

// Two queued mails go out as one form: "mlid", then one part per mail in the list's order. The
// server's per-mail codes decide: a saved mail leaves the mailbox, a refused one stays queued
// with its code recorded.
TEST_F(NetKDMailTest, SendPostsTheQueueAndKeepsWhatTheServerRefused)
{
  const std::string first = "From: w1\r\n\r\nfirst mail\r\n";
  const std::string second(3000, 'x');
  QueueMail({{0, 1, u32(first.size()), first}, {1, 2, u32(second.size()), second}}, kStoredFlag);
  WriteMailAccount("/check/none", "/send/" + ServerFile("cd=100\ncd1=100\ncd2=203\n"));
  LogCapture log({"IOS_WC24"});
  const auto device = MakeDevice();
  EXPECT_EQ(Send(*device), 0);
  EXPECT_EQ(SentParts(),
            (std::vector<std::string>{LoginPart(), Part("m1", first), Part("m2", second)}));
  EXPECT_EQ(Errors(*device), std::vector<s32>{-110203});
  const std::array<u32, 64> words = Statistics(*device);
  EXPECT_EQ(words[14], 1u);
  EXPECT_EQ(words[4], 0u);
  EXPECT_EQ(OutboxNames(), std::vector<std::string>{"s0000002.msg"});
  const IOS::HLE::NWC24::Mail::WC24SendList list(Kernel().GetFS());
  EXPECT_EQ(list.GetMailToSend(), std::vector<u32>{1});
  EXPECT_EQ(list.GetNumberOfMail(), 1u);
  EXPECT_EQ(list.GetTotalMailSize(), second.size());
  EXPECT_EQ(log.Count("is not HTTPS"), 1u);

  // The kept mail goes again with the next send.
  EXPECT_EQ(Send(*device), 0);
  EXPECT_EQ(SentParts(), (std::vector<std::string>{LoginPart(), Part("m2", second)}));
  EXPECT_EQ(log.Count("is not HTTPS"), 1u);
}

// The largest mail that is sent, one byte more is dropped unsent with -105072; a mail the list
// says is longer than its file cannot be read and is dropped with -105071.
TEST_F(NetKDMailTest, OversizedAndUnreadableMailIsDropped)
{
  const std::string largest(kMaxMailSize, 'L');
  const std::string too_large(kMaxMailSize + 1, 'T');
  QueueMail({{0, 1, u32(too_large.size()), too_large},
             {1, 2, u32(largest.size()), largest},
             {2, 3, 100, "short"}},
            kStoredFlag);
  WriteMailAccount("/check/none", "/send/" + ServerFile("cd=100\ncd2=100\n"));
  const auto device = MakeDevice();
  EXPECT_EQ(Send(*device), 0);
  EXPECT_EQ(SentParts(), (std::vector<std::string>{LoginPart(), Part("m2", largest)}));
  EXPECT_EQ(Errors(*device), (std::vector<s32>{-105072, -105071}));
  EXPECT_TRUE(OutboxNames().empty());
}

// A send that fails as a whole keeps every mail queued; so does a mail whose code does not read
// as a 32-bit number (-109968) or a reply cut at the device's bound.
TEST_F(NetKDMailTest, FailedSendsKeepTheMail)
{
  const std::string mail = "queued";
  struct Case
  {
    const char* name;
    std::string path;
    size_t max_reply;
    s32 outcome;
    std::vector<s32> errors;
  };
  const Case cases[] = {
      {"Status500", "/status/500", 1 << 20, -32, {}},
      {"Code101", "/send/" + ServerFile("cd=101\ncd5=100\n"), 1 << 20, -32, {}},
      {"CodeOverflows", "/send/" + ServerFile("cd=100\ncd5=4294967396\n"), 1 << 20, 0, {-109968}},
      {"HugeReply",
       "/send/" + ServerFile("cd=100\ncd5=100\n" + std::string(8192, '#')),
       4096,
       -32,
       {}},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    QueueMail({{3, 5, u32(mail.size()), mail}}, kStoredFlag);
    WriteMailAccount("/check/none", test.path);
    NetKDRequestDevice::Timing timing;
    timing.max_reply_size = test.max_reply;
    const auto device = MakeDevice(std::move(timing));
    EXPECT_EQ(Send(*device), test.outcome);
    EXPECT_EQ(Errors(*device), test.errors);
    EXPECT_EQ(Statistics(*device)[14], test.outcome == 0 ? 1u : 0u);
    EXPECT_EQ(OutboxNames(), std::vector<std::string>{"s0000005.msg"});
    const IOS::HLE::NWC24::Mail::WC24SendList list(Kernel().GetFS());
    EXPECT_EQ(list.GetMailToSend(), std::vector<u32>{3});
  }
}
} // namespace

namespace
{
// Deleting a message frees its slot for the next mail; a mailbox that cannot be opened leaves
// the list as it was.
TEST_F(NetKDMailTest, DeleteMessageFreesTheSlot)
{
  QueueMail({{2, 9, 3, "abc"}, {5, 12, 4, "defg"}}, kStoredFlag);
  IOS::HLE::NWC24::Mail::WC24SendList list(Kernel().GetFS());
  EXPECT_EQ(list.DeleteMessage(5), IOS::HLE::NWC24::Success);
  EXPECT_EQ(list.GetNextEntryId(), 12u);
  EXPECT_EQ(list.GetNextEntryOffset(), 768u);
  EXPECT_EQ(list.GetNumberOfMail(), 1u);
  EXPECT_EQ(list.GetTotalMailSize(), 3u);
  EXPECT_EQ(list.GetEntryId(5), 0u);
  EXPECT_EQ(OutboxNames(), std::vector<std::string>{"s0000009.msg"});

  File::Delete(Host(kOutbox));
  EXPECT_EQ(list.DeleteMessage(2), IOS::HLE::NWC24::NotFound);
  EXPECT_EQ(list.GetMailToSend(), std::vector<u32>{2});
  EXPECT_EQ(list.GetNumberOfMail(), 1u);
}
} // namespace
