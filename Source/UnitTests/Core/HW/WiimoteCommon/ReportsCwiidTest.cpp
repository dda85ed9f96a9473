// The emulated remote's reports decoded by a real host library for Wii Remotes, which talks to it
// over two socket pairs in place of the Bluetooth HID control and interrupt channels: its set-up
// writes, reads and status requests are answered by the remote itself.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <cwiid.h>
#include <gtest/gtest.h>

#include "Core/HW/WiimoteCommon/WiimoteReport.h"
#include "Core/HW/WiimoteEmu/Dynamics.h"
#include "Core/HW/WiimoteEmu/Eeprom.h"
#include "Core/HW/WiimoteEmu/Extension.h"
#include "Core/HW/WiimoteEmu/WiimoteEmu.h"
#include "InputCommon/EmulatedControllers/ControlGroup.h"
#include "InputCommon/EmulatedControllers/NumericSetting.h"
#include "TestSupport/Input/BindingFixture.h"

// Exported by the library but not declared in its header: a remote over sockets already open.
extern "C" cwiid_wiimote_t* cwiid_new(int ctl_socket, int int_socket, int flags);

namespace
{
// Carries the library's output reports to the remote and the remote's input reports back.
class RemoteSide
{
public:
  // A fresh remote attaches MotionPlus when its setting says so; the sessions that do not test
  // it leave it out, so the extension port holds only the accessory.
  explicit RemoteSide(bool motion_plus = false)
  {
    auto& extension = *m_remote.GetWiimoteGroup(WiimoteEmu::WiimoteGroup::Attachments);
    for (const auto& setting : extension.numeric_settings)
    {
      if (std::string_view(setting->GetININame()) == "Attach MotionPlus")
        static_cast<ControllerEmu::NumericSetting<bool>&>(*setting).SetValue(motion_plus);
    }
    m_remote.Reset();
    for (auto* pair : {&m_ctl, &m_int})
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair->data()), 0);
    m_remote.m_input_callback = [this](u8 header, const u8* report, u32 size)
    {
      std::vector<u8> packet{header};
      packet.insert(packet.end(), report, report + size);
      // Once the library has closed its end, answers to its last reports have nowhere to go.
      send(m_int[1], packet.data(), packet.size(), MSG_NOSIGNAL);
    };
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

  // Blocks until the library has set this reporting mode on the remote.
  void WaitForMode(u8 mode)
  {
    std::unique_lock lock(m_mutex);
    m_reported.wait(lock, [&] { return m_remote.GetReportingMode() == mode; });
  }
  // Under the lock the waits read the remote with.
  void Update(const WiimoteEmu::InputSnapshot& snapshot)
  {
    std::lock_guard lock(m_mutex);
    m_remote.Update(snapshot);
    m_reported.notify_all();
  }
  // Blocks until the library's output reports have brought the remote where the test wants it.
  template <typename Predicate> void WaitFor(Predicate&& holds)
  {
    std::unique_lock lock(m_mutex);
    m_reported.wait(lock, [&] { return holds(std::as_const(m_remote)); });
  }
  // The output reports the library sent, in order.
  std::vector<std::vector<u8>> OutputReports()
  {
    std::lock_guard lock(m_mutex);
    return m_output_reports;
  }
  // Runs input periods until the library has set this mode: MotionPlus needs the periods to
  // switch on, and the library's reads are served one period at a time.
  void UpdateUntilMode(const WiimoteEmu::InputSnapshot& snapshot, u8 mode)
  {
    std::unique_lock lock(m_mutex);
    while (m_remote.GetReportingMode() != mode)
    {
      m_remote.Update(snapshot);
      m_reported.wait_for(lock, std::chrono::milliseconds(1),
                          [&] { return m_remote.GetReportingMode() == mode; });
    }
  }

private:
  // The library sends its output reports as HID SET_REPORT transactions on the control channel,
  // each answered by a handshake.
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
      if (size < 2 || packet[0] != kSetReportOutput)
        continue;
      std::lock_guard lock(m_mutex);
      m_output_reports.emplace_back(packet.begin() + 1, packet.begin() + size);
      m_remote.OutputData(packet.data() + 1, static_cast<u32>(size - 1));
      m_reported.notify_all();
    }
  }

  std::array<int, 2> m_ctl{-1, -1};
  std::array<int, 2> m_int{-1, -1};
  WiimoteEmu::Wiimote m_remote{0, [] { return nullptr; }};
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_reported;
  std::vector<std::vector<u8>> m_output_reports;
};

