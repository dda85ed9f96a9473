// The transfer messages read from guest-shaped requests in RAM, for the three generations of
// the guest's USB interfaces, and what they answer.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/IOS/USB/Common.h"
#include "Core/IOS/USB/USBV0.h"
#include "Core/IOS/USB/USBV4.h"
#include "Core/IOS/USB/USBV5.h"
#include "USBFixture.h"

namespace
{
using namespace IOS::HLE::USB;

// Lays out requests in emulated RAM as the guest would, builds transfer messages from them and
// compares the parsed fields or the refusal text. The V0 form spreads its fields over several
// vectors, V4 packs them into one 32-byte input buffer, and V5 uses a command block followed by
// vectors. The tests share these fixed addresses, so a request's bytes must be written before its
// message is constructed, and the next request may overwrite them. Two tests go on to the reply
// side, where a finished transfer changes guest memory.
constexpr u32 kBlock = 0x00012000;
constexpr u32 kIn = 0x00013000;
constexpr u32 kData = 0x00014000;

class TransferMessagesTest : public USBFixture
{
protected:
  // An ioctl block whose 32-byte input buffer is at kIn.
  IOS::HLE::IOCtlRequest V4Request(std::initializer_list<u8> bytes_from_20, u32 data_address,
                                   u32 in_size = kV4InputSize)
  {
    // Clears the block and the input buffer so that no field of an earlier request shows through.
    for (u32 i = 0; i < 0x20; i += 4)
    {
      Memory().Write_U32(0, kIn + i);
      Memory().Write_U32(0, kBlock + i);
    }
    Memory().Write_U32(IOS::HLE::IPC_CMD_IOCTL, kBlock);
    Memory().Write_U32(kIn, kBlock + 0x10);
    // in_size changes only the size the block declares; the same 32 bytes are written regardless,
    // which lets a test claim a short buffer.
    Memory().Write_U32(in_size, kBlock + 0x14);
    // At most 8 bytes fit here, since the data address written next occupies offsets 28 to 31.
    WriteBytes(kIn + 20, bytes_from_20);
    Memory().Write_U32(data_address, kIn + 28);
    return IOS::HLE::IOCtlRequest(Memory(), kBlock);
  }
};

TEST_F(TransferMessagesTest, V0FieldsAreReadFromTheirVectors)
{
  // Request type, request, then value, index and length little-endian.
  WriteBytes(kIn, {0xA1, 0x01, 0x34, 0x12, 0x78, 0x56, 0x40, 0x00});
  // The 8 setup bytes are split into five input vectors, and the data buffer is the first io
  // vector.
  const auto ctrl_request = WriteIoctlV(
      kBlock, {{kIn, 1}, {kIn + 1, 1}, {kIn + 2, 2}, {kIn + 4, 2}, {kIn + 6, 2}}, {{kData, 64}});
  const V0CtrlMessage ctrl(Kernel(), ctrl_request);
  EXPECT_TRUE(ctrl.IsValid()) << ctrl.GetRefusal();
  EXPECT_EQ(ctrl.request_type, 0xA1);
  EXPECT_EQ(ctrl.request, 0x01);
  EXPECT_EQ(ctrl.value, 0x1234);
  EXPECT_EQ(ctrl.index, 0x5678);
  EXPECT_EQ(ctrl.length, 64);
  EXPECT_EQ(ctrl.data_address, kData);

  // The long bulk form reads a 32-bit length.
  WriteBytes(kIn + 0x10, {0x82, 0x00, 0x00, 0x01, 0x00});
  // Unlike the control fields, the length is big-endian: 00 00 01 00 is 256.
  const auto bulk_request = WriteIoctlV(kBlock, {{kIn + 0x10, 1}, {kIn + 0x11, 4}}, {{kData, 256}});
  const V0BulkMessage bulk(Kernel(), bulk_request, true);
  EXPECT_TRUE(bulk.IsValid()) << bulk.GetRefusal();
  EXPECT_EQ(bulk.endpoint, 0x82);
  EXPECT_EQ(bulk.length, 256u);
  // The short form reads 16 bits: 0x0000.
  const V0BulkMessage short_bulk(Kernel(), bulk_request);
  EXPECT_EQ(short_bulk.length, 0u);

  // Isochronous: endpoint, length, packet count; sizes in io[0], data in io[1].
  WriteBytes(kIn + 0x20, {0x83, 0x00, 0x30, 0x02});
  Memory().Write_U16(0x10, kData);
  Memory().Write_U16(0x20, kData + 2);
  // The two sizes take 4 bytes in io[0], and 0x10 + 0x20 fills the 0x30 bytes of io[1] exactly.
  const auto iso_request = WriteIoctlV(kBlock, {{kIn + 0x20, 1}, {kIn + 0x21, 2}, {kIn + 0x23, 1}},
                                       {{kData, 4}, {kData + 0x100, 0x30}});
  const V0IsoMessage iso(Kernel(), iso_request);
  EXPECT_TRUE(iso.IsValid()) << iso.GetRefusal();
  EXPECT_EQ(iso.endpoint, 0x83);
  EXPECT_EQ(iso.length, 0x30u);
  EXPECT_EQ(iso.packet_sizes, (std::vector<u16>{0x10, 0x20}));
  EXPECT_EQ(iso.data_address, kData + 0x100);
}

TEST_F(TransferMessagesTest, V4FieldsAreReadFromTheInputBuffer)
{
  // The bytes land at offsets 20 to 27: the first four end in the endpoint and the last four hold
  // the length.
  const V4IntrMessage intr(Kernel(), V4Request({0, 0, 0, 0x81, 0, 0, 0, 8}, kData));
  EXPECT_TRUE(intr.IsValid()) << intr.GetRefusal();
  EXPECT_EQ(intr.endpoint, 0x81);
  EXPECT_EQ(intr.length, 8u);
  EXPECT_EQ(intr.data_address, kData);

  // Same field order as a USB setup packet, but big-endian: 02 00 is 0x0200, where the V0 form
  // would read 0x0002.
  const V4CtrlMessage ctrl(Kernel(),
                           V4Request({0x21, 0x09, 0x02, 0x00, 0x00, 0x01, 0x00, 0x08}, kData));
  EXPECT_EQ(ctrl.request_type, 0x21);
  EXPECT_EQ(ctrl.request, 0x09);
  EXPECT_EQ(ctrl.value, 0x0200);
  EXPECT_EQ(ctrl.index, 0x0001);
  EXPECT_EQ(ctrl.length, 8);

  // The guest supplies just the string's index. The message fills in the rest of a GET_DESCRIPTOR
  // request: type 3 above index 2 gives 0x0302, and 0x0409 is the language id for US English.
  const V4StringDescriptorMessage string(Kernel(), V4Request({2}, kData));
  EXPECT_EQ(string.request_type, 0x80);
  EXPECT_EQ(string.request, 6);
  EXPECT_EQ(string.value, 0x0302);
  EXPECT_EQ(string.index, 0x0409);
  EXPECT_EQ(string.length, 255);
  // The device's text reaches the guest printable.
  WriteBytes(kData, {0x41, 0x62, 0x01, 0x63, 0x00, 0x07});
  // Only the 4 transferred bytes are rewritten: 0x01 becomes a question mark (0x3F), while the
  // 0x07 at index 5 lies past them and stays.
  string.OnTransferComplete(4);
  EXPECT_EQ(NextReply(kBlock), 4);
  EXPECT_EQ(ReadBytes(kData, 6), (std::vector<u8>{0x41, 0x62, 0x3F, 0x63, 0x00, 0x07}));
}

TEST_F(TransferMessagesTest, V5FieldsAreReadFromTheCommandBlock)
{
  for (u32 i = 0; i < 0x20; i += 4)
    Memory().Write_U32(0, kIn + i);
  // One block serves the four message kinds. From offset 8 come the setup fields, then the
  // interrupt endpoint at 14, the packet count at 16, the isochronous endpoint at 17 and the bulk
  // endpoint at 18.
  WriteBytes(kIn + 8, {0xC0, 0x05, 0x12, 0x34, 0x56, 0x78, 0x81, 0x00, 0x03, 0x85, 0x02});
  Memory().Write_U16(0x10, kData);
  Memory().Write_U16(0x08, kData + 2);
  Memory().Write_U16(0x08, kData + 4);
  const auto request = WriteIoctlV(kBlock, {{kIn, 0x20}, {kData, 6}}, {{kData + 0x100, 0x20}});
  const V5CtrlMessage ctrl(Kernel(), request);
  EXPECT_EQ(ctrl.request_type, 0xC0);
  EXPECT_EQ(ctrl.value, 0x1234);
  EXPECT_EQ(ctrl.index, 0x5678);
  // The length is the size of the request's second vector, which here is the 6-byte array of
  // packet sizes.
  EXPECT_EQ(ctrl.length, 6);
  EXPECT_EQ(V5IntrMessage(Kernel(), request).endpoint, 0x81);
  EXPECT_EQ(V5BulkMessage(Kernel(), request).endpoint, 0x02);
  const V5IsoMessage iso(Kernel(), request);
  EXPECT_TRUE(iso.IsValid()) << iso.GetRefusal();
  EXPECT_EQ(iso.endpoint, 0x85);
  EXPECT_EQ(iso.length, 0x20u);
  EXPECT_EQ(iso.packet_sizes, (std::vector<u16>{0x10, 0x08, 0x08}));
}

TEST_F(TransferMessagesTest, SpreadOverPacketsFillsPacketsInOrder)
{
  struct Case
  {
    std::vector<u16> sizes;
    u16 total;
    std::vector<u16> written;
    u16 left;
  };
  for (const Case& c :
       {Case{{40, 40, 40}, 100, {40, 40, 20}, 0}, Case{{10, 10}, 100, {10, 10}, 80}})
  {
    // The length is 0x78, or 120 bytes: exactly three packets of 40. The second case's packets
    // cover just 20 of them and are still valid, since V0 packets may need less than the buffer
    // holds.
    WriteBytes(kIn, {0x81, 0x00, 0x78, static_cast<u8>(c.sizes.size())});
    for (u32 i = 0; i < c.sizes.size(); ++i)
      Memory().Write_U16(c.sizes[i], kData + 2 * i);
    const auto request = WriteIoctlV(kBlock, {{kIn, 1}, {kIn + 1, 2}, {kIn + 3, 1}},
                                     {{kData, 6}, {kData + 0x100, 0x78}});
    const V0IsoMessage iso(Kernel(), request);
    ASSERT_TRUE(iso.IsValid()) << iso.GetRefusal();
    // 100 bytes over three packets of 40 give 40, 40 and 20 with nothing left; over two of 10 they
    // fill both and leave 80. The filled sizes replace the requested ones in the guest's array.
    EXPECT_EQ(iso.SpreadOverPackets(c.total), c.left);
    for (u32 i = 0; i < c.written.size(); ++i)
      EXPECT_EQ(Memory().Read_U16(kData + 2 * i), c.written[i]);
  }
}

TEST_F(TransferMessagesTest, MalformedRequestsAreRefused)
{
  struct Case
  {
    const char* what;
    // Building is put off until the row runs, because the rows write to the same addresses and
    // would otherwise overwrite one another's requests.
    std::function<std::unique_ptr<TransferCommand>()> make;
    const char* refusal;
  };
  const auto v0_ctrl = [this](u16 length, u32 io_size, u32 data)
  {
    WriteBytes(kIn, {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, static_cast<u8>(length),
                     static_cast<u8>(length >> 8)});
    return std::make_unique<V0CtrlMessage>(
        Kernel(),
        WriteIoctlV(kBlock, {{kIn, 1}, {kIn + 1, 1}, {kIn + 2, 2}, {kIn + 4, 2}, {kIn + 6, 2}},
                    {{data, io_size}}));
  };
  const auto v0_iso = [this](u16 length, u8 packets, u32 sizes_capacity)
  {
    // Sizes of 0xFFFF make four packets need 262140 bytes, far beyond the 0x100 given, while their
    // 8-byte array still fits. The fill also covers the 255 sizes of the other row.
    WriteBytes(kIn, {0x81, static_cast<u8>(length >> 8), static_cast<u8>(length), packets});
    for (u32 i = 0; i < 0x200; i += 2)
      Memory().Write_U16(0xFFFF, kData + i);
    return std::make_unique<V0IsoMessage>(
        Kernel(), WriteIoctlV(kBlock, {{kIn, 1}, {kIn + 1, 2}, {kIn + 3, 1}},
                              {{kData, sizes_capacity}, {kData + 0x1000, length}}));
  };
  const Case cases[] = {
      {"V0 length past its buffer", [&] { return v0_ctrl(0x40, 0x20, kData); }, "io[0] holds"},
      {"V0 data at address 0", [&] { return v0_ctrl(0x40, 0x40, 0); }, "invalid data address 0"},
      {"V0 missing vectors",
       [this] {
         // Only the endpoint vector is present, and the refusal names the length vector as the
         // first one absent.
         return std::make_unique<V0IntrMessage>(Kernel(), WriteIoctlV(kBlock, {{kIn, 1}}, {}));
       },
       "in[1] is missing"},
      {"V0 packets past the data", [&] { return v0_iso(0x100, 4, 8); }, "the packets need"},
      {"V0 packet sizes past their array", [&] { return v0_iso(0x100, 255, 8); },
       "255 packet sizes do not fit"},
      {"V4 short input",
       [this] { return std::make_unique<V4IntrMessage>(Kernel(), V4Request({}, kData, 16)); },
       "the input buffer holds 0x10 bytes"},
      {"V4 data outside RAM",
       [this]
       {
         // The length is 0x2000, so the buffer would end at 0x01801000, beyond main memory's end
         // at 0x01800000, although it starts inside.
         return std::make_unique<V4IntrMessage>(
             Kernel(), V4Request({0, 0, 0, 0x81, 0, 0, 0x20, 0}, 0x017FF000));
       },
       "lie outside guest memory"},
      {"V5 short command block",
       [this]
       {
         return std::make_unique<V5BulkMessage>(Kernel(),
                                                WriteIoctlV(kBlock, {{kIn, 8}}, {{kData, 8}}));
       },
       "the command block holds 0x8 bytes"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<TransferCommand> message = c.make();
    // Construction succeeds even for a malformed request, so whoever uses a message has to ask
    // IsValid first; the reason is kept as text.
    EXPECT_FALSE(message->IsValid());
    EXPECT_NE(message->GetRefusal().find(c.refusal), std::string::npos) << message->GetRefusal();
  }
  // Refusals stay in the message and raise no alert.
  EXPECT_TRUE(m_alerts.texts().empty());
}
} // namespace
