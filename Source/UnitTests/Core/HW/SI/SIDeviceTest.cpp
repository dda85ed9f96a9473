/*
 * Tests the serial interface devices by calling their poll, direct command and buffer entry
 * points, mostly without going through the SI registers. Input comes from subclasses that replace
 * the read of the host pad or keyboard with a public field, so a test sets the field and then
 * checks the exact words or bytes the device builds from it. Time-dependent behaviour needs both
 * an advance of the clock and a poll, since the tests observe held buttons through polls. The last
 * test goes through the registers to check identification and then covers savestates.
 */
#include <array>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Core/HW/GCPad.h"
#include "Core/HW/GCPadEmu.h"
#include "Core/HW/SI/SI.h"
#include "Core/HW/SI/SI_DeviceDigitalPad.h"
#include "Core/HW/SI/SI_DeviceGCAdapter.h"
#include "Core/HW/SI/SI_DeviceGCController.h"
#include "Core/HW/SI/SI_DeviceGCSteeringWheel.h"
#include "Core/HW/SI/SI_DeviceKeyboard.h"
#include "Core/HW/SI/SI_DeviceKonga.h"
#include "Core/HW/SystemTimers.h"
#include "InputCommon/InputConfig.h"
#include "InputCommon/KeyboardStatus.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/LogCapture.h"

namespace
{
using namespace SerialInterface;

constexpr u16 kStart = 0x1000, kX = 0x0400, kY = 0x0800, kB = 0x0200, kL = 0x0040;

// A device kind whose pad is the one the test holds, read through the kind's own poll rules.
template <typename Kind> class HeldPad final : public Kind
{
public:
  // The device is always built for port 0, which matters for rumble because the port selects the
  // emulated pad.
  HeldPad(Core::System& system, SIDeviceType type) : Kind(system, type, 0) {}
  GCPadStatus ReadPadStatus() override { return pad; }
  GCPadStatus pad;
};

class SIDeviceTest : public BlockFixture
{
protected:
  // Returns the concrete held type rather than a base pointer, so tests can change `pad` between
  // polls.
  template <typename Kind> std::unique_ptr<HeldPad<Kind>> Make(SIDeviceType type)
  {
    return std::make_unique<HeldPad<Kind>>(m_system, type);
  }

  // One poll; the low word starts at `low_before`.
  template <typename Device> std::pair<u32, u32> Poll(Device& device, u32 low_before = 0)
  {
    // Seeding the low word lets a test see whether the device wrote it. The helper expects
    // NewData, so a silent pad has to be tested with GetData directly.
    u32 hi = 0;
    u32 low = low_before;
    EXPECT_EQ(device.GetData(hi, low), PollResult::NewData);
    return {hi, low};
  }

  s64 Second() const { return m_system.GetSystemTimers().GetTicksPerSecond(); }

