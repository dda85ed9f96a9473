/*
 * Runs a Wii Remote device against a remote modelled in memory. On UpdateInput the device queues
 * reports through Connection, RemoteModel records them and puts its replies in an inbox, and the
 * device takes them from there through TakeReport. Tests hold the model as well, so they can
 * script refusals or silence, push reports of their own and inspect what was sent. Memory and
 * flags must be set before the updates that run the configuration, which reads them. Handler
 * expiry, the MotionPlus delay, the motor duty cycle and gyro integration run on real time, which
 * is why some tests sleep.
 */
#include <array>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Host/WindowSystemInfo.h"
#include "Core/HW/WiimoteReal/ControllerInterfaceRemote.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/ControllerInterface/Wiimote/WiimoteController.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
using ciface::WiimoteController::Device;
using ciface::WiimoteController::RemoteConnection;

// A report as the device queued it. The payload leaves out the report id, so payload[0] is the
// byte after it.
struct Sent
{
  u8 id;
  std::vector<u8> payload;
  // Stamped when the report is queued, since Connection builds the struct from id and payload
  // alone. The duty-cycle test measures the motor's on-time from these stamps.
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

// A remote played in-process: it answers status requests, acknowledges what asks for it and
// serves memory reads from its EEPROM and register maps. Refusals are scripted per report id.
struct RemoteModel
{
  std::vector<Sent> sent;
  std::deque<std::vector<u8>> inbox;
  std::map<u32, u8> memory;  // (space << 24 | slave << 16 | address) -> byte
  std::map<u8, int> refuse;  // report id -> number of acknowledgements with an error
  std::map<u8, bool> silent; // report ids never answered
  // Bit 0x02 announces an attached extension. Tests that store an extension's identification set
  // it as well, and switching on the MotionPlus sets it here.
  u8 status_flags = 0;
  u8 battery = 0xC0;
  bool connected = true;
  // When false, reports are still recorded but get no reply, so a test can push its own or call
  // Answer later.
  bool auto_answer = true;

  // Space 1, slave 0x52 and address 0xFA give 0x015200FA. The slave is the plain 7-bit number, so
  // callers shift the wire byte right by one first.
  static u32 Key(u8 space, u8 slave, u16 address)
  {
    return u32(space) << 24 | slave << 16 | address;
  }

  // Replies are put in the inbox and reach the device when it next takes reports. A silent id
  // returns before its refusal count is touched.
  void Answer(const Sent& report)
  {
    const auto& p = report.payload;
    if (silent.contains(report.id))
      return;
    // Looking up an id that was never scripted creates a count of 0, meaning success. Each refusal
    // uses up one count, so refuse[0x11] = 1 fails the first LED write and accepts the retry.
    const auto ack = [&](u8 id)
    {
      u8 error = 0;
      if (refuse[id] > 0)
      {
        --refuse[id];
        error = 3;
      }
      inbox.push_back({0xA1, 0x22, 0, 0, id, error});
    };
    switch (report.id)
    {
    case 0x15:
      inbox.push_back({0xA1, 0x20, 0, 0, status_flags, 0, 0, battery});
      return;
    case 0x16:
      // A write carries the space, the slave shifted left by one, a big-endian address, the size
      // and then the data from p[5]. The byte written here becomes the fifth identification byte,
      // which is how the mode 5 expected in the log gets back to the device. The acknowledgement
      // goes out first, then an unrequested status report with the extension bit set.
      if (p[1] >> 1 == 0x53 && p[3] == 0xFE && p[4] == 1)
      {
        // An inactive MotionPlus switched on takes over the port and identifies as active.
        Store(1, 0x52, 0xFA, {0x00, 0x00, 0xA4, 0x20, p[5], 0x05});
        status_flags |= 0x02;
        ack(0x16);
        inbox.push_back({0xA1, 0x20, 0, 0, status_flags, 0, 0, battery});
        return;
      }
      for (int i = 0; i < p[4]; ++i)
        memory[Key(p[0] >> 2 & 3, p[1] >> 1, static_cast<u16>((p[2] << 8 | p[3]) + i))] = p[5 + i];
      ack(0x16);
      return;
    case 0x17:
    {
      const u8 space = p[0] >> 2 & 3;
      const u8 slave = p[1] >> 1;
      const u16 address = static_cast<u16>(p[2] << 8 | p[3]);
      const u16 size = static_cast<u16>(p[4] << 8 | p[5]);
      // Presence is judged by the first address alone, so storing one byte at 0xFE is enough for
      // the MotionPlus probe. Reads from other spaces skip this check, and bytes that were never
      // stored read as 0.
      if (space == 1 && !memory.contains(Key(space, slave, address)))
      {
        ack(0x17); // nothing answers at that slave
        return;
      }
      // Replies carry at most 16 bytes, with the length less one in the high nibble. A read of 10
      // bytes gives one reply marked 0x90; a read of 32 gives two marked 0xF0, the second
      // addressed 16 higher. A short block is padded with zeros to the full reply length.
      for (u16 done = 0; done < size; done = static_cast<u16>(done + 16))
      {
        const int n = std::min(16, size - done);
        std::vector<u8> reply{0xA1,
                              0x21,
                              0,
                              0,
                              static_cast<u8>((n - 1) << 4),
                              static_cast<u8>((address + done) >> 8),
                              static_cast<u8>(address + done)};
        for (int i = 0; i < 16; ++i)
          reply.push_back(i < n ? memory[Key(space, slave, static_cast<u16>(address + done + i))]
                                : 0);
        inbox.push_back(reply);
      }
      return;
    }
    default:
      // Bit 0x02 of the first byte asks for an acknowledgement, as in the LED payload 0xA2.
      // Without it the report is recorded and gets no reply.
      if (!p.empty() && (p[0] & 0x02) != 0)
        ack(report.id);
    }
  }

