#include "Core/IOS/USB/Bluetooth/LibUSBBluetoothAdapter.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <libusb.h>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/IOS/USB/Bluetooth/RealtekFirmwareLoader.h"

namespace
{
constexpr u8 kHCIEventCommandComplete = 0x0E;
constexpr u8 kHCIEventCommandStatus = 0x0F;
constexpr std::size_t kSetupPacketSize = LIBUSB_CONTROL_SETUP_SIZE;

u16 ReadLE16(const u8* bytes)
{
  return static_cast<u16>(bytes[0] | (bytes[1] << 8));
}
} // namespace

LibUSBBluetoothAdapter::LibUSBBluetoothAdapter() : m_context(LibusbUtils::CreateContext())
{
  if (!m_context.IsValid())
    return;

  m_last_open_error.clear();
  const int error =
      m_context.GetDeviceList([this](libusb_device* device) { return TestDevice(device); });
  if (error != LIBUSB_SUCCESS)
  {
    m_last_open_error = Common::FormatTranslated("GetDeviceList failed: {0}",
                                                 fmt::format("{}", LibusbUtils::ErrorWrap{error}));
  }

  if (m_handle != nullptr)
  {
    StartInputTransfers();
    m_output_worker.Reset("Bluetooth Output",
                          [this](TimedTransfer transfer) { ProcessTimedTransfer(transfer); });
    if (IOS::HLE::RealtekFirmwareLoader::IsRealtekVendor(m_vid) ||
        IOS::HLE::RealtekFirmwareLoader::IsKnownRealtekDevice(m_vid, m_pid))
    {
      INFO_LOG_FMT(IOS_WIIMOTE, "Initializing Realtek Bluetooth device: {:04x}:{:04x}", m_vid,
                   m_pid);
      if (!IOS::HLE::RealtekFirmwareLoader::InitializeDevice(*this))
      {
        PanicAlertFmtT(IOS_WIIMOTE, "Failed to initialize Realtek Bluetooth device.\n\n"
                                    "Bluetooth passthrough will probably not work.");
      }
    }
    return;
  }

  if (!m_last_open_error.empty())
  {
    CriticalAlertFmt("{}", Common::FormatTranslated(
                               "Could not find any usable Bluetooth USB adapter for Bluetooth "
                               "Passthrough.\nThe following error occurred when Orvex tried to "
                               "use an adapter:\n{0}\n\nThe emulated console will now stop.",
                               m_last_open_error));
  }
  else
  {
    CriticalAlertFmt("{}", Common::TranslateString(
                               "Could not find any usable Bluetooth USB adapter for Bluetooth "
                               "Passthrough.\n\nThe emulated console will now stop."));
  }
  Core::QueueHostJob([](Core::System& system) { Core::Stop(system); });
}

LibUSBBluetoothAdapter::~LibUSBBluetoothAdapter()
{
  if (m_handle == nullptr)
    return;

  // Let outstanding commands finish (each times out after a second) so the controller is not
  // left half-way through one.
  while (!m_pending_commands.empty() || !m_waiting_commands.empty())
  {
    ReceiveHCIEvent();
    std::this_thread::yield();
  }

  // Submits what is still queued, then ends the worker.
  m_output_worker.Shutdown();

  {
    std::lock_guard lock(m_transfers_mutex);
    m_run_input_transfers = false;
  }

  // Every transfer must be back from libusb before its memory or the handle goes.
  for (const auto& [transfer, buffer] : m_transfers)
    libusb_cancel_transfer(transfer);
  while (!m_transfers.empty())
  {
    while (m_finished_transfers.Empty())
      std::this_thread::yield();
    FreeCompletedTransfers();
  }

  const int release = libusb_release_interface(m_handle, 0);
  if (release != LIBUSB_SUCCESS)
  {
    WARN_LOG_FMT(IOS_WIIMOTE, "Failed to release interface: {}", LibusbUtils::ErrorWrap{release});
  }
  libusb_close(m_handle);
  m_handle = nullptr;
}

