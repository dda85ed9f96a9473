/*
 * Drives an emulated 16-Mbit memory card in slot A and checks its replies, timing, transfers, file
 * and failure handling. The fixture writes a patterned image to a scratch file, inserts a card
 * over it and keeps the same bytes as the expected answers. Tests talk to the card device
 * directly: select, command bytes, replies, deselect, then emulated time moved on where work takes
 * time. One test runs a guest program through the channel instead, and the last lets child
 * processes die of a card fault. The channel owns the card, so the borrowed pointer must be
 * dropped before the card is replaced.
 */
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/FileSystem/IOFile.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/HW/EXI/EXI.h"
#include "Core/HW/EXI/EXI_Channel.h"
#include "Core/HW/EXI/EXI_Device.h"
#include "Core/HW/EXI/EXI_DeviceMemoryCard.h"
#include "Core/HW/GCMemcard/GCMemcard.h"
#include "Core/HW/Memmap.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
using ExpansionInterface::CEXIChannel;
using ExpansionInterface::EXIDeviceKind;
using ExpansionInterface::IEXIDevice;
using ExpansionInterface::Slot;

constexpr u32 kStatus = 0x0C006800;
constexpr u32 kGuestBuffer = 0x00100000;

// A 16-Mbit card in slot A whose file holds a pattern that differs in every byte of a page.
class EXIMemoryCardTest : public BlockFixture
{
protected:
  void SetUp() override
  {
    BlockFixture::SetUp();
    Config::SetCurrent(Config::MAIN_MEMCARD_A_PATH, m_scratch.File("card.raw"));
    // The file name depends on the region and size as well as on the setting just made, and the
    // image has to lie there before the card is inserted.
    m_path =
        Config::GetMemcardPath(0, Config::ToGameCubeRegion(SConfig::GetInstance().m_region), 16);
    m_image.resize(16 * Memcard::MBIT_SIZE);
    // Mixing in the page number (i >> 9) makes equal offsets in neighbouring pages differ, so a
    // wrongly wrapped address shows: byte 0x1FE is 0xFE, byte 0x3FE is 0xFE ^ 0x01 = 0xFF.
    for (std::size_t i = 0; i < m_image.size(); ++i)
      m_image[i] = static_cast<u8>(i ^ (i >> 9) ^ (i >> 17));
    m_scratch.Write(m_path.substr(m_scratch.Path().string().size() + 1), m_image);
    InsertCard();
  }
  void TearDown() override
  {
    m_card = nullptr;
    BlockFixture::TearDown();
  }

  void InsertCard()
  {
    ExpansionInterface::CardFormatInfo info{};
    Common::PutBE16(info.size_mbits.data(), 16);
    auto card = std::make_unique<ExpansionInterface::CEXIMemoryCard>(m_system, 0, false, info);
    m_card = card.get();
    m_system.GetExpansionInterface().GetChannel(0)->AddDevice(std::move(card), 0, false);
  }

  // Selects the card, sends the bytes and returns the replies of `replies` further bytes.
  std::vector<u8> Command(const std::vector<u8>& bytes, std::size_t replies)
  {
    // The card stays selected on return, so a caller can follow the command with a DMA; Deselect
    // has to come before the next command.
    m_card->SetCS(1);
    // A one-byte immediate transfer uses the top byte of the word, hence the shifts by 24 both
    // ways.
    for (const u8 byte : bytes)
      m_card->ImmWrite(u32{byte} << 24, 1);
    std::vector<u8> result;
    for (std::size_t i = 0; i < replies; ++i)
      result.push_back(static_cast<u8>(m_card->ImmRead(1) >> 24));
    return result;
  }
  void Deselect() { m_card->SetCS(0); }

  bool TransferComplete() { return (Read<u32>(kStatus) & CEXIChannel::kTcInt) != 0; }

  TestPeer::ScratchDir m_scratch;
  std::string m_path;
  std::vector<u8> m_image;
  IEXIDevice* m_card = nullptr;
};
} // namespace