  void Store(u8 space, u8 slave, u16 address, const std::vector<u8>& bytes)
  {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      memory[Key(space, slave, static_cast<u16>(address + i))] = bytes[i];
  }
};

// Links the device to the model. The model is shared, so a test can still look at it after the
// device and its connection are gone.
class Connection final : public RemoteConnection
{
public:
  explicit Connection(std::shared_ptr<RemoteModel> model) : m_model(std::move(model)) {}
  bool Connect() override { return m_model->connected; }
  bool IsConnected() const override { return m_model->connected; }
  void QueueReport(u8 id, const u8* data, u32 size) override
  {
    // The report is recorded first and answered before this returns, so its reply is already
    // waiting when the device next looks.
    Sent sent{id, std::vector<u8>(data, data + size)};
    m_model->sent.push_back(sent);
    if (m_model->auto_answer)
      m_model->Answer(sent);
  }
  bool TakeReport(std::vector<u8>& report) override
  {
    if (m_model->inbox.empty())
      return false;
    report = m_model->inbox.front();
    m_model->inbox.pop_front();
    return true;
  }
  // Clearing the flag is the visible trace of the hand-back that the release and removal tests
  // check.
  void ReturnToPool() override { m_model->connected = false; }

private:
  std::shared_ptr<RemoteModel> m_model;
};

// EEPROM accelerometer calibration: zero 0x200 and one g 0x264 on each axis, with its checksum.
std::vector<u8> AccelBlock(bool good_checksum = true)
{
  // These bytes are the top eight of ten bits: 0x80 << 2 is 512 and 0x99 << 2 is 612, so one g is
  // 100 counts. The last byte is the checksum.
  std::vector<u8> block{0x80, 0x80, 0x80, 0x00, 0x99, 0x99, 0x99, 0x00, 0x00, 0x00};
  ciface::WiimoteController::WriteCalibrationChecksum(block.data(), block.size(), 1);
  // Flips a bit of the checksum and leaves the calibration values intact, so the test with a bad
  // checksum can still expect the same one g.
  if (!good_checksum)
    block[9] ^= 1;
  return block;
}

// Gives each test a device that has not been updated yet, on a remote with valid accelerometer
// calibration. Tests call Pump to run the configuration, or step UpdateInput themselves to watch
// it.
class WiimoteControllerTest : public ::testing::Test
{
protected:
  void SetUp() override { Restart(); }

  // A new device on a new remote, its orientation at rest.
  void Restart()
  {
    // The old device goes before its model is replaced, and the calibration is stored before the
    // new device can ask for it.
    m_device.reset();
    m_model = std::make_shared<RemoteModel>();
    m_model->Store(0, 0, 0x0016, AccelBlock());
    m_device = std::make_unique<Device>(std::make_unique<Connection>(m_model));
  }

  // An inactive MotionPlus on an empty port, switched on by the device and calibrated: zero at
  // 0x2000 and the 8-bit scale bytes at 0xA0 on each axis.
  void ActivateMotionPlus()
  {
    WiimoteReal::RegisterControllerInterfaceHandOver();
    m_model->Store(1, 0x53, 0xFE, {0x00});
    std::vector<u8> calibration(32, 0);
    // Both 16-byte halves get the same values. The zero bytes 0x80 0x00 form 0x8000, which is
    // 0x2000 once cut to 14 bits.
    for (int block : {0, 16})
    {
      for (int axis = 0; axis < 3; ++axis)
      {
        calibration[block + axis * 2] = 0x80;
        calibration[block + 6 + axis * 2] = 0xA0;
      }
      calibration[block + 12] = 45;
    }
    m_model->Store(1, 0x52, 0x20, calibration);
    // This has to get as far as the mode write before the sleep, or the two seconds would not have
    // started. The pump after the sleep then reads the identification and the calibration.
    Pump();
    // The identification after the mode write waits two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    Pump();
  }

  // An unknown name marks the test as failed but lets it run on with -100.
  double Input(const std::string& name) const
  {
    for (auto* input : m_device->Inputs())
    {
      if (input->GetName() == name)
        return input->GetState();
    }
    ADD_FAILURE() << "no input " << name;
    return -100;
  }

  // The model replies at once, so the configuration advances with the number of updates and not
  // with time. The tests with an extension use 80 because they have more steps to get through.
  void Pump(int times = 40)
  {
    for (int i = 0; i < times; ++i)
      m_device->UpdateInput();
  }

  std::vector<u8> SentIds() const
  {
    std::vector<u8> ids;
    for (const Sent& s : m_model->sent)
      ids.push_back(s.id);
    return ids;
  }

  // Adds the header and report id, then sizes the report to 23 bytes: 2 for these, 2 for buttons,
  // 3 for the accelerometer, 10 for IR and 6 for the extension. A short payload is filled with
  // zeros, which the IR part reads as objects at (0, 0), so tests that want none fill it with
  // 0xFF. One update is enough to take the report in.
  void PushData(std::vector<u8> payload)
  {
    payload.insert(payload.begin(), {0xA1, 0x37});
    payload.resize(23);
    m_model->inbox.push_back(payload);
    m_device->UpdateInput();
  }

