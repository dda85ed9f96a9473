#pragma once

// "/dev/net/kd/request", through which Wii software drives WiiConnect24: the user id and its
// registration, mail checks and sends, downloads into the titles' VFF images, the scheduler's
// statistics and error log, and the scheduler that queues the mail and download tasks every few
// minutes.
//
// Requests that wait on the network run on the request worker and are answered from Update; the
// scheduled tasks run on the scheduler worker. Each worker has an HTTP client of its own, so
// two requests never share a connection, and the handlers change the account and the lists
// under one lock, each read-modify-write whole.

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "Common/CommonTypes.h"
#include "Common/Thread/Event.h"
#include "Common/Thread/WorkQueueThread.h"
#include "Core/IOS/Device.h"
#include "Core/IOS/Network/KD/Mail/WC24FriendList.h"
#include "Core/IOS/Network/KD/Mail/WC24Send.h"
#include "Core/IOS/Network/KD/NWC24Config.h"
#include "Core/IOS/Network/KD/NWC24DL.h"
#include "Core/IOS/Network/KD/NWC24ErrorCode.h"

namespace Common
{
class HttpRequest;
}

namespace IOS::HLE
{
class NetKDTimeDevice;

// The waits and limits of the KD request device. Tests shorten them; the scheduler counts in
// `minute`s.
struct NetKDRequestTiming
{
  std::chrono::milliseconds minute{60000};
  std::chrono::milliseconds http_timeout{60000};
  // A reply body larger than this is refused as a failed request.
  size_t max_reply_size = 16 * 1024 * 1024;
  // Called on the scheduler worker after each scheduled task (0 mail, 1 download).
  std::function<void(u8)> on_scheduled_task;
};

class NetKDRequestDevice final : public Device
{
public:
  // How a task's result becomes the error code the guest reads.
  enum class ErrorKind
  {
    Account,
    Download,
    DownloadClient,
    DownloadServer,
    CheckMail,
    SendMail,
    CgiReply,
  };

  using Timing = NetKDRequestTiming;

  static constexpr size_t kStatisticsSize = 1024;
  // The part of the statistics GET_SCHEDULER_STAT copies.
  static constexpr size_t kStatisticsCopySize = 256;
  static constexpr u32 kErrorRingFirstWord = 32;
  static constexpr u32 kErrorRingSize = 32;

  NetKDRequestDevice(EmulationKernel& ios, const std::string& device_name,
                     const std::shared_ptr<NetKDTimeDevice>& time_device, Timing timing = {});
  // Stops the timer, then the scheduler worker, then the request worker, each after the work
  // queued on it.
  ~NetKDRequestDevice() override;

  std::optional<IPCReply> IOCtl(const IOCtlRequest& request) override;
  // Answers the requests the worker has finished, in the order they were issued.
  void Update() override;

  void RecordError(ErrorKind kind, s32 code);

  // The value of the first "key=value" line of a server reply whose key matches exactly, without
  // surrounding whitespace; empty when there is none.
  static std::string FindCgiValue(std::string_view response, std::string_view key);
  // A reply code as strtoll reads it with base 0, using the whole text, within 32 bits; empty
  // text reads as 0.
  static std::optional<s32> ParseCgiCode(const std::string& text);
  static u64 GenerateUserId(u32 device_id, u8 id_generation, u8 hardware_model, u8 area_code);

  // The entry the scheduled download task fetches: the most overdue one, the lowest index among
  // equals, with the subtask that is due for an entry with subtasks.
  struct ScheduledDownload
  {
    u16 entry;
    std::optional<u8> subtask;
  };
  std::optional<ScheduledDownload> ChooseScheduledDownload() const;

private:
  using Handler = IPCReply (NetKDRequestDevice::*)(const IOCtlRequest&);
  struct IOCtlEntry
  {
    u32 number;
    Handler handler;
    bool asynchronous;
  };
  static const IOCtlEntry kIOCtlTable[];

  struct AsyncRequest
  {
    Handler handler;
    IOCtlRequest request;
  };
  struct AsyncReply
  {
    IOCtlRequest request;
    s32 return_value;
  };
  struct SystemSettings
  {
    NWC24::ErrorCode status;
    std::string text;
  };