TEST_F(EXIMemoryCardTest, RepliesFollowTheCommandTables)
{
  EXPECT_TRUE(m_card->IsPresent());
  EXPECT_EQ(Command({0x83}, 2), (std::vector<u8>{0xC1, 0xC1}));
  EXPECT_EQ(Command({0x85}, 5), (std::vector<u8>{0xC2, 0xC2, 0x21, 0xC2, 0x21}));
  EXPECT_EQ(Command({0x00}, 5), (std::vector<u8>{0x80, 0x00, 0x00, 0x00, 0x10}));

  // A read near a page end wraps to the start of the same page.
  m_card->SetCS(1);
  // The address is 0x01 << 9 | 0x03 << 7 | 0x7E = 0x3FE, two bytes before the end of the page at
  // 0x200.
  for (const u8 byte : {0x52, 0x00, 0x01, 0x03, 0x7E})
    m_card->ImmWrite(u32{byte} << 24, 1);
  // i counts bytes since the select. The four after the command repeat the first data byte without
  // moving the address, which is why a single reply from Command is enough to read one byte
  // elsewhere.
  for (int i = 5; i < 9; ++i)
    EXPECT_EQ(m_card->ImmRead(1) >> 24, m_image[0x3FE]);
  std::vector<u8> wrapped;
  for (int i = 9; i < 13; ++i)
    wrapped.push_back(static_cast<u8>(m_card->ImmRead(1) >> 24));
  EXPECT_EQ(wrapped,
            (std::vector<u8>{m_image[0x3FE], m_image[0x3FF], m_image[0x200], m_image[0x201]}));
  Deselect();
}

TEST_F(EXIMemoryCardTest, ReadAddressesWrapAtTheCardSize)
{
  // The first address byte counts steps of 128 KiB. The first case gives 0x1E0000 + 0x1FE00 +
  // 0x180 + 0x70 = 0x1FFFF0, near the card's end; the second gives 0x200010, which lies past 2 MiB
  // and comes back to 0x10.
  const std::pair<std::vector<u8>, u32> cases[] = {
      {{0x52, 0x0F, 0xFF, 0x03, 0x70}, 0x1FFFF0},
      {{0x52, 0x10, 0x00, 0x00, 0x10}, 0x000010},
      {{0x52, 0x00, 0x01, 0x02, 0x05}, 0x305},
  };
  for (const auto& [bytes, address] : cases)
  {
    EXPECT_EQ(Command(bytes, 1), std::vector<u8>{m_image[address]}) << address;
    Deselect();
  }
}

TEST_F(EXIMemoryCardTest, EraseCompletesAfterItsDelayUnderTheInterruptSwitch)
{
  // One address byte is not an erase.
  Command({0xF1, 0x00}, 0);
  Deselect();
  // Twice the erase delay passes, so an erase started by this short command would have ended and
  // left 0x41 in the status.
  AdvanceTicks(10000);
  EXPECT_EQ(Command({0x83}, 1), std::vector<u8>{0xC1});
  Deselect();

  Command({0xF1, 0x00, 0x30}, 0);
  Deselect();
  // Starting an erase drops bit 0 of the status (0xC1 to 0xC0); its end sets bit 0 again and
  // clears bit 7, giving 0x41.
  EXPECT_EQ(Command({0x83}, 1), std::vector<u8>{0xC0}) << "busy";
  Deselect();
  AdvanceTicks(5000);
  EXPECT_FALSE(m_card->IsInterruptSet()) << "the switch is off";
  EXPECT_EQ(Command({0x83}, 1), std::vector<u8>{0x41}) << "ready, not busy";
  Deselect();

  // The finished erase is still pending, so turning the switch on raises the interrupt without a
  // new erase.
  Command({0x81, 0x01}, 0);
  Deselect();
  EXPECT_TRUE(m_card->IsInterruptSet());
  // This drops the pending interrupt but leaves the switch on, which the second erase below relies
  // on.
  Command({0x89}, 0);
  Deselect();
  EXPECT_FALSE(m_card->IsInterruptSet());

  Command({0xF1, 0x00, 0x10}, 0);
  Deselect();
  AdvanceTicks(4999);
  EXPECT_FALSE(m_card->IsInterruptSet());
  AdvanceTicks(1);
  EXPECT_TRUE(m_card->IsInterruptSet());

  // The erased block reads as 0xFF; its neighbours keep their bytes.
  EXPECT_EQ(Command({0x52, 0x00, 0x10, 0x00, 0x00}, 1), std::vector<u8>{0xFF});
  Deselect();
  // Address 0x4000 lies between the erased blocks at 0x2000 and 0x6000, and its pattern byte 0x20
  // cannot be mistaken for 0xFF.
  EXPECT_EQ(Command({0x52, 0x00, 0x20, 0x00, 0x00}, 1), std::vector<u8>{m_image[0x4000]});
  Deselect();
}