  std::shared_ptr<RemoteModel> m_model = std::make_shared<RemoteModel>();
  std::unique_ptr<Device> m_device;
};

TEST_F(WiimoteControllerTest, ConfigurationRunsItsStepsInOrderAndEachWaitsForItsAnswer)
{
  m_device->SetId(5);
  m_model->auto_answer = false;
  m_device->UpdateInput();
  ASSERT_EQ(SentIds(), std::vector<u8>{0x15}) << "the first step is the status request alone";
  m_device->UpdateInput();
  EXPECT_EQ(SentIds().size(), 1u) << "nothing further goes out before the status arrives";
  m_model->auto_answer = true;
  // The status request went out while replies were off, so it is answered by hand to release the
  // waiting step.
  m_model->Answer(m_model->sent.back());
  Pump();

  // The first 0x17 reads the ten calibration bytes at 0x0016, the four 0x16 writes set up the IR
  // camera, and the last 0x17 is the MotionPlus probe. More reports may follow, so the comparison
  // covers just this prefix.
  const std::vector<u8> expected{0x15, 0x11, 0x12, 0x17, 0x1A, 0x13, 0x16,
                                 0x16, 0x16, 0x16, 0x19, 0x14, 0x17};
  ASSERT_GE(m_model->sent.size(), expected.size());
  const auto ids = SentIds();
  EXPECT_EQ(std::vector<u8>(ids.begin(), ids.begin() + expected.size()), expected);
  const auto& s = m_model->sent;
  // The high nibble 0xA is binary 1010, one bit per LED, and the low 0x02 asks for the
  // acknowledgement.
  EXPECT_EQ(s[1].payload, (std::vector<u8>{0xA2})) << "LEDs 2 and 4 for device 5";
  EXPECT_EQ(s[2].payload, (std::vector<u8>{0x02, 0x37}));
  EXPECT_EQ(s[3].payload, (std::vector<u8>{0x00, 0x00, 0x00, 0x16, 0x00, 0x0A}));
  EXPECT_EQ(s[6].payload[1], 0x58 << 1);
  EXPECT_EQ(s[6].payload[4], 9);
  EXPECT_EQ(s[6].payload[11], 0xAA) << "sensitivity row of the default setting";
  EXPECT_EQ(s[7].payload[3], 0x1A);
  EXPECT_EQ(s[8].payload[3], 0x33);
  EXPECT_EQ(s[9].payload[3], 0x30);
  EXPECT_EQ(s[11].payload, (std::vector<u8>{0x02}));
  EXPECT_EQ(s[12].payload, (std::vector<u8>{0x04, 0x53 << 1, 0x00, 0xFE, 0x00, 0x01}))
      << "an empty port probes for an inactive MotionPlus";
  EXPECT_DOUBLE_EQ(Input("Attached MotionPlus"), 0);
}

TEST_F(WiimoteControllerTest, LedPatternFollowsTheDeviceNumber)
{
  // The numbers of the lit LEDs add up to the device number plus one: device 7 lights 1, 3 and 4,
  // pattern 0xD, for 8. All four make 10, so device 9 and those above it show 0xF.
  const std::vector<std::pair<int, u8>> rows{{0, 0x1}, {3, 0x8}, {4, 0x9}, {6, 0xC},
                                             {7, 0xD}, {8, 0xE}, {9, 0xF}, {12, 0xF}};
  for (const auto& [id, pattern] : rows)
  {
    auto model = std::make_shared<RemoteModel>();
    Device device(std::make_unique<Connection>(model));
    // The number is set before the first update because the LED report is the second one sent.
    device.SetId(id);
    for (int i = 0; i < 4; ++i)
      device.UpdateInput();
    ASSERT_GE(model->sent.size(), 2u);
    EXPECT_EQ(model->sent[1].id, 0x11);
    EXPECT_EQ(model->sent[1].payload[0], pattern << 4 | 0x02) << "device " << id;
  }
}

TEST_F(WiimoteControllerTest, RefusedLedWriteIsLoggedAndRetried)
{
  LogCapture log{"Wiimote"};
  // The single refusal hits the first write and the retry succeeds, hence exactly two LED reports.
  m_model->refuse[0x11] = 1;
  Pump(6);
  EXPECT_TRUE(log.Contains("WiiRemote: Failed to set LEDs."));
  const auto ids = SentIds();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x11), 2);
}

TEST_F(WiimoteControllerTest, LongWritesGoOutAsSixteenThenTheRest)
{
  Pump();
  // Drops the configuration traffic so that the indices below count this write's parts.
  m_model->sent.clear();
  std::vector<u8> data(20);
  for (int i = 0; i < 20; ++i)
    data[i] = static_cast<u8>(i + 1);
  // Counting the calls shows that the callback runs once for the whole write and not once per
  // part. The data runs from 1 to 20, so the second part must start with 17 at address 0x40 + 16 =
  // 0x50.
  int calls = 0;
  u8 result = 0xFF;
  m_device->WriteData(1, 0x52, 0x40, data, [&](u8 error) { ++calls, result = error; });
  Pump(4);
  ASSERT_EQ(m_model->sent.size(), 2u);
  EXPECT_EQ(m_model->sent[0].payload[4], 16);
  EXPECT_EQ(m_model->sent[0].payload[3], 0x40);
  EXPECT_EQ(m_model->sent[1].payload[4], 4);
  EXPECT_EQ(m_model->sent[1].payload[3], 0x50);
  EXPECT_EQ(m_model->sent[1].payload[5], 17);
  EXPECT_EQ(m_model->sent[1].payload[9], 0) << "the unused rest is zero";
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(result, 0);

  // An error on the first part reaches the caller and the rest is not sent.
  m_model->sent.clear();
  m_model->refuse[0x16] = 1;
  calls = 0;
  m_device->WriteData(1, 0x52, 0x40, data, [&](u8 error) { ++calls, result = error; });
  Pump(4);
  EXPECT_EQ(m_model->sent.size(), 1u);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(result, 0);
}

