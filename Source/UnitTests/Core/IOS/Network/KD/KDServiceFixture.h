#pragma once

// A registered console and a Python mail and download service on 127.0.0.1
// (kd_mail_server.py): the KD request device's mail and download tasks run against it, the
// send list and download list are written by the test, and the mailbox and the titles' VFF images
// are real FAT volumes made by mkfs.fat and mtools.

#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/IOS/IOSC.h"
#include "Core/IOS/Network/KD/Mail/MailCheckKey.h"
#include "Core/IOS/Network/KD/NetKDRequest.h"
#include "Core/IOS/Network/KD/NetKDTime.h"
#include "KDDeviceFixture.h"
#include "VFFImages.h"

class KDServiceFixture : public KDDeviceFixture
{
public:
  static constexpr u32 kDeviceId = 0x0BADF00D;
  static constexpr u64 kUserId = 1234567890123;
  static constexpr const char* kPassword = "sesame42";
  static constexpr const char* kSendList = "/shared2/wc24/mbox/wc24send.ctl";
  static constexpr const char* kOutbox = "/shared2/wc24/mbox/wc24send.mbx";
  static constexpr const char* kDlList = "/shared2/wc24/nwc24dl.bin";
  const std::string kMlchkid = std::string(32, 'k');

protected:
  void SetUp() override
  {
    KDDeviceFixture::SetUp();
    Kernel().SetIOSC(IOS::HLE::IOSC(kDeviceId));
    // The console makes its mail check key in a configuration folder of the test's; the service
    // is given the same file.
    m_saved_config = File::GetUserPath(File::D_CONFIG_IDX);
    File::SetUserPath(File::D_CONFIG_IDX, m_folder / "Config/");
    ASSERT_TRUE(IOS::HLE::NWC24::Mail::GetMailCheckKey().has_value());
    const std::string port_file = m_folder / "port";
    m_port = StartServer(m_server,
                         {"/usr/bin/python3", Script("kd_mail_server.py"), port_file, m_log,
                          std::to_string(kUserId), m_folder.Path().string(),
                          IOS::HLE::NWC24::Mail::MailCheckKeyPath()},
                         port_file);
    ASSERT_FALSE(m_port.empty());
  }
  void TearDown() override
  {
    m_server.reset();
    KDDeviceFixture::TearDown();
    File::SetUserPath(File::D_CONFIG_IDX, m_saved_config);
  }

  std::string Url(const std::string& path) const
  {
    return fmt::format("http://127.0.0.1:{}{}", m_port, path);
  }
  // A file the server gives for "/file/<name>" and answers sends with ("/send/<name>").
  std::string ServerFile(const std::string& bytes)
  {
    const std::string name = fmt::format("file{}", m_files++);
    File::WriteStringToFile(m_folder / name, bytes);
    return name;
  }

  // A registered account whose check and send URLs are the server's paths.
  void WriteMailAccount(const std::string& check_path, const std::string& send_path)
  {
    Account account;
    account.stage = 2;
    account.id = kUserId;
    account.password = kPassword;
    account.mlchkid = kMlchkid;
    account.urls[1] = Url(check_path);
    account.urls[4] = Url(send_path);
    WriteAccount(account);
  }

  struct QueuedMail
  {
    u32 slot;
    u32 entry_id;
    // What the list says; the mailbox file holds `bytes`.
    u32 size;
    std::string bytes;
  };
  // The send list with these mails and the mail flag, and a mailbox holding their files.
  void QueueMail(const std::vector<QueuedMail>& mails, const std::string& flag)
  {
    std::vector<u8> list(16384, 0);
    std::memcpy(list.data(), "WcTf", 4);
    Common::PutBE32(list.data() + 4, 4);
    u32 total = 0;
    std::vector<std::string> ops{"mkdir:mb"};
    for (const QueuedMail& mail : mails)
    {
      u8* entry = list.data() + 128 + 128 * mail.slot;
      Common::PutBE32(entry, mail.entry_id);
      Common::PutBE32(entry + 8, mail.size);
      total += mail.size;
      const std::string source = m_folder / fmt::format("mail{}", mail.entry_id);
      File::WriteStringToFile(source, mail.bytes);
      ops.push_back(fmt::format("put:mb/s{:07d}.msg:{}", mail.entry_id, source));
    }
    Common::PutBE32(list.data() + 8, static_cast<u32>(mails.size()));
    Common::PutBE32(list.data() + 16, total);
    Common::PutBE32(list.data() + 24, 100);
    Common::PutBE32(list.data() + 28, 128 + 128 * 100);
    std::memcpy(list.data() + 88, flag.data(), std::min<size_t>(flag.size(), 40));
    File::CreateFullPath(Host(kSendList));
    VFFImages::PutHostFile(Host(kSendList), list);
    VFFImages::Make("fat12", m_folder / "outbox.img", Host(kOutbox), ops);
  }

  // The mail files left in the mailbox.
  std::vector<std::string> OutboxNames()
  {
    const std::string image = m_folder / "outbox-back.img";
    VFFImages::Back(Host(kOutbox), m_folder / "outbox.img", image);
    return VFFImages::Names(image, "mb");
  }

  std::shared_ptr<IOS::HLE::NetKDRequestDevice> MakeDevice(IOS::HLE::NetKDRequestTiming timing = {})
  {
    if (timing.http_timeout == std::chrono::milliseconds{60000})
      timing.http_timeout = std::chrono::milliseconds{20000};
    return std::make_shared<IOS::HLE::NetKDRequestDevice>(Kernel(), "/dev/net/kd/request",
                                                          TimeDevice(), std::move(timing));
  }
  std::shared_ptr<IOS::HLE::NetKDTimeDevice> TimeDevice()
  {
    return std::static_pointer_cast<IOS::HLE::NetKDTimeDevice>(
        Kernel().GetDeviceByName("/dev/net/kd/time"));
  }

  // The statistics the guest reads.
  std::array<u32, 64> Statistics(IOS::HLE::NetKDRequestDevice& device)
  {
    EXPECT_EQ(Sync(device, 30, 0, 0, kOut, 256), 0);
    std::array<u32, 64> words{};
    for (u32 k = 0; k < words.size(); ++k)
      words[k] = Memory().Read_U32(kOut + 4 * k);
    return words;
  }
  std::vector<s32> Errors(IOS::HLE::NetKDRequestDevice& device)
  {
    const std::array<u32, 64> words = Statistics(device);
    std::vector<s32> errors;
    for (u32 k = 0; k < words[5] && k < 32; ++k)
      errors.push_back(static_cast<s32>(words[32 + k]));
    return errors;
  }
  // Mail span and download span, as KD_GET_TIME_TRIGGERS gives them.
  std::pair<u32, u32> Spans(IOS::HLE::NetKDRequestDevice& device)
  {
    EXPECT_EQ(Sync(device, 4, 0, 0, kOut, 12), 0);
    return {Memory().Read_U32(kOut + 4), Memory().Read_U32(kOut + 8)};
  }

  // What the server logged since the last call.
  std::vector<std::string> ServerLog()
  {
    std::vector<std::string> lines;
    std::ifstream file(m_log);
    for (std::string line; std::getline(file, line);)
      lines.push_back(line);
    File::Delete(m_log);
    return lines;
  }

  std::string m_log = m_folder / "server-log";
  std::string m_port;
  std::string m_saved_config;
  int m_files = 0;
  std::optional<TestPeer::BackgroundProgram> m_server;
};