bool LibUSBBluetoothAdapter::IsWiiBTModule() const
{
  return m_vid == 0x057E && m_pid == 0x0305;
}

bool LibUSBBluetoothAdapter::TestDevice(libusb_device* device)
{
  libusb_device_descriptor descriptor{};
  int error = libusb_get_device_descriptor(device, &descriptor);
  const LibusbUtils::ConfigDescriptor config = LibusbUtils::MakeConfigDescriptor(device, 0);
  if (error == LIBUSB_SUCCESS)
    error = config.error;
  if (error != LIBUSB_SUCCESS || !config.descriptor)
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "Failed to get config descriptor for device {:04x}:{:04x}: {}",
                  descriptor.idVendor, descriptor.idProduct, LibusbUtils::ErrorWrap{error});
    return true;
  }

  const int configured_vid = Config::Get(Config::MAIN_BLUETOOTH_PASSTHROUGH_VID);
  const int configured_pid = Config::Get(Config::MAIN_BLUETOOTH_PASSTHROUGH_PID);
  const bool has_configured_ids = configured_vid != -1 && configured_pid != -1;
  const bool is_configured =
      descriptor.idVendor == configured_vid && descriptor.idProduct == configured_pid;
  if (has_configured_ids && !is_configured)
    return true;

  const bool is_bluetooth_controller = descriptor.bDeviceClass == 0xE0 &&
                                       descriptor.bDeviceSubClass == 0x01 &&
                                       descriptor.bDeviceProtocol == 0x01;
  if (!is_bluetooth_controller && !is_configured &&
      !IOS::HLE::RealtekFirmwareLoader::IsKnownRealtekDevice(descriptor.idVendor,
                                                             descriptor.idProduct))
  {
    return true;
  }

  if (!OpenDevice(descriptor, device))
    return true;

  const auto text = [this](u8 index)
  { return LibusbUtils::GetStringDescriptor(m_handle, index).value_or("?"); };
  NOTICE_LOG_FMT(IOS_WIIMOTE, "Using device {:04x}:{:04x} (rev {:x}) for Bluetooth: {} {} {}",
                 descriptor.idVendor, descriptor.idProduct, descriptor.bcdDevice,
                 text(descriptor.iManufacturer), text(descriptor.iProduct),
                 text(descriptor.iSerialNumber));
  m_vid = descriptor.idVendor;
  m_pid = descriptor.idProduct;
  return false;
}

bool LibUSBBluetoothAdapter::OpenDevice(const libusb_device_descriptor& descriptor,
                                        libusb_device* device)
{
  const int open = libusb_open(device, &m_handle);
  if (open != LIBUSB_SUCCESS)
  {
    m_handle = nullptr;
    m_last_open_error = fmt::format("{}", fmt::format("Failed to open Bluetooth device "
                                                      "{:04x}:{:04x}: {}",
                                                      descriptor.idVendor, descriptor.idProduct,
                                                      LibusbUtils::ErrorWrap{open}));
    return false;
  }

  const auto fail = [this](const char* format, int error)
  {
    m_last_open_error =
        Common::FormatTranslated(format, fmt::format("{}", LibusbUtils::ErrorWrap{error}));
    libusb_close(m_handle);
    m_handle = nullptr;
    return false;
  };

  if (libusb_set_auto_detach_kernel_driver(m_handle, 1) != LIBUSB_SUCCESS)
  {
    const int detach = libusb_detach_kernel_driver(m_handle, 0);
    if (detach != LIBUSB_SUCCESS && detach != LIBUSB_ERROR_NOT_FOUND &&
        detach != LIBUSB_ERROR_NOT_SUPPORTED)
    {
      return fail("Failed to detach kernel driver for BT passthrough: {0}", detach);
    }
  }

  const int claim = libusb_claim_interface(m_handle, 0);
  if (claim != LIBUSB_SUCCESS)
    return fail("Failed to claim interface for BT passthrough: {0}", claim);
  return true;
}