TEST_F(WiimoteControllerTest, ReadRepliesAreJoinedAndAWrongAddressIsNotConsumed)
{
  Pump();
  m_model->auto_answer = false;
  std::optional<std::vector<u8>> got;
  int calls = 0;
  m_device->ReadData(1, 0x52, 0x20, 32, [&](auto bytes) { ++calls, got = bytes; });
  const auto reply = [](u16 address, u8 fill)
  {
    // 0xF0 means sixteen bytes and no error. Seven header bytes plus sixteen of data make the 23.
    std::vector<u8> r{
        0xA1, 0x21, 0, 0, 0xF0, static_cast<u8>(address >> 8), static_cast<u8>(address)};
    r.resize(23, fill);
    return r;
  };
  m_model->inbox.push_back(reply(0x30, 0xBB)); // out of order: waits
  m_device->UpdateInput();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(m_device->HasPendingHandlers());
  // The block at 0x20 is the one being waited for. The block at 0x30 is pushed again behind it,
  // and a single update has to join both and call back once with 32 bytes.
  m_model->inbox.push_back(reply(0x20, 0xAA));
  m_model->inbox.push_back(reply(0x30, 0xBB));
  m_device->UpdateInput();
  ASSERT_EQ(calls, 1);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 32u);
  EXPECT_EQ((*got)[0], 0xAA);
  EXPECT_EQ((*got)[31], 0xBB);
}

TEST_F(WiimoteControllerTest, AnExpiredHandlerIsDroppedOnTheNextReport)
{
  LogCapture log{"Wiimote"};
  // With no status reply, the handler of the very first step stays pending.
  m_model->silent[0x15] = true;
  m_device->UpdateInput();
  EXPECT_TRUE(m_device->HasPendingHandlers());
  // Not expired yet: a report other than the awaited one leaves it pending.
  m_model->inbox.push_back({0xA1, 0x30, 0, 0});
  m_device->UpdateInput();
  EXPECT_TRUE(m_device->HasPendingHandlers());

  // Past its five seconds, the next report drops it and the machine goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(5100));
  // Replies are allowed again before the request is repeated, so the second one can complete. The
  // report pushed next matters because expiry is checked when a report arrives, not by time alone.
  m_model->silent.clear();
  m_model->inbox.push_back({0xA1, 0x30, 0, 0});
  Pump(4);
  const auto ids = SentIds();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x15), 2) << "the status is asked for again";
  EXPECT_TRUE(log.Contains("WiiRemote: Removing expired handler."));
}

TEST(WiimoteControllerReleaseTest, ACountRemovesOnlyTheFirstBluetoothDevices)
{
  // This test uses the global controller interface, so it starts it here and shuts it down at the
  // end.
  g_controller_interface.Initialize(WindowSystemInfo{});
  std::vector<std::shared_ptr<RemoteModel>> models;
  for (int i = 0; i < 2; ++i)
  {
    models.push_back(std::make_shared<RemoteModel>());
    ASSERT_TRUE(g_controller_interface.AddDevice(
        std::make_shared<Device>(std::make_unique<Connection>(models.back()))));
  }
  // The two devices are numbered 0 and 1 in the order they were added, and are looked up by that
  // number.
  const auto present = [](int id)
  {
    ciface::Core::DeviceQualifier q;
    q.FromString("Bluetooth/" + std::to_string(id) + "/Wii Remote");
    return g_controller_interface.FindDevice(q) != nullptr;
  };
  ciface::WiimoteController::ReleaseDevices(1);
  EXPECT_FALSE(present(0));
  EXPECT_TRUE(present(1));
  EXPECT_FALSE(models[0]->connected) << "its remote went back to the pool";
  EXPECT_TRUE(models[1]->connected);
  ciface::WiimoteController::ReleaseDevices();
  EXPECT_FALSE(present(1));
  g_controller_interface.Shutdown();
}