  SerialInterfaceManager& m_si = m_system.GetSerialInterface();
};

TEST_F(SIDeviceTest, ControllerWordsFollowTheAnalogMode)
{
  auto pad = Make<CSIDevice_GCController>(SIDEVICE_GC_CONTROLLER);
  EXPECT_EQ(pad->GetAnalogMode(), 3);
  EXPECT_EQ(Poll(*pad), (std::pair<u32, u32>{0x00808080, 0x80800000})) << "neutral, mode 3";

  GCPadStatus odd;
  odd.button = 0x0100;
  odd.stick_x = 0x11;
  odd.stick_y = 0x22;
  odd.substick_x = 0xFF;
  odd.substick_y = 0x00;
  odd.trigger_left = 0x12;
  odd.trigger_right = 0x34;
  odd.analog_a = 0xAB;
  odd.analog_b = 0xCD;
  struct Case
  {
    u8 mode;
    u32 neutral_low;
    u32 odd_low;
  };
  // The odd pad has substick FF 00, triggers 12 34 and analog buttons AB CD. Mode 0 keeps the
  // substick whole and cuts the others to their upper nibbles: FF 00 13 AC. Mode 1 cuts the
  // substick and the analog buttons, giving F0 12 34 AC, and mode 2 cuts the substick and the
  // triggers. Modes 3 and 4 drop one pair entirely. Modes 5 and 7 match mode 0, while 9 and 255
  // leave the seeded low word untouched.
  const Case cases[] = {
      {0, 0x80800000, 0xFF0013AC}, {1, 0x88000000, 0xF01234AC}, {2, 0x88000000, 0xF013ABCD},
      {3, 0x80800000, 0xFF001234}, {4, 0x80800000, 0xFF00ABCD}, {5, 0x80800000, 0xFF0013AC},
      {7, 0x80800000, 0xFF0013AC}, {9, 0x5A5A5A5A, 0x5A5A5A5A}, {255, 0x5A5A5A5A, 0x5A5A5A5A},
  };
  for (const Case& c : cases)
  {
    // Direct command 0x40 with the mode in parameter 2, sent outside a poll.
    pad->SendCommand(0x400000 | (u32{c.mode} << 8), 0);
    // The mode is stored as sent, even when it has no layout of its own.
    ASSERT_EQ(pad->GetAnalogMode(), c.mode);
    pad->pad = GCPadStatus{};
    EXPECT_EQ(Poll(*pad, 0x5A5A5A5A).second, c.neutral_low) << "mode " << int{c.mode};
    pad->pad = odd;
    const auto [hi, low] = Poll(*pad, 0x5A5A5A5A);
    EXPECT_EQ(hi, 0x01801122u) << "A, use-origin, stick X and Y";
    EXPECT_EQ(low, c.odd_low) << "mode " << int{c.mode};
  }

  // A direct read answers the same eight bytes as a poll.
  pad->SendCommand(0x400300, 0);
  std::array<u8, 128> buffer{0x40, 0x03, 0x00};
  EXPECT_EQ(pad->RunBuffer(buffer.data(), 3), 8);
  // The reply overwrites the request in the same buffer and holds the two poll words with the most
  // significant byte first. Mode 3 is selected beforehand because the loop ended on 255.
  EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + 8),
            (std::vector<u8>{0x01, 0x80, 0x11, 0x22, 0xFF, 0x00, 0x12, 0x34}));

  // A pad that is not plugged in is silent.
  pad->pad.is_connected = false;
  // Nonzero starting values show that a silent pad leaves both words alone.
  u32 hi = 1, low = 2;
  EXPECT_EQ(pad->GetData(hi, low), PollResult::NoResponse);
  EXPECT_EQ(hi, 1u);
  EXPECT_EQ(low, 2u);
  EXPECT_EQ(pad->RunBuffer(buffer.data(), 1), -1);
}

