// The remote's reports as packed here, decoded by a real host library for Wii Remotes that talks
// to the harness over two socket pairs in place of the Bluetooth HID channels.
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <cwiid.h>
#include <gtest/gtest.h>

#include "Core/HW/WiimoteCommon/DataReportManipulator.h"
#include "Core/HW/WiimoteCommon/WiimoteReport.h"

// Exported by the library but not declared in its header: a remote over sockets already open.
extern "C" cwiid_wiimote_t* cwiid_new(int ctl_socket, int int_socket, int flags);

namespace
{
using WiimoteCommon::InputReportID;
using WiimoteCommon::OutputReportID;

// The remote's side: answers the library's set-up with status, read and acknowledgement reports
// and remembers the reporting mode it asks for.
class RemoteSide
{
public:
  RemoteSide()
  {
    for (auto* pair : {&m_ctl, &m_int})
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair->data()), 0);
    m_thread = std::thread([this] { Serve(); });
  }
  ~RemoteSide()
  {
    // Our end stops reading; the library closes its own ends.
    shutdown(m_ctl[1], SHUT_RDWR);
    m_thread.join();
    close(m_int[1]);
    close(m_ctl[1]);
  }
  RemoteSide(const RemoteSide&) = delete;
  RemoteSide& operator=(const RemoteSide&) = delete;

  int LibraryControl() const { return m_ctl[0]; }
  int LibraryInterrupt() const { return m_int[0]; }

  u8 WaitForMode(u8 mode)
  {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_mode == mode; });
    return m_mode;
  }

  void Send(const std::vector<u8>& report)
  {
    std::vector<u8> packet{WiimoteCommon::kHidInputHeader};
    packet.insert(packet.end(), report.begin(), report.end());
    ASSERT_EQ(send(m_int[1], packet.data(), packet.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(packet.size()));
  }

private:
  // The library sends its output reports as HID SET_REPORT transactions on the control channel,
  // each answered by a handshake; input reports go on the interrupt channel.
  void Serve()
  {
    static constexpr u8 kSetReportOutput = 0x52;
    static constexpr u8 kHandshakeSuccessful = 0x00;
    std::array<u8, 64> packet;
    while (true)
    {
      const ssize_t size = recv(m_ctl[1], packet.data(), packet.size(), 0);
      if (size <= 0)
        return;
      send(m_ctl[1], &kHandshakeSuccessful, 1, MSG_NOSIGNAL);
      if (size < 3 || packet[0] != kSetReportOutput)
        continue;
      Answer(static_cast<OutputReportID>(packet[1]), packet.data() + 2,
             static_cast<std::size_t>(size - 2));
    }
  }

  void Answer(OutputReportID id, const u8* payload, std::size_t size)
  {
    switch (id)
    {
    case OutputReportID::RequestStatus:
      Send({u8(InputReportID::Status), 0, 0, 0, 0, 0, 0xC0});
      break;
    case OutputReportID::ReadData:
    {
      if (size < sizeof(WiimoteCommon::OutputReportReadData))
        break;
      // Nothing but zeros in the EEPROM and the registers: plain reads, no calibration.
      unsigned int left = (payload[4] << 8) | payload[5];
      unsigned int address = (payload[2] << 8) | payload[3];
      while (left != 0)
      {
        const unsigned int count = std::min(left, 16u);
        std::vector<u8> reply{u8(InputReportID::ReadDataReply),
                              0,
                              0,
                              static_cast<u8>((count - 1) << 4),
                              static_cast<u8>(address >> 8),
                              static_cast<u8>(address)};
        reply.resize(22);
        Send(reply);
        left -= count;
        address += count;
      }
      break;
    }
    case OutputReportID::WriteData:
      Send({u8(InputReportID::Ack), 0, 0, u8(OutputReportID::WriteData), 0});
      break;
    case OutputReportID::ReportMode:
      if (size >= 2)
      {
        std::lock_guard lock(m_mutex);
        m_mode = payload[1];
        m_changed.notify_all();
      }
      break;
    default:
      break;
    }
  }

  std::array<int, 2> m_ctl{-1, -1};
  std::array<int, 2> m_int{-1, -1};
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  u8 m_mode = 0;
};