TEST_F(WiimoteControllerTest, ButtonsAccelerometerIrAndBattery)
{
  Pump();
  // Battery from the status report, single then double precision.
  const float single = static_cast<float>(0xC0) * 2.46f / 255.0f - 0.013f;
  // Status byte 192 gives 192 * 2.46 / 255 - 0.013 = 1.839 in single precision, and the step to
  // 183.9 is taken in double. Doing it all in one precision could round differently.
  EXPECT_FLOAT_EQ(static_cast<float>(Input("Battery")),
                  static_cast<float>(static_cast<double>(single) * 100.0));

  // A + HOME + Up; accelerometer x at 0x264 (1 g), y at zero, z at zero.
  std::vector<u8> payload{0x08, 0x88, 0x99, 0x80, 0x80};
  // IR: one object at (511, 383), the others off-screen.
  payload.insert(payload.end(), {0xFF, 0x7F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  // 511 is 0x1FF and 383 is 0x17F, so each has a high part of 1: the x bits go to bits 4-5 and the
  // y bits to bits 6-7, giving 0x5F. The low nibble 0x0F belongs to the second object and, with
  // the 0xFF bytes after it, puts that one off-screen at (1023, 1023).
  payload[5] = 511 & 0xFF;
  payload[6] = 383 & 0xFF;
  payload[7] = static_cast<u8>(((511 >> 8) & 3) << 4 | (383 >> 8) << 6 | 0x0F);
  PushData(payload);
  EXPECT_EQ(Input("A"), 1);
  EXPECT_EQ(Input("HOME"), 1);
  EXPECT_EQ(Input("Up"), 1);
  EXPECT_EQ(Input("B"), 0);
  EXPECT_NEAR(Input("Accel Left"), 9.80665, 1e-4);
  EXPECT_NEAR(Input("Accel Right"), -9.80665, 1e-4);
  EXPECT_NEAR(Input("Accel Forward"), 0, 1e-4);
  EXPECT_EQ(Input("IR Hidden"), 0);
  EXPECT_NEAR(Input("IR Center X+"), 511.0 / 1023 * 2 - 1, 1e-6);
  // The basic IR format carries no size, so 2 of 15 does not come from the report.
  EXPECT_NEAR(Input("IR Object 1 Size"), 2.0 / 15, 1e-6);
  EXPECT_EQ(Input("IR Object 2 X"), 0);
  EXPECT_EQ(Input("IR Distance"), 0) << "one object leaves the distance alone";

  // All objects off-screen.
  payload = {0, 0, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  PushData(payload);
  EXPECT_EQ(Input("IR Hidden"), 1);
  EXPECT_EQ(Input("IR Center X+"), 0);
  EXPECT_EQ(Input("A"), 0);
}

TEST_F(WiimoteControllerTest, NunchukIsIdentifiedCalibratedAndDecoded)
{
  m_model->status_flags = 0x02;
  // The identification is read from 0xFA to 0xFF of slave 0x52, and the trailing zeros mark a
  // Nunchuk. It must be in place, with the status flag, before the pump.
  m_model->Store(1, 0x52, 0xFA, {0x00, 0x00, 0xA4, 0x20, 0x00, 0x00});
  // Calibration: accelerometer zero 0x200, one g 0x2C0; stick x 0..255 centre 128, y likewise.
  std::vector<u8> calibration{0x80, 0x80, 0x80, 0x00, 0xB0, 0xB0, 0xB0, 0x00,
                              0xFF, 0x00, 0x80, 0xFF, 0x00, 0x80, 0,    0};
  ciface::WiimoteController::WriteCalibrationChecksum(calibration.data(), 16, 2);
  m_model->Store(1, 0x52, 0x20, calibration);
  Pump(80);
  EXPECT_EQ(Input("Attached Extension"), 1);
  std::vector<u8> payload{0, 0, 0x80, 0x80, 0x80};
  payload.resize(15, 0xFF);
  // The last byte, 0xFC, has its two lowest bits clear, and a clear bit means pressed, for C and
  // Z. Its bits 2-3 are the low bits of accelerometer x: 0xB0 << 2 | 3 is 707, which is 195 above
  // the zero of 512, and one g is 704 - 512 = 192.
  payload.insert(payload.end(), {0xFF, 0x80, 0xB0, 0x80, 0x80, 0xFC});
  PushData(payload);
  EXPECT_EQ(Input("Nunchuk C"), 1);
  EXPECT_EQ(Input("Nunchuk Z"), 1);
  EXPECT_NEAR(Input("Nunchuk X+"), 1, 1e-6);
  EXPECT_NEAR(Input("Nunchuk Y+"), 0, 1e-6);
  EXPECT_NEAR(Input("Nunchuk Accel Left"), 195.0 / 192 * 9.80665, 1e-4);
}

TEST_F(WiimoteControllerTest, ShortReportsAreRefusedWithoutHarm)
{
  LogCapture log{"Wiimote"};
  Pump();
  m_model->inbox.push_back({0xA1});
  m_model->inbox.push_back({0xA1, 0x20, 0x00, 0x00, 0x00});
  // Its second button byte would press A, so A still reading 0 shows that nothing of the report
  // was applied.
  m_model->inbox.push_back({0xA1, 0x37, 0x08, 0x08});
  m_device->UpdateInput();
  EXPECT_TRUE(log.Contains("WiiRemote: Bad report size."));
  EXPECT_EQ(Input("A"), 0) << "a short data report changes nothing";
}

TEST_F(WiimoteControllerTest, BadAccelerometerChecksumStillCalibrates)
{
  LogCapture log{"Wiimote"};
  // Replaces the good block that Restart stored, before the first update reads it.
  m_model->Store(0, 0, 0x0016, AccelBlock(false));
  Pump();
  EXPECT_TRUE(log.Contains("WiiRemote: Bad accelerometer calibration checksum."));
  PushData({0, 0, 0x99, 0x80, 0x80});
  EXPECT_NEAR(Input("Accel Left"), 9.80665, 1e-4);
}

TEST_F(WiimoteControllerTest, MotorFullAndOffNeverToggle)
{
  Pump();
  // Counts the reports with id 0x10, the ones sent to switch the motor.
  const auto rumble_reports = [&]
  {
    const auto ids = SentIds();
    return std::count(ids.begin(), ids.end(), 0x10);
  };
  EXPECT_EQ(rumble_reports(), 0);
  m_device->Outputs()[0]->SetState(1.0);
  Pump(5);
  EXPECT_EQ(rumble_reports(), 1) << "full strength switches on once and stays on";
  EXPECT_EQ(m_model->sent.back().payload[0] & 1, 1);
}

TEST_F(WiimoteControllerTest, MotorDutyCycleFollowsTheStrength)
{
  Pump();
  for (const double level : {0.25, 0.5})
  {
    m_device->Outputs()[0]->SetState(level);
    m_model->sent.clear();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(1);
    // Updates about every half millisecond for one second, so the on-time in seconds is also the
    // duty cycle and can be compared with the strength directly.
    while (std::chrono::steady_clock::now() < end)
    {
      m_device->UpdateInput();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // On-time over the second from the motor bit of the rumble reports.
    double on = 0;
    // The motor is off when a run starts. Each rumble report closes the span before it, which
    // counts if the motor bit was set, and opens the next one.
    bool state = false;
    auto since = start;
    for (const Sent& s : m_model->sent)
    {
      if (s.id != 0x10)
        continue;
      if (state)
        on += std::chrono::duration<double>(s.at - since).count();
      state = (s.payload[0] & 1) != 0;
      since = s.at;
    }
    // The motor may still be on when the second ends, so the last span is closed at that point.
    if (state)
      on += std::chrono::duration<double>(end - since).count();
    EXPECT_NEAR(on, level, 0.08) << "strength " << level;
    // Switches the motor off and sends that before the next strength, whose count assumes a motor
    // at rest.
    m_device->Outputs()[0]->SetState(0);
    m_device->UpdateInput();
  }
}

TEST_F(WiimoteControllerTest, ClassicControllerSticksTriggersAndButtons)
{
  m_model->status_flags = 0x02;
  // The trailing 0x01 0x01 identifies a Classic Controller, where the Nunchuk has zeros.
  m_model->Store(1, 0x52, 0xFA, {0x00, 0x00, 0xA4, 0x20, 0x01, 0x01});
  // Sticks 0..255 centre 128 (right stick likewise), triggers from 0.
  std::vector<u8> calibration{0xFF, 0x00, 0x80, 0xFF, 0x00, 0x80, 0xFF, 0x00,
                              0x80, 0xFF, 0x00, 0x80, 0x00, 0x00, 0,    0};
  ciface::WiimoteController::WriteCalibrationChecksum(calibration.data(), 16, 2);
  m_model->Store(1, 0x52, 0x20, calibration);
  Pump(80);
  EXPECT_EQ(Input("Attached Extension"), 2);
  std::vector<u8> payload{0, 0, 0x80, 0x80, 0x80};
  payload.resize(15, 0xFF);
  // Left x full right (63), left y centre (32), right trigger full (31); A pressed.
  payload.insert(payload.end(), {0x3F, 0x20, 0x00, 0x1F, 0xFF, 0xEF});
  // Button bits are clear when pressed: 0xEF clears bit 4 alone, which is A, so B reads 0.
  PushData(payload);
  EXPECT_NEAR(Input("Classic Left X+"), 1, 1e-6);
  EXPECT_NEAR(Input("Classic Left Y+"), 0, 1e-6) << "32 widens to the centre, 128";
  EXPECT_NEAR(Input("Classic R-Analog"), 1, 1e-6);
  EXPECT_NEAR(Input("Classic L-Analog"), 0, 1e-6);
  EXPECT_EQ(Input("Classic A"), 1);
  EXPECT_EQ(Input("Classic B"), 0);
}

TEST_F(WiimoteControllerTest, BadExtensionChecksumGivesExactlyTheFallback)
{
  LogCapture log{"Wiimote"};
  m_model->status_flags = 0x02;
  m_model->Store(1, 0x52, 0xFA, {0x00, 0x00, 0xA4, 0x20, 0x00, 0x00});
  // Read as calibration, these bytes would make the stick's maximum, minimum and centre all 0x11,
  // so the readings expected below can come only from the fallback.
  m_model->Store(1, 0x52, 0x20, std::vector<u8>(16, 0x11));
  Pump(80);
  EXPECT_TRUE(log.Contains("WiiRemote: Bad extension calibration checksum."));
  std::vector<u8> payload{0, 0, 0x80, 0x80, 0x80};
  payload.resize(15, 0xFF);
  payload.insert(payload.end(), {0xFF, 0x80, 0x80, 0x80, 0x80, 0xFF});
  PushData(payload);
  EXPECT_NEAR(Input("Nunchuk X+"), 1, 1e-6) << "fallback stick 0..255 around 128";
  // Bytes 0x80 and 0xFF combine to 0x200 | 3 = 515, and the fallback's one g is 740 - 512 = 228
  // counts.
  EXPECT_NEAR(Input("Nunchuk Accel Left"), 0.0 + (0x203 - 512) / 228.0 * 9.80665, 1e-4)
      << "fallback accelerometer 512 and 740";
}

TEST_F(WiimoteControllerTest, AnInactiveMotionPlusIsSwitchedOnCalibratedAndRead)
{
  LogCapture log{"Wiimote"};
  ActivateMotionPlus();
  EXPECT_TRUE(log.Contains("WiiRemote: M+ is active in mode: 5."));
  EXPECT_EQ(Input("Attached MotionPlus"), 1);

  // MotionPlus data, no extension behind: readings off the zero on the first axis.
  std::vector<u8> payload{0, 0, 0x80, 0x80, 0x80};
  payload.resize(15, 0xFF);
  // The first three bytes hold the low eight bits of the axes and the upper six bits of the last
  // three hold the rest. Pitch is therefore 0x2040, 64 counts above its zero, and the other two
  // sit at 0x2000.
  payload.insert(payload.end(), {0x00, 0x00, 0x40, 0x83, 0x82, 0x82});
  PushData(payload);
  Pump();
  PushData(payload);
  EXPECT_NE(Input("Gyro Pitch Down"), 0) << "rates once calibrated";
  EXPECT_EQ(Input("Gyro Pitch Down"), -Input("Gyro Pitch Up"));
}

TEST_F(WiimoteControllerTest, DisconnectedRemoteIsRemovedAndAConnectedOneReturnsToThePool)
{
  m_model->connected = false;
  // The removal is reported before any request goes out, as the empty list of sent reports
  // confirms.
  EXPECT_EQ(m_device->UpdateInput(), ciface::Core::DeviceRemoval::Remove);
  EXPECT_TRUE(m_model->sent.empty());

  auto model = std::make_shared<RemoteModel>();
  {
    LogCapture log{"Wiimote"};
    // Leaving this block destroys the device, which has to hand its remote back. The model
    // outlives it for the check.
    Device device(std::make_unique<Connection>(model));
    device.UpdateInput();
  }
  EXPECT_FALSE(model->connected) << "handed back through ReturnToPool";
}
} // namespace

namespace
{
// A data report 0x37 body: the accelerometer readings (10 bits, multiples of 4), IR objects
// (each x, y; y 1023 for none) in the basic format, and the extension bytes.
std::vector<u8> DataPayload(std::array<int, 3> accel, std::array<std::array<int, 2>, 2> ir = {},
                            std::array<u8, 6> ext = {})
{
  // Drops the two lowest bits, which this payload leaves at zero in the button bytes; that is why
  // readings must be multiples of 4.
  std::vector<u8> p{0, 0, static_cast<u8>(accel[0] >> 2), static_cast<u8>(accel[1] >> 2),
                    static_cast<u8>(accel[2] >> 2)};
  for (int group = 0; group < 2; ++group)
  {
    const auto [x1, y1] = group == 0 ? ir[0] : std::array<int, 2>{1023, 1023};
    const auto [x2, y2] = group == 0 ? ir[1] : std::array<int, 2>{1023, 1023};
    // Two objects share five bytes, with the high bits of both in the middle one. (412, 384) and
    // (612, 384) become 0x9C 0x80 0x56 0x64 0x80. The second group is always off-screen.
    p.insert(p.end(), {static_cast<u8>(x1), static_cast<u8>(y1),
                       static_cast<u8>((x1 >> 8 & 3) << 4 | (y1 >> 8) << 6 | (x2 >> 8 & 3) |
                                       (y2 >> 8 & 3) << 2),
                       static_cast<u8>(x2), static_cast<u8>(y2)});
  }
  p.insert(p.end(), ext.begin(), ext.end());
  return p;
}

constexpr std::array<std::array<int, 2>, 2> kNoIr{{{1023, 1023}, {1023, 1023}}};
// At rest, flat: 1 g up (the test calibration counts 100 a g around 512).
constexpr std::array<int, 3> kFlat{512, 512, 612};
} // namespace

TEST_F(WiimoteControllerTest, GravityPullsTheOrientationHalfWayAtEachReport)
{
  WiimoteReal::RegisterControllerInterfaceHandOver();
  // Tilted about one axis (0 for X, 1 for Y) or both; in the end pitch and roll are those of the
  // measured up vector, atan2(y, hypot(x, z)) and atan2(x, z), over pi.
  const struct
  {
    std::array<int, 3> accel;
    // -1 marks a tilt about both axes. Its pitch and roll need not halve separately on the way, so
    // that row is checked only at the end.
    int single_axis;
  } rows[] = {
      {{512, 412, 612}, 0}, {{512, 612, 612}, 0},  {{512, 412, 552}, 0}, {{612, 512, 612}, 1},
      {{412, 512, 612}, 1}, {{612, 412, 612}, -1}, {kFlat, 0},
  };
  for (const auto& row : rows)
  {
    const double x = row.accel[0] - 512;
    const double y = row.accel[1] - 512;
    const double z = row.accel[2] - 512;
    const double pitch = std::atan2(y, std::hypot(x, z)) / 3.1415927;
    const double roll = std::atan2(x, z) / 3.1415927;
    SCOPED_TRACE(testing::Message() << x << " " << y << " " << z);
    // The orientation carries over between reports, so each row needs a fresh device.
    Restart();
    Pump();
    // About one axis: half the angle at the first report, then the rest halved at each one.
    PushData(DataPayload(row.accel, kNoIr));
    if (row.single_axis >= 0)
    {
      // For y = -100 and z = 100 the tilt is -45 degrees, or -0.25 over pi: the first report gives
      // -0.125 and the second -0.1875.
      EXPECT_NEAR(Input("Pitch+"), pitch / 2, 1e-5);
      EXPECT_NEAR(Input("Roll+"), roll / 2, 1e-5);
      PushData(DataPayload(row.accel, kNoIr));
      EXPECT_NEAR(Input("Pitch+"), pitch * 3 / 4, 1e-5);
      EXPECT_NEAR(Input("Roll+"), roll * 3 / 4, 1e-5);
    }
    // After these at least 31 reports have been blended in, so what is left of the angle is far
    // below the tolerance.
    for (int i = 0; i < 30; ++i)
      PushData(DataPayload(row.accel, kNoIr));
    EXPECT_NEAR(Input("Pitch+"), pitch, 1e-4);
    EXPECT_NEAR(Input("Pitch-"), -pitch, 1e-4);
    EXPECT_NEAR(Input("Roll+"), roll, 1e-4);
    EXPECT_NEAR(Input("Roll-"), -roll, 1e-4);
  }
}

TEST_F(WiimoteControllerTest, TheIrCentreTurnsTheYawGravityLeavesAlone)
{
  WiimoteReal::RegisterControllerInterfaceHandOver();
  const struct
  {
    int x;
    // Object x 767 lies at 767 / 1023 * 2 - 1 = 0.4995 from the centre, so the yaw is about
    // -0.0583. The flat accelerometer reading fixes pitch and roll but says nothing about yaw.
    double yaw; // -centre x times 21 degrees, over pi
  } rows[] = {{1023, -21.0 / 180}, {0, 21.0 / 180}, {767, -(767.0 / 1023 * 2 - 1) * 21 / 180}};
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.x);
    Restart();
    Pump();
    // One object at mid height (the pitch it asks for is a fiftieth of a degree).
    for (int i = 0; i < 40; ++i)
      PushData(DataPayload(kFlat, {{{row.x, 383}, {1023, 1023}}}));
    EXPECT_EQ(Input("IR Hidden"), 0);
    // The blend stops where single precision no longer tells the last few hundredths of a
    // degree apart.
    EXPECT_NEAR(Input("Yaw+"), row.yaw, 5e-4);
    EXPECT_NEAR(Input("Yaw-"), -row.yaw, 5e-4);
    EXPECT_NEAR(Input("Pitch+"), 0, 5e-4);
    EXPECT_NEAR(Input("Roll+"), 0, 5e-4);
  }
}

TEST_F(WiimoteControllerTest, WithAMotionPlusTheGyroTurnsTheOrientation)
{
  ActivateMotionPlus();
  ASSERT_EQ(Input("Attached MotionPlus"), 1);
  using SteadyClock = std::chrono::steady_clock;
  // No rotation: the gyro at its zero; then about Z only.
  const std::array<u8, 6> still{0x00, 0x00, 0x00, 0x83, 0x82, 0x82};
  const std::array<u8, 6> turning{0x40, 0x00, 0x00, 0x83, 0x82, 0x82};
  // The device takes its own time inside each update, so the clock is read on both sides. The
  // still report falls between before and start, and the final turning report between last and
  // end.
  const auto before = SteadyClock::now();
  PushData(DataPayload(kFlat, kNoIr, still));
  const auto start = SteadyClock::now();
  // The still report must give a rate of exactly zero, so that the yaw measured below comes from
  // the turning reports alone.
  ASSERT_EQ(Input("Gyro Yaw Left"), 0);
  SteadyClock::time_point last;
  for (int i = 0; i < 20; ++i)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    last = SteadyClock::now();
    PushData(DataPayload(kFlat, kNoIr, turning));
  }
  const auto end = SteadyClock::now();
  const double rate = Input("Gyro Yaw Left");
  ASSERT_GT(std::abs(rate), 0.1);
  EXPECT_EQ(Input("Gyro Pitch Up"), 0);

  // The yaw is minus the rate times the time between the first and the last report at it,
  // which lies between these two spans.
  const double least = std::chrono::duration<double>(last - start).count();
  const double most = std::chrono::duration<double>(end - before).count();
  const double yaw = Input("Yaw+") * 3.1415927;
  EXPECT_LT(yaw * rate, 0) << "turned against the rate";
  EXPECT_GE(std::abs(yaw), std::abs(rate) * least - 1e-4);
  EXPECT_LE(std::abs(yaw), std::abs(rate) * most + 1e-4);
  EXPECT_NEAR(Input("Pitch+"), 0, 1e-4) << "gravity flat keeps the remote level";
}

