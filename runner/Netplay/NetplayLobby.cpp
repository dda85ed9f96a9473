/*
 * Runs the window in which players gather before a netplay game. RunNetplayLobby owns the loop:
 * each frame it takes a snapshot with ReadInputs, turns it into plain text and flags with
 * BuildLobbyView, and hands that to DrawView, which sends clicks to the client, the server and the
 * settings. The view is built without touching SDL, ImGui or the network, so its rules stand apart
 * from the drawing. The selected controllers live in the session options and change on a click or
 * when the host grants fewer. The loop ends when boot data arrives, the window closes or the
 * connection is lost.
 */
#include "runner/Netplay/NetplayLobby.h"

#include <SDL.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include "Core/Boot/Boot.h"
#include "Core/NetPlay/NetPlayClient.h"
#include "Core/NetPlay/NetPlayServer.h"
#include "runner/Netplay/SessionUI.h"
#include "runner/Runtime.h"
#include "runner/Settings/ControllerProfile.h"

namespace corvane::frontend
{
namespace
{
constexpr const char* kWindowTitle = "QuillonRecomp Netplay Lobby";
constexpr int kWindowWidth = 820;
constexpr int kWindowHeight = 600;
constexpr float kReferenceDpi = 96.0f;
constexpr uint32_t kMaxControllers = 4;
const ImVec2 kButtonSize(140, 38);
const ImVec4 kStatusColour(1.0f, 0.35f, 0.30f, 1.0f);

// SDL, the window, its renderer and the ImGui context of one lobby, torn down in reverse order.
class LobbyWindow
{
public:
  // Also cleans up after a SetUp that stopped halfway, since TearDown looks at what was actually
  // created.
  ~LobbyWindow() { TearDown(); }

  // Each stage records its success in a member before the next one starts, so a return of false at
  // any point leaves TearDown knowing what to undo.
  bool SetUp()
  {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0)
    {
      std::fprintf(stderr, "netplay: the lobby window cannot open: %s\n", SDL_GetError());
      return false;
    }
    m_sdl = true;
    // A driver that draws nowhere would leave a lobby nobody can see or close.
    const char* driver = SDL_GetCurrentVideoDriver();
    // A driver named through the hint is taken as a deliberate choice and let through; only one
    // that SDL picked by itself is turned down.
    if (driver != nullptr && SDL_GetHint(SDL_HINT_VIDEODRIVER) == nullptr &&
        (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0))
    {
      std::fputs("netplay: the lobby window needs an X11 or Wayland display\n", stderr);
      return false;
    }
    // Display data can be read only once SDL's video part is up, so this has to follow SDL_Init.
    // At 144 DPI the scale is 1.5 and the window is created at 1230 by 900.
    m_scale = ContentScale();
    m_window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                static_cast<int>(kWindowWidth * m_scale),
                                static_cast<int>(kWindowHeight * m_scale),
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (m_window == nullptr)
    {
      std::fprintf(stderr, "netplay: the lobby window cannot open: %s\n", SDL_GetError());
      return false;
    }
    // When no driver has that name the index is -1, which already lets SDL choose. The second
    // attempt matters when the named driver exists but cannot start on this machine.
    m_renderer = SDL_CreateRenderer(m_window, RendererIndex("vulkan"), 0);
    if (m_renderer == nullptr)
      m_renderer = SDL_CreateRenderer(m_window, -1, 0);
    if (m_renderer == nullptr)
    {
      std::fprintf(stderr, "netplay: the lobby's renderer cannot start: %s\n", SDL_GetError());
      return false;
    }
    // The frame loop has no sleep of its own, so waiting for the display in SDL_RenderPresent is
    // what holds its speed down.
    SDL_RenderSetVSync(m_renderer, 1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    m_context = true;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Keeps ImGui from writing its layout file into the working directory.
    io.IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui::GetStyle().ScaleAllSizes(m_scale);
    io.FontGlobalScale = m_scale;
    m_platform = ImGui_ImplSDL2_InitForSDLRenderer(m_window);
    // The renderer backend starts only if the platform backend did, and m_backend therefore stands
    // for the success of both.
    m_backend = m_platform && ImGui_ImplSDLRenderer_Init(m_renderer);
    return m_backend;
  }