struct Decoded
{
  u16 buttons = 0;
  std::array<u8, 3> acc{};
};

// Blocks on the library's messages until those of a data report arrive.
Decoded NextDataReport(cwiid_wiimote_t* remote)
{
  Decoded decoded;
  while (true)
  {
    int count = 0;
    union cwiid_mesg* messages = nullptr;
    timespec when{};
    if (cwiid_get_mesg(remote, &count, &messages, &when) != 0)
      continue;
    bool had_buttons = false;
    for (int i = 0; i < count; ++i)
    {
      switch (messages[i].type)
      {
      case CWIID_MESG_BTN:
        decoded.buttons = messages[i].btn_mesg.buttons;
        had_buttons = true;
        break;
      case CWIID_MESG_ACC:
        std::memcpy(decoded.acc.data(), messages[i].acc_mesg.acc, 3);
        break;
      default:
        break;
      }
    }
    free(messages);
    if (had_buttons)
      return decoded;
  }
}

class ReportsCwiidTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_remote = cwiid_new(m_side.LibraryControl(), m_side.LibraryInterrupt(),
                         CWIID_FLAG_MESG_IFC | CWIID_FLAG_CONTINUOUS);
    ASSERT_NE(m_remote, nullptr);
  }
  void TearDown() override
  {
    if (m_remote)
      cwiid_close(m_remote);
  }

  RemoteSide m_side;
  cwiid_wiimote_t* m_remote = nullptr;
};

TEST_F(ReportsCwiidTest, ButtonsAndAccelerationDecodeAsPacked)
{
  // The core buttons word's bits and the library's names for them.
  struct Button
  {
    u16 word_bit;
    u16 library_bit;
  };
  constexpr std::array<Button, 11> kButtons{{{0x0001, CWIID_BTN_LEFT},
                                             {0x0002, CWIID_BTN_RIGHT},
                                             {0x0004, CWIID_BTN_DOWN},
                                             {0x0008, CWIID_BTN_UP},
                                             {0x0010, CWIID_BTN_PLUS},
                                             {0x0100, CWIID_BTN_2},
                                             {0x0200, CWIID_BTN_1},
                                             {0x0400, CWIID_BTN_B},
                                             {0x0800, CWIID_BTN_A},
                                             {0x1000, CWIID_BTN_MINUS},
                                             {0x8000, CWIID_BTN_HOME}}};
  struct Case
  {
    u8 library_mode;
    u8 report_mode;
  };
  for (const Case& c : {Case{CWIID_RPT_BTN, 0x30}, Case{CWIID_RPT_BTN | CWIID_RPT_ACC, 0x31}})
  {
    SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << int(c.report_mode));
    ASSERT_EQ(cwiid_set_rpt_mode(m_remote, c.library_mode), 0);
    ASSERT_EQ(m_side.WaitForMode(c.report_mode), c.report_mode);
    for (const Button& button : kButtons)
    {
      const WiimoteEmu::AccelData accel{static_cast<u16>(0x100 + button.word_bit % 0x2FF), 0x2C4,
                                        0x3F8};
      std::vector<u8> report(22);
      report[0] = c.report_mode;
      const auto data = WiimoteCommon::MakeDataReportManipulator(c.report_mode, report.data() + 1);
      data->SetCoreButtons(button.word_bit);
      data->SetAccelData(accel);
      report.resize(1 + data->GetDataSize());
      m_side.Send(report);

      const Decoded decoded = NextDataReport(m_remote);
      EXPECT_EQ(decoded.buttons, button.library_bit)
          << "word bit 0x" << std::hex << button.word_bit;
      if (data->HasAccel())
      {
        EXPECT_EQ(decoded.acc[0], accel.x >> 2);
        EXPECT_EQ(decoded.acc[1], accel.y >> 2);
        EXPECT_EQ(decoded.acc[2], accel.z >> 2);
      }
    }
  }
}
} // namespace