struct Decoded
{
  u16 buttons = 0;
  std::optional<std::array<u8, 3>> acc;
  std::optional<std::array<cwiid_ir_src, CWIID_IR_SRC_COUNT>> ir;
  std::optional<cwiid_nunchuk_mesg> nunchuk;
  std::optional<cwiid_classic_mesg> classic;
  std::optional<cwiid_motionplus_mesg> motion_plus;
  std::optional<cwiid_status_mesg> status;
  // The buttons came with it: the messages of a data report.
  bool data_report = false;
};

// Blocks on the library's messages until a batch of them the predicate takes arrives.
template <typename Predicate> Decoded NextMessages(cwiid_wiimote_t* remote, Predicate&& wanted)
{
  while (true)
  {
    int count = 0;
    union cwiid_mesg* messages = nullptr;
    timespec when{};
    if (cwiid_get_mesg(remote, &count, &messages, &when) != 0)
      continue;
    Decoded decoded;
    for (int i = 0; i < count; ++i)
    {
      switch (messages[i].type)
      {
      case CWIID_MESG_BTN:
        decoded.buttons = messages[i].btn_mesg.buttons;
        decoded.data_report = true;
        break;
      case CWIID_MESG_ACC:
        decoded.acc.emplace();
        std::memcpy(decoded.acc->data(), messages[i].acc_mesg.acc, 3);
        break;
      case CWIID_MESG_IR:
        decoded.ir.emplace();
        std::memcpy(decoded.ir->data(), messages[i].ir_mesg.src, sizeof(*decoded.ir));
        break;
      case CWIID_MESG_NUNCHUK:
        decoded.nunchuk = messages[i].nunchuk_mesg;
        break;
      case CWIID_MESG_CLASSIC:
        decoded.classic = messages[i].classic_mesg;
        break;
      case CWIID_MESG_MOTIONPLUS:
        decoded.motion_plus = messages[i].motionplus_mesg;
        break;
      case CWIID_MESG_STATUS:
        decoded.status = messages[i].status_mesg;
        break;
      default:
        break;
      }
    }
    free(messages);
    if (wanted(decoded))
      return decoded;
  }
}

// Those of a data report. The library reports only what changed, so each exchange sends other
// buttons than the one before.
Decoded NextDataReport(cwiid_wiimote_t* remote)
{
  return NextMessages(remote, [](const Decoded& decoded) { return decoded.data_report; });
}

