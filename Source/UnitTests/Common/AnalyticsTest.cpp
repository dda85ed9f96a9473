/*
 * Checks the report encoding against a second, separate implementation. A report with one pair for
 * each kind of value is built in C++, turned into hex and handed to a Python script as an
 * argument, and the script's printed pairs are compared with what went in. A few direct checks on
 * exact bytes and on copies follow.
 */
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Analytics.h"
#include "TestSupport/PeerProcess.h"

namespace
{
// An independent decoder of the report encoding; prints one "key=type:value" line per pair.
constexpr const char* kDecoder = R"PY(
import struct, sys
data = bytes.fromhex(sys.argv[1]); pos = 1
assert data[0] == 1
def varint():
    global pos
    value = shift = 0
    while True:
        b = data[pos]; pos += 1; value |= (b & 0x7f) << shift; shift += 7
        if not b & 0x80: return value
def value():
    global pos
    t = data[pos]; pos += 1
    if t == 0:
        n = varint(); s = data[pos:pos+n].decode(); pos += n; return 's:' + s
    if t == 1:
        b = data[pos]; pos += 1; return 'b:' + {0xff: 'true', 0: 'false'}[b]
    if t == 2: return 'u:%d' % varint()
    if t == 3:
        sign = data[pos]; pos += 1; m = varint(); return 'i:%d' % (m if sign == 0xff else -m)
    if t == 4:
        f = struct.unpack('<f', data[pos:pos+4])[0]; pos += 4; return 'f:%g' % f
    if t == 0x82:
        n = varint(); return 'a:' + ','.join(str(varint()) for _ in range(n))
    raise Exception('type %x' % t)
while pos < len(data):
    k = value(); print(k[2:] + '=' + value())
)PY";

std::string Hex(const std::string& bytes)
{
  std::string text;
  // unsigned char keeps bytes from 0x80 up from being sign-extended, so each gives exactly two
  // digits.
  for (unsigned char c : bytes)
    text += fmt::format("{:02x}", c);
  return text;
}
} // namespace

TEST(AnalyticsTest, EncodingDecodesInPython)
{
  Common::AnalyticsReportBuilder builder;
  builder.AddData("name", "velmora")
      .AddData("on", true)
      .AddData("off", false)
      .AddData("count", u32{300})
      .AddData("big", u32{0xFFFFFFFF})
      .AddData("neg", s32{-5})
      .AddData("min", s32{-2147483647 - 1})
      .AddData("zero", s32{0})
      .AddData("ratio", 1.5f)
      .AddData("list", std::vector<u32>{0, 127, 128, 16384});

  TestPeer::ScratchDir dir;
  const std::string script = dir.File("decode.py");
  {
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python opens it.
    std::ofstream(script) << kDecoder;
  }
  bool ok = false;
  const std::string out = TestPeer::Run("python3 " + script + " " + Hex(builder.Get()), &ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(out, "name=s:velmora\non=b:true\noff=b:false\ncount=u:300\nbig=u:4294967295\n"
                 "neg=i:-5\nmin=i:-2147483648\nzero=i:0\nratio=f:1.5\nlist=a:0,127,128,16384\n");

  std::string varint;
  Common::AnalyticsReportBuilder::AppendVarInt(&varint, 300);
  // 300 is 2 * 128 + 44: the low seven bits with the continue bit give 0xAC, then 2.
  EXPECT_EQ(varint, "\xAC\x02");
  EXPECT_EQ(Common::AnalyticsReportBuilder().Get(), "\x01");

  // Copies are independent.
  Common::AnalyticsReportBuilder copy(builder);
  copy.AddData("extra", true);
  // Nine bytes: type, length and five letters for the key, then type and value for the bool.
  EXPECT_EQ(copy.Get().size(), builder.Get().size() + 9);
  builder = copy;
  EXPECT_EQ(builder.Get(), copy.Get());
}