TEST_F(EXIMemoryCardTest, DmaReadsAndPageWritesCompleteAfterTheirTransferTimes)
{
  Write<u32>(kStatus, CEXIChannel::kTcInt);
  Command({0x52, 0x00, 0x02, 0x00, 0x00}, 0);
  m_card->DMARead(kGuestBuffer, 512);
  u8* guest = m_system.GetMemory().GetPointerForRange(kGuestBuffer, 512);
  ASSERT_NE(guest, nullptr);
  // The bytes reach guest memory at once; it is the completion flag that waits for the transfer
  // time.
  EXPECT_TRUE(std::equal(guest, guest + 512, m_image.begin() + 0x400));
  // 512 bytes at 926 ticks each make 474112, so the flag is checked one tick early and then on
  // time.
  AdvanceTicks(474111);
  EXPECT_FALSE(TransferComplete());
  AdvanceTicks(1);
  EXPECT_TRUE(TransferComplete());
  Deselect();

  Write<u32>(kStatus, CEXIChannel::kTcInt);
  for (u32 i = 0; i < 128; ++i)
    guest[i] = static_cast<u8>(0xA0 + i);
  // Programs from card address 0x02 << 9 | 0x01 << 7 = 0x480, so the later read at 0x485 must find
  // buffer byte 5, which is 0xA5.
  Command({0xF2, 0x00, 0x02, 0x01, 0x00}, 0);
  m_card->DMAWrite(kGuestBuffer, 128);
  // 128 bytes at 4937 ticks each make 631936.
  AdvanceTicks(631935);
  EXPECT_FALSE(TransferComplete());
  AdvanceTicks(1);
  EXPECT_TRUE(TransferComplete());
  Deselect();
  AdvanceTicks(5000);
  EXPECT_EQ(Command({0x52, 0x00, 0x02, 0x01, 0x05}, 1), std::vector<u8>{0xA5});
  Deselect();

  // Programmed bytes wrap inside their page as well.
  Command({0xF2, 0x00, 0x02, 0x03, 0x7F, 0x11, 0x22}, 0);
  Deselect();
  AdvanceTicks(5000);
  // 0x11 goes to 0x5FF, the last byte of the page, so 0x22 has to land at 0x400 and not at 0x600.
  EXPECT_EQ(Command({0x52, 0x00, 0x02, 0x03, 0x7F}, 1), std::vector<u8>{0x11});
  Deselect();
  EXPECT_EQ(Command({0x52, 0x00, 0x02, 0x00, 0x00}, 1), std::vector<u8>{0x22});
  Deselect();
}

TEST_F(EXIMemoryCardTest, TheCardsFileHoldsTheChangesAfterRemoval)
{
  Command({0xF2, 0x00, 0x00, 0x00, 0x40, 0x5A}, 0);
  Deselect();
  // Taking the card out makes it write its file. No ticks pass after the program command, so the
  // change must reach the file without waiting for a later event.
  m_system.GetExpansionInterface().GetChannel(0)->AddDevice(EXIDeviceKind::None, 0);
  m_card = nullptr;
  File::IOFile file(m_path, "rb");
  std::vector<u8> bytes(m_image.size());
  ASSERT_TRUE(file.ReadBytes(bytes.data(), bytes.size()));
  m_image[0x40] = 0x5A;
  EXPECT_EQ(bytes, m_image);
}

TEST_F(EXIMemoryCardTest, OutsideAMovieASavestateHoldsNoCardState)
{
  const std::vector<u8> saved = ExpectRoundTrip(*m_card);
  // One byte leaves no room for the card's 2 MiB, so its contents stay out of the state.
  EXPECT_EQ(saved.size(), 1u);
}

