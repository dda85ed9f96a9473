#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Common/Debug/PatchList.h"

namespace
{
using Common::PatchList;

// A byte-addressed guest memory that keeps what each enabled patch covered, by address.
class MemoryPatches final : public PatchList
{
public:
  void Reapply(const Core::CPUThreadGuard&, size_t index) override
  {
    calls.push_back("reapply " + std::to_string(index));
  }
  void Apply(const Core::CPUThreadGuard&, size_t index) override
  {
    calls.push_back("apply " + std::to_string(index));
    const Entry& entry = m_entries[index];
    std::vector<u8>& saved = m_saved[entry.address];
    if (entry.state == State::Enabled)
    {
      saved.clear();
      for (size_t i = 0; i < entry.bytes.size(); ++i)
      {
        saved.push_back(memory[u32(entry.address + i)]);
        memory[u32(entry.address + i)] = entry.bytes[i];
      }
    }
    else
    {
      for (size_t i = 0; i < saved.size(); ++i)
        memory[u32(entry.address + i)] = saved[i];
    }
  }
  void Forget(size_t index) override
  {
    calls.push_back("forget " + std::to_string(index));
    m_saved.erase(m_entries[index].address);
  }

  void DisableAt(size_t index) { m_entries[index].state = State::Disabled; }

  std::map<u32, u8> memory;
  std::vector<std::string> calls;

private:
  std::map<u32, std::vector<u8>> m_saved;
};

// The list only passes the guard on to the hooks, which never look at it.
const Core::CPUThreadGuard& Guard()
{
  static char storage;
  return *reinterpret_cast<const Core::CPUThreadGuard*>(&storage);
}
} // namespace

TEST(PatchListTest, ValueEntriesAreBigEndianAndStack)
{
  MemoryPatches patches;
  patches.memory = {{0x100, 0xaa}, {0x101, 0xbb}, {0x102, 0xcc}, {0x103, 0xdd}};
  patches.AddValue(Guard(), 0x100, 0x11223344);
  patches.AddValueEachFrame(Guard(), 0x100, 0x55667788);
  ASSERT_EQ(patches.GetEntries().size(), 2u);
  EXPECT_EQ(patches.GetEntries()[0].bytes, (std::vector<u8>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(patches.GetEntries()[0].kind, PatchList::Kind::Once);
  EXPECT_EQ(patches.GetEntries()[1].kind, PatchList::Kind::EachFrame);
  EXPECT_EQ(patches.memory[0x100], 0x55);

  // The byte form replaces the first entry at the address, restoring memory first.
  patches.calls.clear();
  patches.AddBytes(Guard(), 0x100, {0x99});
  EXPECT_EQ(patches.calls, (std::vector<std::string>{"apply 0", "forget 0", "apply 1"}));
  ASSERT_EQ(patches.GetEntries().size(), 2u);
  EXPECT_EQ(patches.GetEntries()[0].bytes, (std::vector<u8>{0x55, 0x66, 0x77, 0x88}));
  EXPECT_EQ(patches.GetEntries()[1].bytes, (std::vector<u8>{0x99}));
  EXPECT_EQ(patches.GetEntries()[1].state, PatchList::State::Enabled);

  patches.calls.clear();
  patches.EraseAll(Guard());
  EXPECT_TRUE(patches.GetEntries().empty());
  EXPECT_EQ(patches.calls,
            (std::vector<std::string>{"apply 0", "forget 0", "apply 1", "forget 1"}));
}

TEST(PatchListTest, DisabledEntriesAreForgottenWithoutApply)
{
  MemoryPatches patches;
  patches.memory = {{0x10, 0xa0}, {0x11, 0xa1}, {0x20, 0xb0}, {0x30, 0xc0}};
  const auto original = patches.memory;
  patches.AddBytesEachFrame(Guard(), 0x10, {1, 2});
  patches.AddBytes(Guard(), 0x20, {3});
  patches.AddBytes(Guard(), 0x30, {4});
  EXPECT_EQ(patches.GetEntries()[0].kind, PatchList::Kind::EachFrame);
  patches.DisableAt(1);

  patches.calls.clear();
  patches.Erase(Guard(), 1);
  EXPECT_EQ(patches.calls, (std::vector<std::string>{"forget 1"}));
  EXPECT_EQ(patches.memory[0x20], 3); // a disabled entry is not restored here
  ASSERT_EQ(patches.GetEntries().size(), 2u);
  EXPECT_EQ(patches.GetEntries()[1].address, 0x30u);

  patches.DisableAt(0);
  patches.calls.clear();
  patches.EraseAll(Guard());
  EXPECT_EQ(patches.calls, (std::vector<std::string>{"forget 0", "apply 1", "forget 1"}));
  EXPECT_TRUE(patches.GetEntries().empty());
  EXPECT_EQ(patches.memory[0x30], original.at(0x30));

  // An index past the end changes nothing.
  patches.calls.clear();
  patches.Erase(Guard(), 5);
  EXPECT_TRUE(patches.calls.empty());
}
