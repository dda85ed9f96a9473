// The JVS-IO boards against a peer that knows only the JVS framing: it builds the requests and
// reads the answers (jvs_frames.py).

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Core/HW/Triforce/IOPorts.h"
#include "Core/HW/Triforce/JVSIOBoard.h"
#include "TestSupport/HW/SerialPortDriver.h"
#include "TestSupport/LogCapture.h"

namespace
{
using TestSerial::Bytes;
using TestSerial::Hex;

// Remembers every change of the generic outputs it is told about.
class OutputRecorder final : public Triforce::IOAdapter
{
public:
  // The pointer is borrowed: the vector belongs to the test and must outlive the calls made here.
  explicit OutputRecorder(std::vector<std::string>* changes) : m_changes(changes) {}
  void OnGenericOutputsChanged(const Triforce::OutputBytes& set,
                               const Triforce::OutputBytes& cleared) override
  {
    // Holds the four output bytes as hex, first the bits that went on, then those that went off.
    m_changes->push_back(fmt::format("set {} cleared {}", Hex(set), Hex(cleared)));
  }

private:
  std::vector<std::string>* m_changes;
};

std::vector<std::string> Peer(const std::vector<std::string>& lines)
{
  return TestSerial::RunScript("jvs_frames.py", lines);
}

Bytes Request(const std::string& dest, const Bytes& payload, const char* kind = "req")
{
  // The script returns the complete frame with sync, length, checksum and escapes, so the payload
  // is given unescaped. Kind "bad" makes the checksum wrong.
  return TestSerial::FromHex(Peer({fmt::format("{} {} {}", kind, dest, Hex(payload))})[0]);
}

std::string Parse(const Bytes& answer)
{
  // The reading is "-" for no answer and "short -" for a lone sync byte. Otherwise it is node,
  // status and reports, as in "00 01 01d0e0": node 0, status 1, report code 1, then the data.
  return Peer({"parse " + Hex(answer)})[0];
}

template <typename Board> class JVSIOBoardTest : public ::testing::Test
{
protected:
  JVSIOBoardTest() { m_ports.AddAdapter(std::make_unique<OutputRecorder>(&m_changes)); }

  // One baseboard sub-command's worth: the bytes arrive, the board runs, its answer leaves.
  Bytes Send(const Bytes& bytes)
  {
    // An empty input still runs Update, which the coin test uses to let the board sample its
    // switches.
    m_board.PushReceivedBytes(bytes);
    m_board.Update();
    Bytes answer(m_board.GetSendQueueSize());
    m_board.PopSendBytes(answer);
    return answer;
  }
  // A command frame to node 1 and the peer's reading of the answer.
  std::string Command(const Bytes& payload) { return Parse(Send(Request("01", payload))); }
  // The fatal assertion leaves just this helper, and gtest requires a void function for it. The
  // last byte is the checksum, 0 + 3 + 1 + 1 = 5.
  void SetAddress() { ASSERT_EQ(Send(Request("ff", {0xF1, 0x01})), (Bytes{0xE0, 0, 3, 1, 1, 5})); }

  Triforce::IOPorts m_ports;
  // Has to follow m_ports, whose address it takes: members are built in order of declaration and
  // destroyed in reverse.
  Board m_board{&m_ports};
  std::vector<std::string> m_changes;
};

using SegaBoardTest = JVSIOBoardTest<Triforce::SegaJVSIOBoard>;
} // namespace

