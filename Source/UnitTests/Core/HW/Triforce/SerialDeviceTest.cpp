/*
 * Drives a minimal serial device through the TestSerial::Poll helper to pin down its two byte
 * queues. Received bytes wait until Update has a full frame, and replies wait in the send queue
 * until a poll takes them. The savestate tests check that both queues survive a save and that a
 * shortened state is rejected.
 */
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Core/HW/Triforce/SerialDevice.h"
#include "TestSupport/HW/SerialPortDriver.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using TestSerial::Bytes;

// Echoes each complete three-byte frame back reversed; a partial frame waits.
class FrameEcho final : public Triforce::SerialDevice
{
public:
  void Update() override
  {
    // One call answers at most one frame, so six waiting bytes need two calls.
    if (m_receive_buffer.size() < 3)
      return;
    // The reply copies the bytes before they are consumed.
    QueueSendBytes(Bytes{m_receive_buffer[2], m_receive_buffer[1], m_receive_buffer[0]});
    ConsumeReceivedBytes(3);
  }

  using SerialDevice::AppendSendQueue;
  using SerialDevice::QueueSendBytes;
  Bytes Queue() const { return Bytes(m_send_queue.begin(), m_send_queue.end()); }
};

TEST(SerialDeviceTest, QueuedBytesLeaveThirtyOneAPollInOrder)
{
  FrameEcho device;
  Bytes forty(40);
  std::iota(forty.begin(), forty.end(), u8{0});
  device.QueueSendBytes(forty);

  const Bytes first = TestSerial::Poll(device);
  const Bytes second = TestSerial::Poll(device);
  // The first poll takes 0 to 30, the second the remaining nine, 31 to 39.
  EXPECT_EQ(first, Bytes(forty.begin(), forty.begin() + 31));
  EXPECT_EQ(second, Bytes(forty.begin() + 31, forty.end()));
  EXPECT_TRUE(TestSerial::Poll(device).empty());
}

TEST(SerialDeviceTest, AppendSendQueueMovesTheWholeQueueEitherWay)
{
  struct Case
  {
    Bytes destination;
    Bytes source;
  };
  // Covers an empty queue on each side, and a source both longer and shorter than the destination.
  for (const Case& c :
       {Case{{1, 2, 3}, {}}, Case{{}, {4, 5}}, Case{{1}, {2, 3, 4}}, Case{{1, 2, 3}, {4}}})
  {
    FrameEcho destination;
    FrameEcho source;
    destination.QueueSendBytes(c.destination);
    source.QueueSendBytes(c.source);
    destination.AppendSendQueue(source);

    Bytes expected = c.destination;
    expected.insert(expected.end(), c.source.begin(), c.source.end());
    EXPECT_EQ(destination.Queue(), expected);
    EXPECT_TRUE(source.Queue().empty());
  }
}

TEST(SerialDeviceTest, SavestateInTheMiddleOfAFrameCompletesOnTheNextPoll)
{
  FrameEcho device;
  device.QueueSendBytes(Bytes{9, 8});
  EXPECT_TRUE(TestSerial::Poll(device, Bytes{1, 2}).size() == 2);
  // Now both queues hold data: 7 to send, and 1, 2 of an unfinished frame.
  device.QueueSendBytes(Bytes{7});

  std::vector<u8> state = SaveToBuffer([&](PointerWrap& p) { device.DoState(p); });
  FrameEcho loaded;
  ASSERT_TRUE(LoadFromBuffer(state, [&](PointerWrap& p) { loaded.DoState(p); }));

  EXPECT_EQ(TestSerial::Poll(loaded, Bytes{3}), (Bytes{7, 3, 2, 1}));
  // Saving must not have disturbed the original device.
  EXPECT_EQ(TestSerial::Poll(device, Bytes{3}), (Bytes{7, 3, 2, 1}));
}

TEST(SerialDeviceTest, TruncatedSavestateFailsTheLoad)
{
  FrameEcho device;
  device.PushReceivedBytes(Bytes{1, 2});
  std::vector<u8> state = SaveToBuffer([&](PointerWrap& p) { device.DoState(p); });
  // Keeps the erase below within the buffer.
  ASSERT_GT(state.size(), 3u);
  state.erase(state.end() - 3, state.end());
  FrameEcho loaded;
  EXPECT_FALSE(LoadFromBuffer(state, [&](PointerWrap& p) { loaded.DoState(p); }));
}
} // namespace
