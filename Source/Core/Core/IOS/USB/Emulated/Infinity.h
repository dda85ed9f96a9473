#pragma once

// The emulated toy base (0E6F:0129): nine figure positions on three pads, spoken to through
// 32-byte interrupt reports only. Commands come in with 0xFF, reads with 0xAA, 0xAB or 0x00;
// answers wait for a read and reads wait for an answer. The base's figures and its challenge
// generator live with the system; the USB device holds the answer queue and the pending reads.

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/IOS/USB/Common.h"
#include "Core/IOS/USB/Emulated/InfinityProtocol.h"

namespace IOS::HLE::USB
{
using InfinityReport = std::array<u8, 32>;

struct InfinityFigure
{
  static constexpr std::size_t kBlockSize = 16;
  static constexpr std::size_t kBlockCount = 20;
  static constexpr std::size_t kImageSize = kBlockSize * kBlockCount;

  // The figure file the image is saved to; empty when it has none.
  std::string path;
  std::array<u8, kImageSize> image{};
  bool present = false;
  u8 order = 0xFF;
};

class InfinityBase
{
public:
  static constexpr std::size_t kPositionCount = 9;

  InfinityBase();

  // The figure with that order number, null (with a log line) when no position has it.
  InfinityFigure* GetFigureByOrder(u8 order);

  // Seeds the generator from the scrambled 64-bit value of command 0x81.
  void DescrambleAndSeed(u64 scrambled);
  // The next generator value, scrambled into the 64 bits command 0x83 answers with.
  u64 GetNextAndScramble();

  // The answer bytes of the figure list: position code + order number, then 0x09, per figure.
  std::vector<u8> ListFigures();
  std::array<u8, 16> QueryBlock(u8 order, u8 block);
  // False when the figure's file could not take the change (the image keeps it).
  bool WriteBlock(u8 order, u8 block, const u8* data);
  std::array<u8, 7> GetFigureIdentifier(u8 order);
  std::optional<InfinityReport> PopFigureChange();

  // For the tests and a later figure manager.
  void PlaceFigure(u8 position, const InfinityFigure& figure);
  void QueueFigureChange(const InfinityReport& report);
  void SetProtocol(const InfinityProtocol& protocol);
  const InfinityProtocol& GetProtocol() const { return m_protocol; }

  // One step of the small fast 32-bit generator over the state.
  static u32 Step(std::array<u32, 4>& state);
  std::array<u32, 4> GetGeneratorState() const;

private:
  static std::optional<u8> ImageBlock(u8 block);

  std::mutex m_mutex;
  std::array<InfinityFigure, kPositionCount> m_figures;
  std::array<u32, 4> m_state{};
  std::deque<InfinityReport> m_figure_changes;
  InfinityProtocol m_protocol = kInfinityProtocol;
};

class InfinityUSB final : public Device
{
public:
  static constexpr u16 kVendorId = 0x0E6F;
  static constexpr u16 kProductId = 0x0129;
  static constexpr u32 kCommandUs = 500;
  static constexpr u32 kReadUs = 1000;

  InfinityUSB();
  ~InfinityUSB() override;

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

  // The answer to one command report (0xFF, length, command, sequence, parameters).
  static InfinityReport Answer(InfinityBase& base, const u8* report);

private:
  int SubmitIntrTransfer(std::unique_ptr<IntrMessage> message);
  static void Deliver(const IntrMessage& read, const InfinityReport& answer);

  u16 m_vid = kVendorId;
  u16 m_pid = kProductId;
  u8 m_active_interface = 0;
  bool m_attached = false;
  std::deque<InfinityReport> m_answers;
  std::deque<std::unique_ptr<IntrMessage>> m_pending_reads;
};
} // namespace IOS::HLE::USB