TEST_F(SegaBoardTest, ResetAndSetAddressFollowTheBroadcastVectors)
{
  LogCapture log({"SI_JVS"});
  // The checksum is the low byte of the sum after the sync: FF + 03 + F0 + D9 = 2CB, so CB.
  EXPECT_EQ(Request("ff", {0xF0, 0xD9}), (Bytes{0xE0, 0xFF, 0x03, 0xF0, 0xD9, 0xCB}));
  EXPECT_EQ(Command({0x32, 0x02, 0x81, 0x04}), "-") << "node 1 does not exist yet";

  SetAddress();
  EXPECT_EQ(m_ports.m_status_switches[1], 0xFE) << "set address clears the reset bit";
  EXPECT_EQ(Command({0x32, 0x02, 0x81, 0x04}), "00 01 01");
  EXPECT_EQ(m_ports.m_generic_outputs, (Triforce::OutputBytes{0x81, 0x04, 0, 0}));

  EXPECT_TRUE(Send({0xE0, 0xFF, 0x03, 0xF0, 0xD9, 0xCB}).empty()) << "a reset is not answered";
  EXPECT_EQ(m_board.GetNodeAddress(), 0);
  EXPECT_EQ(m_ports.m_status_switches[1], 0xFF);
  EXPECT_EQ(m_ports.m_generic_outputs, Triforce::OutputBytes{});
  // One change came from the output command and one from the reset; repeated values would have
  // added entries.
  ASSERT_EQ(m_changes.size(), 2u);
  EXPECT_EQ(m_changes[1], "set 00000000 cleared 81040000") << "the adapters see the bits cleared";
  // The reset put the board back at node 0, so the request goes there.
  EXPECT_EQ(Parse(Send(Request("00", {0x2F}))), "short -")
      << "after a reset the retransmit sends the sync byte alone";
  EXPECT_TRUE(log.Contains("Unexpected destination node: 0x01"));
  EXPECT_TRUE(log.Contains("Reset"));
}

TEST_F(SegaBoardTest, FramingErrorsEscapesAndSplitFrames)
{
  LogCapture log({"SI_JVS"});
  SetAddress();
  // A wrong checksum: status 3, which the retransmit repeats byte for byte.
  const Bytes bad = Send(Request("01", {0x11}, "bad"));
  EXPECT_EQ(bad, (Bytes{0xE0, 0x00, 0x02, 0x03, 0x05}));
  EXPECT_EQ(Send(Request("01", {0x2F})), bad);

  // An output byte 0xE0 travels escaped and arrives whole.
  const Bytes outputs = Request("01", {0x32, 0x01, 0xE0});
  // An escape is D0 followed by the byte minus one, so E0 travels as D0 DF and D0 as D0 CF.
  EXPECT_NE(Hex(outputs).find("d0df"), std::string::npos);
  EXPECT_EQ(Parse(Send(outputs)), "00 01 01");
  EXPECT_EQ(m_ports.m_generic_outputs[0], 0xE0);

  // An answer byte 0xD0 is escaped on the way out.
  m_ports.m_analog_inputs[0] = 0xD0E0;
  const Bytes analog = Send(Request("01", {0x22, 0x01}));
  EXPECT_NE(Hex(analog).find("d0cfd0df"), std::string::npos) << Hex(analog);
  EXPECT_EQ(Parse(analog), "00 01 01d0e0");

  // Garbage before the sync, then a frame in two pieces, cut inside an escape.
  const Bytes whole = Request("01", {0x32, 0x01, 0xD0});
  // Six bytes cover sync, node, length, 0x32, 0x01 and the D0 that opens the escape; its CF starts
  // the second piece. The board must therefore remember a pending escape from one push to the
  // next.
  const Bytes first(whole.begin(), whole.begin() + 6);
  const Bytes rest(whole.begin() + 6, whole.end());
  ASSERT_EQ(first.back(), 0xD0);
  EXPECT_TRUE(Send(TestSerial::Concat({Bytes{0x12, 0x34}, first})).empty());
  EXPECT_EQ(Parse(Send(rest)), "00 01 01");
  EXPECT_EQ(m_ports.m_generic_outputs[0], 0xD0);

  EXPECT_EQ(Send({0xE0, 0x01, 0x00}), Bytes{}) << "an empty payload is dropped";
  EXPECT_TRUE(log.Contains("Empty payload"));
  EXPECT_TRUE(log.Contains("Bad checksum"));
  EXPECT_TRUE(log.Contains("Expected JVSIO_SYNC"));
}