libusb_transfer* LibUSBBluetoothAdapter::AllocateTransfer(std::size_t length)
{
  libusb_transfer* const transfer = libusb_alloc_transfer(0);
  auto buffer = std::make_unique<u8[]>(std::max<std::size_t>(length, 1));
  transfer->buffer = buffer.get();
  transfer->user_data = this;
  m_transfers.emplace(transfer, std::move(buffer));
  return transfer;
}

void LibUSBBluetoothAdapter::FreeCompletedTransfers()
{
  while (!m_finished_transfers.Empty())
  {
    libusb_transfer* const transfer = m_finished_transfers.Front();
    m_finished_transfers.Pop();
    // The buffer belongs to the map, not to libusb.
    transfer->buffer = nullptr;
    libusb_free_transfer(transfer);
    m_transfers.erase(transfer);
  }
}

void LibUSBBluetoothAdapter::StartInputTransfers()
{
  const auto start = [this](u8 endpoint, u8 type)
  {
    libusb_transfer* const transfer = AllocateTransfer(kInputBufferSize);
    transfer->dev_handle = m_handle;
    transfer->endpoint = endpoint;
    transfer->type = type;
    transfer->timeout = 0;
    transfer->length = static_cast<int>(kInputBufferSize);
    transfer->callback = HandleInputTransfer;
    SubmitTimedTransfer(transfer);
  };
  start(kEventEndpoint, LIBUSB_TRANSFER_TYPE_INTERRUPT);
  start(kACLInEndpoint, LIBUSB_TRANSFER_TYPE_BULK);
}

void LibUSBBluetoothAdapter::ScheduleBulkTransfer(u8 endpoint, std::span<const u8> data,
                                                  TimePoint target_time)
{
  if (m_handle == nullptr)
    return;
  libusb_transfer* const transfer = AllocateTransfer(data.size());
  transfer->dev_handle = m_handle;
  transfer->endpoint = endpoint;
  transfer->type = LIBUSB_TRANSFER_TYPE_BULK;
  transfer->timeout = 0;
  transfer->length = static_cast<int>(data.size());
  transfer->callback = HandleOutputTransfer;
  if (!data.empty())
    std::memcpy(transfer->buffer, data.data(), data.size());
  m_output_worker.Push(TimedTransfer{transfer, target_time});
}

void LibUSBBluetoothAdapter::ScheduleControlTransfer(u8 request_type, u8 request, u16 value,
                                                     u16 index, std::span<const u8> data,
                                                     TimePoint target_time)
{
  if (m_handle == nullptr)
    return;
  const u16 length = static_cast<u16>(std::min<std::size_t>(data.size(), 0xFFFF));
  libusb_transfer* const transfer = AllocateTransfer(length + kSetupPacketSize);
  libusb_fill_control_setup(transfer->buffer, request_type, request, value, index, length);
  if (length != 0)
    std::memcpy(transfer->buffer + kSetupPacketSize, data.data(), length);
  transfer->dev_handle = m_handle;
  transfer->endpoint = 0;
  transfer->type = LIBUSB_TRANSFER_TYPE_CONTROL;
  transfer->timeout = 0;
  transfer->length = static_cast<int>(length + kSetupPacketSize);
  transfer->callback = HandleOutputTransfer;

  TimedTransfer timed{transfer, target_time};
  if (m_pending_commands.size() < m_command_credits)
    StartCommandTransfer(timed);
  else
    m_waiting_commands.push_back(timed);
}

void LibUSBBluetoothAdapter::SendCommand(std::span<const u8> command)
{
  // A class request to the device, host to device.
  ScheduleControlTransfer(0x20, 0, 0, 0, command, Clock::now());
}

