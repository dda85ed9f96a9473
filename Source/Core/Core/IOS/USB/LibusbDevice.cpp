/*
 * Carries the guest's USB requests to a real device through libusb. The constructor reads the
 * descriptors, and Attach must have opened the device and claimed its interfaces before a transfer
 * is accepted. A transfer is counted in m_in_flight, filed under its endpoint with its message and
 * buffer, and then submitted; libusb later calls back into HandleTransfer, which answers the
 * request and drops the record. Requests that select a configuration or an interface go through
 * libusb's own calls and are answered at once. The destructor relies on the count to know when the
 * callbacks are done.
 */
#include "Core/IOS/USB/LibusbDevice.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <libusb.h>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/Config/MainSettings.h"
#include "Core/CoreTiming.h"
#include "Core/IOS/IOS.h"

namespace IOS::HLE::USB
{
namespace
{
// One row of the table below. A host device 12ba:0210 is reported as 1bad:3110 and gets no extra
// report, while 12ba:2330 is reported as 1bad:3330 and does.
struct Disguise
{
  u16 host_product;
  u16 reported_product;
  bool sends_playstation_report;
};

// PlayStation 3 music instruments shown as the matching Wii instruments.
constexpr u16 kPlayStationVendor = 0x12BA;
constexpr u16 kWiiInstrumentVendor = 0x1BAD;
constexpr std::array<Disguise, 9> kDisguises{{
    {0x0200, 0x3010, false},
    {0x0210, 0x3110, false},
    {0x0218, 0x3138, false},
    {0x2330, 0x3330, true},
    {0x2338, 0x3338, true},
    {0x2430, 0x3430, true},
    {0x2438, 0x3438, true},
    {0x2530, 0x3530, true},
    {0x2538, 0x3538, true},
}};

// The report the disguised drum kits are sent after each 8-byte SET_REPORT: setup, then data.
constexpr std::array<u8, 48> kPlayStationReport{
    0x21, 0x09, 0x00, 0x03, 0x00, 0x00, 0x28, 0x00, 0xe9, 0x00, 0x89, 0x1b, 0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00,
    0x00, 0x00, 0x89, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe9, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// How long a device being destroyed waits for the completions of its cancelled transfers.
constexpr auto kCancelWait = std::chrono::seconds(5);

// The names stand in the order of libusb's transfer type values, from 0 for control to 3 for
// interrupt, so the type serves as the index. A larger value gives "Unknown".
const char* TransferTypeName(u8 type)
{
  constexpr std::array<const char*, 4> names{"Control", "Isochronous", "Bulk", "Interrupt"};
  return type < names.size() ? names[type] : "Unknown";
}

// Packs the ids and the device's place on the host into one number: vendor 0x12BA, product 0x0200,
// bus 1 and address 5 give 0x12BA02000105. Two identical devices thus get different ids, since
// their bus or address differs.
u64 MakeId(libusb_device* device, u16 vid, u16 pid)
{
  return u64{vid} << 32 | u64{pid} << 16 | u64{libusb_get_bus_number(device)} << 8 |
         libusb_get_device_address(device);
}
} // namespace

// Takes its own reference to the libusb device, so that the device stays valid after the caller
// gives up its own; the destructor returns it.
LibusbDevice::LibusbDevice(libusb_device* device, const libusb_device_descriptor& device_descriptor)
    : m_vid(device_descriptor.idVendor), m_pid(device_descriptor.idProduct), m_reported_vid(m_vid),
      m_reported_pid(m_pid), m_device(libusb_ref_device(device))
{
  // Built from the host's ids, so the disguise chosen further down does not alter it.
  m_id = MakeId(device, m_vid, m_pid);
  for (u8 i = 0; i < device_descriptor.bNumConfigurations; ++i)
  {
    LibusbUtils::ConfigDescriptor config = LibusbUtils::MakeConfigDescriptor(m_device, i);
    if (config.error != LIBUSB_SUCCESS || !config.descriptor)
    {
      WARN_LOG_FMT(IOS_USB, "Failed to make config descriptor {} for {:04x}:{:04x}: {}", i, m_vid,
                   m_pid, LibusbUtils::ErrorWrap{config.error});
    }
    // A descriptor that could not be read is stored as well, so that a position in this list stays
    // equal to libusb's configuration index. Users of the list must therefore check for a null
    // descriptor.
    m_config_descriptors.push_back(std::move(config));
  }

  if (m_vid == kPlayStationVendor &&
      Config::Get(Config::MAIN_USBPASSTHROUGH_DISGUISE_PLAYSTATION_AS_WII))
  {
    for (const Disguise& disguise : kDisguises)
    {
      if (disguise.host_product != m_pid)
        continue;
      m_reported_vid = kWiiInstrumentVendor;
      m_reported_pid = disguise.reported_product;
      m_sends_playstation_report = disguise.sends_playstation_report;
    }
  }
}

// Without a handle no transfer can have been submitted, and just the device reference is left to
// return. Otherwise the order matters: cancel, wait for the callbacks, close, and then answer what
// is left.
LibusbDevice::~LibusbDevice()
{
  if (m_handle != nullptr)
  {
    {
      // The map's lock is taken before a record's, as in CancelTransfer. HandleTransfer lets go of
      // the first before it takes the second, so the two orders cannot block each other.
      std::lock_guard lock(m_endpoints_mutex);
      for (auto& [endpoint, record] : m_endpoints)
      {
        std::lock_guard transfers_lock(record.mutex);
        for (const auto& [transfer, in_flight] : record.transfers)
          libusb_cancel_transfer(transfer);
      }
    }
    // Cancelling merely asks: the completion still arrives through a callback that uses this
    // object. The wait gives up the mutex meanwhile, so that FinishOne can lower the count. A
    // report transfer is counted too, though it is not in m_endpoints and so was not cancelled.
    std::unique_lock lock(m_in_flight_mutex);
    if (!m_in_flight_done.wait_for(lock, kCancelWait, [this] { return m_in_flight == 0; }))
    {
      ERROR_LOG_FMT(IOS_USB, "[{:04x}:{:04x}] {} transfer(s) did not finish after cancelling",
                    m_vid, m_pid, m_in_flight);
    }
    // Must be released before the close. A callback still running may need this mutex in
    // FinishOne, while the close waits for that callback to end.
    lock.unlock();
    ReleaseCurrentConfigInterfaces();
    // Closing takes libusb's event lock: no completion of this handle runs once it returns.
    libusb_close(m_handle);
    m_handle = nullptr;
    // Requests whose transfers never completed are answered as if the device had gone.
    for (auto& [endpoint, record] : m_endpoints)
    {
      for (auto& [transfer, in_flight] : record.transfers)
        in_flight.message->OnTransferComplete(kUSBNoDevice);
    }
  }
  libusb_unref_device(m_device);
}

// Everything but the vendor and product ids comes from the host device; those two are the reported
// ones, which differ from the host's for a disguised instrument. libusb supplies the 16-bit fields
// in host byte order, and they are copied as they are.
DeviceDescriptor LibusbDevice::GetDeviceDescriptor() const
{
  libusb_device_descriptor host{};
  libusb_get_device_descriptor(m_device, &host);
  DeviceDescriptor descriptor;
  descriptor.bLength = host.bLength;
  descriptor.bDescriptorType = host.bDescriptorType;
  descriptor.bcdUSB = host.bcdUSB;
  descriptor.bDeviceClass = host.bDeviceClass;
  descriptor.bDeviceSubClass = host.bDeviceSubClass;
  descriptor.bDeviceProtocol = host.bDeviceProtocol;
  descriptor.bMaxPacketSize0 = host.bMaxPacketSize0;
  descriptor.idVendor = m_reported_vid;
  descriptor.idProduct = m_reported_pid;
  descriptor.bcdDevice = host.bcdDevice;
  descriptor.iManufacturer = host.iManufacturer;
  descriptor.iProduct = host.iProduct;
  descriptor.iSerialNumber = host.iSerialNumber;
  descriptor.bNumConfigurations = host.bNumConfigurations;
  return descriptor;
}

// Configurations whose descriptor could not be read are left out, so the result may hold fewer
// entries than bNumConfigurations says.
std::vector<ConfigDescriptor> LibusbDevice::GetConfigurations() const
{
  std::vector<ConfigDescriptor> descriptors;
  for (const LibusbUtils::ConfigDescriptor& config : m_config_descriptors)
  {
    if (!config.descriptor)
    {
      ERROR_LOG_FMT(IOS_USB, "Ignoring invalid config descriptor for {:04x}:{:04x}", m_vid, m_pid);
      continue;
    }
    const libusb_config_descriptor& host = *config.descriptor;
    ConfigDescriptor descriptor;
    descriptor.bLength = host.bLength;
    descriptor.bDescriptorType = host.bDescriptorType;
    descriptor.wTotalLength = host.wTotalLength;
    descriptor.bNumInterfaces = host.bNumInterfaces;
    descriptor.bConfigurationValue = host.bConfigurationValue;
    descriptor.iConfiguration = host.iConfiguration;
    descriptor.bmAttributes = host.bmAttributes;
    descriptor.MaxPower = host.MaxPower;
    descriptors.push_back(descriptor);
  }
  return descriptors;
}

// The common bounds and null check for code that looks up a configuration by its position in
// m_config_descriptors. The pointer belongs to that list, so callers must not free it.
const libusb_config_descriptor* LibusbDevice::GetConfig(u8 config) const
{
  if (config >= m_config_descriptors.size() || !m_config_descriptors[config].descriptor)
  {
    ERROR_LOG_FMT(IOS_USB, "Invalid config descriptor {} for {:04x}:{:04x}", config, m_vid, m_pid);
    return nullptr;
  }
  return m_config_descriptors[config].descriptor.get();
}

// Lists the alternate settings as entries of their own, in interface order. An interface 0 with
// one setting and an interface 1 with two give three entries: 0/0, 1/0 and 1/1.
std::vector<InterfaceDescriptor> LibusbDevice::GetInterfaces(u8 config) const
{
  const libusb_config_descriptor* descriptor = GetConfig(config);
  if (descriptor == nullptr)
    return {};
  std::vector<InterfaceDescriptor> interfaces;
  for (u8 i = 0; i < descriptor->bNumInterfaces; ++i)
  {
    const libusb_interface& usb_interface = descriptor->interface[i];
    for (int a = 0; a < usb_interface.num_altsetting; ++a)
    {
      const libusb_interface_descriptor& host = usb_interface.altsetting[a];
      InterfaceDescriptor out;
      out.bLength = host.bLength;
      out.bDescriptorType = host.bDescriptorType;
      out.bInterfaceNumber = host.bInterfaceNumber;
      out.bAlternateSetting = host.bAlternateSetting;
      out.bNumEndpoints = host.bNumEndpoints;
      out.bInterfaceClass = host.bInterfaceClass;
      out.bInterfaceSubClass = host.bInterfaceSubClass;
      out.bInterfaceProtocol = host.bInterfaceProtocol;
      out.iInterface = host.iInterface;
      interfaces.push_back(out);
    }
  }
  return interfaces;
}

// Returns the endpoints of one alternate setting. An interface or setting beyond the descriptor's
// counts raises an alert and yields an empty list, which keeps the array accesses below within
// bounds; a missing configuration is just logged.
std::vector<EndpointDescriptor> LibusbDevice::GetEndpoints(u8 config, u8 interface_number,
                                                           u8 alt_setting) const
{
  const libusb_config_descriptor* descriptor = GetConfig(config);
  if (descriptor == nullptr)
    return {};
  if (interface_number >= descriptor->bNumInterfaces)
  {
    Common::AssertionAlert("interface_number < m_config_descriptors[config]->bNumInterfaces",
                           __FILE__, __LINE__, "GetEndpoints", __FILE__, __LINE__);
    ERROR_LOG_FMT(IOS_USB, "[{:04x}:{:04x}] No interface {} in configuration {}", m_vid, m_pid,
                  interface_number, config);
    return {};
  }
  const libusb_interface& usb_interface = descriptor->interface[interface_number];
  if (alt_setting >= usb_interface.num_altsetting)
  {
    Common::AssertionAlert("alt_setting < interface.num_altsetting", __FILE__, __LINE__,
                           "GetEndpoints", __FILE__, __LINE__);
    ERROR_LOG_FMT(IOS_USB, "[{:04x}:{:04x}] No alternate setting {} of interface {}", m_vid, m_pid,
                  alt_setting, interface_number);
    return {};
  }
  const libusb_interface_descriptor& setting = usb_interface.altsetting[alt_setting];
  std::vector<EndpointDescriptor> endpoints;
  for (u8 e = 0; e < setting.bNumEndpoints; ++e)
  {
    const libusb_endpoint_descriptor& host = setting.endpoint[e];
    EndpointDescriptor out;
    out.bLength = host.bLength;
    out.bDescriptorType = host.bDescriptorType;
    out.bEndpointAddress = host.bEndpointAddress;
    out.bmAttributes = host.bmAttributes;
    out.wMaxPacketSize = host.wMaxPacketSize;
    out.bInterval = host.bInterval;
    endpoints.push_back(out);
  }
  return endpoints;
}

std::string LibusbDevice::GetErrorName(int error_code) const
{
  return libusb_error_name(error_code);
}

// Does nothing once attached. If the open works but claiming fails, the handle is kept, so the
// next call goes straight to claiming again.
bool LibusbDevice::Attach()
{
  if (m_device_attached)
    return true;
  if (m_handle == nullptr)
  {
    NOTICE_LOG_FMT(IOS_USB, "[{:04x}:{:04x}] Opening device", m_vid, m_pid);
    const int ret = libusb_open(m_device, &m_handle);
    if (ret != LIBUSB_SUCCESS)
    {
      ERROR_LOG_FMT(IOS_USB, "[{:04x}:{:04x}] Failed to open: {}", m_vid, m_pid,
                    LibusbUtils::ErrorWrap{ret});
      // A null handle is what tells the next Attach to open again, and the destructor that there
      // is nothing to close.
      m_handle = nullptr;
      return false;
    }
  }
  if (ClaimAllInterfaces(0) < LIBUSB_SUCCESS)
    return false;
  m_active_config = 0;
  m_device_attached = true;
  return true;
}

bool LibusbDevice::AttachAndChangeInterface(u8 usb_interface)
{
  if (!Attach())
    return false;
  if (usb_interface == m_active_interface.load())
    return true;
  return ChangeInterface(usb_interface) == LIBUSB_SUCCESS;
}

// Asks libusb to cancel what is pending on the endpoint and returns without waiting. The requests
// are answered later by HandleTransfer, with -5 for a cancelled one. An endpoint that has not been
// used yet gives kUSBNoDevice, while one that is merely idle gives success.
int LibusbDevice::CancelTransfer(u8 endpoint)
{
  INFO_LOG_FMT(IOS_USB, "[{:04x}:{:04x} {}] Cancelling transfers (endpoint {:#x})", m_vid, m_pid,
               m_active_interface.load(), endpoint);
  std::lock_guard lock(m_endpoints_mutex);
  const auto it = m_endpoints.find(endpoint);
  if (it == m_endpoints.end())
    return kUSBNoDevice;
  // Held during the loop because HandleTransfer erases a record under the same lock, and libusb
  // frees the transfer after that callback. A pointer found here thus still names a live transfer.
  std::lock_guard transfers_lock(it->second.mutex);
  if (!it->second.transfers.empty())
  {
    INFO_LOG_FMT(IOS_USB, "Cancelling {} transfer(s)", it->second.transfers.size());
    for (const auto& [transfer, in_flight] : it->second.transfers)
      libusb_cancel_transfer(transfer);
  }
  return LIBUSB_SUCCESS;
}

// Sends nothing to the device: it records the interface that later alternate setting calls apply
// to. The value is atomic because HandleTransfer reads it for its log line from a libusb callback.
int LibusbDevice::ChangeInterface(u8 usb_interface)
{
  INFO_LOG_FMT(IOS_USB, "[{:04x}:{:04x} {}] Changing interface to {}", m_vid, m_pid,
               m_active_interface.load(), usb_interface);
  m_active_interface = usb_interface;
  return LIBUSB_SUCCESS;
}

// An unreadable configuration or an unknown interface number counts as having no settings, without
// the alert that GetEndpoints raises.
int LibusbDevice::GetNumberOfAltSettings(u8 interface_number)
{
  const libusb_config_descriptor* descriptor = GetConfig(0);
  if (descriptor == nullptr)
    return 0;
  if (interface_number >= descriptor->bNumInterfaces)
  {
    ERROR_LOG_FMT(IOS_USB, "[{:04x}:{:04x}] No interface {} in configuration 0", m_vid, m_pid,
                  interface_number);
    return 0;
  }
  return descriptor->interface[interface_number].num_altsetting;
}

int LibusbDevice::SetAltSetting(u8 alt_setting)
{
  if (!m_device_attached)
    return LIBUSB_ERROR_NOT_FOUND;
  INFO_LOG_FMT(IOS_USB, "[{:04x}:{:04x} {}] Setting alt setting {}", m_vid, m_pid,
               m_active_interface.load(), alt_setting);
  return libusb_set_interface_alt_setting(m_handle, m_active_interface.load(), alt_setting);
}

// Returns LIBUSB_SUCCESS once the request is under way or answered. On any other value no reply
// has been queued, and the caller has to answer with the returned code.
int LibusbDevice::SubmitTransfer(std::unique_ptr<CtrlMessage> cmd)
{
  if (!m_device_attached)
    return LIBUSB_ERROR_NOT_FOUND;

  // The standard SET_CONFIGURATION request. It goes through libusb_set_configuration and not a raw
  // control transfer, so that libusb and the operating system know of the change.
  if (cmd->request_type == 0x00 && cmd->request == 9)
  {
    INFO_LOG_FMT(IOS_USB, "[{:04x}:{:04x} {}] REQUEST_SET_CONFIGURATION index={:04x} value={:04x}",
                 m_vid, m_pid, m_active_interface.load(), cmd->index, cmd->value);
    ReleaseCurrentConfigInterfaces();
    const int ret = libusb_set_configuration(m_handle, cmd->value);
    if (ret == LIBUSB_SUCCESS)
    {
      ClaimAllInterfaces(static_cast<u8>(cmd->value));
      // HasEndpoint needs a position in the descriptor list, while the request carries a
      // configuration value, so the value is looked up. If the first configuration has value 1, a
      // request for 1 stores position 0. Without a match the former position stays.
      for (u8 i = 0; i < m_config_descriptors.size(); ++i)
      {
        const auto& config = m_config_descriptors[i].descriptor;
        if (config && config->bConfigurationValue == cmd->value)
          m_active_config = i;
      }
      // This message does not reach AddTransfer, so no callback will answer it. The reply is
      // queued here, with the request's length as its result.
      cmd->GetEmulationKernel().EnqueueIPCReply(cmd->ios_request, cmd->length);
    }
    return ret;
  }
  // The standard SET_INTERFACE request, where the index names the interface and the value its
  // alternate setting: index 1 with value 2 selects setting 2 of interface 1. The low byte of each
  // is used.
  if (cmd->request_type == 0x01 && cmd->request == 11)
  {
    INFO_LOG_FMT(IOS_USB, "[{:04x}:{:04x} {}] REQUEST_SET_INTERFACE index={:04x} value={:04x}",
                 m_vid, m_pid, m_active_interface.load(), cmd->index, cmd->value);
    if (static_cast<u8>(cmd->index) != m_active_interface.load())
      ChangeInterface(static_cast<u8>(cmd->index));
    INFO_LOG_FMT(IOS_USB, "[{:04x}:{:04x} {}] Setting alt setting {}", m_vid, m_pid,
                 m_active_interface.load(), static_cast<u8>(cmd->value));
    const int ret = libusb_set_interface_alt_setting(m_handle, m_active_interface.load(),
                                                     static_cast<u8>(cmd->value));
    if (ret == LIBUSB_SUCCESS)
      cmd->GetEmulationKernel().EnqueueIPCReply(cmd->ios_request, cmd->length);
    return ret;
  }

  // Worked out here because cmd is moved into the transfer's record before the result is needed.
  const bool sends_report = m_sends_playstation_report && cmd->request_type == 0x21 &&
                            cmd->request == 9 && cmd->length == 8;
  // libusb expects the setup packet and the data in one buffer, with the data right behind the 8
  // setup bytes. A request with 8 bytes of data thus takes 16, and one without data just the 8.
  auto buffer = std::make_unique<u8[]>(LIBUSB_CONTROL_SETUP_SIZE + cmd->length);
  libusb_fill_control_setup(buffer.get(), cmd->request_type, cmd->request, cmd->value, cmd->index,
                            cmd->length);
  const std::unique_ptr<u8[]> data = cmd->MakeBuffer(cmd->length);
  std::memcpy(buffer.get() + LIBUSB_CONTROL_SETUP_SIZE, data.get(), cmd->length);

  libusb_transfer* transfer = libusb_alloc_transfer(0);
  // libusb frees the transfer after its callback returns. The data buffer is not covered by this
  // flag, as it belongs to the record.
  transfer->flags |= LIBUSB_TRANSFER_FREE_TRANSFER;
  // The final 0 means no timeout: the transfer stays pending until it completes, fails or is
  // cancelled.
  libusb_fill_control_transfer(transfer, m_handle, buffer.get(), CtrlTransferCallback, this, 0);
  // Moving the buffer's owner into the record leaves its address unchanged, so the pointer given
  // to libusb above stays valid. The record has to exist before the submission, since the callback
  // may run before Submit returns.
  AddTransfer(0, transfer, {std::move(cmd), std::move(buffer)});
  const int ret = Submit(0, transfer);

  if (ret == LIBUSB_SUCCESS && sends_report)
  {
    // libusb frees this buffer with the transfer; the completion only counts it as finished.
    auto* report = static_cast<u8*>(std::malloc(kPlayStationReport.size()));
    // The memory comes from malloc because LIBUSB_TRANSFER_FREE_BUFFER makes libusb release it
    // with free.
    std::memcpy(report, kPlayStationReport.data(), kPlayStationReport.size());
    libusb_transfer* report_transfer = libusb_alloc_transfer(0);
    report_transfer->flags |= LIBUSB_TRANSFER_FREE_TRANSFER | LIBUSB_TRANSFER_FREE_BUFFER;
    libusb_fill_control_transfer(report_transfer, m_handle, report, ReportTransferCallback, this,
                                 0);
    {
      // Counted before the submission, since its callback may count it down at once. There is no
      // record for it in m_endpoints, because no guest request waits for its result.
      std::lock_guard lock(m_in_flight_mutex);
      ++m_in_flight;
    }
    if (libusb_submit_transfer(report_transfer) != LIBUSB_SUCCESS)
    {
      // A refused transfer gets no callback, so it is freed by hand, its buffer included because
      // of the flag, and taken off the count. The guest's own request is unaffected and ret still
      // reports success.
      libusb_free_transfer(report_transfer);
      FinishOne();
    }
  }
  return ret;
}

// The shared path of bulk, interrupt and isochronous messages. An endpoint that the active
// configuration lacks is refused with kUSBInvalid before anything is allocated.
template <typename Message>
int LibusbDevice::SubmitDataTransfer(std::unique_ptr<Message> cmd, int type, u8 num_packets)
{
  if (!m_device_attached)
    return LIBUSB_ERROR_NOT_FOUND;
  if (!HasEndpoint(cmd->endpoint))
    return kUSBInvalid;

  // libusb reserves one packet descriptor for each isochronous packet; the other types pass 0.
  libusb_transfer* transfer = libusb_alloc_transfer(num_packets);
  transfer->flags |= LIBUSB_TRANSFER_FREE_TRANSFER;
  std::unique_ptr<u8[]> buffer = cmd->MakeBuffer(cmd->length);
  libusb_fill_bulk_transfer(transfer, m_handle, cmd->endpoint, buffer.get(),
                            static_cast<int>(cmd->length), TransferCallback, this, 0);
  // The bulk helper has set the type to bulk, so the real one must be written after it. The
  // remaining fields it fills are the same for all three types.
  transfer->type = static_cast<u8>(type);
  if constexpr (std::is_same_v<Message, IsoMessage>)
  {
    transfer->num_iso_packets = num_packets;
    for (u8 i = 0; i < num_packets; ++i)
      transfer->iso_packet_desc[i].length = cmd->packet_sizes[i];
  }
  // Read now, because the next line moves cmd away.
  const u8 endpoint = cmd->endpoint;
  AddTransfer(endpoint, transfer, {std::move(cmd), std::move(buffer)});
  return Submit(endpoint, transfer);
}

int LibusbDevice::SubmitTransfer(std::unique_ptr<BulkMessage> cmd)
{
  return SubmitDataTransfer(std::move(cmd), LIBUSB_TRANSFER_TYPE_BULK, 0);
}

int LibusbDevice::SubmitTransfer(std::unique_ptr<IntrMessage> cmd)
{
  return SubmitDataTransfer(std::move(cmd), LIBUSB_TRANSFER_TYPE_INTERRUPT, 0);
}

int LibusbDevice::SubmitTransfer(std::unique_ptr<IsoMessage> cmd)
{
  // Limited to the number of sizes the message holds, so that the loop filling the packet lengths
  // cannot read past them.
  const u8 num_packets =
      static_cast<u8>(std::min<std::size_t>(cmd->num_packets, cmd->packet_sizes.size()));
  return SubmitDataTransfer(std::move(cmd), LIBUSB_TRANSFER_TYPE_ISOCHRONOUS, num_packets);
}

// Searches every alternate setting of the active configuration, not just the selected one. The
// address includes the direction bit, so 0x81 does not match an endpoint 0x01. Control transfers
// do not come through here, as endpoint 0 has no descriptor.
bool LibusbDevice::HasEndpoint(u8 endpoint) const
{
  if (const libusb_config_descriptor* config = GetConfig(m_active_config))
  {
    for (u8 i = 0; i < config->bNumInterfaces; ++i)
    {
      const libusb_interface& usb_interface = config->interface[i];
      for (int a = 0; a < usb_interface.num_altsetting; ++a)
      {
        const libusb_interface_descriptor& setting = usb_interface.altsetting[a];
        for (u8 e = 0; e < setting.bNumEndpoints; ++e)
        {
          if (setting.endpoint[e].bEndpointAddress == endpoint)
            return true;
        }
      }
    }
  }
  ERROR_LOG_FMT(IOS_USB,
                "[{:04x}:{:04x} {}] Refusing a transfer on endpoint {:#04x}, which the "
                "device does not have",
                m_vid, m_pid, m_active_interface.load(), endpoint);
  return false;
}

// Creates the entry at first use. Callers keep the reference after the map's lock is gone, so an
// entry must stay in place once made; nothing here erases one.
LibusbDevice::EndpointTransfers& LibusbDevice::GetEndpoint(u8 endpoint)
{
  std::lock_guard lock(m_endpoints_mutex);
  return m_endpoints[endpoint];
}

// Must run before the submission: a callback that came first would find no record, and the count
// could fall before it had risen.
void LibusbDevice::AddTransfer(u8 endpoint, libusb_transfer* transfer, InFlight in_flight)
{
  {
    std::lock_guard lock(m_in_flight_mutex);
    ++m_in_flight;
  }
  EndpointTransfers& record = GetEndpoint(endpoint);
  std::lock_guard lock(record.mutex);
  record.transfers.emplace(transfer, std::move(in_flight));
}

// Submits a transfer that AddTransfer has already filed, and undoes the filing if libusb refuses
// it. Erasing the record destroys the message without completing it, so that the request does not
// get a second answer besides the caller's.
int LibusbDevice::Submit(u8 endpoint, libusb_transfer* transfer)
{
  const int ret = libusb_submit_transfer(transfer);
  if (ret == LIBUSB_SUCCESS)
    return ret;
  // libusb never calls back for a refused transfer: the caller answers the request.
  {
    EndpointTransfers& record = GetEndpoint(endpoint);
    std::lock_guard lock(record.mutex);
    record.transfers.erase(transfer);
  }
  libusb_free_transfer(transfer);
  FinishOne();
  return ret;
}

// Notifies with the mutex held, so the destructor cannot leave its wait and destroy the condition
// variable while it is being notified.
void LibusbDevice::FinishOne()
{
  std::lock_guard lock(m_in_flight_mutex);
  --m_in_flight;
  m_in_flight_done.notify_all();
}

void LibusbDevice::CtrlTransferCallback(libusb_transfer* transfer)
{
  static_cast<LibusbDevice*>(transfer->user_data)
      ->HandleTransfer(transfer,
                       [](const InFlight& in_flight, const libusb_transfer& done)
                       {
                         // The actual length leaves out the setup packet: 8 bytes read into a
                         // 16-byte buffer count as 8. That number also becomes the request's
                         // result.
                         const u32 length = static_cast<u32>(done.actual_length);
                         in_flight.message->FillBuffer(
                             in_flight.buffer.get() + LIBUSB_CONTROL_SETUP_SIZE, length);
                         return done.actual_length;
                       });
}

void LibusbDevice::TransferCallback(libusb_transfer* transfer)
{
  static_cast<LibusbDevice*>(transfer->user_data)
      ->HandleTransfer(transfer,
                       [](const InFlight& in_flight, const libusb_transfer& done)
                       {
                         if (done.type != LIBUSB_TRANSFER_TYPE_ISOCHRONOUS)
                         {
                           in_flight.message->FillBuffer(in_flight.buffer.get(),
                                                         static_cast<u32>(done.actual_length));
                           return done.actual_length;
                         }
                         // The cast holds because this type is set just for transfers built from
                         // an IsoMessage.
                         const auto& iso = static_cast<const IsoMessage&>(*in_flight.message);
                         // The whole buffer is copied, because each packet keeps its own place in
                         // it even when it came back short. The per-packet lengths tell the guest
                         // what is valid: packets that received 64, 0 and 32 bytes are recorded as
                         // those numbers, and the request itself returns 0.
                         iso.FillBuffer(in_flight.buffer.get(), iso.length);
                         for (int i = 0; i < done.num_iso_packets; ++i)
                         {
                           iso.SetPacketReturnValue(
                               static_cast<u32>(i),
                               static_cast<u16>(done.iso_packet_desc[i].actual_length));
                         }
                         return 0;
                       });
}

void LibusbDevice::ReportTransferCallback(libusb_transfer* transfer)
{
  static_cast<LibusbDevice*>(transfer->user_data)->FinishOne();
}

// Finishes a transfer of any kind that has a record. The completion function runs just for a
// successful one: it copies the data to the guest and gives the result. A failure passes an error
// code instead and copies nothing.
void LibusbDevice::HandleTransfer(libusb_transfer* transfer, const Completion& completion)
{
  // Control transfers are found here too, since libusb's fill helper gives them endpoint 0, the
  // key they were filed under.
  EndpointTransfers& record = GetEndpoint(transfer->endpoint);
  {
    std::lock_guard lock(record.mutex);
    const auto it = record.transfers.find(transfer);
    if (it == record.transfers.end())
    {
      ERROR_LOG_FMT(IOS_USB, "No such transfer");
      return;
    }
    s32 result = 0;
    switch (transfer->status)
    {
    case LIBUSB_TRANSFER_COMPLETED:
      result = completion(it->second, *transfer);
      break;
    case LIBUSB_TRANSFER_NO_DEVICE:
      result = kUSBNoDevice;
      break;
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_CANCELLED:
    case LIBUSB_TRANSFER_STALL:
    case LIBUSB_TRANSFER_OVERFLOW:
      ERROR_LOG_FMT(IOS_USB, "[{:04x}:{:04x} {}] {} transfer (endpoint {:#04x}) failed: {}", m_vid,
                    m_pid, m_active_interface.load(), TransferTypeName(transfer->type),
                    transfer->endpoint, libusb_error_name(transfer->status));
      // A stall has a code of its own; errors, timeouts, cancellations and overflows share -5.
      result = transfer->status == LIBUSB_TRANSFER_STALL ? kUSBStalled : -5;
      break;
    default:
      break;
    }
    // Before the erase, which destroys the message and its buffer.
    it->second.message->OnTransferComplete(result);
    record.transfers.erase(it);
  }
  // Last, and outside the record's lock: once the count reaches zero, a waiting destructor may go
  // on to tear this object down.
  FinishOne();
}

// Detaches the kernel driver from each interface and then claims it, stopping at the first failure
// and returning that code. Without a descriptor, or with no interfaces in it, the result stays
// LIBUSB_ERROR_NOT_FOUND.
int LibusbDevice::ClaimAllInterfaces(u8 config_num) const
{
  int ret = LIBUSB_ERROR_NOT_FOUND;
  if (config_num < m_config_descriptors.size() && m_config_descriptors[config_num].descriptor)
  {
    const u8 num_interfaces = m_config_descriptors[config_num].descriptor->bNumInterfaces;
    for (u8 i = 0; i < num_interfaces; ++i)
    {
      const int detach = libusb_detach_kernel_driver(m_handle, i);
      // Two codes are no obstacle: NOT_FOUND means that no driver was attached, and NOT_SUPPORTED
      // that the platform cannot detach one. Claiming is tried in both cases.
      if (detach < LIBUSB_SUCCESS && detach != LIBUSB_ERROR_NOT_FOUND &&
          detach != LIBUSB_ERROR_NOT_SUPPORTED)
      {
        ERROR_LOG_FMT(IOS_USB, "[{:04x}:{:04x}] Failed to detach kernel driver: {}", m_vid, m_pid,
                      LibusbUtils::ErrorWrap{detach});
        ret = detach;
        break;
      }
      ret = libusb_claim_interface(m_handle, i);
      if (ret < LIBUSB_SUCCESS)
        break;
    }
  }
  if (ret >= LIBUSB_SUCCESS)
    return ret;
  ERROR_LOG_FMT(IOS_USB, "[{:04x}:{:04x}] Failed to claim all interfaces (configuration {})", m_vid,
                m_pid, config_num);
  return ret;
}

int LibusbDevice::ReleaseCurrentConfigInterfaces() const
{
  int config_num = 0;
  int ret = libusb_get_configuration(m_handle, &config_num);
  if (ret < LIBUSB_SUCCESS)
    return ret;
  if (config_num < 0 || static_cast<std::size_t>(config_num) >= m_config_descriptors.size() ||
      !m_config_descriptors[config_num].descriptor)
  {
    return LIBUSB_ERROR_NOT_FOUND;
  }
  const u8 num_interfaces = m_config_descriptors[config_num].descriptor->bNumInterfaces;
  for (u8 i = 0; i < num_interfaces; ++i)
  {
    ret = libusb_release_interface(m_handle, i);
    if (ret < LIBUSB_SUCCESS)
      break;
  }
  // A device that is already unplugged, or an interface that was not claimed, is to be expected
  // during teardown and is not logged.
  if (ret < LIBUSB_SUCCESS && ret != LIBUSB_ERROR_NO_DEVICE && ret != LIBUSB_ERROR_NOT_FOUND)
  {
    ERROR_LOG_FMT(IOS_USB, "[{:04x}:{:04x}] Failed to release all interfaces (configuration {})",
                  m_vid, m_pid, config_num);
  }
  return ret;
}
} // namespace IOS::HLE::USB