TEST_F(EXIMemoryCardTest, TheFactoryGivesABaseDeviceForKindsWithoutOne)
{
  const ExpansionInterface::CardFormatInfo info{};
  // Numbers without a device of their own still give an object that keeps the number and reports
  // itself absent, so the caller gets no null pointer.
  for (const int kind : {255, -1, 15, 200})
  {
    const auto device =
        ExpansionInterface::CreateEXIDevice(m_system, static_cast<EXIDeviceKind>(kind), 0, info);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(static_cast<int>(device->m_device_type), kind);
    EXPECT_FALSE(device->IsPresent());
    EXPECT_EQ(device->ImmRead(1), 0u);
  }

  const auto dummy = ExpansionInterface::CreateEXIDevice(m_system, EXIDeviceKind::Dummy, 0, info);
  EXPECT_TRUE(dummy->IsPresent());
  u8* guest = m_system.GetMemory().GetPointerForRange(kGuestBuffer, 4);
  guest[0] = 0x12;
  {
    LogCapture log({"EXI"});
    EXPECT_EQ(dummy->ImmRead(4), 0u);
    // The dummy logs the DMA and leaves guest memory as it was, unlike the base device below,
    // which overwrites the range with zeros.
    dummy->DMARead(kGuestBuffer, 4);
    EXPECT_TRUE(log.Contains("EXI DUMMY Dummy DMARead:  00000004 bytes, from device to 00100000"));
  }
  EXPECT_EQ(guest[0], 0x12);

  const auto base = ExpansionInterface::CreateEXIDevice(m_system, EXIDeviceKind::None, 0, info);
  std::fill(guest, guest + 4, 0x77);
  base->DMARead(kGuestBuffer, 4);
  EXPECT_EQ(guest[3], 0);

  // Channel 2 has no card slot.
  const auto refused =
      ExpansionInterface::CreateEXIDevice(m_system, EXIDeviceKind::MemoryCard, 2, info);
  EXPECT_TRUE(m_alerts.Saw("Trying to create invalid memory card in 2."));
  EXPECT_FALSE(refused->IsPresent());
}

TEST_F(EXIMemoryCardTest, AGuestProgramDrivesTheCardThroughTheChannel)
{
  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/memcard.dol", error);
  ASSERT_TRUE(image) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  GuestMachine::SetUpBootTranslation(m_system);
  // The guest program leaves its results as words from address 0x2000; word 0 becomes 1 when it
  // has finished.
  const auto result = [this](u32 index)
  { return m_system.GetMemory().Read_U32(0x2000 + 4 * index); };
  GuestMachine::StepInterpreterWhile(m_system, 200'000'000, [&] { return result(0) != 1; });
  ASSERT_EQ(result(0), 1u) << "the program did not finish";
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();

  EXPECT_EQ(result(1), 0x80000000u) << "identify";
  EXPECT_EQ(result(2) >> 24, 0x10u) << "16 Mbit";
  EXPECT_EQ(result(3) >> 24, 0xC1u) << "status after reset";
  EXPECT_EQ(result(4), 0xC2C221C2u) << "card ID";
  EXPECT_NE(result(5) & CEXIChannel::kExiInt, 0u) << "the erase raised the card's interrupt";
  EXPECT_LT(result(6), 1000000u);
  EXPECT_EQ(result(7) >> 24, 0x41u) << "ready, no longer busy";
  EXPECT_EQ(result(8) & CEXIChannel::kExiInt, 0u) << "clear-status drops the interrupt";
  const u32 wrapped = (u32{m_image[0x3FE]} << 24) | (u32{m_image[0x3FF]} << 16) |
                      (u32{m_image[0x200]} << 8) | m_image[0x201];
  EXPECT_EQ(result(9), wrapped) << "page wrap";
  u32 sum = 0;
  // In this page the pattern runs through the 256 byte values twice, so the sum is 2 * 32640 =
  // 65280.
  for (u32 i = 0x400; i < 0x600; ++i)
    sum += m_image[i];
  EXPECT_EQ(result(10), sum) << "DMA read";
  EXPECT_LT(result(11), 10000000u) << "the DMA completed";
}