TEST_F(SIDeviceTest, CommandsAndTheirReplies)
{
  LogCapture log({"SI"});
  auto pad = Make<CSIDevice_GCController>(SIDEVICE_GC_CONTROLLER);
  std::array<u8, 128> buffer{};
  const auto Reply = [&](u8 command, int expected)
  {
    // The 0xEE fill marks bytes the device did not write. Ten bytes are returned because that is
    // the length of the longest reply checked here, the origin.
    buffer.fill(0xEE);
    buffer[0] = command;
    EXPECT_EQ(pad->RunBuffer(buffer.data(), 1), expected) << int{command};
    return std::vector<u8>(buffer.begin(), buffer.begin() + 10);
  };
  EXPECT_EQ(Reply(0x00, 3),
            (std::vector<u8>{0x09, 0x00, 0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(Reply(0xFF, 3)[0], 0x09);
  // Two button bytes, four centred axes at 0x80, then triggers and analog buttons at 0.
  const std::vector<u8> neutral_origin{0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Reply(0x41, 10), neutral_origin);
  EXPECT_EQ(Reply(0x42, 10), neutral_origin);
  EXPECT_EQ(Reply(0x1D, 0)[1], 0xEE) << "motor off writes nothing";
  // This has to come before the unknown command, which raises an alert of its own.
  EXPECT_EQ(m_alerts.texts().size(), 0u);
  Reply(0x77, 0);
  EXPECT_TRUE(m_alerts.Saw("SI: Unknown command (0x77)"));

  // Unknown direct commands are reported; command byte 0 is silent.
  m_alerts.clear();
  pad->SendCommand(0x000000, 0);
  EXPECT_EQ(m_alerts.texts().size(), 0u);
  pad->SendCommand(0x123456, 0);
  EXPECT_TRUE(m_alerts.Saw("SI: Unknown direct command"));
  EXPECT_TRUE(log.Contains("Unknown SI command     (0x77)"));
}

TEST_F(SIDeviceTest, HeldCombosFireJustAfterThreeSeconds)
{
  LogCapture log({"SI"});
  auto pad = Make<CSIDevice_GCController>(SIDEVICE_GC_CONTROLLER);
  pad->pad.button = kStart | kY | kX;
  // Off-centre values make it visible when the origin is taken from the current position.
  pad->pad.stick_x = 0x90;
  pad->pad.trigger_right = 0x21;
  EXPECT_EQ(Poll(*pad).first & 0x20000000, 0u) << "the hold starts";
  AdvanceTicks(3 * Second());
  EXPECT_EQ(Poll(*pad).first & 0x20000000, 0u) << "exactly three seconds: not yet";
  EXPECT_EQ(pad->GetOrigin().stick_x, 0x80);
  // The limit is strict, so a single tick past three seconds is enough.
  AdvanceTicks(1);
  // Start, Y and X give 0x1C00; the get-origin bit 0x2000 and the use-origin bit 0x0080 make it
  // 0x3C80, followed by stick bytes 0x90 and 0x80.
  EXPECT_EQ(Poll(*pad).first, 0x3C809080u) << "get-origin reported once";
  EXPECT_EQ(pad->GetOrigin().stick_x, 0x90);
  EXPECT_EQ(pad->GetOrigin().trigger_right, 0x21);
  EXPECT_EQ(Poll(*pad).first & 0x20000000, 0u) << "the hold counts again from here";

  // Start + X + B taps reset; L sits below the upper byte and does not matter.
  pad->pad.button = kStart | kX | kB | kL;
  Poll(*pad);
  AdvanceTicks(2 * Second());
  pad->pad.button = 0;
  // The release has to be polled, otherwise the device would see one unbroken hold. Four seconds
  // pass in total, but only two of them after the second press.
  Poll(*pad);
  pad->pad.button = kStart | kX | kB;
  Poll(*pad);
  AdvanceTicks(2 * Second());
  Poll(*pad);
  EXPECT_EQ(log.Take().find("PAD - COMBO_RESET"), std::string::npos)
      << "releasing restarted the count";
  // Now four seconds have passed since the second press, so the first poll fires the reset and the
  // next one must not repeat it.
  AdvanceTicks(2 * Second());
  Poll(*pad);
  Poll(*pad);
  EXPECT_EQ(log.Count("PAD - COMBO_RESET"), 1u);
}

TEST_F(SIDeviceTest, DirectCommandRumblesThePadAndSetsTheModeOutsideAPoll)
{
  // Sets up the emulated pads, whose output is the place where these tests can observe rumble.
  Pad::Initialize();
  ASSERT_EQ(m_si.GetDeviceType(0), SIDEVICE_GC_CONTROLLER) << "the rumble goes to the emulated pad";
  const auto* emulated = static_cast<const GCPad*>(Pad::GetConfig()->GetController(0));
  ASSERT_NE(emulated, nullptr);
  auto pad = Make<CSIDevice_GCController>(SIDEVICE_GC_CONTROLLER);
  struct Case
  {
    u32 command;
    u8 poll;
    double strength;
    u8 mode;
  };
  // The rows run in order and build on one another. The low byte drives the motor: 1 starts it, 0
  // and 2 stop it. The next byte is the mode, which is taken only when the poll argument is 0, so
  // the first row keeps mode 3 and the last keeps mode 1.
  const Case cases[] = {
      {0x400001, 1, 1.0, 3}, {0x400300, 0, 0.0, 3}, {0x400101, 0, 1.0, 1}, {0x400002, 1, 0.0, 1}};
  for (const Case& c : cases)
  {
    pad->SendCommand(c.command, c.poll);
    EXPECT_EQ(emulated->GetOutput(), c.strength) << std::hex << c.command;
    EXPECT_EQ(pad->GetAnalogMode(), c.mode) << std::hex << c.command;
  }

  // The wheel's force feedback: a 9-bit strength around 128.
  LogCapture log({"SI"});
  auto wheel = Make<CSIDevice_GCSteeringWheel>(SIDEVICE_GC_STEERING);
  // The low nine bits are the strength: 0x700 carries 256, which is 128 above the centre and gives
  // 1.0, while 0x6C0 carries 192 and gives 0.5.
  wheel->SendCommand(0x300700, 1);
  EXPECT_EQ(emulated->GetOutput(), 1.0);
  wheel->SendCommand(0x300480, 1);
  EXPECT_EQ(emulated->GetOutput(), 0.0);
  wheel->SendCommand(0x3006C0, 1);
  EXPECT_EQ(emulated->GetOutput(), 0.5);
  // The bits above the strength are the type: 0xA00 >> 9 is 5, the number in the log line. With a
  // poll argument of 0 the byte 0x0A is also taken as the mode.
  wheel->SendCommand(0x300A00, 0);
  EXPECT_EQ(wheel->GetAnalogMode(), 0x0A);
  EXPECT_TRUE(log.Contains("Unknown CMD_FORCE type 5"));
  Pad::Shutdown();
}

TEST_F(SIDeviceTest, KindsMaskAndReplaceTheControllerWords)
{
  std::array<u8, 128> buffer{};

  auto digital = Make<CSIDevice_DigitalPad>(SIDEVICE_DANCEMAT);
  buffer[0] = 0x00;
  EXPECT_EQ(digital->RunBuffer(buffer.data(), 1), 3);
  EXPECT_EQ(buffer[2], 0x03);
  buffer[0] = 0xFF;
  digital->RunBuffer(buffer.data(), 1);
  EXPECT_EQ(buffer[2], 0x00) << "reset answers as a controller";
  // X and Y trade places in the top byte: 0x0400 is reported as 0x08 and 0x0800 as 0x04. L and the
  // use-origin bit are not reported, and the sticks stay centred.
  const std::pair<u16, u32> digital_cases[] = {
      {kX, 0x08008080}, {kY, 0x04008080}, {kL, 0x00008080}, {0x1FFF & ~kL, 0x1F1F8080}};
  for (const auto& [buttons, hi] : digital_cases)
  {
    digital->pad.button = buttons;
    EXPECT_EQ(Poll(*digital), (std::pair<u32, u32>{hi, 0x8080FFFF})) << std::hex << buttons;
  }
  digital->pad.is_connected = false;
  // The seed 7 is replaced, whereas an unplugged standard controller would leave the word alone
  // and give no response.
  EXPECT_EQ(Poll(*digital, 7).second, 0x8080FFFFu) << "answers even unplugged";

  auto konga = Make<CSIDevice_Konga>(SIDEVICE_GC_TARUKONGA);
  konga->pad.button = 0x1FFF;
  konga->pad.stick_x = 0x12;
  // Of the buttons 0x1FFF only 0x1F20 gets through, and the stick bytes are cleared even though
  // stick_x is set.
  EXPECT_EQ(Poll(*konga).first, 0x1F200000u);

  auto wheel = Make<CSIDevice_GCSteeringWheel>(SIDEVICE_GC_STEERING);
  buffer[0] = 0xFF;
  EXPECT_EQ(wheel->RunBuffer(buffer.data(), 1), 3);
  EXPECT_EQ(buffer[0], 0x08);
  // Mode 6 selects the wheel's own layout, which the cases below depend on.
  wheel->SendCommand(0x400600, 0);
  struct WheelCase
  {
    u8 stick_y, substick_y;
    u32 low;
  };
  // The first two bytes of the low word are twice the distance from centre, limited to 0xFF.
  // stick_y 0xFF is 127 above the centre and gives 0xFE in the first byte; 0x00 is 128 below it
  // and gives 0xFF in the second. Pulling substick_y down fills the first byte instead. The
  // triggers follow unchanged.
  const WheelCase wheel_cases[] = {
      {0xFF, 0x80, 0xFE001234}, {0x00, 0x80, 0x00FF1234}, {0x80, 0x00, 0xFF001234}};
  for (const WheelCase& c : wheel_cases)
  {
    wheel->pad = GCPadStatus{};
    wheel->pad.button = 0x0100;
    wheel->pad.stick_x = 0x42;
    wheel->pad.stick_y = c.stick_y;
    wheel->pad.substick_y = c.substick_y;
    wheel->pad.trigger_left = 0x12;
    wheel->pad.trigger_right = 0x34;
    EXPECT_EQ(Poll(*wheel), (std::pair<u32, u32>{0x01800842, c.low})) << int{c.stick_y};
  }
  wheel->SendCommand(0x400300, 0);
  EXPECT_EQ(Poll(*wheel).first, 0x01804280u) << "outside mode 6 the controller's words";
}

TEST_F(SIDeviceTest, AnAdapterPortWithoutAControllerAnswersEveryCommandAlike)
{
  // No adapter is started here, so no port has a controller.
  CSIDevice_GCAdapter adapter(m_system, SIDEVICE_WIIU_ADAPTER, 1);
  for (const u8 command : {0x00, 0x40, 0x41})
  {
    // A fresh buffer for each command ensures that a reply cannot be left over from the previous
    // pass.
    std::array<u8, 128> buffer{command, 0x03, 0x00};
    EXPECT_EQ(adapter.RunBuffer(buffer.data(), 3), 4);
    EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + 4),
              (std::vector<u8>{0x00, 0x00, 0x00, 0x08}));
  }
  u32 hi = 0, low = 0;
  EXPECT_EQ(adapter.GetData(hi, low), PollResult::NewData);
  EXPECT_EQ(hi, 0x00808080u) << "the adapter's neutral pad";
}

// A keyboard whose keys the test holds.
class HeldKeys final : public CSIDevice_Keyboard
{
public:
  explicit HeldKeys(Core::System& system) : CSIDevice_Keyboard(system, SIDEVICE_GC_KEYBOARD, 2) {}
  KeyboardStatus ReadKeyboardStatus() const override { return keys; }
  KeyboardStatus keys;
};

TEST_F(SIDeviceTest, KeyboardReportsThreeKeysWithCounterAndCheckByte)
{
  HeldKeys keyboard(m_system);
  std::array<u8, 128> buffer{};
  // Sends a direct read and returns its eight bytes; the 0xEE fill ensures that expected zeros
  // were really written.
  const auto DirectRead = [&]
  {
    buffer.fill(0xEE);
    buffer[0] = 0x54;
    EXPECT_EQ(keyboard.RunBuffer(buffer.data(), 3), 8);
    return std::vector<u8>(buffer.begin(), buffer.begin() + 8);
  };
  EXPECT_EQ(DirectRead(), std::vector<u8>(8, 0));
  u32 hi = 1, low = 1;
  EXPECT_EQ(keyboard.GetData(hi, low), PollResult::NewData);
  EXPECT_EQ(hi, 0u);
  EXPECT_EQ(low, 0u);

  for (int i = 0; i < 5; ++i)
    keyboard.SendCommand(0x540000, 1);
  keyboard.keys.key0x = 0x0001;
  keyboard.keys.key5x = 0x0001;
  // Byte 0 is the counter after five commands, bytes 4 to 6 are key codes, and the last byte is
  // their exclusive or with the counter: 6 ^ 92 ^ 0 ^ 5 = 0x5F.
  EXPECT_EQ(DirectRead(), (std::vector<u8>{0x05, 0, 0, 0, 6, 92, 0, 0x5F}));
  EXPECT_EQ(keyboard.GetData(hi, low), PollResult::NewData);
  EXPECT_EQ(hi, 0x05000000u);
  EXPECT_EQ(low, 0x065C005Fu);
  for (int i = 0; i < 16; ++i)
    keyboard.SendCommand(0x540000, 1);
  // Five plus sixteen is 21, which leaves 5 in a four-bit counter.
  EXPECT_EQ(DirectRead()[0], 0x05) << "the counter wraps at 16";

  buffer[0] = 0x00;
  EXPECT_EQ(keyboard.RunBuffer(buffer.data(), 1), 3);
  EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + 3),
            (std::vector<u8>{0x08, 0x20, 0x00}));
}

