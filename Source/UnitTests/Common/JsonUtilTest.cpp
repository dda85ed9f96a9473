/*
 * Feeds JsonFromFile missing, malformed and valid files, then reads typed members from the parsed
 * object. The value and error variables are reused across calls, so each check also shows what a
 * call does to earlier contents.
 */
#include <gtest/gtest.h>

#include <string>

#include "Common/Formats/JsonUtil.h"
#include "TestSupport/PeerProcess.h"

namespace
{
std::string WriteText(const TestPeer::ScratchDir& dir, const std::string& name,
                      const std::string& text)
{
  return dir.Write(name, std::span(reinterpret_cast<const u8*>(text.data()), text.size()));
}
} // namespace

TEST(JsonUtilTest, JsonFromFile)
{
  TestPeer::ScratchDir dir;
  picojson::value value;
  std::string error = "untouched";
  EXPECT_FALSE(Common::JsonFromFile(dir.File("missing.json"), &value, &error));
  // A missing file leaves the error text alone, while a parse failure fills it; callers can tell
  // the two apart by presetting it.
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(value.is<picojson::null>());

  EXPECT_FALSE(Common::JsonFromFile(WriteText(dir, "bad.json", "{\"a\": [1, }"), &value, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_NE(error, "untouched");

  // The parser throws on a number beyond a double's range: a parse error, not a crash.
  EXPECT_FALSE(
      Common::JsonFromFile(WriteText(dir, "huge.json", R"({"a": 1e999})"), &value, &error));
  EXPECT_FALSE(error.empty());

  ASSERT_TRUE(Common::JsonFromFile(
      WriteText(dir, "good.json", R"({"name": "Velmora", "count": 3, "list": ["x"]})"), &value,
      &error));
  // Success clears the message left by the previous failure.
  EXPECT_TRUE(error.empty());
  ASSERT_TRUE(value.is<picojson::object>());

  const picojson::object& obj = value.get<picojson::object>();
  EXPECT_EQ(Common::ReadStringFromJson(obj, "name"), "Velmora");
  // Numbers and lists are not converted to text; they give nullopt just like an absent key.
  EXPECT_EQ(Common::ReadStringFromJson(obj, "count"), std::nullopt);
  EXPECT_EQ(Common::ReadStringFromJson(obj, "list"), std::nullopt);
  EXPECT_EQ(Common::ReadStringFromJson(obj, "absent"), std::nullopt);
}
