#pragma once

// The USB device interface that the guest's USB interfaces see, whether the device is a host
// device passed through or an emulated peripheral, with the USB descriptors as the guest reads
// them and the transfer messages that carry one guest request to a device and answer it when
// the transfer ends.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/IOS/Request.h"

namespace IOS::HLE
{
class EmulationKernel;
}

namespace IOS::HLE::USB
{
// The USB result codes the guest sees.
enum : s32
{
  kUSBSuccess = 0,
  kUSBRefused = -1,
  kUSBExists = -2,
  kUSBInvalid = -4,
  kUSBNoDevice = -6,
  kUSBStalled = -7004,
  kUSBHookCancelled = -7022,
};

// Descriptors are kept in host byte order; Swap turns the 16-bit fields to big-endian just
// before a record is copied into guest memory.
struct DeviceDescriptor
{
  void Swap();

  u8 bLength = 0;
  u8 bDescriptorType = 0;
  u16 bcdUSB = 0;
  u8 bDeviceClass = 0;
  u8 bDeviceSubClass = 0;
  u8 bDeviceProtocol = 0;
  u8 bMaxPacketSize0 = 0;
  u16 idVendor = 0;
  u16 idProduct = 0;
  u16 bcdDevice = 0;
  u8 iManufacturer = 0;
  u8 iProduct = 0;
  u8 iSerialNumber = 0;
  u8 bNumConfigurations = 0;
};
static_assert(sizeof(DeviceDescriptor) == 18);

struct ConfigDescriptor
{
  void Swap();

  u8 bLength = 0;
  u8 bDescriptorType = 0;
  u16 wTotalLength = 0;
  u8 bNumInterfaces = 0;
  u8 bConfigurationValue = 0;
  u8 iConfiguration = 0;
  u8 bmAttributes = 0;
  u8 MaxPower = 0;
  u8 pad = 0;
};
static_assert(sizeof(ConfigDescriptor) == 10);

struct InterfaceDescriptor
{
  void Swap() {}

  u8 bLength = 0;
  u8 bDescriptorType = 0;
  u8 bInterfaceNumber = 0;
  u8 bAlternateSetting = 0;
  u8 bNumEndpoints = 0;
  u8 bInterfaceClass = 0;
  u8 bInterfaceSubClass = 0;
  u8 bInterfaceProtocol = 0;
  u8 iInterface = 0;
};
static_assert(sizeof(InterfaceDescriptor) == 9);

struct EndpointDescriptor
{
  void Swap();

  u8 bLength = 0;
  u8 bDescriptorType = 0;
  u8 bEndpointAddress = 0;
  u8 bmAttributes = 0;
  u16 wMaxPacketSize = 0;
  u8 bInterval = 0;
  u8 pad = 0;
};
static_assert(sizeof(EndpointDescriptor) == 8);

// The n-th in or io vector of an ioctlv, null when it has none.
const IOCtlVRequest::IOVector* InVector(const IOCtlVRequest& ioctlv, std::size_t n);
const IOCtlVRequest::IOVector* IoVector(const IOCtlVRequest& ioctlv, std::size_t n);
// A vector's address, 0 for a missing one.
u32 AddressOf(const IOCtlVRequest::IOVector* vector);

// One guest transfer request. The message keeps a copy of the request header and answers it
// exactly once, when the device finishes (from whichever thread that happens on). A message the
// reader found malformed is not valid: it must be refused (kUSBInvalid) before any copy.
struct TransferCommand
{
  TransferCommand(EmulationKernel& ios, const Request& ios_request, u32 data_address);
  virtual ~TransferCommand() = default;
  TransferCommand(const TransferCommand&) = delete;
  TransferCommand& operator=(const TransferCommand&) = delete;

  // Answers the request now, as coming from a thread other than the CPU thread.
  virtual void OnTransferComplete(s32 return_value) const;
  // Answers the request after that much emulated time, from any thread.
  void ScheduleTransferCompletion(s32 return_value, u32 expected_time_us) const;
  // A zero-filled copy of size bytes of the guest's data buffer.
  std::unique_ptr<u8[]> MakeBuffer(u32 size) const;
  // Copies size bytes into the guest's data buffer.
  void FillBuffer(const u8* src, u32 size) const;
  EmulationKernel& GetEmulationKernel() const { return m_ios; }
  Memory::MemoryManager& GetMemory() const;