TEST_F(SIDeviceTest, KeyboardKeyTable)
{
  struct Case
  {
    KeyboardStatus keys;
    std::array<u8, 3> codes;
  };
  const auto Keys = [](std::array<u16, 6> words)
  { return KeyboardStatus{words[0], words[1], words[2], words[3], words[4], words[5]}; };
  // At most three codes are reported, packed from the front and padded with 0. The fourth row
  // holds four keys and the last row another four, and in both the fourth is dropped. The upper
  // eleven bits of the last word map to no key.
  const Case cases[] = {
      {Keys({0, 0, 0, 0, 0x0080, 0}), {83, 0, 0}},
      {Keys({0, 0, 0, 0, 0x0040, 0}), {81, 0, 0}},
      {Keys({0, 0, 0, 0, 0x8000, 0x0010}), {91, 97, 0}},
      {Keys({0x0030, 0x8001, 0, 0, 0, 0}), {10, 16, 27}},
      {Keys({0, 0, 0x0001, 0x8000, 0, 0}), {43, 74, 0}},
      {Keys({0, 0, 0, 0, 0, 0xFFE0}), {0, 0, 0}},
      {Keys({0, 0, 0, 0, 0, 0x000F}), {92, 93, 94}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CSIDevice_Keyboard::MapKeys(c.keys), c.codes) << c.codes[0];
}

TEST_F(SIDeviceTest, EachKindIdentifiesItselfOnItsPortAndKeepsItsStateInASavestate)
{
  struct Case
  {
    SIDeviceType type;
    u32 id;
  };
  const Case cases[] = {{SIDEVICE_GC_CONTROLLER, 0x090000}, {SIDEVICE_GC_KEYBOARD, 0x082000},
                        {SIDEVICE_GC_STEERING, 0x080000},   {SIDEVICE_DANCEMAT, 0x090003},
                        {SIDEVICE_GC_TARUKONGA, 0x090000},  {SIDEVICE_WIIU_ADAPTER, 0x000000}};
  for (const Case& c : cases)
  {
    m_si.SetDevice(1, CreateSIDevice(m_system, c.type, 1));
    ASSERT_EQ(m_si.GetDeviceType(1), c.type);
    // Puts command 0x00 in the transfer buffer. This is repeated for each kind because the
    // previous reply was written to the same place.
    Write<u32>(0x0C006480, 0x00000000);
    // Starts a transfer on port 1 with one byte out and three bytes in. The reply fills the upper
    // 24 bits of the buffer word, hence the shift by 8 below.
    Write<u32>(0x0C006434,
               SerialInterfaceManager::kTcIntMask | (1u << 16) | (3u << 8) | (1 << 1) | 1);
    EXPECT_EQ(Read<u32>(0x0C006480) >> 8, c.id) << c.type;
  }

  // The controller's saved state carries its mode, origin and combination in progress.
  auto pad = Make<CSIDevice_GCController>(SIDEVICE_GC_CONTROLLER);
  // Mode 1 differs from the default of 3, so finding it after the load proves it was restored.
  pad->SendCommand(0x400100, 0);
  pad->pad.button = kStart | kY | kX;
  // This poll starts the hold that the savestate has to carry.
  Poll(*pad);
  std::vector<u8> saved = ExpectRoundTrip(*pad);
  EXPECT_EQ(saved.size(), 10u + 1 + 8 + 4);
  auto loaded = Make<CSIDevice_GCController>(SIDEVICE_GC_CONTROLLER);
  ASSERT_TRUE(LoadFromBuffer(saved, [&](PointerWrap& p) { loaded->DoState(p); }));
  EXPECT_EQ(loaded->GetAnalogMode(), 1);
  // The held input belongs to the test class and is copied by hand; without it the next poll would
  // see the buttons released. For a device that had not restored the start time, that poll would
  // merely begin a new hold.
  loaded->pad = pad->pad;
  AdvanceTicks(3 * Second() + 1);
  EXPECT_NE(Poll(*loaded).first & 0x20000000, 0u) << "the hold went on from the saved start";

  HeldKeys keyboard(m_system);
  keyboard.SendCommand(0x540000, 0);
  // The keyboard's whole state is the one-byte counter, here 1 after a single command.
  EXPECT_EQ(ExpectRoundTrip(keyboard), std::vector<u8>{1});
}
} // namespace