  // Can be called repeatedly: the flags and pointers are cleared at the end, so the destructor
  // finds nothing to do after an explicit call. The ImGui backends must go before their context,
  // and the renderer before its window.
  void TearDown()
  {
    if (m_backend)
      ImGui_ImplSDLRenderer_Shutdown();
    if (m_platform)
      ImGui_ImplSDL2_Shutdown();
    if (m_context)
      ImGui::DestroyContext();
    if (m_renderer != nullptr)
      SDL_DestroyRenderer(m_renderer);
    if (m_window != nullptr)
      SDL_DestroyWindow(m_window);
    // Completely: the runtime that follows sets SDL up again for its own use.
    if (m_sdl)
      SDL_Quit();
    m_backend = m_platform = m_context = m_sdl = false;
    m_renderer = nullptr;
    m_window = nullptr;
  }

  SDL_Renderer* Renderer() const { return m_renderer; }

private:
  // Measures the first display only. A failed query or a zero DPI gives 1, so the scale can never
  // become zero; 96 DPI gives 1 as well.
  static float ContentScale()
  {
    float diagonal = 0, horizontal = 0, vertical = 0;
    if (SDL_GetDisplayDPI(0, &diagonal, &horizontal, &vertical) != 0 || horizontal <= 0)
      return 1.0f;
    return horizontal / kReferenceDpi;
  }
  static int RendererIndex(const char* name)
  {
    for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i)
    {
      SDL_RendererInfo info;
      if (SDL_GetRenderDriverInfo(i, &info) == 0 && SDL_strcmp(info.name, name) == 0)
        return i;
    }
    return -1;
  }

