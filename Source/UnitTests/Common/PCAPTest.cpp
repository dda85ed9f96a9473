#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/IOFile.h"
#include "Common/Network/PCAP.h"
#include "TestSupport/PeerProcess.h"

// The capture is read back by a small pcap reader written in Python with struct, as a viewer
// would read it: byte order from the magic, then record after record.
TEST(PCAPTest, CaptureReadsBackInPython)
{
  TestPeer::ScratchDir dir;
  const std::string path = dir.File("capture.pcap");
  {
    Common::PCAP pcap(std::make_unique<File::IOFile>(path, "wb", File::IOFileSharing::AllowReaders),
                      Common::PCAP::kLinkTypeEthernet);
    std::vector<u8> frame(60);
    for (size_t i = 0; i < frame.size(); ++i)
      frame[i] = u8(i * 7);
    pcap.AddPacket(frame.data(), frame.size());
    const std::array<u8, 3> tiny{1, 2, 3};
    pcap.AddPacket(tiny.data(), tiny.size());
  }
  const std::string script = R"PY(
import struct, sys, time
data = open(sys.argv[1], 'rb').read()
magic, major, minor, tz, acc, snap, link = struct.unpack('<IHHiIII', data[:24])
assert magic == 0xA1B2C3D4, hex(magic)
print(major, minor, tz, acc, snap, link, len(data))
off = 24
while off < len(data):
    sec, usec, incl, orig = struct.unpack('<IIII', data[off:off+16])
    assert abs(sec - time.time()) < 600 and usec < 1000000
    payload = data[off+16:off+16+incl]
    print(incl, orig, sum(payload))
    off += 16 + incl
)PY";
  const std::string script_path = dir.File("read.py");
  {
    std::ofstream(script_path) << script;
  }
  bool ok = false;
  const std::string out = TestPeer::Run("python3 " + script_path + " " + path, &ok);
  ASSERT_TRUE(ok) << out;
  int sum = 0;
  for (int i = 0; i < 60; ++i)
    sum += u8(i * 7);
  EXPECT_EQ(out, "2 4 0 0 65535 1 " + std::to_string(24 + 76 + 19) + "\n60 60 " +
                     std::to_string(sum) + "\n3 3 6\n");
}

TEST(PCAPTest, EmptyCaptureIsTheHeaderOnly)
{
  TestPeer::ScratchDir dir;
  const std::string path = dir.File("dsp.pcap");
  {
    Common::PCAP pcap(std::make_unique<File::IOFile>(path, "wb"), Common::PCAP::kLinkTypeUser0);
  }
  File::IOFile file(path, "rb");
  ASSERT_EQ(file.GetSize(), 24u);
  std::array<u8, 24> bytes;
  ASSERT_TRUE(file.ReadBytes(bytes.data(), bytes.size()));
  const std::array<u8, 8> start{0xD4, 0xC3, 0xB2, 0xA1, 0x02, 0x00, 0x04, 0x00};
  EXPECT_TRUE(std::equal(start.begin(), start.end(), bytes.begin()));
  EXPECT_EQ(bytes[20], 147);
}
