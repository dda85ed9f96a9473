#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runner/RuntimeOptions.h"
#include "runner/Settings/FrontendSettings.h"

namespace NetPlay
{
class NetPlayClient;
class NetPlayServer;
struct Player;
} // namespace NetPlay

namespace corvane::frontend
{
class SessionUI;

struct GamepadEntry
{
  std::string label;
  // What the controller settings store: "SDL/<n>/<name>".
  std::string device;

  bool operator==(const GamepadEntry&) const = default;
};

// The gamepads SDL sees now, in SDL's order; SDL's game controller part must be up.
std::vector<GamepadEntry> ListSdlGamepads();
// Labels and devices for gamepad names in order: a second "Pad" is "Pad (2)", "SDL/1/Pad".
std::vector<GamepadEntry> LabelGamepads(const std::vector<std::string>& names);

// What the lobby draws from, read once per frame.
struct LobbyInputs
{
  bool is_host = false;
  uint16_t server_port = 0;
  // Interface name and "address:port", host only.
  std::vector<std::pair<std::string, std::string>> interfaces;
  std::string host;
  uint16_t port = 0;
  int32_t pad_buffer = 0;
  bool auto_buffer = false;
  std::vector<NetPlay::Player> players;
  // The player id owning each Wii Remote slot, 0 for none.
  std::array<uint8_t, 4> wiimote_map{};
  uint8_t local_player_id = 0;
  uint8_t local_controller_count = 0;
  std::vector<GamepadEntry> gamepads;
  std::vector<std::string> controllers;
  bool ready_to_start = false;
  std::string message;
  std::string status;
};

struct LobbyPlayerRow
{
  std::string name;
  std::string ping;
  std::string controllers;
  std::string game;
  std::string ready;
};

struct LobbyCheckbox
{
  std::string label;
  std::string device;
  bool ticked = false;
  bool enabled = true;
};

// The lobby's content, top to bottom, as the drawing code shows it.
struct LobbyView
{
  std::string heading;
  // "UDP port: ..." then one line per interface on the host; "Host: ..." on a joiner.
  std::vector<std::string> address_lines;
  std::string buffer_line;
  std::vector<LobbyPlayerRow> players;
  std::vector<LobbyCheckbox> checkboxes;
  std::string ready_label;
  // The ready state a click on the ready button sends.
  bool ready_click_sends = true;
  bool show_start = false;
  bool start_enabled = false;
  bool show_start_hint = false;
  std::string message;
  std::string status;
};

LobbyView BuildLobbyView(const LobbyInputs& inputs);
// How many devices this machine may select: 4 less what the other players hold.
uint32_t LocalControllerLimit(const std::vector<NetPlay::Player>& players,
                              uint8_t local_controller_count);
// A click on a device's box: ticking appends it, unticking removes every copy, except that the
// last device stays.
std::vector<std::string> ToggleController(std::vector<std::string> controllers,
                                          const std::string& device);
// The host granted fewer than selected: the list is cut to the grant; true when it was.
bool CutControllersToGrant(std::vector<std::string>& controllers, uint8_t granted);

// One lobby between games: true when a game is to run now (its boot data is with the runtime
// layer), false when the window closed, the connection was lost or the window did not open.
bool RunNetplayLobby(const RuntimeOptions& options, FrontendSettings& settings,
                     NetplaySessionOptions& session, SessionUI& ui, NetPlay::NetPlayClient& client,
                     NetPlay::NetPlayServer* server);
} // namespace corvane::frontend
