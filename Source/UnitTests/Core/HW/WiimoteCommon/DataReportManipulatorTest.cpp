/*
 * Checks the manipulator of each data report mode against a table of layouts, by writing values
 * into a local payload buffer and reading them back. The main test walks the table, compares the
 * sizes and pointers announced, then fills every part before checking one of them, so that parts
 * which overwrite each other show up. The later tests pin down acceleration split over two
 * reports, the bits that buttons and acceleration share, and refused modes.
 */
#include <array>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "Core/HW/WiimoteCommon/DataReportManipulator.h"
#include "TestSupport/AlertRecorder.h"

namespace
{
using WiimoteCommon::MakeDataReportManipulator;
using WiimoteEmu::AccelData;

enum class Accel
{
  None,
  Bytes,
  FirstHalf,
  SecondHalf
};

// The data report modes' layouts, written from the remote's documented report formats.
struct Mode
{
  u8 id;
  bool core;
  Accel accel;
  // Offsets count from the first payload byte, after the report id. A size of 0 marks a missing
  // part. The camera offset is where this report's bytes belong in the whole camera data: 18 in
  // mode 0x3f, which follows the 18 bytes of 0x3e.
  u32 ir_offset, ir_size, ir_camera_offset;
  u8 ir_format;
  u32 ext_offset, ext_size;
  u32 size;
};

constexpr std::array<Mode, 11> kModes{{
    {0x30, true, Accel::None, 0, 0, 0, 0, 0, 0, 2},
    {0x31, true, Accel::Bytes, 0, 0, 0, 0, 0, 0, 5},
    {0x32, true, Accel::None, 0, 0, 0, 0, 2, 8, 10},
    {0x33, true, Accel::Bytes, 5, 12, 0, 2, 0, 0, 17},
    {0x34, true, Accel::None, 0, 0, 0, 0, 2, 19, 21},
    {0x35, true, Accel::Bytes, 0, 0, 0, 0, 5, 16, 21},
    {0x36, true, Accel::None, 2, 10, 0, 1, 12, 9, 21},
    {0x37, true, Accel::Bytes, 5, 10, 0, 1, 15, 6, 21},
    {0x3d, false, Accel::None, 0, 0, 0, 0, 0, 21, 21},
    {0x3e, true, Accel::FirstHalf, 3, 18, 0, 3, 0, 0, 21},
    {0x3f, true, Accel::SecondHalf, 3, 18, 18, 4, 0, 0, 21},
}};

TEST(DataReportManipulatorTest, EveryModeCarriesItsPartsAtTheirPlaces)
{
  // The fixed seed gives the same values on every run, so a failure repeats.
  std::mt19937 random(121);
  for (const Mode& mode : kModes)
  {
    SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << int(mode.id));
    ASSERT_TRUE(WiimoteCommon::IsValidReportMode(mode.id));
    std::array<u8, 21> payload{};
    const auto data = MakeDataReportManipulator(mode.id, payload.data());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetDataSize(), mode.size);
    EXPECT_EQ(data->HasCore(), mode.core);
    EXPECT_EQ(data->HasAccel(), mode.accel != Accel::None);
    EXPECT_EQ(data->GetIRDataSize(), mode.ir_size);
    EXPECT_EQ(data->GetExtDataSize(), mode.ext_size);
    EXPECT_EQ(data->GetIRReportFormat(), mode.ir_format);
    EXPECT_EQ(data->GetIRDataFormatOffset(), mode.ir_camera_offset);
    // The size decides whether a part exists, since offset 0 is a real place: mode 0x3d has its
    // extension bytes there.
    EXPECT_EQ(data->GetIRDataPtr(), mode.ir_size ? payload.data() + mode.ir_offset : nullptr);
    EXPECT_EQ(data->GetExtDataPtr(), mode.ext_size ? payload.data() + mode.ext_offset : nullptr);

    // Buttons and acceleration packed, IR and extension bytes filled: unpacking gives back the
    // fields the mode carries, and the parts do not overlap.
    const u16 buttons = static_cast<u16>(random()) & 0x9F1F;
    const AccelData accel{static_cast<u16>(random() & 0x3FF), static_cast<u16>(random() & 0x3FF),
                          static_cast<u16>(random() & 0x3FF)};
    data->SetCoreButtons(buttons);
    data->SetAccelData(accel);
    // The two fills cannot be confused: camera bytes run from 0xA0 to at most 0xB1, extension
    // bytes from 0x40 to at most 0x54.
    for (u32 i = 0; i < data->GetIRDataSize(); ++i)
      data->GetIRDataPtr()[i] = static_cast<u8>(0xA0 + i);
    for (u32 i = 0; i < data->GetExtDataSize(); ++i)
      data->GetExtDataPtr()[i] = static_cast<u8>(0x40 + i);

