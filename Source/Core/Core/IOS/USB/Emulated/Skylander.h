#pragma once

// The emulated toy portal (1430:0150): sixteen figure slots whose status changes are reported
// through a FIFO each, three lights, one-letter commands over HID SET_REPORT, answers and the
// slot status on interrupt endpoint 0x81, and speaker audio on interrupt endpoint 0x02. The
// portal's state lives with the system; the USB device only holds its answer queue.

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/IOS/USB/Common.h"

namespace IOS::HLE::USB
{
// One figure image of 64 blocks of 16 bytes, and the file it was read from.
class SkylanderFigure
{
public:
  static constexpr std::size_t kBlockSize = 16;
  static constexpr std::size_t kBlockCount = 64;
  static constexpr std::size_t kImageSize = kBlockSize * kBlockCount;

  // The image is what the caller read from the figure file at path.
  SkylanderFigure(std::string path, const std::array<u8, kImageSize>& image);

  void GetBlock(u8 block, u8* dest) const;
  void SetBlock(u8 block, const u8* src);
  // Writes the whole image to a temporary file beside the figure's and renames it over the
  // figure file, so a failed write never leaves half an image behind. False on failure; the
  // image keeps its changes so that a later save can try again.
  bool Save();

private:
  std::string m_path;
  std::array<u8, kImageSize> m_image{};
};

struct SkylanderSlot
{
  std::unique_ptr<SkylanderFigure> figure;
  // Bit 0 set: a figure is present.
  u8 status = 0;
  std::queue<u8> queued_status;
};

struct SkylanderLight
{
  u8 red = 0;
  u8 green = 0;
  u8 blue = 0;
  bool operator==(const SkylanderLight&) const = default;
};

using SkylanderAnswer = std::array<u8, 64>;

class SkylanderPortal
{
public:
  static constexpr std::size_t kSlotCount = 16;

  void Activate();
  SkylanderAnswer GetStatus();
  void SetLights(u8 side, u8 red, u8 green, u8 blue);
  SkylanderAnswer QueryBlock(u8 slot, u8 block);
  SkylanderAnswer WriteBlock(u8 slot, u8 block, const u8* data);

  // For the tests and a later figure manager: puts a figure on the slot (queueing its status
  // changes as the portal reports them) or takes it off.
  void PlaceFigure(u8 slot, std::unique_ptr<SkylanderFigure> figure);
  void SetActivated(bool activated);

  struct Lights
  {
    SkylanderLight a, b, c;
  };
  Lights GetLights() const;

private:
  mutable std::mutex m_mutex;
  bool m_activated = true;
  u8 m_interrupt_counter = 0;
  SkylanderLight m_light_a, m_light_b, m_light_c;
  std::array<SkylanderSlot, kSlotCount> m_slots;
};

class SkylanderUSB final : public Device
{
public:
  static constexpr u16 kVendorId = 0x1430;
  static constexpr u16 kProductId = 0x0150;
  static constexpr u32 kAnswerUs = 22000;
  static constexpr u32 kStatusUs = 2000;
  static constexpr u32 kControlUs = 100;

  SkylanderUSB();
  ~SkylanderUSB() override;

  DeviceDescriptor GetDeviceDescriptor() const override;
  std::vector<ConfigDescriptor> GetConfigurations() const override;
  std::vector<InterfaceDescriptor> GetInterfaces(u8 config) const override;
  std::vector<EndpointDescriptor> GetEndpoints(u8 config, u8 usb_interface, u8 alt) const override;
  bool Attach() override;
  bool AttachAndChangeInterface(u8 usb_interface) override;
  int CancelTransfer(u8 endpoint) override;
  int ChangeInterface(u8 usb_interface) override;
  int GetNumberOfAltSettings(u8 usb_interface) override;
  int SetAltSetting(u8 alt_setting) override;
  int SubmitTransfer(std::unique_ptr<CtrlMessage> message) override;
  int SubmitTransfer(std::unique_ptr<BulkMessage> message) override;
  int SubmitTransfer(std::unique_ptr<IntrMessage> message) override;
  int SubmitTransfer(std::unique_ptr<IsoMessage> message) override;

private:
  int SubmitCtrlTransfer(std::unique_ptr<CtrlMessage> message);
  int SubmitIntrTransfer(std::unique_ptr<IntrMessage> message);

  u16 m_vid = kVendorId;
  u16 m_pid = kProductId;
  u8 m_active_interface = 0;
  bool m_attached = false;
  std::deque<SkylanderAnswer> m_queries;
};
} // namespace IOS::HLE::USB
