// The console's I2C accesses to a MotionPlus with an accessory behind it, and to the accessory on
// its own: the first byte chooses the accessory, then each operation is a kind byte, a slave
// address, a register address, a count byte and, for a write, that many bytes. Between them the
// devices run their updates, MotionPlus its reports, the accessory reads its controls (their
// values overridden from the operation's bytes) or takes another accessory's snapshot, and the
// accessory behind may be swapped for the next one. No access may report more bytes than the
// registers hold from its address on, and every device's state must save, load and save again to
// the same bytes.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Common/ChunkFile.h"
#include "Core/HW/WiimoteEmu/Extension.h"
#include "Core/HW/WiimoteEmu/MotionPlus.h"
#include "FuzzSupport.h"

namespace
{
// The accessories in the order of the remote's "Extension" group, without "None".
std::vector<std::unique_ptr<WiimoteEmu::EncryptedExtension>> MakeAccessories()
{
  std::vector<std::unique_ptr<WiimoteEmu::EncryptedExtension>> accessories;
  accessories.push_back(std::make_unique<WiimoteEmu::Nunchuk>());
  accessories.push_back(std::make_unique<WiimoteEmu::Classic>());
  accessories.push_back(std::make_unique<WiimoteEmu::Guitar>());
  accessories.push_back(std::make_unique<WiimoteEmu::Drums>());
  accessories.push_back(std::make_unique<WiimoteEmu::Turntable>());
  accessories.push_back(std::make_unique<WiimoteEmu::UDraw>());
  accessories.push_back(std::make_unique<WiimoteEmu::Drawsome>());
  accessories.push_back(std::make_unique<WiimoteEmu::TaTaCon>());
  accessories.push_back(std::make_unique<WiimoteEmu::Shinkansen>());
  return accessories;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // The Nunchuk: switch on in its pass-through at 0x53, run through the challenge, take
  // reports, start the second step, swap to the Classic Controller, switch off at 0x52.
  Bytes updates;
  for (int i = 0; i < 110; ++i)
    updates.insert(updates.end(), {2, 0, 0, 0});
  Bytes input{0, 0, 0x53, 0xFE, 1, 0x05};
  input.insert(input.end(), updates.begin(), updates.end());
  input.insert(input.end(), {3, 0, 0, 0, 3, 0, 0, 0, 1, 0x52, 0x00, 6, 1, 0x52, 0xFA, 6});
  input.insert(input.end(), {0, 0x52, 0xF1, 1, 0x01, 4, 2, 0, 0});
  input.insert(input.end(), updates.begin(), updates.end());
  input.insert(input.end(), {0, 0x52, 0xF0, 1, 0x55, 5, 0x52, 0x40, 16});
  input.insert(input.end(), {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                             0x66, 0x77, 0x88, 0x99});
  std::vector<Bytes> seeds{input};
  // Each accessory on its own: the console's key and encryption on (each written and read back),
  // updates with its controls pushed about, another accessory's snapshot and one of its own, the
  // light register written.
  const std::size_t count = MakeAccessories().size();
  for (std::size_t i = 0; i < count; ++i)
  {
    Bytes seed{static_cast<u8>(i), 5, 0xA4, 0x40, 16};
    for (u8 b = 0; b < 16; ++b)
      seed.push_back(static_cast<u8>(b * 0x35 + 1));
    seed.insert(seed.end(), {5, 0xA4, 0xF0, 1, 0xAA});
    seed.insert(seed.end(), {6, 0xFF, 0x00, 6, 0x40, 0xC0, 0x20, 0x80, 0xFF, 0x00});
    seed.insert(seed.end(), {6, 0xC0, 0x00, 0, 7, 0x20, 0x20, 0x02});
    seed.insert(seed.end(), {7, 0x12, 0x34, static_cast<u8>(i + 1)});
    seed.insert(seed.end(), {5, 0xA4, 0xFB, 1, 0x01, 6, 0x80, 0x00, 0});
    seeds.push_back(seed);
  }
  return seeds;
}

namespace
{
template <typename Device> Fuzz::Bytes Save(Device& device)
{
  u8 base = 0;
  u8* measure_ptr = &base;
  PointerWrap measure(&measure_ptr, &base, PointerWrap::Mode::Measure);
  device.DoState(measure);
  Fuzz::Bytes buffer(static_cast<size_t>(measure_ptr - &base));
  u8* ptr = buffer.data();
  PointerWrap p(&ptr, buffer.size(), PointerWrap::Mode::Write);
  device.DoState(p);
  return buffer;
}

template <typename Device> void CheckRoundTrip(Device& device)
{
  Fuzz::Bytes saved = Save(device);
  u8* ptr = saved.data();
  PointerWrap read(&ptr, saved.size(), PointerWrap::Mode::Read);
  device.DoState(read);
  VELMORA_FUZZ_CHECK(read.IsReadMode() && ptr == saved.data() + saved.size());
  VELMORA_FUZZ_CHECK(Save(device) == saved);
}

void CheckCount(int count, u8 address)
{
  VELMORA_FUZZ_CHECK(count >= 0 && count <= 256 - address);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  WiimoteEmu::MotionPlus motion_plus;
  motion_plus.Reset();
  const auto accessories = MakeAccessories();
  for (const auto& accessory : accessories)
    accessory->Reset();
  std::size_t behind = data[0] % accessories.size();
  motion_plus.GetExtPort().AttachExtension(accessories[behind].get());

  // Room for any count an operation can ask for, so an access past the registers shows.
  std::array<u8, 256> buffer{};
  std::size_t offset = 1;
  while (offset + 4 <= size)
  {
    const u8 kind = data[offset];
    const u8 slave = data[offset + 1];
    const u8 address = data[offset + 2];
    const u8 count = data[offset + 3];
    offset += 4;
    switch (kind % 8)
    {
    case 0:
    {
      const std::size_t length = std::min<std::size_t>(count, size - offset);
      std::copy_n(data + offset, length, buffer.begin());
      offset += length;
      CheckCount(motion_plus.BusWrite(slave, address, count, buffer.data()), address);
      break;
    }
    case 1:
      CheckCount(motion_plus.BusRead(slave, address, count, buffer.data()), address);
      break;
    case 2:
      motion_plus.Update(WiimoteEmu::InputSnapshot{});
      break;
    case 3:
      motion_plus.PrepareInput(WiimoteEmu::MotionPlusSnapshot{
          {static_cast<u16>(slave << 6 | address), static_cast<u16>(count << 6), 0x3FFF},
          {(slave & 1) != 0, (slave & 2) != 0, (slave & 4) != 0}});
      break;
    case 4:
      // Unplugged, or the other accessory plugged in afresh.
      if (slave & 1)
      {
        motion_plus.GetExtPort().AttachExtension(nullptr);
      }
      else
      {
        behind = (behind + 1) % accessories.size();
        motion_plus.GetExtPort().AttachExtension(accessories[behind].get());
        accessories[behind]->Reset();
      }
      break;
    case 5:
    {
      WiimoteEmu::EncryptedExtension& accessory = *accessories[behind];
      const std::size_t length = std::min<std::size_t>(count, size - offset);
      std::copy_n(data + offset, length, buffer.begin());
      offset += length;
      CheckCount(accessory.BusWrite(slave >> 1, address, count, buffer.data()), address);
      CheckCount(accessory.BusRead(slave >> 1, address, count, buffer.data()), address);
      break;
    }
    case 6:
    {
      // Every control the accessory reads is given a value in [-2, 2) from the next bytes, as a
      // movie or netplay could; `count` of them are read, then the accessory takes the result.
      WiimoteEmu::EncryptedExtension& accessory = *accessories[behind];
      const std::size_t length = std::min<std::size_t>(count, size - offset);
      const u8* const values = data + offset;
      offset += length;
      std::size_t next = 0;
      const u8 fallback = static_cast<u8>(slave ^ address);
      accessory.SetOverrideCallback(
          [&](std::string_view, std::string_view, double) -> std::optional<double>
          {
            const u8 value = next < length ? values[next++] : fallback;
            return (value - 128) / 64.0;
          });
      WiimoteEmu::InputSnapshot snapshot;
      accessory.BuildExtensionSnapshot(snapshot);
      accessory.ClearOverrideCallback();
      accessory.Update(snapshot);
      break;
    }
    default:
    {
      // Another accessory's snapshot, or this one's with any data, as a movie may hold.
      WiimoteEmu::InputSnapshot snapshot;
      snapshot.extension = static_cast<WiimoteEmu::InputSnapshot::Extension>(
          count % WiimoteEmu::InputSnapshot::kExtensionCount);
      snapshot.extension_data = {slave, address, count, slave, address, count};
      accessories[behind]->Update(snapshot);
      break;
    }
    }
  }

  CheckRoundTrip(motion_plus);
  for (const auto& accessory : accessories)
    CheckRoundTrip(*accessory);
  return 0;
}