TEST_F(SegaBoardTest, BaseCommandsAnswerTheirData)
{
  LogCapture log({"SI_JVS"});
  SetAddress();
  m_ports.m_system_switches = 0x80;
  // The values differ by player and byte, so a swapped order would show in the answers.
  m_ports.m_player_switches = {{{0x11, 0x12}, {0x21, 0x22}}};
  for (std::size_t i = 0; i < m_ports.m_analog_inputs.size(); ++i)
    m_ports.m_analog_inputs[i] = static_cast<u16>(0x1000 * (i + 1) + i);

  struct Case
  {
    Bytes request;
    std::string answer;
  };
  // After node and status, a report code of 01 stands before the data of each completed command:
  // 0x11, 0x12, 0x13 give 01 11, 01 20, 01 10. Inputs the board lacks are still answered: a third
  // switch byte reads 00, while analog channels 9 and 10 and coin slot 3 read 8000.
  const Case cases[] = {
      {{0x11, 0x12, 0x13}, "00 01 011101200110"},
      {{0x20, 0x02, 0x03}, "00 01 01801112002122 00"},
      // Players past the board's two read as unused switches.
      {{0x20, 0x04, 0x02}, "00 01 018011122122 00000000"},
      {{0x20, 0x02, 0x01}, "00 01 01801121"},
      {{0x22, 0x0A}, "00 01 0110002001300240035004600570068007 80008000"},
      {{0x21, 0x03}, "00 01 01000000008000"},
      {{0x15, 'a', 'b', 0x00, 0x13}, "00 01 010110"},
      // A command error ends the frame after the reports before it.
      {{0x13, 0x15, 'a'}, "00 01 011003"},
      {{0x13, 0x20, 0x01}, "00 01 011002"},
      {{0x32, 0x03, 0x01}, "00 01 02"},
      {{0x11, 0x40}, "00 02 011100"},
      {{0x40}, "00 02 00"},
      {{0x70, 0x18, 1, 2, 3, 4}, "00 02 00"},
  };
  for (const Case& c : cases)
  {
    std::string expected = c.answer;
    // The spaces merely group the digits for reading and are taken out of both sides.
    std::erase(expected, ' ');
    std::string got = Command(c.request);
    std::erase(got, ' ');
    EXPECT_EQ(got, expected) << Hex(c.request);
  }
  EXPECT_TRUE(log.Contains("MainID: ab"));
  EXPECT_TRUE(log.Contains("HandleCommand: cmd:40 StatusCode:2"));
  EXPECT_TRUE(log.Contains("HandleCommand: cmd:15 ReportCode:3"));
  // The same refusal as raw bytes: status 2 and one zero byte, with 0 + 3 + 2 + 0 = 5 as checksum.
  EXPECT_EQ(Send(Request("01", {0x40})), (Bytes{0xE0, 0x00, 0x03, 0x02, 0x00, 0x05}));
}

TEST_F(SegaBoardTest, CoinsCountEdgesAndStayWithinTheirRange)
{
  SetAddress();
  const auto coins = [this] { return Command({0x21, 0x02}); };
  m_ports.m_coin_flags = {1, 0};
  for (int poll = 0; poll < 5; ++poll)
    Send({});
  EXPECT_EQ(coins(), "00 01 0100010000") << "a held switch counts once";
  // Slot 1 goes off while slot 2 goes on, so the next switch back is a new edge for slot 1 and
  // raises it to 2.
  m_ports.m_coin_flags = {0, 1};
  Send({});
  m_ports.m_coin_flags = {1, 0};
  Send({});
  EXPECT_EQ(coins(), "00 01 0100020001");

  // The slot byte counts from zero here: 2 - 5 on slot 0 stops at 0.
  EXPECT_EQ(Command({0x30, 0x00, 0x00, 0x05}), "00 01 01");
  EXPECT_EQ(m_board.GetCoinCounter(0), 0) << "a decrease stops at zero";
  // Slot 1 holds 1, and adding 0x7FFF would give 0x8000, so it is capped. Slot 2 is past the
  // board's two; its increase is acknowledged but changes neither counter.
  EXPECT_EQ(Command({0x35, 0x01, 0x7F, 0xFF, 0x35, 0x02, 0x00, 0x09}), "00 01 0101");
  EXPECT_EQ(m_board.GetCoinCounter(1), 0x3FFF) << "an increase stops at 0x3FFF";
  EXPECT_EQ(coins(), "00 01 0100003fff");
}

