/*
 * Tests the symbol database through a derived class that fills the inherited containers by hand.
 * Add enters a symbol in the function map and its indexes under the lock; the tests then check
 * name lookup, numbering and clearing through the public methods.
 */
#include "Common/Debug/SymbolDB.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace
{
// The derived database fills the containers; this one does so directly.
class TestSymbolDB : public Common::SymbolDB
{
public:
  Common::Symbol& Add(u32 address, const std::string& name, u32 checksum = 0)
  {
    std::lock_guard lock(m_mutex);
    Common::Symbol& symbol = m_functions[address];
    symbol.Rename(name);
    symbol.address = address;
    // The indexes hold pointers into m_functions, so its elements must stay in place as more are
    // added.
    m_name_index[symbol.name].push_back(&symbol);
    // A checksum of 0 means none and is not indexed.
    if (checksum)
      m_checksum_index[checksum].push_back(&symbol);
    return symbol;
  }

  // The subscript alone creates an empty entry.
  void AddChecksumOnly(u32 checksum) { m_checksum_index[checksum]; }
  size_t ChecksumEntries() const { return m_checksum_index.size(); }
  void SetMapName(const std::string& name) { m_map_name = name; }
  const std::string& MapName() const { return m_map_name; }

  // What the map-file loader does: base operations while already holding the lock.
  bool RenumberAndClearWhileLocked()
  {
    // The base methods below may lock the same mutex again on this thread, which only a recursive
    // mutex allows.
    std::lock_guard lock(m_mutex);
    NumberInAddressOrderLocked();
    NumberInAddressOrder();
    // Clear runs only if symbols are present, so true can also mean there were none.
    return HasNoSymbols() || Clear();
  }
};

TEST(SymbolDB, StripFunctionName)
{
  // The name ends at the first blank or opening parenthesis, which is why "static void Foo(int)"
  // gives just "static".
  const std::pair<const char*, const char*> cases[] = {
      {"Foo::Bar(int, char)", "Foo::Bar"},
      {"static void Foo(int)", "static"},
      {"Plain", "Plain"},
      {"", ""},
      {"(anonymous)", ""},
      {"operator new(unsigned long)", "operator"},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(Common::StripFunctionName(name), expected) << name;

  Common::Symbol symbol;
  symbol.Rename("Main(void)");
  EXPECT_EQ(symbol.name, "Main(void)");
  EXPECT_EQ(symbol.function_name, "Main");
}

TEST(SymbolDB, ClearReportsWhetherThereWasAnythingToClear)
{
  TestSymbolDB db;
  db.SetMapName("game.map");
  db.AddChecksumOnly(0x1234);
  EXPECT_TRUE(db.HasNoSymbols());
  // A checksum entry alone is no symbol: Clear reports false and leaves it, yet still empties the
  // map name.
  EXPECT_FALSE(db.Clear());
  EXPECT_EQ(db.MapName(), "");
  EXPECT_EQ(db.ChecksumEntries(), 1u);

  db.Add(0x80003100, "main", 0x55);
  db.SetMapName("game.map");
  EXPECT_FALSE(db.HasNoSymbols());
  EXPECT_TRUE(db.Clear());
  EXPECT_TRUE(db.HasNoSymbols());
  EXPECT_EQ(db.MapName(), "");
  EXPECT_EQ(db.ChecksumEntries(), 0u);
  EXPECT_FALSE(db.Clear());
}

TEST(SymbolDB, FindByFunctionNameMatchesTheStrippedNameInAddressOrder)
{
  TestSymbolDB db;
  db.Add(0x80005000, "Foo(int)");
  db.Add(0x80004000, "Foo(char)");
  db.Add(0x80006000, "foo(int)");
  db.Add(0x80007000, "FooBar");
  const auto found = db.FindByFunctionName("Foo");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->address, 0x80004000u);
  EXPECT_EQ(found[1]->address, 0x80005000u);
  EXPECT_TRUE(db.FindByFunctionName("Foo(int)").empty());
  EXPECT_EQ(db.LookupAddress(0x80004000), nullptr);
}

TEST(SymbolDB, NumbersSymbolsInAddressOrderUnderTheRecursiveLock)
{
  TestSymbolDB db;
  Common::Symbol& c = db.Add(0x80009000, "c");
  Common::Symbol& a = db.Add(0x80001000, "a");
  Common::Symbol& b = db.Add(0x80002000, "b");
  // Equal, impossible numbers first, so the order seen below must come from the renumbering.
  a.index = b.index = c.index = -1;
  db.NumberInAddressOrder();
  EXPECT_EQ(a.index, 0);
  EXPECT_EQ(b.index, 1);
  EXPECT_EQ(c.index, 2);
  EXPECT_TRUE(db.RenumberAndClearWhileLocked());
  EXPECT_TRUE(db.HasNoSymbols());
}
} // namespace