// One connection of the library to a fresh remote. The library's switch between two IR modes
// sends reports no remote knows, so each IR mode gets its own connection.
class Session
{
public:
  // With an extension the remote reports it plugged in at its first update, and the library
  // identifies it by reading its registers.
  explicit Session(WiimoteEmu::InputSnapshot::Extension extension = {})
      : m_extension(extension),
        m_library(cwiid_new(m_side.LibraryControl(), m_side.LibraryInterrupt(),
                            CWIID_FLAG_MESG_IFC | CWIID_FLAG_CONTINUOUS))
  {
    EXPECT_NE(m_library, nullptr);
    if (extension != WiimoteEmu::InputSnapshot::Extension::None)
    {
      WiimoteEmu::InputSnapshot snapshot;
      snapshot.extension = extension;
      m_side.Update(snapshot);
    }
  }
  ~Session()
  {
    if (m_library)
      cwiid_close(m_library);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool SetMode(u8 library_flags, u8 report_mode)
  {
    if (!m_library || cwiid_set_rpt_mode(m_library, library_flags) != 0)
      return false;
    m_side.WaitForMode(report_mode);
    return true;
  }
  Decoded Exchange(WiimoteEmu::InputSnapshot snapshot)
  {
    snapshot.extension = m_extension;
    m_side.Update(snapshot);
    return NextDataReport(m_library);
  }

private:
  const WiimoteEmu::InputSnapshot::Extension m_extension;
  RemoteSide m_side;
  cwiid_wiimote_t* const m_library;
};

TEST(ReportsCwiidTest, ButtonsAndAccelerationDecodeAsSent)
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
  Session session;
  ASSERT_TRUE(session.SetMode(CWIID_RPT_BTN, 0x30));
  for (const Button& button : kButtons)
  {
    WiimoteEmu::InputSnapshot snapshot;
    snapshot.buttons = button.word_bit;
    const Decoded decoded = session.Exchange(snapshot);
    EXPECT_EQ(decoded.buttons, button.library_bit) << "word bit 0x" << std::hex << button.word_bit;
    EXPECT_FALSE(decoded.acc);
  }

  ASSERT_TRUE(session.SetMode(CWIID_RPT_BTN | CWIID_RPT_ACC, 0x31));
  struct AccelCase
  {
    WiimoteEmu::AccelData accel;
    u16 word;
    u16 library_buttons;
  };
  for (const AccelCase& c :
       {AccelCase{{}, 0x0808, CWIID_BTN_A | CWIID_BTN_UP},
        AccelCase{{0x000, 0x3FF, 0x155}, 0x8000, CWIID_BTN_HOME},
        AccelCase{{0x2A7, 0x0C2, 0x3FC}, 0x1010, CWIID_BTN_MINUS | CWIID_BTN_PLUS}})
  {
    const WiimoteEmu::AccelData& accel = c.accel;
    WiimoteEmu::InputSnapshot snapshot;
    snapshot.buttons = c.word;
    snapshot.acceleration = accel;
    const Decoded decoded = session.Exchange(snapshot);
    EXPECT_EQ(decoded.buttons, c.library_buttons);
    ASSERT_TRUE(decoded.acc);
    EXPECT_EQ(*decoded.acc,
              (std::array<u8, 3>{static_cast<u8>(accel.x >> 2), static_cast<u8>(accel.y >> 2),
                                 static_cast<u8>(accel.z >> 2)}));
  }
}

TEST(ReportsCwiidTest, CameraObjectsDecodeInTheBasicAndExtendedFormats)
{
  using Extension = WiimoteEmu::InputSnapshot::Extension;
  struct Case
  {
    u8 library_flags;
    u8 report_mode;
    bool sizes;
  };
  // The extended format carries sizes; the basic one, beside the bytes of a plugged-in
  // extension, does not.
  for (const Case& c :
       {Case{CWIID_RPT_BTN | CWIID_RPT_ACC | CWIID_RPT_IR, 0x33, true},
        Case{CWIID_RPT_BTN | CWIID_RPT_IR | CWIID_RPT_EXT, 0x36, false},
        Case{CWIID_RPT_BTN | CWIID_RPT_ACC | CWIID_RPT_IR | CWIID_RPT_EXT, 0x37, false}})
  {
    SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << int(c.report_mode));
    Session session(c.sizes ? Extension::None : Extension::Nunchuk);
    ASSERT_TRUE(session.SetMode(c.library_flags, c.report_mode));
    WiimoteEmu::InputSnapshot snapshot;
    snapshot.buttons = 0x0800;
    // The library counts an object whose x low byte is 0xFF as absent.
    snapshot.ir = {{{0x2A5, 0x1C3, 4}, {0x013, 0x2F0, 9}, {}, {1022, 0, 15}}};
    const Decoded decoded = session.Exchange(snapshot);
    ASSERT_TRUE(decoded.ir);
    for (std::size_t i = 0; i < snapshot.ir.size(); ++i)
    {
      const WiimoteEmu::CameraPoint& point = snapshot.ir[i];
      const cwiid_ir_src& source = (*decoded.ir)[i];
      const bool present = point.x != 0xFFFF;
      EXPECT_EQ(source.valid != 0, present) << i;
      if (!present)
        continue;
      EXPECT_EQ(source.pos[0], point.x) << i;
      EXPECT_EQ(source.pos[1], point.y) << i;
      if (c.sizes)
      {
        EXPECT_EQ(source.size, point.size) << i;
      }
    }
  }
}