void LibUSBBluetoothAdapter::StartCommandTransfer(TimedTransfer transfer)
{
  // A command shorter than its opcode is acknowledged by nothing but the time-out.
  u16 opcode = 0;
  if (transfer.transfer->length >= static_cast<int>(kSetupPacketSize + 2))
    opcode = ReadLE16(transfer.transfer->buffer + kSetupPacketSize);
  m_pending_commands.emplace_back(opcode, std::max(transfer.target_time, Clock::now()));
  if (m_command_credits > 0)
    --m_command_credits;
  m_output_worker.Push(transfer);
}

void LibUSBBluetoothAdapter::ProcessTimedTransfer(TimedTransfer transfer)
{
  if (Config::Get(Config::MAIN_PRECISION_FRAME_TIMING))
    m_timer.SleepUntil(transfer.target_time);
  else
    std::this_thread::sleep_until(transfer.target_time);
  SubmitTimedTransfer(transfer.transfer);
}

void LibUSBBluetoothAdapter::SubmitTimedTransfer(libusb_transfer* transfer)
{
  const int result = libusb_submit_transfer(transfer);
  if (result == LIBUSB_SUCCESS)
    return;
  ERROR_LOG_FMT(IOS_WIIMOTE, "Failed to submit transfer on endpoint 0x{:02x}: {}",
                transfer->endpoint, LibusbUtils::ErrorWrap{result});
  std::lock_guard lock(m_transfers_mutex);
  m_finished_transfers.Push(transfer);
}

void LibUSBBluetoothAdapter::HandleInputTransfer(libusb_transfer* transfer)
{
  auto& self = *static_cast<LibUSBBluetoothAdapter*>(transfer->user_data);
  if (transfer->status == LIBUSB_TRANSFER_COMPLETED)
  {
    const bool is_event = transfer->endpoint == kEventEndpoint;
    auto& queue = is_event ? self.m_hci_event_queue : self.m_acl_queue;
    if (queue.Size() >= kMaxQueuedPackets)
    {
      if (!self.m_showed_long_queue)
      {
        WARN_LOG_FMT(IOS_WIIMOTE, "{} queue is too long. Packets will be dropped.",
                     is_event ? "HCI" : "ACL");
        self.m_showed_long_queue = true;
      }
    }
    else
    {
      const auto length = static_cast<std::size_t>(
          std::clamp(transfer->actual_length, 0, static_cast<int>(kInputBufferSize)));
      if (length != 0)
        queue.Push(Buffer(transfer->buffer, transfer->buffer + length));
      self.m_showed_long_queue = false;
    }
  }
  self.CheckTransferStatus(transfer);

  std::lock_guard lock(self.m_transfers_mutex);
  if (self.m_run_input_transfers)
  {
    const int result = libusb_submit_transfer(transfer);
    if (result == LIBUSB_SUCCESS)
      return;
    ERROR_LOG_FMT(IOS_WIIMOTE, "HandleInputTransfer: failed to resubmit on endpoint 0x{:02x}: {}",
                  transfer->endpoint, LibusbUtils::ErrorWrap{result});
  }
  self.m_finished_transfers.Push(transfer);
}

void LibUSBBluetoothAdapter::HandleOutputTransfer(libusb_transfer* transfer)
{
  auto& self = *static_cast<LibUSBBluetoothAdapter*>(transfer->user_data);
  self.CheckTransferStatus(transfer);
  std::lock_guard lock(self.m_transfers_mutex);
  self.m_finished_transfers.Push(transfer);
}

void LibUSBBluetoothAdapter::CheckTransferStatus(libusb_transfer* transfer)
{
  if (transfer->status == LIBUSB_TRANSFER_COMPLETED ||
      transfer->status == LIBUSB_TRANSFER_CANCELLED)
  {
    m_showed_failed_transfer = false;
    return;
  }
  ERROR_LOG_FMT(IOS_WIIMOTE, "libusb transfer failed: {}",
                libusb_error_name(static_cast<int>(transfer->status)));
  if (!m_showed_failed_transfer.exchange(true))
  {
    Core::DisplayMessage("Failed to send a command to the Bluetooth adapter.", 10000);
    Core::DisplayMessage("It may not be compatible with passthrough mode.", 10000);
  }
}