  bool IsValid() const { return m_valid; }
  // Marks the message malformed, with the reason for the log.
  void Refuse(std::string reason);
  const std::string& GetRefusal() const { return m_refusal; }

  Request ios_request;
  u32 data_address = 0;

protected:
  // Refuses the message unless its length bytes at the data address lie in guest memory, and
  // a non-empty buffer has an address other than 0.
  void CheckData(u32 length);
  // Refuses the message unless the buffer exists and holds at least bytes bytes; what names it
  // in the log.
  bool Holds(const IOCtlVRequest::IOVector* buffer, u32 bytes, std::string_view what);

  EmulationKernel& m_ios;

private:
  bool m_valid = true;
  std::string m_refusal;
};

struct CtrlMessage : TransferCommand
{
  using TransferCommand::TransferCommand;
  u8 request_type = 0;
  u8 request = 0;
  u16 value = 0;
  u16 index = 0;
  u16 length = 0;
};

struct BulkMessage : TransferCommand
{
  using TransferCommand::TransferCommand;
  u32 length = 0;
  u8 endpoint = 0;
};

struct IntrMessage : TransferCommand
{
  using TransferCommand::TransferCommand;
  u32 length = 0;
  u8 endpoint = 0;
};

struct IsoMessage : TransferCommand
{
  using TransferCommand::TransferCommand;

  // Writes the packet's result (u16, big-endian) into the guest's packet-size array.
  void SetPacketReturnValue(u32 packet, u16 return_value) const;
  // Spreads total over the packets, each taking up to its size; returns what is left.
  u16 SpreadOverPackets(u16 total) const;

  u32 packet_sizes_addr = 0;
  std::vector<u16> packet_sizes;
  u32 length = 0;
  u8 num_packets = 0;
  u8 endpoint = 0;

protected:
  // Reads the packet sizes from the guest and refuses the message when the array does not lie
  // in guest memory within array_capacity bytes, or the packets need more than the data buffer.
  void ReadPacketSizes(u32 array_capacity);
};

class Device
{
public:
  virtual ~Device();
  u64 GetId() const { return m_id; }
  u16 GetVid() const;
  u16 GetPid() const;
  // The device's class, or the class of an interface of configuration index 0.
  bool HasClass(u8 device_class) const;

  virtual DeviceDescriptor GetDeviceDescriptor() const = 0;
  virtual std::vector<ConfigDescriptor> GetConfigurations() const = 0;
  // Every alternate setting of every interface of that configuration, in order.
  virtual std::vector<InterfaceDescriptor> GetInterfaces(u8 config) const = 0;
  virtual std::vector<EndpointDescriptor> GetEndpoints(u8 config, u8 usb_interface,
                                                       u8 alt) const = 0;

  virtual std::string GetErrorName(int error_code) const;
  // Ready for transfers.
  virtual bool Attach() = 0;
  virtual bool AttachAndChangeInterface(u8 usb_interface) = 0;
  virtual int CancelTransfer(u8 endpoint) = 0;
  virtual int ChangeInterface(u8 usb_interface) = 0;
  virtual int GetNumberOfAltSettings(u8 usb_interface) = 0;
  virtual int SetAltSetting(u8 alt_setting) = 0;
  // The device takes the message. 0: under way, and the device answers it once later; any
  // other result: refused, and the caller answers.
  virtual int SubmitTransfer(std::unique_ptr<IsoMessage> message) = 0;
  virtual int SubmitTransfer(std::unique_ptr<IntrMessage> message) = 0;
  virtual int SubmitTransfer(std::unique_ptr<BulkMessage> message) = 0;
  virtual int SubmitTransfer(std::unique_ptr<CtrlMessage> message) = 0;

protected:
  u64 m_id = 0xFFFFFFFFFFFFFFFF;
};
} // namespace IOS::HLE::USB
