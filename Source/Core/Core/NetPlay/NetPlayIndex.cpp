/*
 * Registers a netplay session with an index server over HTTP and keeps the entry alive from a
 * background thread. Add sends the full entry and stores the secret from the reply; the thread
 * then reports the current player count, game and in-game flag under that secret until Remove or a
 * refusal ends it. The setters only change state shared under m_lock, which the thread reads when
 * it builds its next report. No network request or join happens with the lock held.
 */
#include "Core/NetPlay/NetPlayIndex.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/Formats/JsonUtil.h"
#include "Common/Network/HttpRequest.h"
#include "Common/Version.h"
#include "Core/Config/MainSettings.h"

namespace NetPlay
{
namespace
{
using namespace std::chrono_literals;

constexpr auto kRequestTimeout = 3000ms;
constexpr auto kReportInterval = 5s;
constexpr const char* kNoResponse = "NO_RESPONSE";
constexpr const char* kBadJson = "BAD_JSON";

// A member's text as the JSON library writes the value, "null" when it is missing.
std::string MemberText(const picojson::object& object, const std::string& key)
{
  // A reply without "status" therefore reads as "null", which differs from "OK" and is stored as
  // the error text.
  const auto it = object.find(key);
  return it == object.end() ? picojson::value().to_str() : it->second.to_str();
}

// Only an object carries the reply's members; anything else counts as a body that did not parse.
std::optional<picojson::object> ParseReply(const std::string& body)
{
  picojson::value root;
  std::string error;
  if (!Common::JsonFromString(body, &root, &error) || !root.is<picojson::object>())
    return std::nullopt;
  return root.get<picojson::object>();
}

const char* Flag(bool value)
{
  return value ? "1" : "0";
}
} // namespace

// Replaces server_id with a letters-only form keyed by the password, or returns false and leaves
// it alone when the password is empty. A checksum byte, the sum of the id's bytes modulo 256, is
// appended first, so the result has 2 * (length + 1) characters. With id "b" and password "a", the
// checksum is 0x62; the bytes become 0 + (0x61 ^ 0x62) = 3 and 1 + 3 = 4, giving "ADAE".
bool NetPlayIndexEntry::EncryptServerId(const std::string& password)
{
  if (password.empty())
    return false;

  std::string plain = server_id;
  u8 check = 0;
  for (const char c : server_id)
    check += static_cast<u8>(c);
  plain.push_back(static_cast<char>(check));

  std::string encrypted;
  encrypted.reserve(plain.size() * 2);
  // The position is a byte on purpose: ids longer than 255 bytes wrap it.
  u8 position = 0;
  for (const char c : plain)
  {
    const u8 key = static_cast<u8>(password[position % password.size()]);
    const u8 value = static_cast<u8>(position + (key ^ static_cast<u8>(c)));
    // High nibble first, each as a letter from 'A' to 'P', so the text needs no escaping in a
    // query.
    encrypted.push_back(static_cast<char>('A' + value / 16));
    encrypted.push_back(static_cast<char>('A' + value % 16));
    ++position;
  }
  server_id = std::move(encrypted);
  return true;
}

NetPlayIndex::NetPlayIndex() = default;

NetPlayIndex::~NetPlayIndex()
{
  Remove();
  // Remove returns early once a refused report has cleared the secret, but that finished thread
  // must still be joined before its std::thread is destroyed.
  if (m_session_thread.joinable())
    m_session_thread.join();
}

std::optional<std::string> NetPlayIndex::Request(const std::string& path_and_query)
{
  Common::HttpRequest request(kRequestTimeout);
  const Common::HttpRequest::Response response = request.Get(
      Config::Get(Config::MAIN_NETPLAY_INDEX_SERVER) + path_and_query, {{"X-Is-Orvex", "1"}}, true);
  if (!response)
    return std::nullopt;
  return std::string(response->begin(), response->end());
}

std::string NetPlayIndex::EscapeComponent(const std::string& text)
{
  Common::HttpRequest request;
  return request.EscapeComponent(text);
}

// A failed call only sets the last error; an earlier registration's secret and thread stay as they
// were.
bool NetPlayIndex::Add(const NetPlayIndexEntry& entry)
{
  const std::optional<std::string> body = Request(fmt::format(
      "/v0/session/add?name={}&region={}&game={}&password={}&method={}&server_id={}&in_game={}"
      "&port={}&player_count={}&version={}",
      EscapeComponent(entry.name), EscapeComponent(entry.region), EscapeComponent(entry.game),
      Flag(entry.has_password), entry.method, entry.server_id, Flag(entry.in_game), entry.port,
      entry.player_count, Common::GetShortGitRevision()));

  {
    std::lock_guard lock(m_lock);
    if (!body)
    {
      m_last_error = kNoResponse;
      return false;
    }
    const std::optional<picojson::object> reply = ParseReply(*body);
    if (!reply)
    {
      m_last_error = kBadJson;
      return false;
    }
    const std::string status = MemberText(*reply, "status");
    if (status != "OK")
    {
      m_last_error = status;
      return false;
    }
    m_secret = MemberText(*reply, "secret");
    m_in_game = entry.in_game;
    m_player_count = entry.player_count;
    m_game = entry.game;
  }

  // Outside the lock: the loop takes it for every report.
  m_session_thread_exit_event.Set();
  if (m_session_thread.joinable())
    m_session_thread.join();
  // With no running loop to consume it, the Set above would still be pending and would end the new
  // loop at its first wait.
  m_session_thread_exit_event.Reset();
  m_session_thread = std::thread(&NetPlayIndex::SessionUpdateLoop, this);
  return true;
}

void NetPlayIndex::SessionUpdateLoop()
{
  while (!m_session_thread_exit_event.WaitFor(kReportInterval))
  {
    std::string query;
    {
      std::lock_guard lock(m_lock);
      query = fmt::format("/v0/session/active?secret={}&player_count={}&game={}&in_game={}",
                          m_secret, m_player_count, EscapeComponent(m_game), Flag(m_in_game));
    }
    const std::optional<std::string> body = Request(query);
    // No response counts as temporary: the secret is kept and the next report follows after
    // another interval. An unreadable or refused reply ends the registration instead.
    if (!body)
      continue;
    const std::optional<picojson::object> reply = ParseReply(*body);
    if (!reply)
    {
      DropRegistration(kBadJson);
      return;
    }
    const std::string status = MemberText(*reply, "status");
    if (status != "OK")
    {
      DropRegistration(status);
      return;
    }
  }
}

// Runs on the session thread. The callback is copied under the lock and called after its release,
// so it can call GetLastError.
void NetPlayIndex::DropRegistration(std::string error)
{
  std::function<void()> callback;
  {
    std::lock_guard lock(m_lock);
    m_last_error = std::move(error);
    m_secret.clear();
    callback = m_error_callback;
  }
  if (callback)
    callback();
}

void NetPlayIndex::Remove()
{
  std::string secret;
  {
    std::lock_guard lock(m_lock);
    if (m_secret.empty())
      return;
    secret = m_secret;
  }
  // The loop must have ended before the removal is sent, so that no report with this secret
  // follows it.
  m_session_thread_exit_event.Set();
  if (m_session_thread.joinable())
    m_session_thread.join();

  Request("/v0/session/remove?secret=" + secret);

  std::lock_guard lock(m_lock);
  m_secret.clear();
}

std::string NetPlayIndex::GetLastError() const
{
  std::lock_guard lock(m_lock);
  return m_last_error;
}

void NetPlayIndex::SetErrorCallback(std::function<void()> callback)
{
  std::lock_guard lock(m_lock);
  m_error_callback = std::move(callback);
}

// Takes effect on the server with the next periodic report, not at once.
void NetPlayIndex::SetPlayerCount(int player_count)
{
  std::lock_guard lock(m_lock);
  m_player_count = player_count;
}

void NetPlayIndex::SetInGame(bool in_game)
{
  std::lock_guard lock(m_lock);
  m_in_game = in_game;
}

void NetPlayIndex::SetGame(std::string game)
{
  std::lock_guard lock(m_lock);
  m_game = std::move(game);
}
} // namespace NetPlay