LibUSBBluetoothAdapter::Buffer LibUSBBluetoothAdapter::ReceiveHCIEvent()
{
  if (m_hci_event_queue.Empty())
  {
    UpdateCommandFlow();
    return {};
  }
  Buffer event = std::move(m_hci_event_queue.Front());
  m_hci_event_queue.Pop();

  const u8 code = event[0];
  if (code == kHCIEventCommandComplete || code == kHCIEventCommandStatus)
  {
    const bool complete = code == kHCIEventCommandComplete;
    const std::size_t needed = complete ? 5 : 6;
    if (event.size() < needed)
    {
      WARN_LOG_FMT(IOS_WIIMOTE, "Undersized HCI event");
    }
    else
    {
      const u8 count = complete ? event[2] : event[3];
      const u16 opcode = ReadLE16(&event[complete ? 3 : 4]);
      const auto pending =
          std::find_if(m_pending_commands.begin(), m_pending_commands.end(),
                       [opcode](const auto& command) { return command.first == opcode; });
      if (pending != m_pending_commands.end())
        m_pending_commands.erase(pending);
      else if (opcode != 0)
        WARN_LOG_FMT(IOS_WIIMOTE, "Unexpected opcode acknowledgement: 0x{:04x}", opcode);
      m_command_credits = count;
    }
  }
  UpdateCommandFlow();
  return event;
}

LibUSBBluetoothAdapter::Buffer LibUSBBluetoothAdapter::ReceiveACLData()
{
  if (m_acl_queue.Empty())
    return {};
  Buffer packet = std::move(m_acl_queue.Front());
  m_acl_queue.Pop();
  return packet;
}

void LibUSBBluetoothAdapter::UpdateCommandFlow()
{
  const TimePoint now = Clock::now();
  if (m_pending_commands.empty())
    m_command_credits = 1;
  while (!m_pending_commands.empty() && now - m_pending_commands.front().second > kCommandTimeout)
  {
    WARN_LOG_FMT(IOS_WIIMOTE, "HCI command 0x{:04x} timed out.", m_pending_commands.front().first);
    m_pending_commands.pop_front();
    if (m_pending_commands.empty())
      m_command_credits = 1;
  }
  if (!m_waiting_commands.empty() && m_pending_commands.size() < m_command_credits)
  {
    const TimedTransfer next = m_waiting_commands.front();
    m_waiting_commands.pop_front();
    StartCommandTransfer(next);
  }
  FreeCompletedTransfers();
}

bool LibUSBBluetoothAdapter::SendBlockingCommand(std::span<const u8> command, std::span<u8> result)
{
  if (command.size() < 2)
    return false;
  const u16 opcode = ReadLE16(command.data());
  SendCommand(command);
  while (true)
  {
    if (m_waiting_commands.empty() && m_pending_commands.empty())
      return false;
    const Buffer event = ReceiveHCIEvent();
    if (event.empty())
    {
      std::this_thread::yield();
      continue;
    }
    if (event[0] != kHCIEventCommandComplete)
      continue;
    if (event.size() < 5)
    {
      ERROR_LOG_FMT(IOS_WIIMOTE, "Undersized hci_command_compl_ep");
      continue;
    }
    if (ReadLE16(&event[3]) != opcode)
      continue;
    if (event.size() < result.size() + 5)
    {
      ERROR_LOG_FMT(IOS_WIIMOTE, "Undersized command result");
      return false;
    }
    if (!result.empty())
      std::memcpy(result.data(), &event[5], result.size());
    return true;
  }
}