// The accessory's data, built from its bound controls, as the library decodes it.
TEST(ReportsCwiidTest, NunchukDecodesAsItsControlsSet)
{
  BindingFixture binding({});
  WiimoteEmu::Nunchuk nunchuk;
  Session session(WiimoteEmu::InputSnapshot::Extension::Nunchuk);
  ASSERT_TRUE(session.SetMode(CWIID_RPT_BTN | CWIID_RPT_ACC | CWIID_RPT_NUNCHUK, 0x35));
  struct Case
  {
    const char* stick_right;
    const char* stick_up;
    const char* c;
    const char* z;
    const char* tilt_left;
    u16 core_buttons;
  };
  for (const Case& c : {Case{"", "", "", "", "", 0x0800}, Case{"1", "", "1", "", "", 0x0400},
                        Case{"", "0.5", "", "1", "1", 0x0800}, Case{"0.25", "1", "1", "1", "", 0}})
  {
    binding.Bind(nunchuk, "Stick", "Right", c.stick_right);
    binding.Bind(nunchuk, "Stick", "Up", c.stick_up);
    binding.Bind(nunchuk, "Buttons", "C", c.c);
    binding.Bind(nunchuk, "Buttons", "Z", c.z);
    binding.Bind(nunchuk, "Tilt", "Left", c.tilt_left);
    WiimoteEmu::InputSnapshot snapshot;
    // A tilt takes some updates to get there.
    for (int i = 0; i < 100; ++i)
      nunchuk.BuildExtensionSnapshot(snapshot);
    snapshot.buttons = c.core_buttons;
    const auto& data = snapshot.extension_data;
    const Decoded decoded = session.Exchange(snapshot);
    ASSERT_TRUE(decoded.nunchuk);
    EXPECT_EQ(decoded.nunchuk->stick[0], data[0]);
    EXPECT_EQ(decoded.nunchuk->stick[1], data[1]);
    for (int axis = 0; axis < 3; ++axis)
      EXPECT_EQ(decoded.nunchuk->acc[axis], data[2 + axis]) << axis;
    const u8 expected_buttons = (*c.c ? CWIID_NUNCHUK_BTN_C : 0) | (*c.z ? CWIID_NUNCHUK_BTN_Z : 0);
    EXPECT_EQ(decoded.nunchuk->buttons, expected_buttons);
  }
}

