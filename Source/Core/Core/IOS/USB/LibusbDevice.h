#pragma once

// A host USB device shown to the guest through libusb. It opens and claims the device on first
// use, submits the guest's transfers asynchronously on the scanner's libusb context and answers
// them from that context's event thread. SET_CONFIGURATION and SET_INTERFACE it handles itself.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/IOS/USB/Common.h"
#include "Core/USB/LibusbUtils.h"

struct libusb_device;
struct libusb_device_descriptor;
struct libusb_device_handle;
struct libusb_transfer;

namespace IOS::HLE::USB
{
class LibusbDevice final : public Device
{
public:
  LibusbDevice(libusb_device* device, const libusb_device_descriptor& device_descriptor);
  // Cancels the transfers still in flight and waits for their completions before the handle is
  // closed, so that none reaches a destroyed device.
  ~LibusbDevice() override;

  DeviceDescriptor GetDeviceDescriptor() const override;
  std::vector<ConfigDescriptor> GetConfigurations() const override;
  std::vector<InterfaceDescriptor> GetInterfaces(u8 config) const override;
  std::vector<EndpointDescriptor> GetEndpoints(u8 config, u8 usb_interface, u8 alt) const override;
  std::string GetErrorName(int error_code) const override;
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
  // A transfer in flight: the guest's message and the host buffer libusb reads or fills.
  struct InFlight
  {
    std::unique_ptr<TransferCommand> message;
    std::unique_ptr<u8[]> buffer;
  };

  // The transfers in flight on one endpoint.
  struct EndpointTransfers
  {
    std::mutex mutex;
    std::map<libusb_transfer*, InFlight> transfers;
  };

  // What a completed transfer answers, from the message and the finished libusb transfer.
  using Completion = std::function<s32(const InFlight&, const libusb_transfer&)>;

  static void CtrlTransferCallback(libusb_transfer* transfer);
  static void TransferCallback(libusb_transfer* transfer);
  static void ReportTransferCallback(libusb_transfer* transfer);

  EndpointTransfers& GetEndpoint(u8 endpoint);
  void AddTransfer(u8 endpoint, libusb_transfer* transfer, InFlight in_flight);
  // Submits a registered transfer; a refused one is taken back and freed.
  int Submit(u8 endpoint, libusb_transfer* transfer);
  void HandleTransfer(libusb_transfer* transfer, const Completion& completion);
  void FinishOne();

  const libusb_config_descriptor* GetConfig(u8 config) const;
  // True when an interface of the active configuration has the endpoint; logs otherwise.
  bool HasEndpoint(u8 endpoint) const;
  template <typename Message>
  int SubmitDataTransfer(std::unique_ptr<Message> message, int type, u8 num_packets);
  int ClaimAllInterfaces(u8 config_num) const;
  int ReleaseCurrentConfigInterfaces() const;

  std::vector<LibusbUtils::ConfigDescriptor> m_config_descriptors;
  u16 m_vid = 0;
  u16 m_pid = 0;
  u16 m_reported_vid = 0;
  u16 m_reported_pid = 0;
  // Read by the log lines of completions on the event thread.
  std::atomic<u8> m_active_interface = 0;
  // The configuration index whose interfaces are claimed.
  u8 m_active_config = 0;
  bool m_device_attached = false;
  bool m_sends_playstation_report = false;

  libusb_device* m_device = nullptr;
  libusb_device_handle* m_handle = nullptr;

  std::mutex m_endpoints_mutex;
  std::map<u8, EndpointTransfers> m_endpoints;

  // Transfers submitted whose completion has not run yet.
  std::mutex m_in_flight_mutex;
  std::condition_variable m_in_flight_done;
  u32 m_in_flight = 0;
};
} // namespace IOS::HLE::USB