  std::optional<IPCReply> QueueAsyncRequest(Handler handler, const IOCtlRequest& request);
  void RunAsyncRequest(AsyncRequest request);
  void SchedulerTimer();
  void RunScheduledTask(u8 task);

  // Stores a code as it is (step two of RecordError).
  void RecordFixedError(s32 stored);
  void StoreConfig();
  SystemSettings ReadSystemSettings() const;
  s32 RegisterUserId();
  // Warns once per URL slot and run that the slot's URL is plain HTTP.
  void WarnIfPlainHttp(const std::string& url, NWC24::NWC24Config::UrlSlot slot,
                       std::string_view what_leaks);

  s32 KDCheckMail(Common::HttpRequest& http, u32* mail_flag_changed, u32* interval);
  s32 KDSendMail(Common::HttpRequest& http);
  s32 KDDownload(Common::HttpRequest& http, u16 entry, std::optional<u8> subtask);
  s32 FetchAndStore(Common::HttpRequest& http, u16 entry, std::optional<u8> subtask);
  void RunScheduledMailTask();
  void RunScheduledDownloadTask();
  // Drops a mail from the outbox, recording a failed delete.
  void DeleteMail(u32 slot);

  IPCReply HandleSuspendScheduler(const IOCtlRequest& request);
  IPCReply HandleExecTrySuspendScheduler(const IOCtlRequest& request);
  IPCReply HandleExecResumeScheduler(const IOCtlRequest& request);
  IPCReply HandleGetTimeTriggers(const IOCtlRequest& request);
  IPCReply HandleStartupSocket(const IOCtlRequest& request);
  IPCReply HandleCleanupSocket(const IOCtlRequest& request);
  IPCReply HandleLockSocket(const IOCtlRequest& request);
  IPCReply HandleUnlockSocket(const IOCtlRequest& request);
  IPCReply HandleCheckMailNow(const IOCtlRequest& request);
  IPCReply HandleSendMailNow(const IOCtlRequest& request);
  IPCReply HandleSaveMailNow(const IOCtlRequest& request);
  IPCReply HandleDownloadNowEx(const IOCtlRequest& request);
  IPCReply HandleRequestGeneratedUserId(const IOCtlRequest& request);
  IPCReply HandleRequestRegisterUserId(const IOCtlRequest& request);
  IPCReply HandleGetSchedulerStat(const IOCtlRequest& request);
  IPCReply HandleRequestShutdown(const IOCtlRequest& request);

  void CleanSockets() const;

  NWC24::NWC24Config m_config;
  NWC24::NWC24Dl m_dl_list;
  NWC24::Mail::WC24SendList m_send_list;
  NWC24::Mail::WC24FriendList m_friend_list;
  // Held by each handler for its read-modify-write of the configuration and the lists.
  std::mutex m_config_mutex;
  // A send, and a download, runs whole before the next one of its kind on the other worker: each
  // reads its list again, changes it and writes it back.
  std::mutex m_send_mutex;
  std::mutex m_download_mutex;

  Common::WorkQueueThread<AsyncRequest> m_work_queue;
  Common::WorkQueueThread<std::function<void()>> m_scheduler_work_queue;

  std::mutex m_async_reply_lock;
  std::deque<AsyncReply> m_async_replies;

  std::mutex m_statistics_lock;
  u32 m_error_count = 0;
  std::array<u8, kStatisticsSize> m_statistics{};

  std::shared_ptr<NetKDTimeDevice> m_time_device;
  Timing m_timing;
  // One client for each worker.
  std::unique_ptr<Common::HttpRequest> m_request_http;
  std::unique_ptr<Common::HttpRequest> m_scheduler_http;

  std::mutex m_scheduler_lock;
  u32 m_download_span = 2;
  u32 m_mail_span = 1;
  bool m_mail_enabled = false;
  Common::Event m_shutdown_event;
  std::thread m_scheduler_timer_thread;

  std::atomic<bool> m_short_buffer_logged{false};
  std::array<std::atomic<bool>, NWC24::NWC24Config::kUrlSlots> m_plain_http_warned{};
};
} // namespace IOS::HLE