TEST(ReportsCwiidTest, ClassicControllerDecodesAsItsControlsSet)
{
  BindingFixture binding({});
  WiimoteEmu::Classic classic;
  Session session(WiimoteEmu::InputSnapshot::Extension::Classic);
  ASSERT_TRUE(session.SetMode(CWIID_RPT_BTN | CWIID_RPT_ACC | CWIID_RPT_CLASSIC, 0x35));
  struct Control
  {
    const char* group;
    const char* control;
    u16 library_bit;
  };
  constexpr std::array<Control, 15> kControls{{{"Buttons", "A", CWIID_CLASSIC_BTN_A},
                                               {"Buttons", "B", CWIID_CLASSIC_BTN_B},
                                               {"Buttons", "X", CWIID_CLASSIC_BTN_X},
                                               {"Buttons", "Y", CWIID_CLASSIC_BTN_Y},
                                               {"Buttons", "ZL", CWIID_CLASSIC_BTN_ZL},
                                               {"Buttons", "ZR", CWIID_CLASSIC_BTN_ZR},
                                               {"Buttons", "-", CWIID_CLASSIC_BTN_MINUS},
                                               {"Buttons", "+", CWIID_CLASSIC_BTN_PLUS},
                                               {"Buttons", "Home", CWIID_CLASSIC_BTN_HOME},
                                               {"Triggers", "L", CWIID_CLASSIC_BTN_L},
                                               {"Triggers", "R", CWIID_CLASSIC_BTN_R},
                                               {"D-Pad", "Up", CWIID_CLASSIC_BTN_UP},
                                               {"D-Pad", "Down", CWIID_CLASSIC_BTN_DOWN},
                                               {"D-Pad", "Left", CWIID_CLASSIC_BTN_LEFT},
                                               {"D-Pad", "Right", CWIID_CLASSIC_BTN_RIGHT}}};
  // Each button alone, with the sticks and the analog triggers somewhere else each time.
  constexpr std::array<const char*, 4> kAmounts{"0", "0.3", "0.7", "1"};
  for (std::size_t i = 0; i < kControls.size(); ++i)
  {
    const Control& control = kControls[i];
    binding.Bind(classic, control.group, control.control, "1");
    binding.Bind(classic, "Left Stick", "Right", kAmounts[i % 4]);
    binding.Bind(classic, "Left Stick", "Down", kAmounts[(i + 1) % 4]);
    binding.Bind(classic, "Right Stick", "Left", kAmounts[(i + 2) % 4]);
    binding.Bind(classic, "Right Stick", "Up", kAmounts[(i + 3) % 4]);
    binding.Bind(classic, "Triggers", "L-Analog", kAmounts[(i + 1) % 4]);
    binding.Bind(classic, "Triggers", "R-Analog", kAmounts[(i + 2) % 4]);
    WiimoteEmu::InputSnapshot snapshot;
    classic.BuildExtensionSnapshot(snapshot);
    snapshot.buttons = i % 2 ? 0x0800 : 0x0400;
    const auto& d = snapshot.extension_data;
    const Decoded decoded = session.Exchange(snapshot);
    ASSERT_TRUE(decoded.classic) << control.control;
    EXPECT_EQ(decoded.classic->buttons, control.library_bit) << control.control;
    EXPECT_EQ(decoded.classic->l_stick[0], d[0] & 0x3F) << control.control;
    EXPECT_EQ(decoded.classic->l_stick[1], d[1] & 0x3F) << control.control;
    EXPECT_EQ(decoded.classic->r_stick[0], (d[0] >> 6) << 3 | (d[1] >> 6) << 1 | d[2] >> 7)
        << control.control;
    EXPECT_EQ(decoded.classic->r_stick[1], d[2] & 0x1F) << control.control;
    EXPECT_EQ(decoded.classic->l, (d[2] >> 5 & 0x03) << 3 | d[3] >> 5) << control.control;
    EXPECT_EQ(decoded.classic->r, d[3] & 0x1F) << control.control;
    binding.Bind(classic, control.group, control.control, "");
  }
}

// Runs the library's call on a thread of its own while the remote runs input periods: the call
// waits for answers that take periods to come.
template <typename Call>
int WhileUpdating(RemoteSide& side, const WiimoteEmu::InputSnapshot& snapshot, Call&& call)
{
  std::atomic<bool> done = false;
  int result = -1;
  std::thread caller(
      [&]
      {
        result = call();
        done = true;
      });
  while (!done)
  {
    side.Update(snapshot);
    std::this_thread::yield();
  }
  caller.join();
  return result;
}

