#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileUtil.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "TestSupport/TempFolder.h"

namespace
{
struct ExpectedSymbol
{
  std::string name;
  std::string object;
  u32 size;
};

// Exposes the functions map for checking.
class CheckedSymbolDB : public PPCSymbolDB
{
public:
  const XFuncMap& Functions() const { return m_functions; }
};
} // namespace

TEST(PPCSymbolDBTest, MapFileLayouts)
{
  const struct
  {
    const char* label;
    const char* text;
    std::vector<std::pair<u32, ExpectedSymbol>> symbols;
  } cases[] = {
      {"three columns with alignment and object",
       ".text section layout\n"
       "  Starting        Virtual\n"
       "  address  Size   address\n"
       "  -----------------------\n"
       "80003100 000040 80003100  4 __start\tcrt0.o\n"
       "80003140 000020 80003140  4 helper (entry of Main)\n",
       {{0x80003100, {"__start", "crt0.o", 0x40}}, {0x80003140, {"Main::helper", "", 0x20}}}},
      {"a last column that is not eight digits keeps three columns",
       ".init section layout\n"
       "80004000 00000010 80004000 abcd init_fn\n",
       {{0x80004000, {"abcd init_fn", "", 0x10}}}},
      {"four columns",
       ".text section layout\n"
       "80005000 00000010 80005000 00000100  8 four\tfour.o\n",
       {{0x80005000, {"four", "four.o", 0x10}}}},
      {"two columns",
       ".text section layout\n"
       "80006000 two_columns\n",
       {{0x80006000, {"two_columns", "", 0}}}},
      {"entries outside RAM and before any section",
       "80001000 00000010 80001000  4 no_section\n"
       ".data section layout\n"
       "817FFFF0 00000020 817FFFF0  4 past_the_end\n"
       "81000000 00000004 81000000  4 table\tdata.o\n",
       {{0x81000000, {"table", "data.o", 4}}}},
  };

  TempFolder folder;
  for (const auto& c : cases)
  {
    const std::string path = (folder.Path() / "test.map").string();
    ASSERT_TRUE(File::WriteStringToFile(path, c.text));
    CheckedSymbolDB db;
    ASSERT_TRUE(db.LoadMap(path)) << c.label;
    EXPECT_EQ(db.GetMapName(), path);
    ASSERT_EQ(db.Functions().size(), c.symbols.size()) << c.label;
    for (const auto& [address, expected] : c.symbols)
    {
      const auto it = db.Functions().find(address);
      ASSERT_NE(it, db.Functions().end()) << c.label;
      EXPECT_EQ(it->second.name, expected.name) << c.label;
      EXPECT_EQ(it->second.object_name, expected.object) << c.label;
      EXPECT_EQ(it->second.size, expected.size) << c.label;
    }
  }
}

TEST(PPCSymbolDBTest, MissingMapLeavesDatabase)
{
  TempFolder folder;
  const std::string path = (folder.Path() / "a.map").string();
  ASSERT_TRUE(File::WriteStringToFile(path, ".text section layout\n80003100 00000010 80003100 "
                                            " 4 kept\n"));
  PPCSymbolDB db;
  ASSERT_TRUE(db.LoadMap(path));
  EXPECT_FALSE(db.LoadMap((folder.Path() / "missing.map").string()));
  EXPECT_EQ(db.FindByFunctionName("kept").size(), 1u);
  EXPECT_EQ(db.GetMapName(), path);
}