    // The start value has bit 5 set, which the button mask clears, so it shows whether a mode
    // without buttons left the argument alone.
    u16 read_buttons = 0x1234;
    data->GetCoreButtons(read_buttons);
    EXPECT_EQ(read_buttons, mode.core ? buttons : 0x1234);
    AccelData read{};
    data->GetAccelData(read);
    switch (mode.accel)
    {
    case Accel::None:
      EXPECT_EQ(read, AccelData{});
      break;
    case Accel::Bytes:
      // Y and Z keep 9 significant bits, their bit 0 repeating bit 1.
      EXPECT_EQ(read.x, accel.x);
      EXPECT_EQ(read.y >> 1, accel.y >> 1);
      EXPECT_EQ(read.z >> 1, accel.z >> 1);
      break;
    // This half holds the top eight bits of X and bits 9 to 6 of Z; the other holds the top eight
    // of Y and bits 5 to 2 of Z.
    case Accel::FirstHalf:
      EXPECT_EQ(read.x >> 2, accel.x >> 2);
      EXPECT_EQ(read.z >> 6, accel.z >> 6);
      break;
    case Accel::SecondHalf:
      EXPECT_EQ(read.y >> 2, accel.y >> 2);
      EXPECT_EQ((read.z >> 2) & 0xF, (accel.z >> 2) & 0xF);
      break;
    }
    for (u32 i = 0; i < data->GetIRDataSize(); ++i)
      EXPECT_EQ(payload[mode.ir_offset + i], 0xA0 + i);
    for (u32 i = 0; i < data->GetExtDataSize(); ++i)
      EXPECT_EQ(payload[mode.ext_offset + i], 0x40 + i);
  }
}

TEST(DataReportManipulatorTest, InterleavedPairGivesAllThreeAxes)
{
  const AccelData accel{0x2A5, 0x1C3, 0x3B6};
  std::array<u8, 21> first{};
  std::array<u8, 21> second{};
  MakeDataReportManipulator(0x3e, first.data())->SetAccelData(accel);
  MakeDataReportManipulator(0x3f, second.data())->SetAccelData(accel);
  AccelData read{};
  MakeDataReportManipulator(0x3e, first.data())->GetAccelData(read);
  // The second read must keep what the first stored. For Z 0x3B6 the halves give 0xE and 0xD,
  // together 0xED, which is 0x3B6 >> 2.
  MakeDataReportManipulator(0x3f, second.data())->GetAccelData(read);
  EXPECT_EQ(read.x >> 2, accel.x >> 2);
  EXPECT_EQ(read.y >> 2, accel.y >> 2);
  EXPECT_EQ(read.z >> 2, accel.z >> 2);
}

TEST(DataReportManipulatorTest, ButtonAndAccelBitsShareTheFirstTwoBytes)
{
  std::array<u8, 21> payload{0xFF, 0xFF};
  u16 buttons = 0;
  MakeDataReportManipulator(0x30, payload.data())->GetCoreButtons(buttons);
  EXPECT_EQ(buttons, 0x9F1F);

  // 0x60 marks the acceleration bits, which a button write must preserve: 0x60 | 0x1F is 0x7F, and
  // 0x60 | 0x9F is 0xFF.
  payload = {0x60, 0x60};
  MakeDataReportManipulator(0x30, payload.data())->SetCoreButtons(0xFFFF);
  EXPECT_EQ(payload[0], 0x7F) << "bit 7 of byte 0 keeps its old value";
  EXPECT_EQ(payload[1], 0xFF);

  payload = {};
  const auto data = MakeDataReportManipulator(0x31, payload.data());
  // X keeps all ten bits. Y and Z lose bit 0 and get a copy of bit 1, so 0x3FE reads back as
  // 0x3FF.
  data->SetAccelData({0x3FF, 0x3FE, 0x3FE});
  AccelData read{};
  data->GetAccelData(read);
  EXPECT_EQ(read, (AccelData{0x3FF, 0x3FF, 0x3FF}));

  payload = {};
  MakeDataReportManipulator(0x3d, payload.data())->SetCoreButtons(0x9F1F);
  EXPECT_EQ(payload, (std::array<u8, 21>{})) << "mode 0x3d has no buttons";
}

TEST(DataReportManipulatorTest, ModesOutsideTheTableAreRefused)
{
  for (const u8 mode : {0x00, 0x20, 0x22, 0x2F, 0x38, 0x3C, 0x40, 0xFF})
    EXPECT_FALSE(WiimoteCommon::IsValidReportMode(mode)) << int(mode);
  // The recorder has to exist before the refused call to catch its alert.
  AlertRecorder alerts;
  std::array<u8, 21> payload{};
  EXPECT_EQ(MakeDataReportManipulator(0x38, payload.data()), nullptr);
  EXPECT_EQ(alerts.texts().size(), 1u);
  EXPECT_TRUE(alerts.Saw("MakeDataReportManipulator"));
}
} // namespace
