#pragma once

// A Bluetooth controller behind a device node of umockdev's testbed that plays a usbdevfs
// script in umockdev's text format ("USBDEVFS_REAPURBNDELAY 0 type endpoint status flags
// buffer_length actual_length 0 data"), with any number of transfers in flight as a controller
// has them: the adapter keeps both input transfers pending all the time. Output lines are what
// the controller must receive, in order; an input line answers the next transfer on its
// endpoint once every output line before it has been received, so each event follows its
// command. Input transfers without a line stay pending until they are cancelled.

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <umockdev.h>

#include "Common/CommonTypes.h"

namespace BTPassthroughTest
{
class ScriptedController
{
public:
  // What the controller received on an output endpoint, in order.
  struct Received
  {
    u8 endpoint;
    std::string hex;
    // Event transfers answered before it arrived.
    int events_before;
    bool expected;
  };

  // A controller that refuses to be claimed stands for one held by another program.
  ScriptedController(UMockdevTestbed* testbed, const std::string& devnode,
                     const std::string& script, bool refuse_claim = false);
  ~ScriptedController();
  ScriptedController(const ScriptedController&) = delete;
  ScriptedController& operator=(const ScriptedController&) = delete;

  std::vector<Received> ReceivedTransfers() const;
  // Whether every output line of the script has been received.
  bool AllReceived() const;
  int Opens() const;
  int EventsAnswered() const;
  // Transfers in flight at the controller.
  int InFlight() const;
  bool WaitUntil(bool (ScriptedController::*check)() const,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
  struct Line
  {
    u8 type;
    u8 endpoint;
    int status;
    int actual;
    std::vector<u8> data;
    bool done = false;
  };
  struct Urb
  {
    UMockdevIoctlData* urb;
    UMockdevIoctlData* buffer;
    int status = 0;
    int actual = 0;
  };

  static gboolean HandleIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client,
                              gpointer self);
  static void Connected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
  bool Handle(UMockdevIoctlClient* client);
  void Submit(UMockdevIoctlData* arg);
  void Answer();
  void Finish(Urb urb, int status, const std::vector<u8>* data, int actual);

  UMockdevTestbed* m_testbed;
  std::string m_devnode;
  UMockdevIoctlBase* m_handler;
  mutable std::mutex m_mutex;
  std::vector<Line> m_lines;
  std::deque<Urb> m_pending_in;
  std::deque<Urb> m_completed;
  std::vector<Received> m_received;
  bool m_refuse_claim;
  int m_opens = 0;
  int m_events = 0;
};
} // namespace BTPassthroughTest