  SDL_Window* m_window = nullptr;
  SDL_Renderer* m_renderer = nullptr;
  float m_scale = 1.0f;
  bool m_sdl = false;
  bool m_context = false;
  bool m_platform = false;
  bool m_backend = false;
};

// Both saved: the profile for the runtime, config.ini for the next start.
bool StoreControllers(const RuntimeOptions& options, FrontendSettings& settings,
                      const std::vector<std::string>& controllers)
{
  settings.controllers = controllers;
  settings.controller = controllers.empty() ? std::string() : controllers.front();
  // Both writes are made before the results are combined, so a failed profile does not stop the
  // settings from being saved.
  const bool profile = WriteControllerProfile(options.user_directory, controllers);
  const bool saved = SaveFrontendSettings(options.user_directory, settings);
  return profile && saved;
}

// Copies the state of this frame into one value, so the view is built from data that no longer
// changes. Without a server the host-only fields keep their defaults.
LobbyInputs ReadInputs(const NetplaySessionOptions& session, const SessionUI& ui,
                       const NetPlay::NetPlayClient& client, const NetPlay::NetPlayServer* server,
                       const std::vector<GamepadEntry>& gamepads)
{
  LobbyInputs inputs;
  inputs.is_host = server != nullptr;
  if (server != nullptr)
  {
    inputs.server_port = server->GetPort();
    for (const std::string& name : server->GetInterfaceSet())
      inputs.interfaces.emplace_back(name, server->GetInterfaceHost(name));
    // Sorted by name, then address, so the lines keep their places on screen whatever order the
    // set yields.
    std::sort(inputs.interfaces.begin(), inputs.interfaces.end());
    inputs.ready_to_start = server->IsReadyToStart();
  }
  inputs.host = session.host;
  inputs.port = session.port;
  inputs.pad_buffer = ui.PadBuffer();
  inputs.auto_buffer = session.buffer == "auto";
  inputs.players = client.GetPlayers();
  const NetPlay::PortMap wiimotes = client.GetWiimoteMapping();
  // The target has four slots, so the client's map must not hold more than that.
  std::copy(wiimotes.begin(), wiimotes.end(), inputs.wiimote_map.begin());
  inputs.local_player_id = client.GetLocalPlayerId();
  inputs.local_controller_count = client.GetLocalPadCount();
  inputs.gamepads = gamepads;
  inputs.controllers = session.controllers;
  inputs.message = ui.GetMessage();
  inputs.status = ui.GetStatus();
  return inputs;
}

void DrawView(const LobbyView& view, const RuntimeOptions& options, FrontendSettings& settings,
              NetplaySessionOptions& session, NetPlay::NetPlayClient& client,
              NetPlay::NetPlayServer* server)
{
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Set again every frame, so the content keeps filling the window when the user resizes it.
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  constexpr ImGuiWindowFlags kFlags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  ImGui::Begin("QuillonRecomp Netplay", nullptr, kFlags);
  ImGui::TextUnformatted(view.heading.c_str());
  for (const std::string& line : view.address_lines)
    ImGui::TextUnformatted(line.c_str());
  ImGui::TextUnformatted(view.buffer_line.c_str());
  ImGui::Separator();
  constexpr ImGuiTableFlags kTableFlags =
      ImGuiTableFlags_BordersInner | ImGuiTableFlags_BordersOuter | ImGuiTableFlags_RowBg;
  // EndTable may be called only when BeginTable returned true, whereas ImGui::End below must
  // follow Begin in every case.
  if (ImGui::BeginTable("players", 5, kTableFlags))
  {
    // Plain header cells: keyboard navigation goes only to what can be used.
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
    for (const char* column : {"Player", "Ping", "Controllers", "Game", "Ready"})
    {
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(column);
    }
    for (const LobbyPlayerRow& row : view.players)
    {
      ImGui::TableNextRow();
      for (const std::string* cell :
           {&row.name, &row.ping, &row.controllers, &row.game, &row.ready})
      {
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(cell->c_str());
      }
    }
    ImGui::EndTable();
  }
  ImGui::Spacing();
  ImGui::TextUnformatted("Local sideways Wii Remotes");
  for (const LobbyCheckbox& box : view.checkboxes)
  {
    // ImGui flips only this local copy. The tick shown in the next frame comes from
    // session.controllers, so a click that ToggleController declines springs back.
    bool ticked = box.ticked;
    ImGui::BeginDisabled(!box.enabled);
    // ImGui derives a widget's ID from its label, so boxes with equal labels would clash;
    // LabelGamepads numbers repeated names.
    const bool clicked = ImGui::Checkbox(box.label.c_str(), &ticked);
    ImGui::EndDisabled();
    if (!clicked)
      continue;
    session.controllers = ToggleController(session.controllers, box.device);
    if (StoreControllers(options, settings, session.controllers))
    {
      // The others hear of the new count only after both files were written. Ready is withdrawn
      // with it, so the player has to confirm the changed selection.
      client.SendControllerCount(static_cast<u8>(session.controllers.size()));
      client.SendReadyState(false);
    }
  }
  if (ImGui::Button(view.ready_label.c_str(), kButtonSize))
    client.SendReadyState(view.ready_click_sends);
  // Keyboard navigation starts on the button a player wants first.
  ImGui::SetItemDefaultFocus();
  if (view.show_start && server != nullptr)
  {
    ImGui::SameLine();
    ImGui::BeginDisabled(!view.start_enabled);
    if (ImGui::Button("Start", kButtonSize))
      server->RequestStartGame();
    ImGui::EndDisabled();
    if (view.show_start_hint)
      ImGui::TextDisabled("Two controller slots and every machine ready are required");
  }
  // Passed as an argument and not as the format, so a percent sign in the text is shown as it is.
  if (!view.message.empty())
    ImGui::TextWrapped("%s", view.message.c_str());
  if (!view.status.empty())
    ImGui::TextColored(kStatusColour, "%s", view.status.c_str());
  ImGui::End();
}
} // namespace