TEST(ReportsCwiidTest, MotionPlusRatesDecodeAsTheGyroscopeSet)
{
  // A second remote builds the snapshots from its bound gyroscope; it has no other input, so its
  // accelerometer reads the remote at rest.
  BindingFixture binding({});
  WiimoteEmu::Wiimote builder(1, [] { return nullptr; });
  RemoteSide side(true);
  cwiid_wiimote_t* const library = cwiid_new(side.LibraryControl(), side.LibraryInterrupt(),
                                             CWIID_FLAG_MESG_IFC | CWIID_FLAG_CONTINUOUS);
  ASSERT_NE(library, nullptr);
  WiimoteEmu::InputSnapshot rest;
  builder.BuildInputSnapshot(rest, 0);
  ASSERT_TRUE(rest.motion_plus);
  EXPECT_EQ(rest.acceleration, (WiimoteEmu::AccelData{512, 512, 616}));
  EXPECT_EQ(*rest.motion_plus, WiimoteEmu::GyroToRaw({}));

  ASSERT_EQ(WhileUpdating(side, rest, [&] { return cwiid_enable(library, CWIID_FLAG_MOTIONPLUS); }),
            0);
  ASSERT_EQ(WhileUpdating(side, rest,
                          [&] {
                            return cwiid_set_rpt_mode(library, CWIID_RPT_BTN | CWIID_RPT_ACC |
                                                                   CWIID_RPT_MOTIONPLUS);
                          }),
            0);
  side.UpdateUntilMode(rest, 0x35);

  struct Case
  {
    const char* pitch_up;
    const char* roll_right;
    const char* yaw_left;
  };
  u16 buttons = 0x0400;
  for (const Case& c :
       {Case{"", "", ""}, Case{"0.5", "", ""}, Case{"", "3", "-0.25"}, Case{"12", "0.1", "20"}})
  {
    binding.Bind(builder, "IMUGyroscope", "Pitch Up", c.pitch_up);
    binding.Bind(builder, "IMUGyroscope", "Roll Right", c.roll_right);
    binding.Bind(builder, "IMUGyroscope", "Yaw Left", c.yaw_left);
    WiimoteEmu::InputSnapshot snapshot;
    builder.BuildInputSnapshot(snapshot, 0);
    ASSERT_TRUE(snapshot.motion_plus);
    buttons ^= 0x0C00;
    snapshot.buttons = buttons;
    const u16 library_buttons = buttons == 0x0800 ? CWIID_BTN_A : CWIID_BTN_B;
    // In pass-through mode none MotionPlus sends only its own data, every period; reports made
    // before this one may still wait in the library's queue.
    side.Update(snapshot);
    Decoded decoded;
    do
      decoded = NextDataReport(library);
    while (decoded.buttons != library_buttons);
    ASSERT_TRUE(decoded.motion_plus);
    ASSERT_TRUE(decoded.acc);
    EXPECT_EQ(*decoded.acc, (std::array<u8, 3>{512 >> 2, 512 >> 2, 616 >> 2}));
    // The library lists the rates about X, Y and Z, as the snapshot does.
    const WiimoteEmu::MotionPlusSnapshot& sent = *snapshot.motion_plus;
    for (int axis = 0; axis < 3; ++axis)
    {
      EXPECT_EQ(decoded.motion_plus->angle_rate[axis], sent.gyro[axis]) << axis;
      EXPECT_EQ(decoded.motion_plus->low_speed[axis] != 0, sent.slow[axis]) << axis;
    }
  }
  cwiid_close(library);
}
// Runs the remote's input periods at the console's rate, 200 a second, from the snapshot the test
// last set, as the Bluetooth host does while the library works on its own thread.
class Ticker
{
public:
  explicit Ticker(RemoteSide& side) : m_side(side), m_thread([this] { Run(); }) {}
  ~Ticker()
  {
    m_stop = true;
    m_thread.join();
  }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  void Set(const WiimoteEmu::InputSnapshot& snapshot)
  {
    std::lock_guard lock(m_mutex);
    m_snapshot = snapshot;
  }

private:
  void Run()
  {
    auto next = std::chrono::steady_clock::now();
    while (!m_stop)
    {
      WiimoteEmu::InputSnapshot snapshot;
      {
        std::lock_guard lock(m_mutex);
        snapshot = m_snapshot;
      }
      m_side.Update(snapshot);
      next += std::chrono::microseconds(5000);
      std::this_thread::sleep_until(next);
    }
  }

