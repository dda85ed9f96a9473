// Requests read from guest memory: the vector checks of ioctlv and the log lines of both ioctl
// kinds.

#include <vector>

#include <gtest/gtest.h>

#include "Common/Logging/LogTypes.h"
#include "KernelFixture.h"
#include "TestSupport/LogCapture.h"

namespace
{
using IOS::HLE::IOCtlRequest;
using IOS::HLE::IOCtlVRequest;

constexpr u32 kBlock = 0x10000;
constexpr u32 kVectors = 0x10100;

class RequestTest : public KernelFixture
{
protected:
  IOCtlVRequest WriteIOCtlV(const std::vector<IOCtlVRequest::IOVector>& in,
                            const std::vector<IOCtlVRequest::IOVector>& io)
  {
    WriteRequest(kBlock, IOS::HLE::IPC_CMD_IOCTLV, 3,
                 {1, static_cast<u32>(in.size()), static_cast<u32>(io.size()), kVectors});
    u32 at = kVectors;
    for (const auto* list : {&in, &io})
    {
      for (const IOCtlVRequest::IOVector& vector : *list)
      {
        Memory().Write_U32(vector.address, at);
        Memory().Write_U32(vector.size, at + 4);
        at += 8;
      }
    }
    return IOCtlVRequest(Memory(), kBlock);
  }
};
} // namespace

TEST_F(RequestTest, VectorCountsAndLookUp)
{
  struct Case
  {
    const char* what;
    std::vector<IOCtlVRequest::IOVector> in;
    std::vector<IOCtlVRequest::IOVector> io;
    std::size_t asked_in;
    std::size_t asked_io;
    bool valid;
  };
  const Case cases[] = {
      {"exact counts", {{0x2000, 4}}, {{0x3000, 8}}, 1, 1, true},
      {"one in vector too few", {{0x2000, 4}}, {{0x3000, 8}}, 2, 1, false},
      {"one io vector too many", {{0x2000, 4}}, {{0x3000, 8}}, 1, 0, false},
      {"a sized vector at address 0", {{0, 4}}, {}, 1, 0, false},
      {"a sized io vector at address 0", {}, {{0, 4}}, 0, 1, false},
      {"an empty vector at address 0", {{0, 0}}, {}, 1, 0, true},
      {"no vectors", {}, {}, 0, 0, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const IOCtlVRequest request = WriteIOCtlV(c.in, c.io);
    ASSERT_TRUE(request.is_valid);
    EXPECT_EQ(request.HasNumberOfValidVectors(c.asked_in, c.asked_io), c.valid);
    // In vectors first, then io vectors, then nothing.
    std::size_t index = 0;
    for (const auto* list : {&c.in, &c.io})
    {
      for (const IOCtlVRequest::IOVector& vector : *list)
      {
        const IOCtlVRequest::IOVector* got = request.GetVector(index++);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->address, vector.address);
        EXPECT_EQ(got->size, vector.size);
      }
    }
    EXPECT_EQ(request.GetVector(index), nullptr);
    EXPECT_EQ(request.GetVector(index + 100), nullptr);
  }
}

TEST_F(RequestTest, LogLinesFollowTheirFormats)
{
  WriteRequest(kBlock, IOS::HLE::IPC_CMD_IOCTL, 3, {0x1A, 0x2000, 4, 0x3000, 8});
  const IOCtlRequest ioctl(Memory(), kBlock);
  const IOCtlVRequest ioctlv = WriteIOCtlV({{0x2000, 2}}, {{0x3000, 8}});
  ASSERT_TRUE(ioctl.is_valid);
  ASSERT_TRUE(ioctlv.is_valid);

  LogCapture log({"IOS"});
  using Common::Log::LogLevel;
  using Common::Log::LogType;
  ioctl.Log("/dev/test/echo", LogType::IOS, LogLevel::LINFO);
  ioctl.DumpUnknown(Memory(), "/dev/test/echo");
  ioctlv.Dump(Memory(), "/dev/test/echo");
  ioctlv.DumpUnknown(Memory(), "/dev/test/echo");
  // Levels above LINFO log nothing.
  ioctl.Log("/dev/test/quiet", LogType::IOS, LogLevel::LDEBUG);
  ioctlv.Dump(Memory(), "/dev/test/quiet", LogType::IOS, LogLevel::LDEBUG);
  const std::string text = log.Take();

  EXPECT_NE(text.find("]: /dev/test/echo (fd 3) - IOCtl 0x1a (in_size=0x4, out_size=0x8)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Unknown IOCtl - /dev/test/echo (fd 3) - IOCtl 0x1a (in_size=0x4, "
                      "out_size=0x8)"),
            std::string::npos);
  EXPECT_NE(text.find("]: ===== /dev/test/echo (fd 3) - IOCtlV 0x1 (1 in, 1 io)"),
            std::string::npos);
  EXPECT_NE(text.find("Unknown IOCtlV - ===== /dev/test/echo (fd 3) - IOCtlV 0x1 (1 in, 1 io)"),
            std::string::npos);
  EXPECT_EQ(text.find("quiet"), std::string::npos);
}