std::vector<GamepadEntry> LabelGamepads(const std::vector<std::string>& names)
{
  std::vector<GamepadEntry> entries;
  std::map<std::string, unsigned> counters;
  for (const std::string& given : names)
  {
    const std::string name = given.empty() ? "Unknown Controller" : given;
    // Holds how many earlier entries had this name. For "Pad", "", "Pad" the devices are
    // "SDL/0/Pad", "SDL/0/Unknown Controller" and "SDL/1/Pad", and only the third label gets a
    // number, "Pad (2)".
    const unsigned counter = counters[name]++;
    entries.push_back({counter == 0 ? name : fmt::format("{} ({})", name, counter + 1),
                       fmt::format("SDL/{}/{}", counter, name)});
  }
  return entries;
}

std::vector<GamepadEntry> ListSdlGamepads()
{
  std::vector<std::string> names;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i)
  {
    // Joysticks for which SDL has no controller mapping are left out and do not count towards the
    // numbering.
    if (!SDL_IsGameController(i))
      continue;
    const char* name = SDL_GameControllerNameForIndex(i);
    // A null name must not reach std::string; the empty one is replaced in LabelGamepads.
    names.emplace_back(name != nullptr ? name : "");
  }
  return LabelGamepads(names);
}

uint32_t LocalControllerLimit(const std::vector<NetPlay::Player>& players,
                              uint8_t local_controller_count)
{
  uint32_t total = 0;
  for (const NetPlay::Player& player : players)
    total += player.pad_count;
  // The total includes this machine, so its own share is taken off. With 4 held in total and 2 of
  // them local, others is 2 and the limit 2. The test keeps the unsigned subtraction from wrapping
  // when the list lags behind the local count.
  const uint32_t others = total > local_controller_count ? total - local_controller_count : 0;
  return others >= kMaxControllers ? 0 : kMaxControllers - others;
}

std::vector<std::string> ToggleController(std::vector<std::string> controllers,
                                          const std::string& device)
{
  // New devices go to the end, and the order matters because StoreControllers saves the first as
  // the single controller. From A and B, toggling A leaves B, and toggling B then changes nothing.
  if (std::find(controllers.begin(), controllers.end(), device) == controllers.end())
  {
    controllers.push_back(device);
    return controllers;
  }
  if (controllers.size() == 1)
    return controllers;
  std::erase(controllers, device);
  return controllers;
}

bool CutControllersToGrant(std::vector<std::string>& controllers, uint8_t granted)
{
  // A grant of zero leaves the list alone. After a cut at least one device remains, which the
  // caller relies on when it reads front(). Three selected and two granted keeps the first two.
  if (granted == 0 || granted >= controllers.size())
    return false;
  controllers.resize(granted);
  return true;
}

LobbyView BuildLobbyView(const LobbyInputs& inputs)
{
  LobbyView view;
  if (inputs.is_host)
  {
    view.heading = "Hosting direct-IP netplay";
    view.address_lines.push_back(fmt::format("UDP port: {}", inputs.server_port));
    for (const auto& [name, address] : inputs.interfaces)
      view.address_lines.push_back(fmt::format("{}: {}", name, address));
  }
  else
  {
    view.heading = "Connected to direct-IP host";
    view.address_lines.push_back(fmt::format("Host: {}:{}", inputs.host, inputs.port));
  }
  view.buffer_line =
      fmt::format("Input buffer: {} frames{}", static_cast<uint32_t>(inputs.pad_buffer),
                  inputs.is_host && inputs.auto_buffer ? " (auto)" : "");

  bool local_ready = false;
  for (const NetPlay::Player& player : inputs.players)
  {
    std::string slots;
    // Slots count from 0 in the map and from 1 on screen: with the map 1, 2, 1, 0 player 1 gets
    // "Wii 1, Wii 3".
    for (size_t slot = 0; slot < inputs.wiimote_map.size(); ++slot)
    {
      if (inputs.wiimote_map[slot] != player.pid)
        continue;
      if (!slots.empty())
        slots += ", ";
      slots += fmt::format("Wii {}", slot + 1);
    }
    view.players.push_back(
        {player.name, fmt::format("{} ms", player.ping), slots.empty() ? "None" : slots,
         player.game_status != NetPlay::GameStatus::SameGame ? "Mismatch" : "Match",
         player.ready ? "Ready" : "Not ready"});
    // Id 0 marks an empty slot in the map, so it is not accepted as the local player either.
    if (player.pid == inputs.local_player_id && inputs.local_player_id != 0)
      local_ready = player.ready;
  }

  const uint32_t limit = LocalControllerLimit(inputs.players, inputs.local_controller_count);
  for (const GamepadEntry& pad : inputs.gamepads)
  {
    const bool ticked = std::find(inputs.controllers.begin(), inputs.controllers.end(),
                                  pad.device) != inputs.controllers.end();
    // A ticked box stays usable at the limit, or the player could not free a slot. With a limit of
    // 2 and two devices selected, only the unticked boxes are greyed out.
    view.checkboxes.push_back(
        {pad.label, pad.device, ticked, ticked || inputs.controllers.size() < limit});
  }
  view.ready_label = local_ready ? "Not Ready" : "Ready";
  // The button sends the opposite of the current state, matching the label chosen above.
  view.ready_click_sends = !local_ready;
  view.show_start = inputs.is_host;
  view.start_enabled = inputs.is_host && inputs.ready_to_start;
  view.show_start_hint = inputs.is_host && !inputs.ready_to_start;
  view.message = inputs.message;
  view.status = inputs.status;
  return view;
}