// A fatal fault of one card ends the process with status 1 (never 0, which would read as a clean
// exit), after the card in the other slot has written what it holds.
TEST_F(EXIMemoryCardTest, AFatalCardFaultExitsNonZeroAfterTheOtherCardIsWritten)
{
  // This style starts the program again for the child and runs the test from its beginning, so the
  // setup below happens in both processes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each death test's child runs this test afresh in a new process; it works in the parent's
  // folder, named by this variable, and drops the scratch folder of its own.
  constexpr const char* kFolderVariable = "ORVEX_TEST_CARD_FAULT_FOLDER";
  const bool child = std::getenv(kFolderVariable) != nullptr;
  if (!child)
    setenv(kFolderVariable, m_scratch.Path().c_str(), 1);
  const std::filesystem::path folder = std::getenv(kFolderVariable);
  const auto insert_raw_card = [&](u8 fill)
  {
    m_card = nullptr;
    // The old card goes first, so that it writes to its own path before the setting changes. The
    // new file is closed before the new card opens it.
    m_system.GetExpansionInterface().GetChannel(0)->AddDevice(EXIDeviceKind::None, 0);
    Config::SetCurrent(Config::MAIN_MEMCARD_A_PATH, (folder / "fault.raw").string());
    m_path =
        Config::GetMemcardPath(0, Config::ToGameCubeRegion(SConfig::GetInstance().m_region), 16);
    File::IOFile file(m_path, "wb");
    m_image.assign(m_image.size(), fill);
    ASSERT_TRUE(file.WriteBytes(m_image.data(), m_image.size()));
    file.Close();
    InsertCard();
  };
  insert_raw_card(0x11);
  // By now the card has moved to the shared folder. The child leaves by exiting, which skips the
  // destructor that would otherwise remove this one.
  if (child)
    std::filesystem::remove_all(m_scratch.Path());

  const std::string folder_b = (folder / "Card B").string();
  Config::SetCurrent(Config::GetInfoForGCIPathOverride(1), folder_b);
  ExpansionInterface::CardFormatInfo info{};
  Common::PutBE16(info.size_mbits.data(), 16);
  const auto insert_folder_card = [&]
  {
    m_system.GetExpansionInterface().GetChannel(1)->AddDevice(
        std::make_unique<ExpansionInterface::CEXIMemoryCard>(m_system, 1, true, info), 0, false);
  };
  // Slot A's raw card programs a page at 0x10000; it stays in memory until the card is written.
  const auto program_slot_a = [&]
  {
    Command({0xF2, 0x00, 0x80, 0x00, 0x00, 0xA5, 0x5A, 0xA5, 0x5A}, 0);
    Deselect();
  };
  const auto page_on_disk = [&]
  {
    File::IOFile file(m_path, "rb");
    std::vector<u8> page(4);
    EXPECT_TRUE(file.Seek(0x10000, File::SeekFrom::Begin) && file.ReadBytes(page.data(), 4));
    return page;
  };
  const std::vector<u8> written{0xA5, 0x5A, 0xA5, 0x5A};

  // The folder card in slot B is written at a block that no save owns.
  EXPECT_EXIT(
      {
        program_slot_a();
        insert_folder_card();
        IEXIDevice* card_b = m_system.GetExpansionInterface().GetDevice(Slot::B);
        card_b->SetCS(1);
        for (const u8 byte : {0xF2, 0x08, 0x00, 0x00, 0x00, 0x11})
          card_b->ImmWrite(u32{byte} << 24, 1);
        card_b->SetCS(0);
      },
      testing::ExitedWithCode(1), "");
  // A child started for the second death test skips the first statement, so the page is not on
  // disk there and the parent alone checks it.
  if (!child)
  {
    EXPECT_EQ(page_on_disk(), written) << "slot A's card was written before the exit";
  }

  // The folder's path holds a file that cannot be moved aside.
  insert_raw_card(0x22);
  // The card file has just been refilled with 0x22, so the page checked below cannot be left over
  // from the first case.
  std::filesystem::remove_all(folder_b);
  File::IOFile(folder_b, "wb").WriteBytes("x", 1);
  std::filesystem::create_directories(folder_b + ".original/keep");
  EXPECT_EXIT(
      {
        program_slot_a();
        insert_folder_card();
      },
      testing::ExitedWithCode(1), "");
  if (!child)
  {
    EXPECT_EQ(page_on_disk(), written);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder_b)) << "the file is left where it was";
    // If it stayed set, a repeat of this test in the same process would take itself for a child.
    unsetenv(kFolderVariable);
  }
}