TEST_F(SegaBoardTest, AnAnswerPastTheLengthByteIsSentAsZeros)
{
  SetAddress();
  // One identity report takes 1 + 57 + 1 = 59 bytes. Four would fit in a length byte, but five
  // make 295.
  Bytes many(5, 0x10);
  EXPECT_EQ(Send(Request("01", many)), (Bytes{0xE0, 0x00, 0x00, 0x00}));
}

TEST(JVSIOBoardKindsTest, EachKindIdentifiesItselfAndListsItsFeatures)
{
  struct Case
  {
    std::unique_ptr<Triforce::JVSIOBoard> board;
    std::string text;
    std::string features;
    std::string namco;
  };
  // Declared before the cases, as the boards they own keep using it.
  Triforce::IOPorts ports;
  // Feature entries are four bytes long, a code and three parameters, and a zero ends the list.
  // For the first board 02 02 00 00 stands for the two coin slots and 03 08 00 00 for the eight
  // analog channels. The last field is the answer to the Namco command, which the Sega boards
  // refuse with status 2.
  Case cases[] = {
      {std::make_unique<Triforce::SegaJVSIOBoard>(&ports),
       "SEGA ENTERPRISES,LTD.;I/O BD JVS;837-13551 ;Ver1.00;98/10",
       "01020d00020200000308000012060000 00", "00 02 00"},
      {std::make_unique<Triforce::SegaIOControlBoard>(&ports),
       "SEGA ENTERPRISES,LTD.;837-13844-01 I/O CNTL BD2 ;Ver1.00;99/07",
       "01020c00020200000308000012160000 00", "00 02 00"},
      {std::make_unique<Triforce::NamcoFCA1IOBoard>(&ports),
       "namco ltd.;FCA-1;Ver1.01;JPN,Multipurpose + Rotary Encoder",
       "0101100002020000030700001206000013040000 00", "00 01 01ff"},
  };
  LogCapture log({"SI_JVS"});
  for (Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    // Does the work of the fixture's Send for a board whose type varies by case.
    const auto send = [&c](const Bytes& bytes)
    {
      c.board->PushReceivedBytes(bytes);
      c.board->Update();
      Bytes answer(c.board->GetSendQueueSize());
      c.board->PopSendBytes(answer);
      return Parse(answer);
    };
    ASSERT_EQ(send(Request("ff", {0xF1, 0x01})), "00 01 01");
    std::string features = c.features;
    std::erase(features, ' ');
    EXPECT_EQ(send(Request("01", {0x10})), "00 01 01" + Hex(c.text) + "00");
    EXPECT_EQ(send(Request("01", {0x14})), "00 01 01" + features);
    EXPECT_EQ(send(Request("01", {0x70, 0x18, 0x0A, 0x0B, 0x0C, 0x0D})), c.namco);
  }
  // Relies on the Namco board being the third case. The loop has already given it address 1, which
  // the requests below need.
  Triforce::NamcoFCA1IOBoard& namco = static_cast<Triforce::NamcoFCA1IOBoard&>(*cases[2].board);
  const auto namco_send = [&namco](const Bytes& payload)
  {
    namco.PushReceivedBytes(Request("01", payload));
    namco.Update();
    Bytes answer(namco.GetSendQueueSize());
    namco.PopSendBytes(answer);
    return Parse(answer);
  };
  // An unknown sub-command reports 3, while a missing one, or 0x18 with fewer than its four bytes,
  // reports 2.
  EXPECT_EQ(namco_send({0x70, 0x19}), "00 01 03");
  EXPECT_EQ(namco_send({0x70, 0x18, 1}), "00 01 02");
  EXPECT_EQ(namco_send({0x70}), "00 01 02");
  EXPECT_TRUE(log.Contains("Unknown NAMCO_COMMAND: 19"));
  // This text comes from the request sent in the loop, so the log capture has to span both parts.
  EXPECT_TRUE(log.Contains("NAMCO_COMMAND(18): 0a 0b 0c 0d"));
}
