// The server's entry in the lobby index and the host addresses that the lobby shows.

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/Network/HttpRequest.h"
#include "Common/Network/NetworkAdapters.h"
#include "Core/Config/MainSettings.h"
#include "Core/NetPlay/NetPlayServer.h"
#include "Core/NetPlay/NetPlayUI.h"

namespace NetPlay
{
namespace
{
// The host's public IPv4 address as the lookup service sees it; none when it does not answer.
std::optional<std::string> LookUpExternalAddress()
{
  Common::HttpRequest request(std::chrono::milliseconds{3000});
  request.UseIPv4();
  const Common::HttpRequest::Response response = request.Get(
      Config::Get(Config::MAIN_NETPLAY_EXTERNAL_ADDRESS_SERVER) + "/", {{"X-Is-Orvex", "1"}});
  if (!response)
    return std::nullopt;
  return std::string(response->begin(), response->end());
}
} // namespace

// Publishes the session once, and only when the index is enabled and has both a name and a region.
// It returns without adding an entry when there is no address to publish: the traversal client is
// not connected, or the address lookup gave nothing.
void NetPlayServer::SetupIndex()
{
  if (!Config::Get(Config::MAIN_NETPLAY_USE_INDEX) ||
      Config::Get(Config::MAIN_NETPLAY_INDEX_NAME).empty() ||
      Config::Get(Config::MAIN_NETPLAY_INDEX_REGION).empty())
  {
    return;
  }

  NetPlayIndexEntry session;
  session.name = Config::Get(Config::MAIN_NETPLAY_INDEX_NAME);
  session.region = Config::Get(Config::MAIN_NETPLAY_INDEX_REGION);
  session.has_password = !Config::Get(Config::MAIN_NETPLAY_INDEX_PASSWORD).empty();
  session.method = m_traversal_client != nullptr ? "traversal" : "direct";
  {
    // The game lock is taken before the players lock, as in UpdateIndex. The block ends before the
    // address lookup and the index request, so neither lock is held during network traffic.
    std::lock_guard game_lock(m_crit_game);
    session.game = m_game_selected ? m_selected_game_name : "UNKNOWN";
    std::lock_guard players_lock(m_crit_players);
    session.player_count = static_cast<int>(m_players.size());
  }
  session.in_game = m_is_running;
  session.port = GetPort();

  if (m_traversal_client != nullptr)
  {
    if (m_traversal_client->GetState() != Common::TraversalClient::State::Connected)
      return;
    const Common::TraversalHostId host_id = m_traversal_client->GetHostID();
    session.server_id = std::string(host_id.begin(), host_id.end());
  }
  else
  {
    std::optional<std::string> address = LookUpExternalAddress();
    if (!address)
      return;
    session.server_id = std::move(*address);
  }

  // Has to come after server_id is set and before Add, which sends the entry.
  session.EncryptServerId(Config::Get(Config::MAIN_NETPLAY_INDEX_PASSWORD));
  const bool success = m_index.Add(session);
  if (m_ui != nullptr)
    m_ui->OnIndexAdded(success, success ? "" : m_index.GetLastError());

  // The callback captures this and reads m_ui when it runs. A failure of the first Add is reported
  // through OnIndexAdded instead.
  m_index.SetErrorCallback(
      [this]
      {
        if (m_ui != nullptr)
          m_ui->OnIndexRefreshFailed(m_index.GetLastError());
      });
}

// Refreshes only what changes during a session: game, player count and running state. Name, region
// and address stay as SetupIndex gave them.
void NetPlayServer::UpdateIndex()
{
  {
    std::lock_guard game_lock(m_crit_game);
    m_index.SetGame(m_game_selected ? m_selected_game_name : "UNKNOWN");
    std::lock_guard players_lock(m_crit_players);
    m_index.SetPlayerCount(static_cast<int>(m_players.size()));
  }
  m_index.SetInGame(m_is_running);
}

std::vector<std::pair<std::string, std::string>> NetPlayServer::GetLocalAddresses()
{
  std::vector<Common::IPv4Adapter> adapters;
  std::string error;
  if (!Common::ListIPv4Adapters(adapters, error))
  {
    WARN_LOG_FMT(NETPLAY, "getifaddrs: {}", error);
    // A failed listing is treated as an empty one, so the loopback entry below still gives callers
    // one address to show.
    adapters.clear();
  }
  std::vector<std::pair<std::string, std::string>> result;
  for (Common::IPv4Adapter& adapter : adapters)
    result.emplace_back(std::move(adapter.name), std::move(adapter.address));
  if (result.empty())
    result.emplace_back("!local!", "127.0.0.1");
  return result;
}

std::string NetPlayServer::GetInterfaceHost(const std::string& inter) const
{
  const std::string port = std::to_string(GetPort());
  for (const auto& [name, address] : GetLocalAddresses())
  {
    if (name == inter)
      return address + ":" + port;
  }
  return "?";
}

std::unordered_set<std::string> NetPlayServer::GetInterfaceSet() const
{
  std::unordered_set<std::string> names;
  // The names can be moved out because the list is a temporary that lives until the loop ends. An
  // adapter with two addresses appears once in the set, and GetInterfaceHost then returns its
  // first address.
  for (auto& [name, address] : GetLocalAddresses())
    names.insert(std::move(name));
  return names;
}
} // namespace NetPlay