TEST_F(WiimoteControllerTest, BatteryFollowsThePythonModelForEveryStatusByte)
{
  // The Python program prints one line per status byte: the byte and the expected level as text
  // that strtof reads back.
  const TestPeer::PeerResult model = TestPeer::RunProgram(
      {"/usr/bin/python3", VELMORA_TEST_SOURCE_DIR "/InputCommon/wiimote_battery_model.py"});
  ASSERT_EQ(model.status, 0) << model.out;
  Pump();
  std::istringstream lines(model.out);
  int rows = 0;
  for (std::string line; std::getline(lines, line); ++rows)
  {
    std::istringstream words(line);
    int raw = 0;
    std::string hex;
    words >> raw >> hex;
    // A status report nobody asked for still updates the battery, so no request is needed for each
    // value.
    m_model->inbox.push_back({0xA1, 0x20, 0, 0, 0, 0, 0, static_cast<u8>(raw)});
    m_device->UpdateInput();
    // Compared for exact equality, so the level must match the model to the last bit of single
    // precision.
    EXPECT_EQ(static_cast<float>(Input("Battery")), std::strtof(hex.c_str(), nullptr))
        << "status byte " << raw;
  }
  // Without this count, a program that printed nothing would pass.
  EXPECT_EQ(rows, 256);
}

