// The console's I2C accesses to a MotionPlus with an accessory behind it, and to the accessories
// on their own: each operation is a kind byte, a slave address, a register address, a count byte
// and, for a write, that many bytes. Between them the devices run their updates, MotionPlus its
// reports, and the accessory behind may be swapped. No access may report more bytes than the
// registers hold from its address on, and every device's state must save, load and save again to
// the same bytes.
#include <algorithm>
#include <array>
#include <vector>

#include "Common/ChunkFile.h"
#include "Core/HW/WiimoteEmu/Extension.h"
#include "Core/HW/WiimoteEmu/MotionPlus.h"
#include "FuzzSupport.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // Switch on in Nunchuk pass-through at 0x53, run through the challenge, take reports, start
  // the second step, swap to the Classic Controller, switch off at 0x52.
  Bytes updates;
  for (int i = 0; i < 110; ++i)
    updates.insert(updates.end(), {2, 0, 0, 0});
  Bytes input{0, 0x53, 0xFE, 1, 0x05};
  input.insert(input.end(), updates.begin(), updates.end());
  input.insert(input.end(), {3, 0, 0, 0, 3, 0, 0, 0, 1, 0x52, 0x00, 6, 1, 0x52, 0xFA, 6});
  input.insert(input.end(), {0, 0x52, 0xF1, 1, 0x01, 4, 2, 0, 0});
  input.insert(input.end(), updates.begin(), updates.end());
  input.insert(input.end(), {0, 0x52, 0xF0, 1, 0x55, 5, 0x52, 0x40, 16});
  input.insert(input.end(), {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                             0x66, 0x77, 0x88, 0x99});
  return {input};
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
  WiimoteEmu::MotionPlus motion_plus;
  WiimoteEmu::Nunchuk nunchuk;
  WiimoteEmu::Classic classic;
  motion_plus.Reset();
  nunchuk.Reset();
  classic.Reset();
  const std::array<WiimoteEmu::EncryptedExtension*, 2> accessories{&nunchuk, &classic};
  std::size_t behind = 0;
  motion_plus.GetExtPort().AttachExtension(accessories[behind]);

  // Room for any count an operation can ask for, so an access past the registers shows.
  std::array<u8, 256> buffer{};
  std::size_t offset = 0;
  while (offset + 4 <= size)
  {
    const u8 kind = data[offset];
    const u8 slave = data[offset + 1];
    const u8 address = data[offset + 2];
    const u8 count = data[offset + 3];
    offset += 4;
    switch (kind % 6)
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
        motion_plus.GetExtPort().AttachExtension(accessories[behind]);
        accessories[behind]->Reset();
      }
      break;
    default:
    {
      WiimoteEmu::EncryptedExtension& accessory = *accessories[slave & 1];
      const std::size_t length = std::min<std::size_t>(count, size - offset);
      std::copy_n(data + offset, length, buffer.begin());
      offset += length;
      CheckCount(accessory.BusWrite(slave >> 1, address, count, buffer.data()), address);
      CheckCount(accessory.BusRead(slave >> 1, address, count, buffer.data()), address);
      break;
    }
    }
  }

  CheckRoundTrip(motion_plus);
  CheckRoundTrip(nunchuk);
  CheckRoundTrip(classic);
  return 0;
}