bool RunNetplayLobby(const RuntimeOptions& options, FrontendSettings& settings,
                     NetplaySessionOptions& session, SessionUI& ui, NetPlay::NetPlayClient& client,
                     NetPlay::NetPlayServer* server)
{
  LobbyWindow window;
  if (!window.SetUp())
    return false;
  std::vector<GamepadEntry> gamepads = ListSdlGamepads();
  auto listed_at = std::chrono::steady_clock::now();
  while (true)
  {
    SDL_Event event;
    // Empties the queue before the frame starts, so ImGui sees all the input that has arrived by
    // then.
    while (SDL_PollEvent(&event))
    {
      ImGui_ImplSDL2_ProcessEvent(&event);
      if (event.type == SDL_QUIT ||
          (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
      {
        return false;
      }
    }
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    // Devices are listed again once a second, which picks up plugged and unplugged gamepads
    // without asking SDL on every frame.
    if (const auto now = std::chrono::steady_clock::now();
        now - listed_at >= std::chrono::seconds(1))
    {
      gamepads = ListSdlGamepads();
      listed_at = now;
    }

    LobbyInputs inputs = ReadInputs(session, ui, client, server, gamepads);
    // Done before drawing, and copied into inputs as well, so this frame's boxes already show the
    // shortened list.
    if (CutControllersToGrant(session.controllers, inputs.local_controller_count))
    {
      settings.controllers = session.controllers;
      settings.controller = session.controllers.front();
      // A failure to save leaves the cut list in use for this run.
      SaveFrontendSettings(options.user_directory, settings);
      inputs.controllers = session.controllers;
    }
    // Looked at before the boot data, so data that is ready by the time StartGame returns is
    // picked up in the same frame.
    if (ui.TakeStartRequest())
      client.StartGame((options.game_root / "sys/main.dol").string());
    if (std::unique_ptr<BootSessionData> boot = ui.TakePendingBootData())
    {
      Runtime::SetPendingBootSessionData(std::move(boot));
      // Closes the frame opened above, because this path leaves without calling Render. The window
      // goes only after the boot data has been handed over.
      ImGui::EndFrame();
      window.TearDown();
      return true;
    }

    DrawView(BuildLobbyView(inputs), options, settings, session, client, server);

    ImGui::Render();
    const ImGuiIO& io = ImGui::GetIO();
    // ImGui lays out in window units while the renderer works in pixels; on a display with two
    // pixels per unit the scale is 2.
    SDL_RenderSetScale(window.Renderer(), io.DisplayFramebufferScale.x,
                       io.DisplayFramebufferScale.y);
    SDL_SetRenderDrawColor(window.Renderer(), 18, 20, 28, 255);
    SDL_RenderClear(window.Renderer());
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    SDL_RenderPresent(window.Renderer());

    // Checked after presenting, so the last message or status is drawn once before the lobby
    // closes.
    if (ui.ConnectionLost())
      return false;
  }
}
} // namespace corvane::frontend