TEST_F(WiimoteControllerTest, TwoIrObjectsGiveTheDistanceThatFewerOrCoincidentOnesKeep)
{
  Pump();
  // 200 apart on X: a spread of 100 each side of the mean, so d = 2 * 100 / 1024 and the
  // distance 0.2 / d * 0.5 / tan(21 degrees).
  const double expected = 0.2 / (200.0 / 1024) * 0.5 / std::tan(21 * 3.14159265358979 / 180);
  PushData(DataPayload(kFlat, {{{412, 384}, {612, 384}}}));
  EXPECT_NEAR(Input("IR Distance"), expected, 1e-5);
  EXPECT_NEAR(Input("IR Center X+"), 512.0 / 1023 * 2 - 1, 1e-6);
  EXPECT_NEAR(Input("IR Object 2 X"), 612.0 / 1023, 1e-6);
  EXPECT_NEAR(Input("IR Object 2 Y"), 384.0 / 767, 1e-6);

  const struct
  {
    std::array<std::array<int, 2>, 2> objects;
    const char* why;
  } rows[] = {
      {{{{700, 100}, {1023, 1023}}}, "one object"},
      {{{{300, 300}, {300, 300}}}, "two objects on one spot"},
      {kNoIr, "none"},
  };
  // The rows run on the same device without a restart, since each checks that the distance from
  // the first report survives. Two objects on one spot have a spread of zero, which cannot be
  // divided by.
  for (const auto& row : rows)
  {
    PushData(DataPayload(kFlat, row.objects));
    EXPECT_NEAR(Input("IR Distance"), expected, 1e-5) << row.why;
  }
}