  RemoteSide& m_side;
  std::mutex m_mutex;
  WiimoteEmu::InputSnapshot m_snapshot;
  std::atomic<bool> m_stop = false;
  std::thread m_thread;
};

// Blocks until a data report with these library buttons arrives: reports built from the snapshot
// before may still wait in the library's queue.
Decoded DataReportWith(cwiid_wiimote_t* library, u16 library_buttons)
{
  Decoded decoded;
  do
    decoded = NextDataReport(library);
  while (decoded.buttons != library_buttons);
  return decoded;
}

// The library's whole set-up and use of one remote with a Nunchuk, over the two channels, while
// the remote runs its input periods: the answers to its requests are all the remote's own.
TEST(ReportsCwiidTest, AFullSessionIsAnsweredByTheRemote)
{
  BindingFixture binding({});
  WiimoteEmu::Nunchuk nunchuk;
  RemoteSide side;
  Ticker ticker(side);
  WiimoteEmu::InputSnapshot snapshot;
  snapshot.extension = WiimoteEmu::InputSnapshot::Extension::Nunchuk;
  nunchuk.BuildExtensionSnapshot(snapshot);
  ticker.Set(snapshot);
  cwiid_wiimote_t* const library = cwiid_new(side.LibraryControl(), side.LibraryInterrupt(),
                                             CWIID_FLAG_MESG_IFC | CWIID_FLAG_CONTINUOUS);
  ASSERT_NE(library, nullptr);

  // The accelerometer calibration, and a read that takes three replies, from the EEPROM.
  WiimoteEmu::Eeprom eeprom{};
  side.WaitFor([&](const WiimoteEmu::Wiimote& remote)
               { return (eeprom = remote.GetEeprom(), true); });
  acc_cal calibration{};
  ASSERT_EQ(cwiid_get_acc_cal(library, CWIID_EXT_NONE, &calibration), 0);
  for (int axis = 0; axis < 3; ++axis)
  {
    EXPECT_EQ(calibration.zero[axis], eeprom[0x16 + axis]) << axis;
    EXPECT_EQ(calibration.one[axis], eeprom[0x1A + axis]) << axis;
  }
  std::array<u8, 40> read{};
  ASSERT_EQ(cwiid_read(library, CWIID_RW_EEPROM, 0x0000, read.size(), read.data()), 0);
  EXPECT_TRUE(std::equal(read.begin(), read.end(), eeprom.begin()));

  ASSERT_EQ(cwiid_set_led(library, CWIID_LED1_ON | CWIID_LED4_ON), 0);
  side.WaitFor([](const WiimoteEmu::Wiimote& remote) { return remote.GetLEDs() == 0x90; });
  ASSERT_EQ(cwiid_set_rumble(library, 1), 0);
  side.WaitFor([](const WiimoteEmu::Wiimote& remote) { return remote.IsRumbling(); });
  // The library passes status reports on only when asked to.
  ASSERT_EQ(cwiid_set_rpt_mode(library, CWIID_RPT_STATUS | CWIID_RPT_BTN), 0);
  ASSERT_EQ(cwiid_request_status(library), 0);
  const cwiid_status_mesg status =
      *NextMessages(library, [](const Decoded& decoded) { return decoded.status.has_value(); })
           .status;
  EXPECT_EQ(status.battery, 100) << "the default battery setting, 95 %";
  EXPECT_EQ(status.ext_type, CWIID_EXT_NUNCHUK);
  ASSERT_EQ(cwiid_set_rumble(library, 0), 0);
  side.WaitFor([](const WiimoteEmu::Wiimote& remote) { return !remote.IsRumbling(); });

  struct Step
  {
    u8 library_flags;
    u8 report_mode;
    u16 buttons;
    u16 library_buttons;
    WiimoteEmu::AccelData accel;
    const char* stick_right;
    const char* c;
  };
  constexpr u8 kFlags = CWIID_RPT_BTN | CWIID_RPT_ACC;
  for (const Step& step : {
           Step{kFlags, 0x31, 0x0800, CWIID_BTN_A, {0x2A7, 0x0C2, 0x3FC}, "", ""},
           Step{kFlags | CWIID_RPT_IR, 0x33, 0x0400, CWIID_BTN_B, {0x000, 0x3FF, 0x155}, "", ""},
           Step{kFlags | CWIID_RPT_IR | CWIID_RPT_NUNCHUK,
                0x37,
                0x8001,
                CWIID_BTN_HOME | CWIID_BTN_LEFT,
                {0x100, 0x200, 0x300},
                "1",
                "1"},
       })
  {
    SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << int(step.report_mode));
    ASSERT_EQ(cwiid_set_rpt_mode(library, step.library_flags), 0);
    side.WaitFor([&](const WiimoteEmu::Wiimote& remote)
                 { return remote.GetReportingMode() == step.report_mode; });
    binding.Bind(nunchuk, "Stick", "Right", step.stick_right);
    binding.Bind(nunchuk, "Buttons", "C", step.c);
    snapshot.buttons = step.buttons;
    snapshot.acceleration = step.accel;
    snapshot.ir = {{{0x2A5, 0x1C3, 4}, {0x013, 0x2F0, 9}, {}, {}}};
    nunchuk.BuildExtensionSnapshot(snapshot);
    ticker.Set(snapshot);
    const Decoded decoded = DataReportWith(library, step.library_buttons);
    ASSERT_TRUE(decoded.acc);
    EXPECT_EQ(*decoded.acc, (std::array<u8, 3>{static_cast<u8>(step.accel.x >> 2),
                                               static_cast<u8>(step.accel.y >> 2),
                                               static_cast<u8>(step.accel.z >> 2)}));
    if (step.library_flags & CWIID_RPT_IR)
    {
      ASSERT_TRUE(decoded.ir);
      for (std::size_t i = 0; i < snapshot.ir.size(); ++i)
      {
        const bool present = snapshot.ir[i].x != 0xFFFF;
        EXPECT_EQ((*decoded.ir)[i].valid != 0, present) << i;
        if (present)
        {
          EXPECT_EQ((*decoded.ir)[i].pos[0], snapshot.ir[i].x) << i;
          EXPECT_EQ((*decoded.ir)[i].pos[1], snapshot.ir[i].y) << i;
        }
      }
    }
    if (step.library_flags & CWIID_RPT_NUNCHUK)
    {
      ASSERT_TRUE(decoded.nunchuk);
      EXPECT_EQ(decoded.nunchuk->stick[0], snapshot.extension_data[0]);
      EXPECT_GT(decoded.nunchuk->stick[0], 0xE0) << "the stick is right";
      EXPECT_EQ(decoded.nunchuk->stick[1], snapshot.extension_data[1]);
      EXPECT_EQ(decoded.nunchuk->buttons, CWIID_NUNCHUK_BTN_C);
    }
  }
  cwiid_close(library);

  // The session went through every kind of request the library makes of a remote.
  std::set<u8> ids;
  for (const auto& report : side.OutputReports())
    ids.insert(report[0]);
  EXPECT_EQ(ids, (std::set<u8>{0x11, 0x12, 0x13, 0x15, 0x16, 0x17, 0x1A}));
}
} // namespace
